#include "engine/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "engine/render_internal.h"
#include "engine/seekable_internal.h"
#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "jsval/value.h"
#include "rate/rate.h"

namespace fw::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

std::optional<ffmpeg::Format> tableFormat(std::string_view ext) {
  if (ext == ".mp4") return ffmpeg::FormatMP4();
  if (ext == ".webm") return ffmpeg::FormatWebM();
  if (ext == ".mov") return ffmpeg::FormatMOV();
  return std::nullopt;
}

}  // namespace

Status checkContainer(const fs::path& out, bool alpha) {
  std::string ext = FileExtension(out.filename().string());
  if (!tableFormat(AsciiLower(ext))) return Fail(Sprintf("can't write %s: use .mp4, .webm or .mov", ext));
  if (alpha && AsciiLower(ext) == ".mp4")
    return Fail("mp4 has no transparency: write .webm or .mov with --alpha");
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

Error cancelled() { return Errorf("render: %w", Error(ErrCancelled)); }

std::string escapePath(std::string_view path) { return PercentEncode(path, "-._~!$&'()*+,;=:@/"); }

namespace {

// "/" pieces of a URL path joined, with "." and ".." resolved ("/" at least).
std::string cleanURLPath(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& p : pieces) joined += "/" + p;
  return CleanPath(joined, false);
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

// Whether two paths name one file: the same inode on the same device, so that a hard link or a
// symbolic link to a film's file is caught as surely as the file's own name.
bool sameInode(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status checkOptions(const RenderOpts& o, double fps) {
  if (auto s = supportedFPS(fps); !s) return s;
  if (o.Range && !o.Ranges.empty()) return Fail("render: choose a range or ranges, not both");
  if (o.Loudness && !IsLoudness(*o.Loudness))
    return Fail(
        Sprintf("render: --loudness is a target from %s to %s LUFS, e.g. --loudness=-14 for online video",
                jsval::FormatNumber(-70), jsval::FormatNumber(-5)));
  if (!o.Out.empty())
    if (auto s = checkContainer(o.Out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));
  return {};
}

// An absolute, normal path without a trailing separator.
Result<fs::path> absoluteDir(const std::string& p) {
  std::error_code ec;
  fs::path d = fs::absolute(p.empty() ? "." : p, ec);
  if (ec) return Fail(ec.message());
  d = d.lexically_normal();
  if (!d.has_filename() && d != d.root_path()) d = d.parent_path();
  return d;
}

// The film folder, the served root, the page and its address.
Result<Place> placeOf(const std::string& folder, const RenderOpts& o) {
  Place pl;
  auto dir = absoluteDir(folder);
  if (!dir) return Fail(Errorf("render: 解析项目路径失败: %w", dir.error()));
  pl.dir = pl.root = *dir;
  if (!o.Root.empty()) {
    auto root = absoluteDir(o.Root);
    if (!root) return Fail(Errorf("render: 解析 Root 失败: %w", root.error()));
    pl.root = *root;
  }
  fs::path rel = pl.dir.lexically_relative(pl.root);
  pl.relSlash = rel.generic_string();
  if (rel.empty() || pl.relSlash == ".." || pl.relSlash.starts_with("../"))
    return Fail(Sprintf("render: %s 不在服务的根 %s 里", pl.dir.string(), pl.root.string()));
  std::error_code ec;
  pl.page = fs::exists(pl.dir / "film.html", ec) ? "film.html" : "index.html";
  // Without either page the browser would only wait out its limit on a missing address.
  if (pl.page == "index.html" && !fs::exists(pl.dir / pl.page, ec))
    return Fail(Sprintf("render: %s 里没有 film.html 或 index.html", pl.dir.string()));
  pl.addrPath = cleanURLPath({"/", pl.relSlash, pl.page});
  for (const auto& piece : rel)
    if (piece.string().starts_with(".") && piece.string() != ".") {
      pl.allow.push_back(cleanURLPath({"/", pl.relSlash}) + "/");
      break;
    }
  return pl;
}

// The output path, known before anything starts, so that a path that would overwrite one of the
// film's own files is refused while nothing has been made.
Status placeOutput(Place& pl, const RenderOpts& o) {
  if (!o.Out.empty()) {
    std::error_code ec;
    pl.out = fs::absolute(o.Out, ec);
    if (ec) return Fail(Errorf("render: 解析 --out 失败: %w", Error(ec.message())));
    pl.out = pl.out.lexically_normal();
  } else {
    pl.out = pl.dir / (pl.dir.filename().string() + ".mp4");
  }
  if (auto s = checkContainer(pl.out, o.Alpha); !s) return Fail(Errorf("render: %w", s.error()));
  pl.ext = AsciiLower(FileExtension(pl.out.filename().string()));
  for (const auto& f : filmFiles(pl.root, pl.relSlash, pl.page, o.Outside))
    if (sameInode(f, pl.out))
      return Fail(Sprintf("render: can't write %s: it is one of the film's own files", pl.out.string()));
  return {};
}

Result<Extent> stretchOf(const browser::Meta& meta, const RenderOpts& o, double fps) {
  Extent st;
  st.dur = meta.Duration;
  if (!(st.dur > 0 && std::isfinite(st.dur))) {
    if (!o.Range && o.Ranges.empty())
      return Fail(Sprintf("render: 该页无有限时长(duration=%g),整片渲染需要时长;请给区间", meta.Duration));
    st.dur = std::numeric_limits<double>::infinity();
  }
  st.to = st.dur;
  if (!o.Ranges.empty()) {
    auto sel = RenderSelection(o.Ranges, fps, st.dur);
    if (!sel) return Fail(Errorf("render: %w", sel.error()));
    st.spans = sel->Spans;
    st.to = sel->Length;
  } else if (o.Range) {
    st.from = (*o.Range)[0];
    st.to = std::min((*o.Range)[1], st.dur);
  }
  st.frames = rate::Frames(st.from, st.to, fps);
  if (st.frames.Count < 1) return Fail(Sprintf("render: %g 到 %gs 之间无可渲染的帧", st.from, st.to));
  return st;
}

// A clip's rate as the timeline plays it: its speed for a video or sound within 0.1 to 100, else 1.
double clipSpeed(const filmdoc::FilmClip& clip, std::string_view kind) {
  if (kind != "page" && kind != "still" && clip.Speed && *clip.Speed >= 0.1 && *clip.Speed <= 100)
    return *clip.Speed;
  return 1;
}

// The film's length as the timeline gives it (its latest clip end on a shown track, at least
// 0.001 s), read from film.html alone: none unless every such clip states its two times, since a page
// or video without them has a length only the browser finds.
std::optional<double> filmLengthOf(const fs::path& filmFile) {
  auto text = ReadFile(filmFile);
  if (!text) return std::nullopt;
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  if (!film.Problems.empty()) return std::nullopt;
  double end = 0;
  for (const auto& track : film.Doc.Tracks) {
    if (track.Hidden) continue;
    for (const auto& clip : track.Clips) {
      if (clip.Time.size() != 2) return std::nullopt;
      std::string_view kind = clip.Sound ? "sound" : filmdoc::ClipKind(clip.Src);
      end = std::max(end, clip.At.value_or(0) + (clip.Time[1] - clip.Time[0]) / clipSpeed(clip, kind));
    }
  }
  return std::max(end, 0.001);
}

// The film times during which film.html's video clips may be on: from each one's start to its end
// as its two times give it, or on to the end of the film when they do not (a file's own length
// can only make a clip shorter). Unreadable: the whole film.
std::vector<Stretch> videoSpansOf(const fs::path& filmFile) {
  constexpr double kOn = std::numeric_limits<double>::infinity();
  auto text = ReadFile(filmFile);
  if (!text) return {{0, kOn}};
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(*text);
  std::vector<Stretch> out;
  for (const auto& track : film.Doc.Tracks)
    for (const auto& clip : track.Clips) {
      if (clip.Sound || filmdoc::ClipKind(clip.Src) != "video") continue;
      double at = clip.At.value_or(0);
      double length = clip.Time.size() == 2 ? (clip.Time[1] - clip.Time[0]) / clipSpeed(clip, "video") : kOn;
      out.push_back({at, at + std::max(length, 0.0)});
    }
  return out;
}

// A part's x264 encoder on four threads unless the format names its own: by default x264 runs half
// again as many threads as the machine has processors, each holding frames (about 0.95 GB at 1080p
// on 15 processors against 0.5 GB on four), while a part's frames come at the pace of one page's
// captures, which four threads outrun several times over.
void fewerEncoderThreads(ffmpeg::Format& f) {
  if (encoderOf(f) != "libx264" || std::find(f.Video.begin(), f.Video.end(), "-threads") != f.Video.end())
    return;
  f.Video.insert(f.Video.end(), {"-threads", "4"});
}

// The render's format and, with Alpha and Clear, its fallback format.
Result<std::pair<ffmpeg::Format, std::optional<ffmpeg::Format>>> formatsOf(const std::string& ext,
                                                                           const RenderOpts& o,
                                                                           double scale) {
  const std::string kEven = "scale=trunc(iw/2)*2:trunc(ih/2)*2,";
  auto format = containerFormat(ext, o.Format);
  if (!format) return Fail(Errorf("render: %w", format.error()));
  if (scale != 1) format->Pix = kEven + format->Pix;
  fewerEncoderThreads(*format);
  std::optional<ffmpeg::Format> clear;
  if (o.Alpha && o.Clear) {
    auto c = containerFormat(ext, o.Clear);
    if (!c) return Fail(Errorf("render: %w", c.error()));
    if (scale != 1) c->Pix = kEven + c->Pix;
    fewerEncoderThreads(*c);
    clear = *c;
  }
  return std::pair{*format, clear};
}

DrawOpts drawOptsOf(const Extent& st, const RenderOpts& o, rate::Rate rt, double fps,
                    const std::pair<ffmpeg::Format, std::optional<ffmpeg::Format>>& formats) {
  DrawOpts d;
  d.tools = o.Tools;
  d.first = st.frames.First;
  d.total = st.frames.Count;
  d.fps = fps;
  d.dur = st.dur;
  d.still = o.Alpha ? "png" : "jpeg";
  d.format = formats.first;
  d.rate = rt;
  d.progress = o.Progress;
  d.beforeFrame = o.BeforeFrame;
  d.step = o.Step;
  d.spans = st.spans;
  d.opaque = formats.second.has_value();
  return d;
}

}  // namespace

Status RenderRun::findPlace() {
  fps_ = o_.FPS > 0 ? o_.FPS : rate::kDefaultFps;
  if (auto s = checkOptions(o_, fps_); !s) return s;
  auto pl = placeOf(folder_, o_);
  if (!pl) return Fail(pl.error());
  pl_ = std::move(*pl);
  return placeOutput(pl_, o_);
}

Status RenderRun::serve() {
  copies_->jobs = o_.Copies ? o_.Copies : std::make_shared<CopyJobs>();
  if (auto s = startServer(own_, pl_, o_, copies_); !s) return s;
  scale_ = o_.Scale > 0 ? o_.Scale : 1;
  if (o_.Step) o_.Step("server");
  // The timeline opens page clips near the playhead only, so each browser opens its own part's.
  std::string address = own_.server->Origin() + escapePath(pl_.addrPath);
  // Its videos are fed frames decoded in order rather than sought frame by frame.
  if (pl_.page == "film.html") address += "?film-pages=near&film-video=feed";
  op_.emplace(Opener{own_, address, o_.Alpha, pl_.page == "film.html", scale_, o_.Step, o_.Tools});
  rt_ = rate::ExactRate(fps_);
  fps_ = static_cast<double>(rt_.Num) / static_cast<double>(rt_.Den);
  return {};
}

void RenderRun::foresee() {
  // The film's stretch when film.html alone tells it: the browsers started are the ones used, and
  // the copies it shows a need for are made while they start.
  if (pl_.page == "film.html")
    if (auto length = filmLengthOf(pl_.dir / "film.html")) {
      browser::Meta m;
      m.Duration = *length;
      if (auto k = stretchOf(m, o_, fps_)) known_ = *k;
    }
  facts_ = Machine();
  early_.emplace(ctx_, pl_, o_, copies_, known_, fps_);
}

Status RenderRun::openFirst() {
  // The other browsers and pages start beside the first: launching and loading is most of a short
  // render's wait for its first frame.
  std::int64_t most = framesBound(o_, fps_, known_);
  int browsersAtMost = workersFor(o_, most, facts_);
  std::vector<int> each = pagesEach(browsersAtMost, pagesFor(o_, browsersAtMost, most, facts_));
  others_.emplace(*op_, std::vector<int>(each.begin() + 1, each.end()), 1);
  auto firstBrowser = op_->launch();
  if (!firstBrowser) return Fail(firstBrowser.error());
  first_.browser = *firstBrowser;
  firstMore_.emplace(*op_, first_.browser, 0, 1, each[0] - 1);
  first_.page = op_->open(first_.browser);
  if (!first_.page) return Fail(first_.page.error());
  meta_ = (*first_.page)->meta();
  return {};
}

Status RenderRun::prepare() {
  auto st = stretchOf(meta_, o_, fps_);
  if (!st) return Fail(st.error());
  st_ = std::move(*st);
  auto formats = formatsOf(pl_.ext, o_, scale_);
  if (!formats) return Fail(formats.error());
  formats_ = std::move(*formats);
  auto partsDir = makePartsDir(own_, pl_.dir);
  if (!partsDir) return Fail(partsDir.error());
  partsDir_ = *partsDir;
  auto pages = openSeats();
  if (!pages) return Fail(pages.error());
  pages_ = std::move(*pages);
  if (o_.Step) o_.Step("seats");
  return {};
}

void RenderRun::planParts() {
  d_ = drawOptsOf(st_, o_, rt_, fps_, formats_);
  std::vector<Stretch> videos;
  if (pl_.page == "film.html") videos = videoSpansOf(pl_.dir / "film.html");
  if (copiesMade_.valid()) {
    d_.copiesMade = copiesMade_;
    d_.videoSpans = videos;
  }
  // While copies are still being made no video frame can be drawn before they are: parts beginning
  // within a video would only wait, so the parts are of equal length then.
  if (!videos.empty())
    d_.weight = [d = &d_, videos](std::int64_t j) {
      return anyHolds(videos, d->timeOf(d->source(j))) ? kVideoFrameWeight : 1.0;
    };
  std::function<double(std::int64_t)> weight;
  if (!copiesMade_.valid() || copiesMade_.wait_for(0s) == std::future_status::ready) weight = d_.weight;
  int i = 0;
  for (const auto& [a, b] :
       partFrames(st_.frames.First, st_.frames.Count, static_cast<int>(pages_.size()), weight)) {
    const Seat& seat = pages_[static_cast<std::size_t>(i)];
    parts_.push_back(Part{*seat.page, a, b, partsDir_ / Sprintf("part-%d%s", i, pl_.ext), seat.browser});
    i++;
  }
}

Status RenderRun::draw() {
  // A browser is closed with the last of its pages.
  for (const Seat& seat : pages_) drawing_[seat.browser]++;
  if (!formats_.second)
    d_.release = [this](const Part& p) {
      own_.closePage(p.page);
      bool last = false;
      {
        std::lock_guard<std::mutex> l(drawingMu_);
        last = --drawing_[p.browser] == 0;
      }
      if (last) own_.closeBrowser(p.browser);
    };
  auto usedClear = drawWithFallback(ctx_, parts_, d_, formats_.second);
  if (!usedClear) return Fail(usedClear.error());
  usedClear_ = *usedClear;
  if (o_.Step) o_.Step("drawn");
  return {};
}

Status RenderRun::join() {
  std::optional<fs::path> soundFile;
  if (!o_.Silent) {
    auto sound = mixSound(ctx_, o_, pl_, meta_, st_, d_.format, partsDir_);
    if (!sound) return Fail(sound.error());
    soundFile = *sound;
    if (o_.Step) o_.Step("sound");
  }
  if (ctx_.Done()) return Fail(cancelled());
  std::error_code ec;
  fs::create_directories(pl_.out.parent_path(), ec);
  if (ec) return Fail(Errorf("render: 建输出目录失败: %w", Error(ec.message())));
  if (auto a = runAssemble(ctx_, o_.Tools, parts_, soundFile, pl_.out, pl_.ext, d_.format, partsDir_, rt_);
      !a) {
    if (ctx_.Done()) return Fail(cancelled());
    return Fail(Errorf("render: 封装成片失败: %w", a.error()));
  }
  if (o_.Step) o_.Step("joined");
  return {};
}

RenderResult RenderRun::result() const {
  RenderResult res;
  res.Out = pl_.out.string();
  res.Encoder = encoderOf(d_.format);
  for (const Span& s : st_.spans) res.Ranges.push_back({s.From, s.To});
  res.UsedClear = usedClear_;
  return res;
}

Result<RenderResult> RenderRun::run() {
  if (auto s = findPlace(); !s) return Fail(s.error());
  if (auto s = serve(); !s) return Fail(s.error());
  foresee();
  if (auto s = openFirst(); !s) return Fail(s.error());
  if (auto s = prepare(); !s) return Fail(s.error());
  planParts();
  if (auto s = draw(); !s) return Fail(s.error());
  if (auto s = join(); !s) return Fail(s.error());
  return result();
}

Result<RenderResult> RenderWith(const std::string& folder, const RenderOpts& opts) {
  try {
    RenderRun run(folder, opts);
    return run.run();
  } catch (...) {
    // Everything the render opened has been closed on the way out; the process goes on.
    return Fail(PanickedCurrent());
  }
}

}  // namespace fw::engine
