/*
 * Renders a film to a video or an animated GIF. ExportVideo turns the ask into a Plan (folder,
 * size, filter, scale), picks the encoder, and has RenderTo write a partial file that WriteOutput
 * places under its final name. Codecs take different ways from there: "png" and "hevc_alpha" go
 * through an intermediate in a Scratch folder, the others are encoded while rendering. Guards own
 * the temporary films that a plan points to, so they must outlive the render. StageOf, RenderTo,
 * AlphaOf and Scratch serve other exports too.
 */
#include "exports/video.h"

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "base/files.h"
#include "browser/browser.h"
#include "captions/subtitles.h"
#include "exports/burn.h"
#include "exports/encoding.h"
#include "exports/kinds.h"
#include "exports/names.h"
#include "ffmpeg/encoders.h"
#include "filmdoc/reader.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"
#include "rate/rate.h"
#include "zip/zip.h"

namespace fw::exports {
namespace fs = std::filesystem;

namespace {

Error refusal(const std::string& msg) { return Error(msg, ErrExport, 400); }
Error cancelledError() { return Error("cancelled", ErrCancelled); }

// The default stage reader: the film page opened at 1920 x 1080, closed again in every case.
Result<std::pair<int, int>> readStageInBrowser(const ToolPaths& tools, const fs::path& root) {
  auto server = filmserve::ServeWith(root, filmserve::Options{.Ffprobe = tools.Ffprobe});
  if (!server) return Fail(server.error());
  auto b = browser::Launch(tools);
  // The server is already running here, so this early return has to close it first.
  if (!b) {
    (void)(*server)->Close();
    return Fail(b.error());
  }
  std::string page = fs::exists(root / "film.html") ? "/film.html" : "/index.html";
  auto opened = (*b)->Open((*server)->Origin() + page);
  std::pair<int, int> size;
  if (opened) {
    size = {opened->meta.Width, opened->meta.Height};
    (void)opened->page->Close();
  }
  (void)(*b)->Close();
  (void)(*server)->Close();
  // The failure is returned only now, after the browser and the server are closed. The page
  // existed only if the opening worked.
  if (!opened) return Fail(opened.error());
  return size;
}

// Drops the fraction, so 1920.7 gives 1920. Anything that is not a finite number gives 0.
int wholeOf(const jsval::Value& v) {
  if (v.Kind() != jsval::kNumber || !std::isfinite(v.Num())) return 0;
  return static_cast<int>(std::trunc(v.Num()));
}

// The caller's list wins over asking ffmpeg. A failed listing gives an empty set instead of an
// error, and Encoding then has to choose with no known encoders.
std::set<std::string> encodersOf(const VideoDeps& deps, const ToolPaths& tools) {
  if (deps.Encoders) return deps.Encoders();
  auto listed = ffmpeg::ListEncoders(tools);
  return listed ? *listed : std::set<std::string>{};
}

struct Codec {
  std::string ext;
  bool alpha;
};
// The file ending and whether the output carries transparency. The ending of "png" is ".zip"
// because its frames leave as an archive. No value means an unknown codec.
std::optional<Codec> codecOf(const std::string& c) {
  if (c == "h264" || c == "hevc") return Codec{".mp4", false};
  if (c == "vp9") return Codec{".webm", true};
  if (c == "prores422hq") return Codec{".mov", false};
  if (c == "prores4444" || c == "hevc_alpha") return Codec{".mov", true};
  if (c == "png") return Codec{".zip", true};
  return std::nullopt;
}

// What the video export renders: the folder, the output size, the pixel filter and render scale.
struct Plan {
  std::string folder;
  double w = 0, h = 0;
  std::string filter;
  double scale = 1;
  bool wrapped = false;  // a wrapper page or a clip film, which reaches the project's files through Root
};

// Removes the one-clip film's folder when the export ends.
struct ClipGuard {
  // Empty until planClip has made the film. Copying is forbidden because two copies would remove
  // the same folder twice.
  std::optional<ClipFilm> clip;
  ClipGuard() = default;
  ClipGuard(const ClipGuard&) = delete;
  ClipGuard& operator=(const ClipGuard&) = delete;
  ~ClipGuard() {
    if (clip && clip->Remove) clip->Remove();
  }
};

// A clip export renders the clip's own film on its stage at the ask's scale; frame, fill, short edge
// and burned subtitles do not apply to it.
Result<Plan> planClip(const Job& job, const Ask& ask, const Sink& sink, ClipGuard& guard) {
  if (!sink.ClipFilm) return Fail(refusal("video export of one clip: not built yet"));
  auto made = sink.ClipFilm(job.Folder, ask.Clip);
  if (!made) return Fail(made.error());
  guard.clip = std::move(*made);
  const double k = ask.Scale.value_or(1);
  // Both sides are made even, as video with halved colour planes needs. The size can therefore
  // differ a little from W * k, and the filter brings the rendered frame to it.
  const double w = Even(guard.clip->W * k), h = Even(guard.clip->H * k);
  return Plan{guard.clip->Dir.string(), w, h, ScaleVF(w, h), k, true};
}

Result<Plan> planVideo(const VideoDeps& deps, const Job& job, const Ask& ask, const Sink& sink, bool alpha,
                       BurnGuard& guard) {
  auto stage = StageOf(job.Folder, sink.Tools, deps);
  if (!stage) return Fail(stage.error());
  const double sw = stage->first, sh = stage->second;
  const std::string frame = ask.Frame.empty() ? "native" : ask.Frame;
  const std::string fill = ask.Fill.empty() ? "contain" : ask.Fill;
  // Hands over the stage already read, so a film whose size only a browser can tell is not opened
  // a second time.
  auto burn = BurnedWith(job.Folder, ask, alpha, sink.Captions, [&] { return stage; });
  if (!burn) return Fail(burn.error());
  guard.burn = std::move(*burn);
  Plan p{.folder = job.Folder};
  if (guard.burn) {
    const Box& b = guard.burn->Box;
    auto [w, h] = DimsForShortEdge(b, ask.ShortEdge.value_or(std::min(b.W, b.H)));
    // The burned film has its frame laid out already, so only scaling is left. A box 1080 wide
    // with an output 540 wide is rendered at the scale 0.5.
    p = Plan{guard.burn->Dir.string(), w, h, ScaleVF(w, h), w / b.W, true};
    return p;
  }
  Box b = FrameBox(sw, sh, frame, fill);
  auto [w, h] = DimsForShortEdge(b, ask.ShortEdge.value_or(std::min(b.W, b.H)));
  // Without burned subtitles the project's own folder is rendered, and the frame and fill are
  // brought about by this filter.
  Framed f = Framing(sw, sh, frame, fill, w, h, alpha);
  p.w = w, p.h = h, p.filter = f.Filter, p.scale = f.Scale;
  return p;
}

// The sidecar subtitles of a finished video, written beside it; the file, or none for no cues.
Result<std::optional<fs::path>> writeSidecar(const Ask& ask, const Sink& sink, const fs::path& video,
                                             const engine::RenderResult& r) {
  auto subs = sink.Subtitles();
  if (!subs) return Fail(subs.error());
  std::vector<captions::Cue> cues = subs->Cues;
  // The ranges the renderer reports come before the asked one, so the cues follow what was really
  // rendered. Seconds become milliseconds for the cue functions.
  if (!r.Ranges.empty()) {
    std::vector<std::array<double, 2>> ms;
    for (const auto& s : r.Ranges) ms.push_back({s[0] * 1000, s[1] * 1000});
    cues = captions::CuesInRanges(cues, ms);
  } else if (ask.Range) {
    cues = captions::CuesInRange(cues, ask.Range->first * 1000, ask.Range->second * 1000);
  }
  std::string text = ask.Sidecar == "vtt" ? captions::SubtitleVtt(cues) : captions::SubtitleSrt(cues);
  // A film without cues in the rendered stretch gets no sidecar, which is not an error.
  if (text.empty()) return std::optional<fs::path>{};
  // Keeps the video's stem, so "Trip.mp4" gets "Trip.srt" beside it and players can match the two.
  fs::path side = video;
  side.replace_extension("." + ask.Sidecar);
  if (auto st = WriteFileAtomic(side, text); !st) return Fail(st.error());
  return std::optional<fs::path>{side};
}

// png: frames rendered to a PNG-coded intermediate, copied out as numbered files, archived.
Status pngSequence(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink,
                   const Plan& plan, engine::RenderOpts o, const std::string& base,
                   std::vector<std::string>& outputs) {
  Scratch scratch;
  if (auto st = scratch.Make(job.ID); !st) return st;
  const fs::path frames = scratch.Dir / "frames.mov";
  o.Silent = true;
  // Rendering fills the progress up to 0.8; the steps at 0.82 and 0.9 follow on from there.
  auto r = RenderTo(deps, ctx, job, sink, plan.folder, frames.string(), 0.8, o);
  if (!r) return Fail(r.error());
  sink.Step("encoding", 0.82);
  auto placed = WriteOutput(sink, outputs, job.ID, base, ".zip", [&](const fs::path& partial) -> Status {
    const fs::path png = scratch.Dir / "png";
    std::error_code ec;
    fs::create_directories(png, ec);
    if (ec) return Fail(Error("export: " + png.string() + ": " + ec.message()));
    // The intermediate already holds each frame as a PNG, so copying the stream writes them out as
    // files without encoding again. Numbering starts at 000000.png.
    if (auto st = RunFFmpeg(sink.Tools, ctx,
                            {"-i", frames.string(), "-c:v", "copy", "-f", "image2", "-start_number", "0",
                             (png / "%06d.png").string()});
        !st)
      return st;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(png)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order. The numbers are padded to six digits, so
    // sorting by text puts the frames in film order.
    std::sort(names.begin(), names.end());
    sink.Step("finishing", 0.9);
    std::vector<zip::ZipEntry> members;
    // The base goes in front of each number, as in "Trip_000000.png".
    for (const auto& n : names) members.push_back({.Name = base + "_" + n, .File = png / n});
    auto st = zip::ZipFiles(ctx, partial, members);
    if (!st && ctx.Done()) return Fail(cancelledError());
    return st;
  });
  if (!placed) return Fail(placed.error());
  return {};
}

// hevc_alpha: frames rendered to a PNG-coded intermediate, then encoded with its sound copied.
Status encodeFromFrames(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink,
                        const Plan& plan, engine::RenderOpts o, const std::string& format,
                        const fs::path& partial) {
  Scratch scratch;
  if (auto st = scratch.Make(job.ID); !st) return st;
  const fs::path frames = scratch.Dir / "frames.mov";
  // Taken before `o.Format` is replaced below: the asked encoder settings are needed for the
  // second pass. The caller must have set a format.
  ffmpeg::Format given = *o.Format;
  // The intermediate is lossless and keeps the alpha channel; the low compression level trades
  // disk space for speed. The plan's filter is used up here, so the second pass must not scale
  // again.
  o.Format = ffmpeg::Format{.Video = {"-c:v", "png", "-compression_level", "1", "-pred", "sub"},
                            .Pix = plan.filter + ",format=rgba"};
  auto r = RenderTo(deps, ctx, job, sink, plan.folder, frames.string(), 0.85, o);
  if (!r) return Fail(r.error());
  sink.Step("encoding", 0.86);
  // The question mark makes the sound optional, so a silent render does not fail. `format` is the
  // pixel filter chain, not the name of a format.
  std::vector<std::string> args{"-i", frames.string(), "-map", "0:v:0", "-map", "0:a?", "-vf", format};
  args.insert(args.end(), given.Video.begin(), given.Video.end());
  args.insert(args.end(), {"-c:a", "copy", partial.string()});
  return RunFFmpeg(sink.Tools, ctx, args);
}

}  // namespace

// An empty `Dir` means Make was not called, so there is nothing to remove.
Scratch::~Scratch() {
  if (!Dir.empty()) Tidy(Dir);
}

Status Scratch::Make(const std::string& jobID) {
  // `Dir` is set before the folder is made, so the destructor also tidies up after a failed
  // creation. The name depends only on the process and the job: two scratches of one job at the
  // same time would share a folder, and the first to go would take the other's files.
  Dir = fs::temp_directory_path() / ("frindlewick-export-" + std::to_string(::getpid()) + "-" + jobID);
  std::error_code ec;
  fs::create_directories(Dir, ec);
  if (ec) return Fail(Error("export: " + Dir.string() + ": " + ec.message()));
  return {};
}

Result<std::string> InsideRoot(const fs::path& root, const fs::path& folder) {
  // Compares the normalised paths as text, without looking at the disk. "/a/b" under "/a" gives
  // "b", the root itself gives ".", and "/a/../c" under "/a" gives "../c" and is refused. The
  // result is empty when one path is absolute and the other relative.
  fs::path rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
  std::string s = rel.generic_string();
  if (s.empty() || s == ".." || s.starts_with("../"))
    return Fail(refusal(folder.string() + " is not inside " + root.string()));
  return s;
}

Result<std::pair<int, int>> StageOf(const fs::path& root, const ToolPaths& tools, const VideoDeps& deps) {
  // Reading the size from film.html avoids starting a browser. A missing file, or one with
  // problems, falls through to the stage reader.
  if (auto text = ReadFile(root / "film.html")) {
    filmdoc::FilmText film = filmdoc::ReadFilmText(*text);
    if (film.Problems.empty() && film.Doc.Kind() == jsval::kObject) {
      jsval::Value stage = film.Doc.Get("stage");
      return std::pair{wholeOf(stage.Get("w")), wholeOf(stage.Get("h"))};
    }
  }
  return deps.StageReader ? deps.StageReader(root) : readStageInBrowser(tools, root);
}

Result<engine::RenderResult> RenderTo(const VideoDeps& deps, const Context& ctx, const Job& job,
                                      const Sink& sink, const std::string& folder, const std::string& out,
                                      double weight, engine::RenderOpts o) {
  if (ctx.Done()) return Fail(cancelledError());
  const Ask ask = AskOf(job);
  o.Out = out;
  // The stretches come from the job's ask, so callers need not set them in `o`.
  if (ask.Range) o.Range = engine::Stretch{ask.Range->first, ask.Range->second};
  for (const auto& r : ask.Ranges) o.Ranges.push_back({r.first, r.second});
  o.Ctx = ctx;
  // Holds the sink by reference, so the sink must stay alive for as long as the render reports.
  // `weight` is the share of the whole progress that this render may fill.
  o.Progress = [&sink, weight](std::int64_t done, std::int64_t total) { sink.Rendered(done, total, weight); };
  // A check the caller has already set is kept.
  if (!o.Outside && sink.Outside)
    o.Outside = [outside = sink.Outside](const fs::path& p) { return outside(p.string()); };
  auto r = deps.Renderer ? deps.Renderer(folder, o) : engine::RenderWith(folder, o);
  // A render that fails after the job ended is reported as cancelled, not with the error the stop
  // caused.
  if (!r && ctx.Done()) return Fail(cancelledError());
  return r;
}

std::optional<bool> AlphaOf(const Context& ctx, const ToolPaths& tools, const fs::path& file, bool vp9) {
  TimeLimit limit(ctx, std::chrono::minutes(2));
  fs::path stats =
      file.parent_path() / ("." + file.filename().string() + ".alpha-" + std::to_string(::getpid()));
  std::vector<std::string> args;
  // ffmpeg's own VP9 decoder leaves out the alpha layer, so libvpx is asked for. The option stands
  // before "-i" because it concerns the input.
  if (vp9) args = {"-c:v", "libvpx-vp9"};
  // Turns the alpha channel into a grey picture and prints the least value of each frame into the
  // stats file. The video output itself is thrown away.
  args.insert(args.end(), {"-i", file.string(), "-map", "0:v:0", "-vf",
                           "alphaextract,signalstats,metadata=mode=print:key=lavfi.signalstats.YMIN:file=" +
                               stats.string(),
                           "-f", "null", "-"});
  Status st = RunFFmpeg(tools, limit.Ctx(), args);
  // Read and removed before the status is looked at, so the stats file does not stay behind when
  // ffmpeg fails.
  auto text = ReadFile(stats);
  std::error_code ec;
  fs::remove(stats, ec);
  if (!st || !text) return std::nullopt;
  bool any = false;
  // The 5 is the length of "YMIN=", and atoi stops at the end of the number. A single frame with a
  // value below 255 settles the answer as true.
  for (std::size_t at = text->find("YMIN="); at != std::string::npos; at = text->find("YMIN=", at + 5)) {
    any = true;
    if (std::atoi(text->c_str() + at + 5) < 255) return true;
  }
  // No measured frame means that the answer is unknown, which is kept apart from false.
  if (!any) return std::nullopt;
  return false;
}

std::string ScaleVF(double w, double h) {
  return "scale=" + jsval::FormatNumber(w) + ":" + jsval::FormatNumber(h) + ":flags=lanczos";
}

Status ExportVideo(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  const Ask ask = AskOf(job);
  const std::string codec = ask.Codec.empty() ? "h264" : ask.Codec;
  // An unknown codec is refused before a folder is made or a browser started.
  auto c = codecOf(codec);
  if (!c) return Fail(refusal("codec: h264, hevc, vp9, prores422hq, prores4444, hevc_alpha, png"));
  // Both guards stand outside the planning, as the plan only names their folders and the render
  // below still reads them.
  ClipGuard clipGuard;
  BurnGuard guard;
  auto plan = ask.Clip.empty() ? planVideo(deps, job, ask, sink, c->alpha, guard)
                               : planClip(job, ask, sink, clipGuard);
  if (!plan) return Fail(plan.error());
  // 0 stands for no asked rate. It is passed on as it is to the renderer, while the encoder choice
  // below needs a real number and gets the default.
  const double fps = ask.FPS.value_or(0);
  ffmpeg::Format format;
  auto encoder = Encoding(codec, ask.Quality.empty() ? "high" : ask.Quality, static_cast<int>(plan->w),
                          static_cast<int>(plan->h), encodersOf(deps, sink.Tools),
                          fps > 0 ? fps : rate::kDefaultFps, format);
  if (!encoder) return Fail(encoder.error());
  std::string pix = format.Pix;
  // The defaults apply only where Encoding set no pixel chain of its own; the VP9 one keeps an
  // alpha plane.
  if (pix.empty() && codec == "vp9") pix = PixelChain("yuva420p");
  if (pix.empty() && (codec == "h264" || codec == "hevc")) pix = PixelChain("yuv420p");
  // The plan's filter comes first, so scaling and framing are done before the pixels are
  // converted.
  format.Pix = pix.empty() ? plan->filter : plan->filter + "," + pix;
  engine::RenderOpts o;
  o.Tools = sink.Tools;
  o.Copies = sink.Copies;
  o.FPS = fps;
  o.Scale = plan->scale;
  o.Alpha = c->alpha;
  // Sound is left out when the ask turns it off, and for "png", since an archive of pictures has
  // no place for it.
  o.Silent = (ask.AudioOn && !*ask.AudioOn) || codec == "png";
  o.Loudness = ask.Loudness;
  o.Format = format;
  // A wrapper or clip film lies in a folder of its own, so the project's folder has to be named
  // for the files it uses.
  if (plan->wrapped) o.Root = job.Folder;
  sink.Encoder(*encoder);
  const std::string base = BaseName(job.Name, ask);
  std::vector<std::string> outputs;
  if (codec == "png") {
    // Replaces the chosen format with plain PNG in RGBA. This way returns before the sidecar step,
    // so an image sequence gets no subtitles file.
    o.Format = ffmpeg::Format{.Video = {"-c:v", "png"}, .Pix = plan->filter + ",format=rgba"};
    return pngSequence(deps, ctx, job, sink, *plan, o, base, outputs);
  }
  engine::RenderResult rendered;
  std::vector<std::string> sidecars;
  // The sidecar will take the video's stem, so WriteOutput is told its ending when it places the
  // video.
  if (!ask.Sidecar.empty()) sidecars.push_back("." + ask.Sidecar);
  auto placed = WriteOutput(
      sink, outputs, job.ID, base, c->ext,
      [&](const fs::path& partial) -> Status {
        if (codec == "hevc_alpha") return encodeFromFrames(deps, ctx, job, sink, *plan, o, pix, partial);
        auto r = RenderTo(deps, ctx, job, sink, plan->folder, partial.string(), 0.96, o);
        if (!r) return Fail(r.error());
        rendered = std::move(*r);
        return {};
      },
      sidecars);
  if (!placed) return Fail(placed.error());
  // Measured on the placed file, so it tells what the encoder really kept. The value may be empty
  // when the measurement failed, which does not fail the export.
  if (c->alpha && sink.Alpha) sink.Alpha(AlphaOf(ctx, sink.Tools, *placed, codec == "vp9"));
  if (ask.Sidecar.empty()) return {};
  auto side = writeSidecar(ask, sink, *placed, rendered);
  if (!side) return Fail(side.error());
  // The list is sent again with the sidecar only once that file exists.
  if (*side) {
    outputs.push_back((*side)->string());
    sink.Outputs(outputs);
  }
  return {};
}

// Works in two passes: the film is rendered to a temporary H.264 file, then ffmpeg turns that into
// a GIF. The palette has to be worked out from the frames before the first one can be written, so
// the second pass reads them twice.
Status ExportGif(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  const Ask ask = AskOf(job);
  Scratch scratch;
  if (auto st = scratch.Make(job.ID); !st) return st;
  auto stage = StageOf(job.Folder, sink.Tools, deps);
  if (!stage) return Fail(stage.error());
  double sw = stage->first, sh = stage->second;
  std::string frame = ask.Frame.empty() ? "native" : ask.Frame;
  const std::string fill = ask.Fill.empty() ? "contain" : ask.Fill;
  BurnGuard guard;
  auto burn = BurnedWith(job.Folder, ask, false, sink.Captions, [&] { return stage; });
  if (!burn) return Fail(burn.error());
  guard.burn = std::move(*burn);
  Box box = FrameBox(sw, sh, frame, fill);
  // The burned film is already laid out in the asked frame, so its box becomes the source and the
  // frame falls back to "native".
  if (guard.burn) box = guard.burn->Box, sw = box.W, sh = box.H, frame = "native";
  auto [w, h] = GifDims(box, ask.Width.value_or(640));
  Framed f = Framing(sw, sh, frame, fill, w, h, false);
  sink.Encoder("gif");
  engine::RenderOpts o;
  o.Tools = sink.Tools;
  o.Copies = sink.Copies;
  o.FPS = ask.FPS.value_or(15);
  o.Scale = f.Scale;
  o.Silent = true;
  // A low CRF keeps the intermediate close to the source, as its losses would carry over into the
  // GIF; the fast preset only makes the temporary file larger.
  std::vector<std::string> video{"-c:v", "libx264", "-preset", "veryfast", "-crf", "8"};
  video.insert(video.end(), BT709Tags().begin(), BT709Tags().end());
  o.Format = ffmpeg::Format{.Video = video,
                            .Pix = f.Filter + ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"};
  if (guard.burn) o.Root = job.Folder;
  const fs::path mp4 = scratch.Dir / "gif.mp4";
  auto r = RenderTo(deps, ctx, job, sink, guard.burn ? guard.burn->Dir.string() : job.Folder, mp4.string(),
                    0.8, o);
  if (!r) return Fail(r.error());
  sink.Step("encoding", 0.85);
  std::vector<std::string> outputs;
  auto placed = WriteOutput(sink, outputs, job.ID, BaseName(job.Name, ask), ".gif", [&](const fs::path& p) {
    // One copy of the frames yields a palette, weighted towards the parts that change, and the
    // other is drawn with it. Redrawing only the changed rectangle keeps still areas from
    // flickering with the dither. A loop of 0 repeats without end.
    return RunFFmpeg(sink.Tools, ctx,
                     {"-i", mp4.string(), "-filter_complex",
                      "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=sierra2_"
                      "4a:diff_mode=rectangle",
                      "-loop", "0", p.string()});
  });
  if (!placed) return Fail(placed.error());
  return {};
}

}  // namespace fw::exports
