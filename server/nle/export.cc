#include "nle/export.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "base/files.h"
#include "captions/subtitles.h"
#include "exports/encoding.h"
#include "exports/names.h"
#include "exports/video.h"
#include "jsval/value.h"
#include "nle/clipfilm.h"
#include "nle/cues.h"
#include "nle/fcpxml.h"
#include "nle/internal.h"
#include "nle/jianying.h"
#include "nle/pages_internal.h"
#include "nle/plan.h"
#include "nle/prepare_internal.h"
#include "nle/xmeml.h"
#include "rate/rate.h"

namespace fw::nle {
namespace fs = std::filesystem;

namespace {

Error exportError(std::string text) { return Error(std::move(text), exports::ErrExport, 400); }
Error cancelledError() { return Error("cancelled", ErrCancelled); }

// What the checked ask asks of this export, its defaults applied.
struct Settings {
  std::string Writer;  // "fcpxml", "jianying", "capcut" or "xmeml"
  double Fps = 30;
  std::string Audio, Media, Alpha;
  bool Subtitles = true, Draft = false, ProresAlpha = false;
};

Settings settingsOf(const exports::Ask& ask) {
  Settings s;
  s.Writer =
      ask.Format == "fcpxml" || ask.Format == "jianying" || ask.Format == "capcut" ? ask.Format : "xmeml";
  s.Draft = s.Writer == "jianying" || s.Writer == "capcut";
  s.Fps = NleNearestFps(ask.FPS);
  s.Audio = ask.Audio == "stems" ? "stems" : "clips";
  s.Media = ask.Media.empty() ? "copy" : ask.Media;
  s.Alpha = !ask.Alpha.empty() ? ask.Alpha : s.Draft ? "auto" : "prores4444";
  s.ProresAlpha = s.Alpha == "prores" || s.Alpha == "prores4444";
  s.Subtitles = ask.Subtitles.value_or(true);
  return s;
}

// The folder the export lands in: a draft's writable drafts folder (swept of dead partials), else
// the queue's folder, with a refused drafts folder recorded on the job.
fs::path outputFolder(const exports::Sink& sink, const Settings& s) {
  fs::path out = sink.Folder;
  if (!s.Draft || !sink.Drafts) return out;
  std::string root = sink.Drafts(s.Writer);
  if (root.empty()) return out;
  if (!writableFolder(root)) {
    if (sink.DraftsRefused) sink.DraftsRefused(root);
    return out;
  }
  SweepLeftovers(root, exports::PartialLeftover());
  return root;
}

// The film value and its whole-pixel stage: film.html's, else one page clip of index.html.
struct Film {
  jsval::Value Doc;
  std::int64_t W = 0, H = 0;
};

Result<Film> readFilm(const fs::path& root, const std::string& safeName, const ToolPaths& tools) {
  Film f;
  std::error_code ec;
  if (fs::exists(root / "film.html", ec)) {
    auto doc = filmDoc(root);
    if (!doc) return Fail(doc.error());
    f.Doc = *doc;
  } else {
    // The page's own size, as the video export asks it of the page in a browser.
    auto size = exports::StageOf(root, tools);
    if (!size) return Fail(size.error());
    auto [w, h] = *size;
    f.Doc = jsval::Value::NewObject();
    jsval::Value stage = jsval::Value::NewObject(), track = jsval::Value::NewObject(),
                 clip = jsval::Value::NewObject();
    stage.Set("w", jsval::Value::NewNumber(static_cast<double>(w)));
    stage.Set("h", jsval::Value::NewNumber(static_cast<double>(h)));
    clip.Set("id", jsval::Value::NewString(safeName));
    clip.Set("src", jsval::Value::NewString("index.html"));
    track.Set("clips", jsval::Value::NewArray({clip}));
    f.Doc.Set("stage", stage);
    f.Doc.Set("tracks", jsval::Value::NewArray({track}));
  }
  jsval::Value stage = f.Doc.Get("stage");
  f.W = static_cast<std::int64_t>(std::trunc(stage.Get("w").Num()));
  f.H = static_cast<std::int64_t>(std::trunc(stage.Get("h").Num()));
  return f;
}

// The clips of every track, in order.
std::vector<jsval::Value> clipsOf(const jsval::Value& film) {
  std::vector<jsval::Value> out;
  jsval::Value tracks = film.Get("tracks");
  for (std::size_t t = 0; t < tracks.Len(); ++t) {
    jsval::Value clips = tracks.Index(static_cast<std::int64_t>(t)).Get("clips");
    for (std::size_t c = 0; c < clips.Len(); ++c) out.push_back(clips.Index(static_cast<std::int64_t>(c)));
  }
  return out;
}

// The film the runtime is asked about: the stage and every track's clips, nothing that hides or
// mutes a track, so that every clip reports what it loaded.
jsval::Value probeFilm(const jsval::Value& film) {
  jsval::Value out = jsval::Value::NewObject();
  out.Set("stage", jsval::Clone(film.Get("stage")));
  jsval::Value tracks = film.Get("tracks");
  jsval::Array copied;
  for (std::size_t t = 0; t < tracks.Len(); ++t) {
    jsval::Value track = jsval::Value::NewObject();
    jsval::Value clips = tracks.Index(static_cast<std::int64_t>(t)).Get("clips");
    track.Set("clips", clips.Kind() == jsval::kArray ? jsval::Clone(clips) : jsval::Value::NewArray());
    copied.push_back(track);
  }
  out.Set("tracks", jsval::Value::NewArray(std::move(copied)));
  return out;
}

// The subtitles an export writes: the cues, the SRT text and the language a draft names.
struct Subs {
  std::vector<Cue> Cues;
  std::string Srt, Language;
};

Result<Subs> subtitlesOf(const exports::Sink& sink, const Settings& s) {
  Subs out;
  if (!s.Subtitles || !sink.Subtitles) return out;
  auto subs = sink.Subtitles();
  if (!subs) {
    if (s.Writer == "fcpxml") return Fail(subs.error());
    return out;
  }
  for (const captions::Cue& c : subs->Cues)
    out.Cues.push_back({.StartMs = c.StartMs, .DurMs = c.DurMs, .Text = c.Text, .Speaker = c.Speaker});
  out.Srt = captions::SubtitleSrt(subs->Cues);
  if (!subs->Style.Bilingual && subs->Style.Language) out.Language = *subs->Style.Language;
  return out;
}

// The still format of the page renders: quick PNG for a draft, the master PNG for a PNG alpha.
Result<std::optional<ffmpeg::Format>> stillFormat(const Settings& s, const Film& film) {
  if (s.Draft) return std::optional<ffmpeg::Format>(quickPNGFormat());
  if (s.Alpha != "png") return std::optional<ffmpeg::Format>();
  ffmpeg::Format f;
  auto enc =
      exports::Encoding("png", "master", static_cast<int>(film.W), static_cast<int>(film.H), {}, s.Fps, f);
  if (!enc) return Fail(enc.error());
  return std::optional<ffmpeg::Format>(f);
}

// The documents of the export in the partial folder: a draft's three JSON files, else the SRT
// (when the subtitles give text) and the XML document.
Status writeDocuments(const NleTimeline& t, const Settings& s, const Subs& subs, const fs::path& partial,
                      const fs::path& final, const fs::path& outFolder, const std::string& safeName) {
  if (s.Draft) {
    JianyingDraftInput in{.Timeline = t,
                          .App = s.Writer,
                          .Name = final.filename().string(),
                          .FoldPath = final.string(),
                          .RootPath = outFolder.string(),
                          .Language = subs.Language};
    for (const Cue& c : subs.Cues)
      in.Cues.push_back({.Text = c.Text, .StartMs = c.StartMs, .DurMs = c.DurMs});
    auto docs = JianyingDraft(in);
    if (!docs) return Fail(docs.error());
    for (const auto& [name, text] : DraftFileTexts(*docs))
      if (Status st = WriteFileAtomic(partial / name, text, 0644); !st) return st;
    return {};
  }
  if (!subs.Srt.empty())
    if (Status st = WriteFileAtomic(partial / (safeName + ".srt"), subs.Srt, 0644); !st) return st;
  bool fcp = s.Writer == "fcpxml";
  auto doc = fcp ? FcpxmlDocument(t, subs.Cues) : XmemlDocument(t);
  if (!doc) return Fail(doc.error());
  return WriteFileAtomic(partial / (safeName + (fcp ? ".fcpxml" : ".xml")), *doc, 0644);
}

// The names of a folder's plain files in byte order; the listing's error.
Result<std::vector<std::string>> filesIn(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  if (ec) return Fail(Error("nle: " + dir.string() + ": " + ec.message()));
  std::sort(names.begin(), names.end());
  return names;
}

// The job's outputs: the final folder's files with the main one first, then the media files.
Result<std::vector<std::string>> outputsOf(const fs::path& final, const Settings& s) {
  auto top = filesIn(final);
  if (!top) return Fail(top.error());
  auto isMain = [&](const std::string& n) {
    if (s.Draft) return n == "draft_info.json";
    std::string ext = s.Writer == "fcpxml" ? ".fcpxml" : ".xml";
    return n.size() >= ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
  };
  std::stable_partition(top->begin(), top->end(), isMain);
  std::vector<std::string> out;
  for (const auto& n : *top) out.push_back((final / n).string());
  if (auto media = filesIn(final / "media"))
    for (const auto& n : *media) out.push_back((final / "media" / n).string());
  return out;
}

// Removes the partial and then the scratch folder when the job ends, however it ends.
struct Leftovers {
  fs::path partial, scratch;
  ~Leftovers() {
    if (!partial.empty()) exports::Tidy(partial);
    if (!scratch.empty()) exports::Tidy(scratch);
  }
};

// The loaded clips of the film by id (a later one of an id wins), read from the probe film.
Result<std::map<std::string, LoadedClip>> loadClips(const Context& ctx, const ToolPaths& tools,
                                                    const fs::path& root, const fs::path& scratch,
                                                    const Film& film,
                                                    const std::function<bool(const fs::path&)>& outside,
                                                    const ExportDeps& deps) {
  if (Status st = filmElsewhere(root, scratch, probeFilm(film.Doc)); !st) return Fail(st.error());
  auto loaded = deps.Loaded ? deps.Loaded(ctx, root, scratch, outside)
                            : readLoadedClips(ctx, tools, root, scratch, outside);
  if (!loaded) return Fail(loaded.error());
  if (ctx.Done()) return Fail(cancelledError());
  std::map<std::string, LoadedClip> byID;
  for (const LoadedClip& c : *loaded) byID[c.ID] = c;
  return byID;
}

// The media files: the stems (when asked) and the plan, the page renders, the other files.
struct Work {
  const Context& ctx;
  const exports::Job& job;
  const exports::Sink& sink;
  const ExportDeps& deps;
  const Settings& s;
  fs::path root, media, scratch;
  fs::path finalMedia;  // where the media folder will be once the partial folder is renamed
};

Result<NleTimeline> makeMedia(const Work& w, const Film& film, const FilmClips& clips,
                              const std::map<std::string, LoadedClip>& loaded,
                              const std::function<bool(const fs::path&)>& outside,
                              const std::string& safeName) {
  Stems stems;
  if (w.s.Audio == "stems") {
    w.sink.Step("audio", 0.02);
    auto mixed = MixStems(w.ctx, w.sink.Tools, clips.Sounds, clips.Duration, w.scratch, w.deps.Mix);
    if (!mixed) return Fail(mixed.error());
    stems = *mixed;
  }
  NlePlanOptions o{.Name = safeName,
                   .Fps = w.s.Fps,
                   .Audio = w.s.Audio,
                   .Media = w.s.Media,
                   // The documents name the files where they are once the partial folder is renamed.
                   .MediaDir = w.finalMedia.string(),
                   .Stems = stems.Roles,
                   .Grouping = w.s.Writer == "fcpxml" ? "source" : "roles",
                   .AlphaCodec = w.s.ProresAlpha ? "prores4444" : "png"};
  auto t = PlanNleTimeline(film.W, film.H, clips.Duration, clips.Pictures, clips.Sounds, o);
  if (!t) return Fail(t.error());
  auto still = stillFormat(w.s, film);
  if (!still) return Fail(still.error());
  DrawInput in{.Root = w.root,
               .Timeline = &*t,
               .Loaded = loaded,
               .Namer = [dir = w.media](const NleFile& f) { return dir / fs::path(f.Path).filename(); },
               .Film = film.Doc,
               .Pictures = clips.Pictures,
               .DraftFormat = w.s.Draft ? w.s.Writer : "",
               .Alpha = w.s.Alpha,
               .StillFormat = *still,
               .Encoder = w.s.ProresAlpha && !w.s.Draft ? "prores_ks" : "png",
               .Outside = outside};
  if (Status st = DrawPages(w.ctx, w.sink, in, w.deps.Pages); !st) return Fail(st.error());
  w.sink.StepRated("encoding", 0.9, 0);
  if (Status st = ProduceMedia(w.ctx, *t, w.media, stems, w.s.Writer, w.sink, w.deps.Media); !st)
    return Fail(st.error());
  return t;
}

}  // namespace

double NleNearestFps(std::optional<double> asked) {
  if (!asked || !std::isfinite(*asked)) return rate::kDefaultFps;
  double best = rate::kDefaultFps;
  for (double r : rate::kRates)
    if (rate::EditorsTake(r) && std::abs(r - *asked) < std::abs(best - *asked)) best = r;
  return best;
}

Status ExportNle(const Context& ctx, const exports::Job& job, const exports::Sink& sink,
                 const ExportDeps& deps) {
  const exports::Ask& ask = *job.Parsed;
  const Settings s = settingsOf(ask);
  const fs::path root = job.Folder;
  const fs::path outFolder = outputFolder(sink, s);
  const std::string safeName = exports::SafeName(job.Name);
  auto film = readFilm(root, safeName, sink.Tools);
  if (!film) return Fail(film.error());
  if (sink.Encoder) sink.Encoder(s.ProresAlpha && !s.Draft ? "prores_ks" : "png");
  std::function<bool(const fs::path&)> outside;
  if (sink.Outside) outside = [o = sink.Outside](const fs::path& p) { return o(p.string()); };
  // A clip may be a link to a place the person allowed, as the video export reads it.
  FilmClipsDeps clipDeps = deps.Clips;
  if (!clipDeps.InProject) clipDeps.InProject = ProjectOrLinked(outside);
  for (const jsval::Value& clip : clipsOf(film->Doc))
    if (auto p = clipPath(root, clip.Get("src").Str(), clipDeps.InProject); !p) return Fail(p.error());
  auto subs = subtitlesOf(sink, s);
  if (!subs) return Fail(subs.error());

  auto free = exports::FreeFile(outFolder, exports::BaseName(job.Name, ask), "");
  if (!free) return Fail(free.error());
  const fs::path final = *free;
  Leftovers left{.partial = outFolder / ("." + final.filename().string() + ".partial-" +
                                         std::to_string(::getpid()) + "-" + job.ID),
                 .scratch = ExportScratchDir(root) / ScratchName("nle")};
  std::error_code ec;
  fs::create_directories(left.scratch, ec);
  if (ec) return Fail(Error("nle: " + left.scratch.string() + ": " + ec.message()));

  auto loaded = loadClips(ctx, sink.Tools, root, left.scratch, *film, outside, deps);
  if (!loaded) return Fail(loaded.error());
  auto clips = ReadFilmClips(ctx, sink.Tools, root, film->Doc, *loaded, film->W, film->H,
                             s.Writer == "fcpxml", clipDeps);
  if (!clips) return Fail(clips.error());
  if (clips->Pictures.empty() && clips->Sounds.empty()) return Fail(exportError("the film is empty"));
  if (clips->Duration == 0) clips->Duration = 0.001;

  const fs::path media = left.partial / "media";
  fs::create_directories(media, ec);
  if (ec) return Fail(Error("nle: " + media.string() + ": " + ec.message()));
  Work w{ctx, job, sink, deps, s, root, media, left.scratch, final / "media"};
  auto timeline = makeMedia(w, *film, *clips, *loaded, outside, safeName);
  if (!timeline) return Fail(timeline.error());

  sink.Step("finishing", 0.98);
  if (Status st = writeDocuments(*timeline, s, *subs, left.partial, final, outFolder, safeName); !st)
    return st;
  if (ctx.Done()) return Fail(cancelledError());
  if (fs::is_empty(media, ec) && !ec) fs::remove(media, ec);
  if (Status st = exports::RenameSafely(left.partial, final); !st) return st;
  auto outputs = outputsOf(final, s);
  if (!outputs) return Fail(outputs.error());
  sink.Outputs(*outputs);
  return {};
}

exports::RunFunc NleKind(ExportDeps deps) {
  return [deps = std::move(deps)](const Context& ctx, const exports::Job& job, const exports::Sink& sink) {
    return ExportNle(ctx, job, sink, deps);
  };
}

}  // namespace fw::nle
