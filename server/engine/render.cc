#include "engine/render.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/chan.h"
#include "base/files.h"
#include "base/format.h"
#include "browser/browser.h"
#include "engine/seekable.h"
#include "ffmpeg/child.h"
#include "ffmpeg/clear.h"
#include "ffmpeg/encode.h"
#include "ffmpeg/loudness.h"
#include "ffmpeg/mix.h"
#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"
#include "rate/rate.h"

namespace fw::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::function<void(std::int64_t)> g_beforeFrame;

bool IsLoudness(double lufs) { return lufs >= -70 && lufs <= -5; }

std::string encoderOf(const ffmpeg::Format& f) {
  for (std::size_t i = 0; i + 1 < f.Video.size(); i++)
    if (f.Video[i] == "-c:v") return f.Video[i + 1];
  return "ffmpeg";
}

Status supportedFPS(double fps) {
  bool ok = fps > 0 && std::isfinite(fps) && (fps == std::floor(fps) || rate::ExactRate(fps).Den == 1001);
  if (!ok) return Fail(Errorf("render: --fps=%g 不受支持: %w", fps, Error(ErrUnsupportedFPS)));
  return {};
}

namespace {

// The extension of the path's last element from its last ".", as written.
std::string extOf(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<ffmpeg::Format> tableFormat(std::string_view ext) {
  if (ext == ".mp4") return ffmpeg::FormatMP4();
  if (ext == ".webm") return ffmpeg::FormatWebM();
  if (ext == ".mov") return ffmpeg::FormatMOV();
  return std::nullopt;
}

}  // namespace

Status checkContainer(const fs::path& out, bool alpha) {
  std::string ext = extOf(out);
  if (!tableFormat(lower(ext))) return Fail(Sprintf("can't write %s: use .mp4, .webm or .mov", ext));
  if (alpha && lower(ext) == ".mp4") return Fail("mp4 has no transparency: write .webm or .mov with --alpha");
  return {};
}

Result<ffmpeg::Format> containerFormat(std::string_view ext, const std::optional<ffmpeg::Format>& given) {
  auto f = tableFormat(ext);
  if (!f) return Fail(Sprintf("can't write %s: use .mp4, .webm or .mov", ext));
  if (given) {
    // An empty list cannot be told from one left out, so a format without video arguments keeps
    // the container's.
    if (!given->Video.empty()) f->Video = given->Video;
    if (!given->Pix.empty()) f->Pix = given->Pix;
    if (!given->Audio.empty()) f->Audio = given->Audio;
    if (!given->Tag.empty()) f->Tag = given->Tag;
  }
  return *f;
}

std::vector<std::array<std::int64_t, 2>> partFrames(std::int64_t first, std::int64_t count, int pages) {
  std::vector<std::array<std::int64_t, 2>> out;
  if (pages < 1 || count < 1) return out;
  std::int64_t per = (count + pages - 1) / pages, end = first + count;
  for (int i = 0; i < pages; i++) {
    std::int64_t a = first + per * i, b = std::min(first + per * (i + 1), end);
    if (a >= b) break;
    out.push_back({a, b});
  }
  return out;
}

void sweepDeadParts(const fs::path& cacheDir) {
  std::error_code ec;
  for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(".parts-")) continue;
    std::string rest = name.substr(7);
    auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    long pid = 0;
    try {
      pid = std::stol(rest.substr(0, dash));
    } catch (...) {
      continue;
    }
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

namespace {

std::string segmentEscape(std::string_view seg) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : seg) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "/" pieces of a URL path, with "." and ".." resolved.
std::string cleanURLPath(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    std::size_t at = 0;
    while (at <= p.size()) {
      auto slash = p.find('/', at);
      std::string seg = p.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      at = slash == std::string::npos ? p.size() + 1 : slash + 1;
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        if (!out.empty()) out.pop_back();
        continue;
      }
      out.push_back(seg);
    }
  }
  std::string s;
  for (const auto& seg : out) s += "/" + seg;
  return s.empty() ? "/" : s;
}

std::string escapePath(std::string_view path) {
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    out += segmentEscape(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string randomTail() {
  std::mt19937_64 gen{std::random_device{}()};
  return Sprintf("%x", static_cast<std::int64_t>(gen() & 0xffffffffffffULL));
}

// The files a film page shows or plays, as the film server would find them: film.html itself and
// every clip's file.
std::vector<fs::path> filmFiles(const fs::path& root, const std::string& relSlash, const std::string& page,
                                const std::function<bool(const fs::path&)>& outside) {
  std::vector<fs::path> out;
  std::string pagePath = relSlash == "." || relSlash.empty() ? page : relSlash + "/" + page;
  out.push_back(root / pagePath);
  auto text = ReadFile(root / pagePath);
  if (!text) return out;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  for (const auto& track : film.Doc.Tracks)
    for (const auto& clip : track.Clips)
      if (auto f = videoFileOf(root, pagePath, clip.Src, outside)) out.push_back(*f);
  return out;
}

fs::path sameFile(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

struct CopyState {
  std::mutex mu;
  std::vector<fs::path> asked;
  std::map<fs::path, fs::path> copies;
};

struct Part {
  browser::FilmPage* page = nullptr;
  std::int64_t a = 0, b = 0;
  fs::path file;
};

struct DrawOpts {
  std::int64_t first = 0, total = 0;
  double fps = 30;
  double dur = 0;
  std::string still;
  ffmpeg::Format format;
  rate::Rate rate;
  std::function<void(std::int64_t, std::int64_t)> progress;
  std::vector<Span> spans;
  bool opaque = false;

  std::int64_t source(std::int64_t j) const { return SelectionFrame(spans, j); }
  double timeOf(std::int64_t filmFrame) const {
    double t = static_cast<double>(filmFrame) / fps;
    if (t < 0) t = 0;
    if (t > dur - 0.0001) t = dur - 0.0001;
    return t;
  }
};

Result<std::string> picture(browser::FilmPage* page, const DrawOpts& d) {
  return d.still == "png" ? page->Capture() : page->CaptureJPEG(95);
}

Status produce(const Context& ctx, const Part& p, Chan<ffmpeg::Frame>& ch, const std::function<void()>& tick,
               const DrawOpts& d, ffmpeg::AlphaWatch* watch) {
  // Two thrown-away frames first: the page settles its media and fonts on the frames before the part.
  for (std::int64_t v : {p.a - 2, p.a - 1}) {
    std::int64_t j = std::max(d.first, v);
    if (auto s = p.page->SeekWithin(60s, d.timeOf(d.source(j))); !s) return s;
    if (auto pic = picture(p.page, d); !pic) return Fail(pic.error());
  }
  for (std::int64_t j = p.a; j < p.b; j++) {
    if (ctx.Done()) return Fail(ErrCancelled);
    double t = d.timeOf(d.source(j));
    if (watch && watch->Clear()) {
      return Fail(ffmpeg::ShowsThrough("by " + jsval::FormatNumber(std::round(t * 1000) / 1000) + "s"));
    }
    if (g_beforeFrame) g_beforeFrame(j);
    if (auto s = p.page->SeekWithin(60s, t); !s) return s;
    auto pic = picture(p.page, d);
    if (!pic) return Fail(pic.error());
    std::string copy = watch ? *pic : std::string();
    if (!ch.Send(std::move(*pic), ctx)) return Fail(ErrCancelled);
    if (watch) {
      if (auto w = watch->Write(copy); !w) {
        if (ctx.Done()) return Fail(ErrCancelled);
        return w;
      }
    }
    tick();
  }
  return {};
}

Status drawPart(const Context& dctx, const Part& p, const DrawOpts& d, const std::function<void()>& tick) {
  auto [pctx, pcancel] = Context::WithCancel(dctx);
  auto [ectx, ecancel] = Context::WithCancel(dctx);
  struct Cancel {
    CancelFunc a, b;
    ~Cancel() {
      a();
      b();
    }
  } cancelBoth{pcancel, ecancel};
  std::unique_ptr<ffmpeg::AlphaWatch> watch;
  if (d.opaque) {
    auto w = ffmpeg::AlphaWatch::Start(pctx);
    if (!w)
      return Fail(Errorf("render: 截帧失败: %w",
                         ffmpeg::ShowsThrough("(its alpha could not be read: " + w.error().text() + ")")));
    watch = std::move(*w);
  }
  Chan<ffmpeg::Frame> ch;
  Status prodRes;
  std::thread producer([&, pctx = pctx, ecancel = ecancel] {
    Status r;
    try {
      r = produce(pctx, p, ch, tick, d, watch.get());
    } catch (...) {
      r = Fail(PanickedCurrent());
    }
    ch.Close();
    if (!r && r.error().Is(ffmpeg::ErrShowsThrough)) ecancel();
    prodRes = r;
  });
  Status enc;
  try {
    enc = ffmpeg::EncodeWith(ch, p.file, d.rate, d.format, d.still, ectx, [pcancel = pcancel] { pcancel(); });
  } catch (...) {
    enc = Fail(PanickedCurrent());
    pcancel();
    // Keep taking frames so the producer is not left blocked on the channel.
    while (ch.Receive()) {
    }
  }
  producer.join();
  if (watch) {
    if (prodRes && enc) prodRes = watch->Finish(p.b - p.a);
    watch->Stop();
  }
  if (!enc && !dctx.Done() && (prodRes || prodRes.error().Is(ErrCancelled)))
    return Fail(Errorf("render: 编码失败: %w", enc.error()));
  if (!prodRes) return Fail(Errorf("render: 截帧失败: %w", prodRes.error()));
  if (!enc) return Fail(Errorf("render: 编码失败: %w", enc.error()));
  return {};
}

Status drawParts(const Context& ctx, const std::vector<Part>& parts, const DrawOpts& d) {
  auto [dctx, dcancel] = Context::WithCancel(ctx);
  std::mutex mu;
  std::optional<Error> first;
  std::int64_t done = 0;
  auto offer = [&](Error e) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (!first) first = std::move(e);
    }
    dcancel();
  };
  auto tick = [&] {
    std::lock_guard<std::mutex> l(mu);
    done++;
    if (d.progress) d.progress(done, d.total);
  };
  std::vector<std::thread> tasks;
  for (const Part& p : parts) {
    tasks.emplace_back([&, dctx = dctx, &p = p] {
      try {
        if (auto s = drawPart(dctx, p, d, tick); !s) offer(s.error());
      } catch (...) {
        offer(PanickedCurrent());
      }
    });
  }
  for (auto& t : tasks) t.join();
  dcancel();
  if (ctx.Done()) return Fail(Errorf("render: %w", Error(ErrCancelled)));
  if (first) return Fail(*first);
  return {};
}

Result<std::string> runAssemble(const Context& ctx, const std::vector<Part>& parts, const std::optional<fs::path>& sound,
                                const fs::path& out, const std::string& ext, const ffmpeg::Format& f,
                                const fs::path& partsDir) {
  std::vector<std::string> trailing = f.Tag;
  if (ext == ".mp4") {
    trailing.push_back("-movflags");
    trailing.push_back("+faststart");
  }
  if (parts.size() == 1 && !sound && trailing.empty()) {
    std::error_code ec;
    fs::rename(parts[0].file, out, ec);
    if (!ec) return std::string();
  }
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  if (parts.size() == 1) {
    args.insert(args.end(), {"-i", parts[0].file.string()});
  } else {
    std::string list;
    for (const Part& p : parts) list += "file '" + p.file.filename().string() + "'\n";
    fs::path listPath = partsDir / "list.txt";
    if (auto w = WriteFileAtomic(listPath, list, 0644); !w) return Fail(w.error());
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", listPath.string()});
  }
  if (sound) args.insert(args.end(), {"-i", sound->string(), "-map", "0:v", "-map", "1:a"});
  args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), trailing.begin(), trailing.end());
  args.push_back(out.string());
  ProcessOptions o;
  o.argv = args;
  auto r = ffmpeg::RunCtx(ctx, o);
  if (!r) return Fail(Errorf("ffmpeg 封装: %w\n%s", r.error(), ""));
  if (r->code != 0)
    return Fail(Errorf("ffmpeg 封装: %w\n%s", Error(ffmpeg::exitText(r->code)),
                       std::string(ffmpeg::trimSpace(r->err))));
  return std::string();
}

// Everything a render opens, closed in order however it returns.
struct Owned {
  std::unique_ptr<filmserve::Server> server;
  std::mutex listMu;
  std::vector<std::unique_ptr<browser::Browser>> browsers;
  std::vector<std::unique_ptr<browser::FilmPage>> pages;
  fs::path partsDir;

  ~Owned() {
    std::error_code ec;
    if (!partsDir.empty()) fs::remove_all(partsDir, ec);
    for (auto& p : pages)
      if (p) (void)p->Close();
    for (auto& b : browsers)
      if (b) (void)b->Close();
    if (server) (void)server->Close();
  }
};

Error cancelled() { return Errorf("render: %w", Error(ErrCancelled)); }

}  // namespace

namespace {

Result<RenderResult> renderWith(const std::string& folder, const RenderOpts& o) {
  const Context& ctx = o.Ctx;
  double fpsIn = o.FPS > 0 ? o.FPS : 30;
  if (auto s = supportedFPS(fpsIn); !s) return Fail(s.error());
  if (o.Range && !o.Ranges.empty()) return Fail("render: choose a range or ranges, not both");
  if (o.Loudness && !IsLoudness(*o.Loudness))
    return Fail(Sprintf("render: --loudness is a target from %s to %s LUFS, e.g. --loudness=-14 for online video",
                        jsval::FormatNumber(-70), jsval::FormatNumber(-5)));
  if (!o.Out.empty())
    if (auto s = checkContainer(o.Out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));

  std::error_code ec;
  fs::path dir = fs::absolute(folder.empty() ? "." : folder, ec);
  if (ec) return Fail(Errorf("render: 解析项目路径失败: %w", Error(ec.message())));
  dir = dir.lexically_normal();
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  fs::path root = dir;
  if (!o.Root.empty()) {
    root = fs::absolute(o.Root, ec);
    if (ec) return Fail(Errorf("render: 解析 Root 失败: %w", Error(ec.message())));
    root = root.lexically_normal();
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  }
  fs::path rel = dir.lexically_relative(root);
  std::string relSlash = rel.generic_string();
  if (rel.empty() || relSlash == ".." || relSlash.starts_with("../"))
    return Fail(Sprintf("render: %s 不在服务的根 %s 里", dir.string(), root.string()));
  std::string page = fs::exists(dir / "film.html", ec) ? "film.html" : "index.html";
  // Without either page the browser would only wait out its limit on a missing address.
  if (page == "index.html" && !fs::exists(dir / page, ec))
    return Fail(Sprintf("render: %s 里没有 film.html 或 index.html", dir.string()));
  std::string addrPath = cleanURLPath({"/", relSlash, page});
  std::vector<std::string> allow;
  for (const auto& piece : rel)
    if (piece.string().starts_with(".") && piece.string() != ".") {
      allow.push_back(cleanURLPath({"/", relSlash}) + "/");
      break;
    }

  // The output is known before anything starts, so that a path that would overwrite the film's own
  // files is refused while nothing has been made.
  fs::path out;
  if (!o.Out.empty()) {
    out = fs::absolute(o.Out, ec);
    if (ec) return Fail(Errorf("render: 解析 --out 失败: %w", Error(ec.message())));
    out = out.lexically_normal();
  } else {
    out = dir / (dir.filename().string() + ".mp4");
  }
  if (auto s = checkContainer(out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));
  std::string ext = lower(extOf(out));
  {
    fs::path outReal = sameFile(out);
    for (const auto& f : filmFiles(root, relSlash, page, o.Outside)) {
      if (sameFile(f) == outReal)
        return Fail(Sprintf("render: can't write %s: it is one of the film's own files", out.string()));
    }
  }

  Owned own;
  auto copies = std::make_shared<CopyState>();
  filmserve::Options sopts;
  sopts.Outside = o.Outside;
  sopts.Allow = allow;
  sopts.Swap = [copies](const fs::path& file) -> fs::path {
    std::lock_guard<std::mutex> l(copies->mu);
    if (filmdoc::ClipKind(file.string()) == "video" &&
        std::find(copies->asked.begin(), copies->asked.end(), file) == copies->asked.end())
      copies->asked.push_back(file);
    auto it = copies->copies.find(file);
    return it == copies->copies.end() ? fs::path() : it->second;
  };
  auto server = filmserve::ServeWith(root, sopts);
  if (!server) return Fail(Errorf("render: 启动影片服务器失败: %w", server.error()));
  own.server = std::move(*server);
  std::string address = own.server->Origin() + escapePath(addrPath);
  double scale = o.Scale > 0 ? o.Scale : 1;

  // Opens the film in a browser and adds the page to the clean-up list.
  auto openFilm = [&](browser::Browser* b) -> Result<browser::FilmPage*> {
    auto opened = b->OpenWith(address, 1920, 1080, 0ms, 0ms, o.Alpha, scale);
    if (!opened) return Fail(Errorf("render: 打开影片失败: %w", opened.error()));
    browser::FilmPage* p = opened->page.get();
    {
      std::lock_guard<std::mutex> l(own.listMu);
      own.pages.push_back(std::move(opened->page));
    }
    if (o.Alpha && page == "film.html")
      if (auto s = p->AddStyle("html, body { background: transparent !important; }"); !s)
        return Fail(Errorf("render: %w", s.error()));
    return p;
  };
  auto launch = [&]() -> Result<browser::Browser*> {
    auto b = browser::Launch();
    if (!b) return Fail(Errorf("render: 启动浏览器失败: %w", b.error()));
    browser::Browser* raw = b->get();
    std::lock_guard<std::mutex> l(own.listMu);
    own.browsers.push_back(std::move(*b));
    return raw;
  };

  auto firstBrowser = launch();
  if (!firstBrowser) return Fail(firstBrowser.error());
  auto firstPage = openFilm(*firstBrowser);
  if (!firstPage) return Fail(firstPage.error());
  browser::Meta meta = (*firstPage)->meta();

  double dur = meta.Duration;
  if (!(dur > 0 && std::isfinite(dur))) {
    if (o.Range || !o.Ranges.empty()) dur = std::numeric_limits<double>::infinity();
    else
      return Fail(Sprintf("render: 该页无有限时长(duration=%g),整片渲染需要时长;请给区间", meta.Duration));
  }

  rate::Rate rt = rate::ExactRate(fpsIn);
  double fps = static_cast<double>(rt.Num) / static_cast<double>(rt.Den);
  double from = 0, to = dur;
  std::vector<Span> spans;
  if (!o.Ranges.empty()) {
    auto sel = RenderSelection(o.Ranges, fps, dur);
    if (!sel) return Fail(Errorf("render: %w", sel.error()));
    spans = sel->Spans;
    to = sel->Length;
  } else if (o.Range) {
    from = (*o.Range)[0];
    to = std::min((*o.Range)[1], dur);
  }
  auto format = containerFormat(ext, o.Format);
  if (!format) return Fail(Errorf("render: %w", format.error()));
  const std::string kEven = "scale=trunc(iw/2)*2:trunc(ih/2)*2,";
  if (scale != 1) format->Pix = kEven + format->Pix;
  std::optional<ffmpeg::Format> clear;
  if (o.Alpha && o.Clear) {
    auto c = containerFormat(ext, o.Clear);
    if (!c) return Fail(Errorf("render: %w", c.error()));
    if (scale != 1) c->Pix = kEven + c->Pix;
    clear = *c;
  }
  rate::FrameRange fr = rate::Frames(from, to, fps);
  if (fr.Count < 1) return Fail(Sprintf("render: %g 到 %gs 之间无可渲染的帧", from, to));

  int workers = o.Workers >= 1 ? o.Workers : DefaultWorkers(fr.Count);
  fs::path cacheDir = dir / ".film" / "cache" / "render";
  fs::create_directories(cacheDir, ec);
  if (ec) return Fail(Errorf("render: 建缓存目录失败: %w", Error(ec.message())));
  fs::permissions(cacheDir, fs::perms(0755), ec);
  sweepDeadParts(cacheDir);
  fs::path partsDir = cacheDir / Sprintf(".parts-%d-%s", static_cast<std::int64_t>(getpid()), randomTail());
  if (!fs::create_directory(partsDir, ec) || ec)
    return Fail(Errorf("render: 建 parts 目录失败: %w", Error(ec ? ec.message() : "exists")));
  own.partsDir = partsDir;

  // Seekable copies of the film's videos, then the page again when it had loaded a replaced video.
  {
    std::vector<fs::path> list;
    {
      std::lock_guard<std::mutex> l(copies->mu);
      list = copies->asked;
    }
    std::vector<fs::path> askedBefore = list;
    std::vector<fs::path> own_;
    std::string pagePath = relSlash == "." ? page : relSlash + "/" + page;
    if (page == "film.html") own_ = FilmVideosWith(root, escapePath(pagePath), o.Outside);
    else if (!o.Root.empty()) own_ = FilmVideosWith(root, "film.html", o.Outside);
    for (const auto& v : own_)
      if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
    auto made = BrowserCopies(ctx, *firstBrowser, own.server->Origin(), root, fr.Count >= 2 * fps, nullptr, list);
    {
      std::lock_guard<std::mutex> l(copies->mu);
      copies->copies = made;
    }
    if (ctx.Done()) return Fail(cancelled());
    bool reload = false;
    for (const auto& v : askedBefore)
      if (made.count(v)) reload = true;
    if (reload) {
      {
        std::lock_guard<std::mutex> l(own.listMu);
        for (auto& p : own.pages)
          if (p.get() == *firstPage) {
            (void)p->Close();
            p.reset();
          }
      }
      auto again = openFilm(*firstBrowser);
      if (!again) return Fail(again.error());
      firstPage = *again;
    }
  }

  // The other browsers, opened at once.
  std::vector<browser::FilmPage*> pages = {*firstPage};
  int n = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, fr.Count)));
  if (n > 1) {
    std::vector<Result<browser::FilmPage*>> got(n - 1, Fail(Error("not opened")));
    std::vector<std::thread> tasks;
    for (int i = 0; i < n - 1; i++) {
      tasks.emplace_back([&, i] {
        try {
          auto b = launch();
          got[i] = b ? openFilm(*b) : Result<browser::FilmPage*>(Fail(b.error()));
        } catch (...) {
          got[i] = Fail(PanickedCurrent());
        }
      });
    }
    for (auto& t : tasks) t.join();
    std::string joined;
    for (auto& g : got) {
      if (!g) joined += (joined.empty() ? "" : "\n") + g.error().text();
      else pages.push_back(*g);
    }
    if (!joined.empty()) return Fail(joined);
  }
  if (ctx.Done()) return Fail(cancelled());

  std::vector<Part> parts;
  int i = 0;
  for (const auto& [a, b] : partFrames(fr.First, fr.Count, static_cast<int>(pages.size()))) {
    parts.push_back(Part{pages[i], a, b, partsDir / Sprintf("part-%d%s", i, ext)});
    i++;
  }

  DrawOpts d;
  d.first = fr.First;
  d.total = fr.Count;
  d.fps = fps;
  d.dur = !o.Ranges.empty() || o.Range ? (std::isfinite(dur) ? dur : std::numeric_limits<double>::infinity()) : dur;
  d.still = o.Alpha ? "png" : "jpeg";
  d.format = *format;
  d.rate = rt;
  d.progress = o.Progress;
  d.spans = spans;
  d.opaque = clear.has_value();
  bool usedClear = false;
  Status drawn = drawParts(ctx, parts, d);
  if (!drawn && drawn.error().Is(ffmpeg::ErrShowsThrough) && clear && !ctx.Done()) {
    for (const Part& p : parts) fs::remove(p.file, ec);
    d.format = *clear;
    d.opaque = false;
    usedClear = true;
    drawn = drawParts(ctx, parts, d);
  }
  if (!drawn) return Fail(drawn.error());

  std::optional<fs::path> soundFile;
  if (!o.Silent) {
    std::vector<ffmpeg::Sound> sounds;
    for (const auto& s : meta.Sounds)
      sounds.push_back(ffmpeg::Sound{s.Clip, s.Src, s.At, s.From, s.To, s.Volume, s.Speed, s.Fade});
    std::vector<ffmpeg::Clip> clips = ffmpeg::Clips(root, sounds, o.Ranges.empty() ? from : 0);
    if (!o.Ranges.empty()) clips = SelectionClips(clips, spans);
    if (ctx.Done()) return Fail(cancelled());
    if (!clips.empty()) {
      fs::path sf = partsDir / (ext == ".mp4" ? "sound.m4a" : ext == ".webm" ? "sound.webm" : "sound.wav");
      if (!o.Loudness) {
        if (auto m = ffmpeg::MixClips(clips, sf, d.format.Audio, to - from); !m)
          return Fail(Errorf("render: 混音失败: %w", m.error()));
      } else {
        fs::path mix = partsDir / "mix.wav";
        if (auto m = ffmpeg::MixClips(clips, mix, {"-c:a", "pcm_f32le"}, to - from); !m)
          return Fail(Errorf("render: 混音失败: %w", m.error()));
        if (auto l = ffmpeg::ToLoudness(ctx, mix, sf, d.format.Audio, *o.Loudness); !l) {
          if (ctx.Done()) return Fail(cancelled());
          return Fail(Errorf("render: 调响度失败: %w", l.error()));
        }
      }
      soundFile = sf;
    }
  }

  if (ctx.Done()) return Fail(cancelled());
  fs::create_directories(out.parent_path(), ec);
  if (ec) return Fail(Errorf("render: 建输出目录失败: %w", Error(ec.message())));
  if (auto a = runAssemble(ctx, parts, soundFile, out, ext, d.format, partsDir); !a) {
    if (ctx.Done()) return Fail(cancelled());
    return Fail(Errorf("render: 封装成片失败: %w", a.error()));
  }

  RenderResult res;
  res.Out = out.string();
  res.Encoder = encoderOf(d.format);
  for (const Span& s : spans) res.Ranges.push_back({s.From, s.To});
  res.UsedClear = usedClear;
  return res;
}

}  // namespace

Result<RenderResult> RenderWith(const std::string& folder, const RenderOpts& opts) {
  try {
    return renderWith(folder, opts);
  } catch (...) {
    // Everything the render opened has been closed on the way out; the process goes on.
    return Fail(PanickedCurrent());
  }
}

Result<RenderResult> Render(const std::string& folder, const RenderOpts& opts) { return RenderWith(folder, opts); }

}  // namespace fw::engine
