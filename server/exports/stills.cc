/*
 * Draws pictures of a film's moments in a browser and finishes each one with ffmpeg. StillFrames
 * runs in a fixed order: burn-in first, since it can change the folder to load, then the film, the
 * geometry and the moments, then a seek, a capture and a conversion for each moment into the
 * caller's folder. ExportStills gives it a scratch folder and afterwards copies the pictures out
 * or archives them. The drawing and copying loops look at the context before each picture, so a
 * cancelled job stops between two.
 */
#include "exports/stills.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "engine/seekable.h"
#include "exports/burn.h"
#include "exports/encoding.h"
#include "exports/names.h"
#include "exports/video.h"
#include "zip/zip.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

Error cancelledError() { return Error("cancelled", ErrCancelled); }

// Gives null when the page offers no list of cuts. A missing id becomes an empty string, and an
// end that is no finite number becomes 1e15, later than the end of a real film, so such a cut
// counts as open-ended.
constexpr const char* kCutsScript = R"(() => {
  const f = window.__filmCuts;
  if (typeof f !== 'function') return null;
  const cuts = f();
  if (!Array.isArray(cuts)) return null;
  return cuts.map((c) => ({ id: c.id == null ? '' : String(c.id), at: Number(c.at),
    end: Number.isFinite(Number(c.end)) ? Number(c.end) : 1e15 }));
})";

// A page without cuts gives an empty list and no error; only a failed evaluation is one.
Result<std::vector<Cut>> cutsOf(browser::FilmPage& page) {
  auto v = page.Eval(kCutsScript);
  if (!v) return Fail(v.error());
  std::vector<Cut> cuts;
  if (v->Kind() != jsval::kArray) return cuts;
  for (std::size_t i = 0; i < v->Len(); ++i) {
    Value c = v->Index(i);
    cuts.push_back(Cut{c.Get("id").Str(), c.Get("at").Num(), c.Get("end").Num()});
  }
  return cuts;
}

// What makes the film's videos show exact frames when sought: the copy jobs and the videos
// film.html plays (a film of one page has none listed).
Seekable seekableVideos(const Context& ctx, const Job& job, const Sink& sink) {
  // Uses the sink's copy jobs when it has them, so that work is shared with whoever else holds
  // them; otherwise the set is this export's own.
  Seekable s{.ctx = ctx, .jobs = sink.Copies ? sink.Copies : std::make_shared<engine::CopyJobs>()};
  const fs::path root = job.Folder;
  std::error_code ec;
  if (!fs::exists(root / "film.html", ec)) return s;
  engine::OutsideCheck outside;
  if (sink.Outside) outside = [o = sink.Outside](const fs::path& p) { return o(p.string()); };
  s.videos = engine::FilmVideosWith(root, "film.html", outside);
  return s;
}

// How the pictures are drawn: the filter that finishes them, the page scale and their size.
struct Geometry {
  std::string filter;
  double scale = 1, w = 0, h = 0;
};

Geometry geometryOf(const Ask& ask, const browser::Meta& meta, const BurnGuard& guard) {
  double sw = meta.Width, sh = meta.Height;
  std::string frame = ask.Frame.empty() ? "native" : ask.Frame;
  const std::string fill = ask.Fill.empty() ? "contain" : ask.Fill;
  Box box = FrameBox(sw, sh, frame, fill);
  // The burned film's box replaces the size and the frame together. Keeping the asked frame here
  // would apply the framing a second time.
  if (guard.burn) {
    // The wrapper already lays the film out in the asked frame.
    box = guard.burn->Box;
    sw = box.W, sh = box.H, frame = "native";
  }
  // Without an asked short edge the box's own is used, so a box of 1920 x 1080 keeps its size.
  auto [w, h] = DimsForShortEdge(box, ask.ShortEdge.value_or(std::min(box.W, box.H)));
  Framed f = Framing(sw, sh, frame, fill, w, h, false);
  return {f.Filter, f.Scale, w, h};
}

// The moments of the ask on the loaded film: the poster's one, the listed seconds or the cuts'.
Result<std::vector<Moment>> momentsOf(const Ask& ask, LoadedFilm& film) {
  const bool poster = ask.Kind == "poster";
  // Refused before the page is asked for anything.
  if (!(film.meta.Duration > 0) && ask.At.empty()) return MomentsOf(poster, ask.At, {}, film.meta.Duration);
  std::vector<Cut> cuts;
  // A poster needs no cuts, so the page is not asked for them.
  if (!poster) {
    auto c = cutsOf(*film.page);
    if (!c) return Fail(c.error());
    cuts = std::move(*c);
  }
  return MomentsOf(poster, ask.At, std::move(cuts), film.meta.Duration);
}

// Pads the number to two digits: 1 with the label "intro" and ".jpg" gives "01 intro.jpg", and 100
// gives "100.jpg" without a label.
std::string stillName(std::size_t i, const std::string& label, const std::string& ext) {
  char num[24];
  std::snprintf(num, sizeof num, "%02zu", i);
  return num + (label.empty() ? "" : " " + SafeName(label)) + ext;
}

// The page the moments are drawn on: the loaded one at scale 1, else one opened at the scale.
Result<browser::FilmPage*> drawingPage(LoadedFilm& film, double scale,
                                       std::unique_ptr<browser::FilmPage>& scaled) {
  // The pointer is only borrowed. A page opened at another scale belongs to `scaled`, which the
  // caller must keep for as long as it draws.
  if (scale == 1) return film.page.get();
  auto opened =
      film.browser->OpenWith(film.address, film.meta.Width, film.meta.Height, std::chrono::milliseconds(0),
                             std::chrono::milliseconds(0), false, scale);
  if (!opened) return Fail(Errorf("export: the film did not open: %w", opened.error()));
  scaled = std::move(opened->page);
  return scaled.get();
}

// Copies each picture under its free name into the sink's folder: "<base> NN label" or the poster's "<base>".
Status placeStills(const Context& ctx, const Job& job, const Sink& sink, const Drawn& drawn, bool poster,
                   const std::string& base, const std::string& ext) {
  std::vector<std::string> outputs;
  for (const Still& s : drawn.Stills) {
    if (ctx.Done()) return Fail(cancelledError());
    // Cuts at the last dot only, so dots inside a label stay: "02 intro.png" with the base "Trip"
    // becomes "Trip 02 intro".
    std::string stem = poster ? base : base + " " + s.Name.substr(0, s.Name.rfind('.'));
    auto placed = WriteOutput(sink, outputs, job.ID, stem, ext,
                              [&](const fs::path& partial) { return CopyFile(s.File, partial); });
    if (!placed) return Fail(placed.error());
  }
  return {};
}

Status zipStills(const Context& ctx, const Job& job, const Sink& sink, const Drawn& drawn,
                 const std::string& base) {
  std::vector<zip::ZipEntry> members;
  for (const Still& s : drawn.Stills) members.push_back({.Name = s.Name, .File = s.File});
  std::vector<std::string> outputs;
  auto placed = WriteOutput(sink, outputs, job.ID, base, ".zip", [&](const fs::path& partial) -> Status {
    Status st = zip::ZipFiles(ctx, partial, members);
    // Once the job has ended, a failure of the archive writer is reported as the cancellation,
    // whatever error it gave.
    if (!st && ctx.Done()) return Fail(cancelledError());
    return st;
  });
  if (!placed) return Fail(placed.error());
  return {};
}

}  // namespace

Result<Drawn> StillFrames(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink,
                          const Ask& ask, const std::string& ext, const fs::path& dir) {
  // Declared before the film, so it is destroyed after it: the page showing the burned film is
  // gone before the guard lets go.
  BurnGuard guard;
  auto burn =
      BurnedWith(job.Folder, ask, false, sink.Captions, [&] { return StageOf(job.Folder, sink.Tools); });
  if (!burn) return Fail(burn.error());
  guard.burn = std::move(*burn);
  LoadedFilm film;
  // The burned film is loaded from its own folder, while LoadFilm still gets the job's folder
  // beside it.
  const std::string folder = guard.burn ? guard.burn->Dir.string() : job.Folder;
  const Seekable seekable = seekableVideos(ctx, job, sink);
  if (auto s = LoadFilm(sink.Tools, job.Folder, folder, film, deps.Browser, sink.Outside, &seekable); !s)
    return Fail(s.error());
  const Geometry g = geometryOf(ask, film.meta, guard);
  auto moments = momentsOf(ask, film);
  if (!moments) return Fail(moments.error());
  const auto n = static_cast<std::int64_t>(moments->size());
  // Tells the total before the first picture is drawn.
  sink.Frames(0, n);
  // Declared after `film`, so on an early return this page goes before the browser it was opened
  // in.
  std::unique_ptr<browser::FilmPage> scaled;
  auto page = drawingPage(film, g.scale, scaled);
  if (!page) return Fail(page.error());
  Drawn drawn{.W = g.w, .H = g.h};
  for (std::int64_t i = 1; i <= n; ++i) {
    if (ctx.Done()) return Fail(cancelledError());
    const Moment& m = (*moments)[static_cast<std::size_t>(i - 1)];
    if (auto s = (*page)->SeekWithin(std::chrono::seconds(60), m.T); !s) return Fail(s.error());
    auto png = (*page)->Capture();
    if (!png) return Fail(png.error());
    Still still{stillName(static_cast<std::size_t>(i), m.Label, ext), {}, m.Label};
    still.File = dir / still.Name;
    // The capture goes to ffmpeg's standard input as PNG bytes, so only the finished picture
    // reaches the disk.
    std::vector<std::string> args{"-f", "png_pipe", "-i", "-", "-vf", g.filter, "-frames:v", "1"};
    // The JPEG encoder's scale runs from best to worst as the number grows, so 2 asks for high
    // quality.
    if (ext == ".jpg") args.insert(args.end(), {"-q:v", "2"});
    args.push_back(still.File.string());
    if (auto s = RunFFmpeg(sink.Tools, ctx, args, *png); !s) return Fail(s.error());
    drawn.Stills.push_back(std::move(still));
    sink.Frames(i, n);
    // Rounds down to whole hundredths of the 0.9 that drawing may fill: the first of 7 pictures
    // gives 0.12 and the last 0.9. The rest is left for writing the output.
    sink.Share(std::floor(static_cast<double>(i) / static_cast<double>(n) * 0.9 * 100) / 100);
  }
  // The pictures are on disk by now, so a failure to close is ignored.
  if (scaled) (void)scaled->Close();
  return drawn;
}

Status ExportStills(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  const Ask ask = AskOf(job);
  const std::string ext = ask.Format == "jpg" ? ".jpg" : ".png";
  // Must live until the pictures are copied or archived, as both read them from this folder by
  // path.
  Scratch scratch;
  if (auto st = scratch.Make(job.ID); !st) return st;
  sink.Encoder(ext == ".jpg" ? "mjpeg" : "png");
  auto drawn = StillFrames(deps, ctx, job, sink, ask, ext, scratch.Dir);
  if (!drawn) return Fail(drawn.error());
  sink.Phase("finishing");
  const std::string base = BaseName(job.Name, ask);
  const bool poster = job.Kind == "poster";
  // With no choice given, one picture is written as a file and two or more as an archive. "zip"
  // archives even a single one, "files" keeps them apart, and a poster is not archived.
  if (job.Kind == "stills" && (ask.As == "zip" || (ask.As != "files" && drawn->Stills.size() > 1)))
    return zipStills(ctx, job, sink, *drawn, base);
  return placeStills(ctx, job, sink, *drawn, poster, base, ext);
}

}  // namespace fw::exports
