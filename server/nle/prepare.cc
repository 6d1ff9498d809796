/*
 * Makes the media files of a timeline and reads a film's clips from its running page. Sources are
 * converted by ffmpeg in transcode or drawn by the browser in rasterize. readLoadedClips serves
 * the project folder, opens the film in a browser, runs kLoadedClipsScript there and hands the
 * answer to parseLoadedClips, so the script's member names and the parser's keys must change
 * together. Nothing is kept between calls, and failures come back as values.
 */
#include "nle/prepare.h"

#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/random.h"
#include "browser/browser.h"
#include "exports/encoding.h"
#include "exports/queue.h"
#include "ffmpeg/format.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/internal.h"
#include "nle/prepare_internal.h"

namespace fw::nle {
namespace fs = std::filesystem;
namespace {

using Args = std::vector<std::string>;

// prores_ks takes a profile as a number or a name, so both "3" and "4444" work here.
Args proresOptions(const std::string& profile) {
  return {"-c:v", "prores_ks", "-profile:v", profile, "-vendor", "apl0"};
}

// Without a segment the whole sound is converted. With one, -ss and -t stand before -i and so
// limit what is read from the source: -t is the source length To - From, not the length on the
// timeline.
Status transcodeSound(const Context& ctx, const ToolPaths& tools, const fs::path& out,
                      const NleMediaJob& job) {
  Args a;
  if (job.Segment)
    a = {"-ss", jsval::FormatNumber(job.Segment->From), "-t",
         jsval::FormatNumber(job.Segment->To - job.Segment->From)};
  a.insert(a.end(), {"-vn", "-i", job.From});
  if (job.Segment) {
    std::string secs = jsval::FormatNumber(job.Segment->Seconds);
    // Timestamps restart at 0 first, so that the later filters count from the segment's start.
    // After the tempo change, apad fills a short result and atrim cuts a long one to exactly
    // Seconds: 4 s at speed 2 become 2 s, even if the source ends early.
    a.insert(a.end(), {"-af", "asetpts=PTS-STARTPTS," + nleTempo(job.Segment->Speed) +
                                  ",apad=whole_dur=" + secs + ",atrim=0:" + secs});
  }
  a.insert(a.end(), {"-c:a", "pcm_s16le", "-ar", "48000", out.string()});
  return exports::RunFFmpeg(tools, ctx, a);
}

// The encoder arguments and pixel filter of a video target.
Result<std::pair<Args, std::string>> videoTarget(const std::optional<NleFileVideo>& video,
                                                 const std::string& to) {
  if (to == "prores422hq") return std::pair{proresOptions("3"), std::string("format=yuv422p10le")};
  if (to == "prores4444") return std::pair{proresOptions("4444"), std::string("format=yuva444p10le")};
  int w = video ? static_cast<int>(std::trunc(video->W)) : 1920;
  int h = video ? static_cast<int>(std::trunc(video->H)) : 1080;
  double fps = video && video->Fps ? *video->Fps : 30;
  ffmpeg::Format f;
  // Any other target name ends up here. Encoding fills f; its own result only tells whether that
  // worked.
  auto enc = exports::Encoding("png", "master", w, h, {}, fps, f);
  if (!enc) return Fail(enc.error());
  return std::pair{f.Video, f.Pix};
}

// "A.PNG" gives "png"; a name without a dot comes back whole.
std::string lowerExt(const fs::path& p) {
  std::string name = p.filename().string();
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  for (char& c : ext) c = AsciiLower(c);
  return ext;
}

// Gives the first member whose key matches without regard to ASCII case, or nullptr, which callers
// must check for.
const jsval::Value* memberFold(const jsval::Value& obj, std::string_view key) {
  for (const auto& m : obj.Members())
    if (AsciiEqualFold(m.key, key)) return &m.val;
  return nullptr;
}

// For problems with the film or its folder, which carry ErrExport and status 400; a malformed
// answer from the page gets a plain Error instead.
Error exportError(std::string text) { return Error(std::move(text), exports::ErrExport, 400); }

}  // namespace

Status transcode(const Context& ctx, const ToolPaths& tools, const fs::path& out,
                 const std::optional<NleFileVideo>& video, const NleMediaJob& job) {
  // This has to come before videoTarget, which would give "wav" a video encoder.
  if (job.To == "wav") return transcodeSound(ctx, tools, out, job);
  auto target = videoTarget(video, job.To);
  if (!target) return Fail(target.error());
  // The question mark makes the sound optional, so a silent video does not fail.
  Args common = {"-map", "0:v:0", "-map", "0:a?", "-vf", target->second};
  common.insert(common.end(), target->first.begin(), target->first.end());
  common.insert(common.end(), {"-c:a", "pcm_s16le", "-ar", "48000", out.string()});
  auto withInput = [&](Args a) {
    a.insert(a.end(), {"-i", job.From});
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };
  // ffmpeg's own VP9 decoder drops transparency, so a target that may keep it is first tried with
  // libvpx-vp9. If that run fails, as for a source in another codec, the second lets ffmpeg choose
  // the decoder. After a cancel the first result is returned and no second run starts.
  if (job.To != "prores422hq") {
    Status first = exports::RunFFmpeg(tools, ctx, withInput({"-c:v", "libvpx-vp9"}));
    if (first || ctx.Done()) return first;
  }
  return exports::RunFFmpeg(tools, ctx, withInput({}));
}

// Splits a speed into factors from 0.5 to 2 whose product is the speed, as atempo refuses less
// than 0.5: 5 gives 2, 2, 1.25 and 0.2 gives 0.5, 0.5, 0.8. At least one filter is written, so the
// result fits between commas.
std::string nleTempo(double speed) {
  // Zero, negative or infinite speeds would keep the loops below from ending; the negated test
  // also catches NaN.
  if (!(speed > 0) || !std::isfinite(speed)) speed = 1;
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : ",") + part; };
  while (speed > 2) {
    add("atempo=2");
    speed /= 2;
  }
  while (speed < 0.5) {
    add("atempo=0.5");
    speed *= 2;
  }
  add("atempo=" + jsval::FormatNumber(round6(speed)));
  return out;
}

std::string_view imageTypeOf(const fs::path& source) {
  static const std::map<std::string, std::string_view, std::less<>> types = {
      {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"avif", "image/avif"}, {"gif", "image/gif"},
      {"png", "image/png"},     {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"bmp", "image/bmp"}};
  auto it = types.find(lowerExt(source));
  return it == types.end() ? std::string_view("image/png") : it->second;
}

// The image is embedded as a data URL, so the page has nothing else to load, and the transparent
// background lets its alpha through.
Status rasterize(browser::Browser& browser, const fs::path& source, const fs::path& out, double w, double h) {
  auto bytes = ReadFile(source);
  if (!bytes) return Fail(bytes.error());
  std::string page =
      "<!doctype html><style>html,body{margin:0;background:transparent}img{display:block;width:" +
      jsval::FormatNumber(w) + "px;height:" + jsval::FormatNumber(h) +
      "px}</style><img src=\"data:" + std::string(imageTypeOf(source)) + ";base64," + Base64(*bytes) + "\">";
  // A browser window needs whole pixels and at least one: 0.4 rounds to 0 and becomes 1, as do NaN
  // and infinity.
  auto whole = [](double x) {
    double r = jsval::Round(x);
    return r >= 1 && std::isfinite(r) ? static_cast<int>(r) : 1;
  };
  auto png = browser.ShootClear(page, whole(w), whole(h));
  if (!png) return Fail(png.error());
  return WriteFileAtomic(out, *png, 0644);
}

// Tries the folder by creating and removing a subfolder, which also covers a missing folder or a
// read-only disk. The random name keeps simultaneous probes apart.
bool writableFolder(const fs::path& folder) {
  fs::path probe = folder / (".frindlewick-" + RandomHex(6));
  std::error_code ec;
  if (!fs::create_directory(probe, ec) || ec) return false;
  return fs::remove(probe, ec) && !ec;
}

// One bad entry fails the whole list. A missing or non-text id is kept as an empty one.
Result<std::vector<LoadedClip>> parseLoadedClips(std::string_view json) {
  auto v = jsval::Parse(json);
  if (!v) return Fail(v.error());
  if (v->Kind() != jsval::kArray) return Fail(Error("loaded clips: the answer is not a list"));
  std::vector<LoadedClip> out;
  for (const jsval::Value& item : v->Items()) {
    if (item.Kind() != jsval::kObject) return Fail(Error("loaded clips: an entry is not an object"));
    LoadedClip c;
    if (const jsval::Value* id = memberFold(item, "id"); id && id->Kind() == jsval::kString) c.ID = id->Str();
    std::string quoted = jsval::Stringify(jsval::Value::NewString(c.ID));
    // Has three outcomes: a number, empty for a missing or null member, and an error for any other
    // type.
    auto num = [&](std::string_view key) -> Result<std::optional<double>> {
      const jsval::Value* m = memberFold(item, key);
      if (!m || m->Kind() == jsval::kNull) return std::optional<double>();
      if (m->Kind() != jsval::kNumber)
        return Fail(Error("loaded clips: " + std::string(key) + " of clip " + quoted));
      return std::optional<double>(m->Num());
    };
    // The two arrays run in parallel and the loop's 5 is their length. These members are required,
    // whereas native, w and h below may stay empty.
    double* fields[] = {&c.At, &c.End, &c.From, &c.To, &c.Speed};
    const char* keys[] = {"at", "end", "from", "to", "speed"};
    for (int i = 0; i < 5; ++i) {
      auto n = num(keys[i]);
      if (!n) return Fail(n.error());
      if (!*n) return Fail(exportError("clip " + quoted + ": its " + keys[i] + " is not a number"));
      *fields[i] = **n;
    }
    if (!(c.Speed > 0)) return Fail(exportError("clip " + quoted + ": its speed is not a number"));
    for (auto [key, field] : {std::pair{"native", &c.Native}, {"w", &c.W}, {"h", &c.H}}) {
      auto n = num(key);
      if (!n) return Fail(n.error());
      *field = *n;
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<LoadedClip>> readLoadedClips(const Context& ctx, const ToolPaths& tools,
                                                const fs::path& root, const fs::path& filmFolder,
                                                const std::function<bool(const fs::path&)>& outside) {
  fs::path base = fs::path(CleanPath(fs::absolute(root).string(), false));
  // Both paths are compared step by step, not as text, so /p2/film is not taken to be inside /p.
  fs::path rel = fs::path(CleanPath(fs::absolute(filmFolder).string(), false)).lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..")
    return Fail(exportError(filmFolder.string() + " is not inside " + root.string()));
  if (ctx.Done()) return Fail(Error("cancelled", ErrCancelled));
  // Every hidden folder on the way to the film may be served; the project's own rules hold elsewhere.
  filmserve::Options o{.Outside = outside, .Ffprobe = tools.Ffprobe};
  // For root /p and film folder /p/.cut/a the prefix ends as "/.cut/a/" and "/.cut/" is allowed. A
  // film in the root itself leaves it at "/".
  std::string prefix = "/";
  for (const fs::path& step : rel) {
    if (step == ".") continue;
    prefix += step.string() + "/";
    if (step.string().starts_with(".")) o.Allow.push_back(prefix);
  }
  auto server = filmserve::ServeWith(base, o);
  if (!server) return Fail(server.error());
  // Closes the server on every return below. The browser's closer is declared later and so runs
  // first, while the server is still up.
  struct Closer {
    std::unique_ptr<filmserve::Server>& s;
    ~Closer() { (void)s->Close(); }
  } closeServer{*server};
  auto b = browser::Launch(tools);
  if (!b) return Fail(b.error());
  struct CloseBrowser {
    std::unique_ptr<browser::Browser>& b;
    ~CloseBrowser() { (void)b->Close(); }
  } closeBrowser{*b};
  // index.html is used only when it exists and film.html does not.
  std::string film = fs::exists(filmFolder / "film.html") || !fs::exists(filmFolder / "index.html")
                         ? "film.html"
                         : "index.html";
  std::string address = (*server)->Origin() + prefix + film;
  auto opened = (*b)->OpenWith(address, 1920, 1080, {}, {}, false, 1);
  if (!opened) return Fail(opened.error());
  auto answer = opened->page->Eval(kLoadedClipsScript);
  (void)opened->page->Close();
  // Checked before the answer, so that a cancelled run is reported as cancelled and not as a
  // script error.
  if (ctx.Done()) return Fail(Error("cancelled", ErrCancelled));
  if (!answer) return Fail(answer.error());
  return parseLoadedClips(jsval::Stringify(*answer));
}

// JSON has no infinity, so num sends it as 1e15 and an endless clip still passes the parser's
// number check. NaN, a missing span or a missing time becomes null, which the parser refuses. fin
// turns an infinite native into null, which means unknown and is accepted.
const std::string_view kLoadedClipsScript = R"js(() => {
  const num = (x) => typeof x === 'number' && Number.isFinite(x) ? x : (x === Infinity ? 1e15 : null);
  const fin = (x) => typeof x === 'number' && Number.isFinite(x) ? x : null;
  return window.__filmEditor.stage.clips().map((c) => ({
    id: c.id, at: num(c.at), end: num(c.end),
    from: num(c.span && c.span.from), to: num(c.span && c.span.to), speed: num(c.span && c.span.speed),
    native: fin(c.native), w: c.nw == null ? null : c.nw, h: c.nh == null ? null : c.nh,
  }));
})js";

}  // namespace fw::nle
