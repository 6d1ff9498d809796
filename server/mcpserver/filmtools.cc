// The film tools: check the film as the engine reads it, look at it (contact sheets and single
// frames the agent can see), render it, and edit it by clip id through the film write pipeline.
#include <png.h>
#include <turbojpeg.h>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "base/encode.h"
#include "base/files.h"
#include "browser/browser.h"
#include "engine/look.h"
#include "engine/render.h"
#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "filmops/filmops.h"
#include "filmwrite/filmwrite.h"
#include "mcpserver/internal.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "project/project.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;
using jsval::Value;

namespace {

// Counted in bytes of the call's raw argument text, not in ops. filmEditTool tests it before
// parsing, so an oversized call costs no JSON work; exactly 1048576 bytes still passes.
constexpr std::size_t kEditArgsMax = 1048576;
constexpr int kJPEGQuality = 85;
constexpr std::int64_t kSheetMax = 200;

struct NoIn {};

struct ReviewIn {
  std::optional<std::int64_t> count;
  static Fields<ReviewIn> fields() {
    return {Field("count", &ReviewIn::count, "sheet 里的帧数(1–200),默认 12")};
  }
};

// The two ways of asking share one struct, and every field is optional, so the schema alone can't
// rule out mixtures such as `at` with `to`. framesTool decides which combinations hold.
struct FramesIn {
  std::optional<double> at, from, to;
  std::optional<std::int64_t> count;
  static Fields<FramesIn> fields() {
    return {Field("at", &FramesIn::at, "单帧:影片的第几秒,全尺寸"),
            Field("from", &FramesIn::from, "区间起点秒(与 to 一起用)"),
            Field("to", &FramesIn::to, "区间终点秒"),
            Field("count", &FramesIn::count, "区间 sheet 的帧数(1–200),默认 12")};
  }
};

struct RenderIn {
  std::optional<double> fps;
  std::optional<std::string> out;
  static Fields<RenderIn> fields() {
    return {Field("fps", &RenderIn::fps, "帧率:整数或 23.976 / 29.97 / 59.94,默认 30"),
            Field("out", &RenderIn::out, "输出路径(项目内相对路径);默认 film.html 旁的 <目录名>.mp4")};
  }
};

struct FilmEditIn {
  std::optional<std::string> base;
  // Declared so that the tool's schema lists it, but filmEditTool does not read it from here: it
  // takes the list from the raw argument text through rawOps.
  Value ops;
  static Fields<FilmEditIn> fields() {
    return {Field("base", &FilmEditIn::base,
                  "film.html 的 rev(project_status 给出的 16 位十六进制),即你读取时的版本;文件已被改过时 ops "
                  "按 clip id "
                  "重放到最新版本上"),
            ValueField("ops", &FilmEditIn::ops, FieldType::Array, false,
                       "按顺序执行的编辑,每项形如 {\"op\":\"move\",\"clip\":\"<id>\",\"at\":2.5}")};
  }
};

Value imagePart(std::string_view bytes, std::string_view mime) {
  auto o = Value::NewObject();
  o.Set("type", Value::NewString("image"));
  o.Set("data", Value::NewString(Base64(bytes)));
  o.Set("mimeType", Value::NewString(std::string(mime)));
  return o;
}

// A film with problems comes back as a failure, not as a plain text answer, with the count first
// and then one problem per line. Only an empty problem list leads to the summary.
Result<ToolResult> checkTool(Server& s) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  auto film = ReadFile(*root / "film.html");
  if (!film) return Fail(Sprintf("读不到 film.html:%s", film.error().text()));
  filmdoc::FilmFile read = filmdoc::ReadFilmFile(*film);
  if (read.Problems.empty()) return text("film.html 没有问题:" + summary(*root));
  std::string all;
  for (const auto& p : read.Problems) all += (all.empty() ? "" : "\n") + p;
  return Fail(Sprintf("film.html 有 %d 个问题:\n%s", read.Problems.size(), all));
}

// The result of a look: the report, then each picture's project path and the picture itself.
ToolResult lookResult(const fs::path& root, const engine::LookResult& look, bool single) {
  ToolResult r;
  // A look that found faults is marked as an error, yet the report and the pictures are still
  // added below, so the agent can see what went wrong.
  r.isError = !look.ok;
  std::string report;
  for (const auto& l : look.lines) report += (report.empty() ? "" : "\n") + l;
  r.content.push_back(TextPart(report));
  for (const auto& file : look.files) {
    if (!file.ends_with(".png")) continue;
    // The picture is read before its path is added, so an unreadable file leaves out both parts
    // and no path stands without its picture.
    auto png = ReadFile(file);
    if (!png) continue;
    std::string rel = fs::path(file).lexically_relative(root).generic_string();
    r.content.push_back(TextPart(rel));
    if (single) {
      // Only a single full-size frame is re-encoded as JPEG; sheets stay PNG. If the encoding
      // fails, control falls through to the PNG line below, so the frame is still shown. The path
      // part names the PNG on disk in both cases.
      if (auto jpeg = toJPEG(*png)) {
        r.content.push_back(imagePart(*jpeg, "image/jpeg"));
        continue;
      }
    }
    r.content.push_back(imagePart(*png, "image/png"));
  }
  return r;
}

Result<ToolResult> look(Server& s, int count, std::optional<double> moment,
                        std::optional<std::pair<double, double>> range, bool single) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  // The lambda bounds the lock: engineMu is held while the engine works and released when it
  // returns, so reading and encoding the pictures in lookResult does not keep other engine users
  // waiting.
  Result<engine::LookResult> got = [&] {
    std::lock_guard<std::mutex> l(s.engineMu());
    return engine::Look(s.tools(), root->string(), count, moment, range);
  }();
  if (!got) return Fail(got.error());
  return lookResult(*root, *got, single);
}

// An unset count passes, and so does 0, the value the callers hand on for an unset one. 200
// passes, 201 and -1 do not. The check has to come before the callers' cast to int, which could
// otherwise cut a large 64-bit number down to a plausible one.
bool countOK(const std::optional<std::int64_t>& c) { return !c || (*c >= 0 && *c <= kSheetMax); }

Result<ToolResult> reviewTool(Server& s, const ReviewIn& in) {
  if (!countOK(in.count)) return Fail("count 应在 1–200");
  return look(s, static_cast<int>(in.count.value_or(0)), std::nullopt, std::nullopt, false);
}

// `at` alone gives one frame and ignores `count`; `from` with `to` gives a sheet. For example
// from=2, to=5 passes the pair (2, 5) on, while from=2, to=2 or a lone `from` reaches the last
// line and fails.
Result<ToolResult> framesTool(Server& s, const FramesIn& in) {
  if (!countOK(in.count)) return Fail("count 应在 1–200");
  if (in.at && (in.from || in.to)) return Fail("at 与 from/to 二选一");
  if (in.at) {
    if (*in.at < 0) return Fail("at 应为非负秒数");
    return look(s, 0, *in.at, std::nullopt, true);
  }
  if (in.from && in.to && *in.to > *in.from && *in.from >= 0)
    return look(s, static_cast<int>(in.count.value_or(0)), std::nullopt, std::make_pair(*in.from, *in.to),
                false);
  return Fail("给 at,或给 from<to 两个非负秒数");
}

// The project file a clip source names, without its media fragment or query and with its
// escapes undone; empty for sources that name no project file.
std::string clipFile(std::string_view src) {
  // The cut comes before the unescaping, so an escaped mark stays part of the name:
  // "a%23b.mp4#t=1,2" is first cut to "a%23b.mp4" and then becomes "a#b.mp4". With neither mark
  // present, find_first_of gives npos and the whole text is kept.
  src = src.substr(0, src.find_first_of("#?"));
  std::string out;
  for (std::size_t i = 0; i < src.size(); i++) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Both digits are checked first because stoi throws on text that is no number. "%20" gives
    // 0x20, a space, and skips the two digits; "%zz" or a "%2" at the very end is copied as it
    // stands.
    if (src[i] == '%' && i + 2 < src.size() && hex(src[i + 1]) && hex(src[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(src.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += src[i];
    }
  }
  return out;
}

// Gives two spellings of one path the same text, so they can be compared with ==. weakly_canonical
// also takes a path whose last parts don't exist yet, as a new render output may not; it resolves
// links and ".." in the part that does. On an error only the spelling is normalized.
std::string sameFile(const fs::path& p) {
  std::error_code ec;
  fs::path w = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : w.string();
}

// A render may only write a video or picture file: never film.html, a page, or a file the film plays,
// each of which the render would destroy.
Status renderTarget(const fs::path& root, std::string_view rel, const fs::path& out) {
  // The kind is judged from the file name alone, so the output need not exist yet.
  std::string kind(filmdoc::ClipKind(out.filename().string()));
  std::string refusal =
      Sprintf("%s 不能作为渲染输出:只能写视频或图片文件,不能是 film.html、页面或影片用到的文件", rel);
  if (kind != "video" && kind != "still") return Fail(refusal);
  std::string want = sameFile(out);
  if (want == sameFile(root / "film.html")) return Fail(refusal);
  auto film = ReadFile(root / "film.html");
  if (!film) return {};
  filmdoc::FilmFile read = filmdoc::ReadFilmFile(*film);
  for (const auto& track : read.Doc.Tracks)
    for (const auto& clip : track.Clips) {
      std::string file = clipFile(clip.Src);
      // A source that is only a fragment or query, such as "#x", leaves nothing after the cut and
      // names no file to protect.
      if (file.empty()) continue;
      auto at = project::Inside(root, file);
      if (at && sameFile(*at) == want) return Fail(refusal);
    }
  return {};
}

// The output path is resolved and checked before the engine lock is taken, so a refused target
// fails at once even while another render runs. Without `out`, opts.Out is left as it is and
// renderTarget is not called.
Result<ToolResult> renderTool(Server& s, const RenderIn& in) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  engine::RenderOpts opts;
  if (in.out) {
    auto out = project::Inside(*root, *in.out);
    if (!out) return Fail(out.error().ToError());
    if (auto ok = renderTarget(*root, *in.out, *out); !ok) return Fail(ok.error());
    opts.Out = out->string();
  }
  opts.FPS = in.fps.value_or(0);
  opts.Copies = s.copies();
  opts.Tools = s.tools();
  // Held until the function returns, so the whole render excludes looks and other renders that go
  // through this mutex.
  std::lock_guard<std::mutex> l(s.engineMu());
  auto done = engine::RenderWith(root->string(), opts);
  if (!done) return Fail(done.error());
  return text("已渲染 " + done->Out);
}

// The ops of a film_edit, read from the call's own argument text so that objects keep the key
// order the agent wrote.
Result<Value> rawOps(std::string_view raw) {
  auto args = jsval::Parse(raw);
  if (!args) return Fail(args.error());
  Value ops = args->Get("ops");
  if (ops.IsUndefined()) return Fail("缺少 ops");
  return ops;
}

// Checks run from cheap to costly: size, project, ops, film.html, and only then the edit. Errors
// of the edit itself get a conflict or invalid prefix, by which the agent can tell whether to read
// the film again or to correct its ops; other errors pass through unchanged.
Result<ToolResult> filmEditTool(Server& s, ToolCall& call, const FilmEditIn& in) {
  if (call.rawArguments.size() > kEditArgsMax)
    return Fail(
        Sprintf("%s: 参数过大(%d 字节,上限 %d)", filmops::kInvalid, call.rawArguments.size(), kEditArgsMax));
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  auto ops = rawOps(call.rawArguments);
  if (!ops) return Fail(Sprintf("%s: ops 不是合法 JSON:%s", filmops::kInvalid, ops.error().text()));
  auto film = project::Inside(*root, "film.html");
  if (!film) return Fail(film.error().ToError());
  // Read only for its failure: the text is dropped, and a film.html that can't be read is reported
  // before any edit is tried.
  if (auto pre = readText(*film, "film.html"); !pre) return Fail(pre.error());
  // The studio is offered the edit first. Only when it returns nothing does this process write
  // through its own pipeline; a failure from the studio counts as the answer and is not tried
  // again here.
  auto handed = studioEditFilm(s, *root, in.base.value_or(""), *ops);
  auto edited = handed ? std::move(*handed) : s.writes().EditProjectFilm(*root, in.base.value_or(""), *ops);
  if (!edited) {
    const Error& e = edited.error();
    if (e.Is(filmops::ErrConflict)) return Fail(Sprintf("%s: %s", filmops::kConflict, e.text()));
    if (e.Is(filmops::ErrInvalid)) return Fail(Sprintf("%s: %s", filmops::kInvalid, e.text()));
    return Fail(e);
  }
  std::string out = "已编辑 film.html:rev " + edited->Rev + "\n";
  if (edited->Rebased) out += "(film.html 在你读取后被改过,已按 clip id 应用到最新版本)\n";
  return text(out + summary(*root));
}

}  // namespace

Result<std::string> toJPEG(std::string_view png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return Fail("png: 读不出图片");
  // Must be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, as does the conversion
  // in the finishing call. RGB takes 3 bytes a pixel, so 1920×1080 needs 6220800 bytes.
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return Fail("png: 读不出图片");
  }
  tjhandle h = tjInitCompress();
  if (!h) return Fail("jpeg: 无法编码");
  // Left null so that TurboJPEG allocates the buffer itself, which is why it must be released with
  // tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The 0 after the width is the row pitch and means tightly packed rows, matching the row stride
  // of 0 given to libpng above.
  int rc = tjCompress2(h, pixels.data(), static_cast<int>(img.width), 0, static_cast<int>(img.height),
                       TJPF_RGB, &jpeg, &size, TJSAMP_420, kJPEGQuality, 0);
  // The bytes are copied out before the buffer is freed, and rc is acted on only after both
  // releases, so success and failure clean up alike.
  std::string out = rc == 0 ? std::string(reinterpret_cast<char*>(jpeg), size) : std::string();
  tjFree(jpeg);
  tjDestroy(h);
  if (rc != 0) return Fail("jpeg: 无法编码");
  return out;
}

// The handlers capture `s` by reference, so the Server must outlive the tools registered here.
void addFilmTools(Server& s) {
  addNotedTool<NoIn>(
      s, {"film_check", "按引擎的读法检查 film.html,列出带行号的问题。很快,每次改完 film.html 都跑一下。"},
      [&s](ToolCall&, const NoIn&) { return checkTool(s); });
  addNotedTool<ReviewIn>(
      s, {"film_review", "整片 contact sheet(图片)+ 同 t 同画自检 + 页面错误。说片子没问题之前先看它。"},
      [&s](ToolCall&, const ReviewIn& in) { return reviewTool(s, in); });
  addNotedTool<FramesIn>(s, {"film_frames", "看指定时刻:at 给一帧全尺寸图;from/to 给一段的密集 sheet。"},
                         [&s](ToolCall&, const FramesIn& in) { return framesTool(s, in); });
  addNotedTool<RenderIn>(
      s, {"film_render", "把整片渲染成 MP4(默认放在 film.html 旁)。只在用户要成片文件时调用。"},
      [&s](ToolCall&, const RenderIn& in) { return renderTool(s, in); });
}

// Unlike the film tools above, this handler passes the ToolCall on, because filmEditTool needs its
// raw argument text.
void addEditTool(Server& s) {
  addNotedTool<FilmEditIn>(
      s,
      {"film_edit",
       "按 clip id 结构化地修改 film.html,只重写变了的轨道与 clip,其余原文(注释、未动的元素)逐字保留。ops "
       "是一组编辑,按顺序执行、全部成功才写入;op 种类:set / move / insert / remove / split / props / track / "
       "reorder / "
       "stage / fields。clip 按 id 寻址:先用 file_read 看 film.html 里的 id,再用 project_status 拿 rev,作为 "
       "base "
       "传入。rev 不符(别人改过)时按 clip id 把 ops 应用到最新版本;ops 指名的 clip 已不在返回 "
       "conflict;写出读不回的值或 "
       "op 不对返回 invalid;失败时 film.html 不变。"},
      [&s](ToolCall& call, const FilmEditIn& in) { return filmEditTool(s, call, in); });
}

}  // namespace fw::mcpserver
