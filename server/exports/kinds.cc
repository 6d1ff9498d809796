/*
 * Runs one export job by handing it to the exporter of its kind, and holds the parts those
 * exporters share. LoadFilm serves the project over a local server, opens the film in a browser
 * and reads its metadata; the LoadedFilm it fills owns the page, the server and a browser it
 * launched. WriteOutput gives a file a temporary name while it is written and a free final name
 * afterwards, reporting both to the sink. Sound export is done here in full: it picks clips by the
 * asked range, groups them into a mix and stems, and writes one file per group.
 */
#include "exports/kinds.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "browser/browser.h"
#include "captions/film.h"
#include "engine/ranges.h"
#include "engine/render.h"
#include "exports/encoding.h"
#include "exports/names.h"
#include "exports/project.h"
#include "exports/slides.h"
#include "exports/stills.h"
#include "exports/video.h"
#include "ffmpeg/encoders.h"
#include "ffmpeg/mix.h"
#include "filmdoc/markup.h"
#include "filmdoc/tagtext.h"
#include "filmserve/filmserve.h"
#include "jsval/convert.h"
#include "rate/rate.h"
#include "zip/zip.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

Error refusal(const std::string& msg) { return Error(msg, ErrExport, 400); }
Error cancelledError() { return Error("cancelled", ErrCancelled); }

bool isPair(const Value& v) {
  return v.Kind() == jsval::kArray && v.Len() == 2 && IsNum(v.Index(0)) && IsNum(v.Index(1));
}

// ---- files -------------------------------------------------------------------------------------------

std::string baseName(const Job& job) { return BaseName(job.Name, AskOf(job)); }

// ---- sound -------------------------------------------------------------------------------------------

struct SoundFormat {
  const char* ext;
  // The second argument is the encoder's name, which exportSound reports, so "-c:a" and its value
  // must stay in front.
  std::vector<std::string> args;
};

SoundFormat soundFormat(const std::string& name) {
  if (name == "m4a") return {"m4a", {"-c:a", "aac", "-b:a", "256k"}};
  if (name == "mp3") return {"mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}};
  // Any other name, "wav" included, gives uncompressed 16-bit sound.
  return {"wav", {"-c:a", "pcm_s16le"}};
}

// A supplied encoder list replaces the question to ffmpeg. When ffmpeg cannot list its encoders,
// MP3 counts as missing.
bool hasMP3Encoder(const KindDeps& deps, const ToolPaths& tools) {
  if (deps.Encoders) return deps.Encoders().contains("libmp3lame");
  auto listed = ffmpeg::ListEncoders(tools);
  return listed && listed->contains("libmp3lame");
}

// The sound clips of the film for the ask's selection and the length of every file.
Result<std::pair<std::vector<ffmpeg::Clip>, double>> selectedClips(const ToolPaths& tools, const Job& job,
                                                                   const LoadedFilm& f) {
  // An unknown duration becomes infinity, so the min() calls below leave the asked end as it is.
  double d = f.meta.Duration > 0 ? f.meta.Duration : INFINITY;
  std::vector<ffmpeg::Sound> sounds;
  for (const auto& s : f.meta.Sounds)
    sounds.push_back(ffmpeg::Sound{s.Clip, s.Src, s.At, s.From, s.To, s.Volume, s.Speed, s.Fade});
  Value ranges = job.Ask.Get("ranges"), range = job.Ask.Get("range");
  if (ranges.Kind() == jsval::kArray) {
    std::vector<engine::Span> spans;
    double length = 0;
    for (std::size_t i = 0; i < ranges.Len(); ++i) {
      double from = ranges.Index(i).Index(0).Num(), end = std::min(ranges.Index(i).Index(1).Num(), d);
      // Written as a negation so that NaN is refused too. With a 10 second film, the range 12 to
      // 15 has its end cut to 10, which is before its start, and is refused.
      if (!(end > from)) return Fail(refusal("a selected range is outside the film"));
      spans.push_back(engine::Span{.From = from, .To = end});
      length += end - from;
    }
    // Clips are taken from the start of the film and then cut to the spans. The length is the sum
    // of the spans: 1 to 3 and 5 to 6 give 3 seconds.
    return std::pair{engine::SelectionClips(ffmpeg::Clips(tools, job.Folder, sounds, 0), spans), length};
  }
  if (isPair(range)) {
    double from = range.Index(0).Num(), end = std::min(range.Index(1).Num(), d);
    if (!(end > from)) return Fail(refusal("a selected range is outside the film"));
    // A single range needs no joining: its start goes to Clips directly, and the length is what
    // remains after cutting the end to the film's duration.
    return std::pair{ffmpeg::Clips(tools, job.Folder, sounds, from), end - from};
  }
  // A film without a duration of its own ends with its last sound.
  auto clips = ffmpeg::Clips(tools, job.Folder, sounds, 0);
  if (!std::isfinite(d)) {
    d = 0;
    // A clip lasts its source length divided by its speed: placed at 4 with 6 seconds of source at
    // speed 2, it ends at 7. A speed of zero or less counts as 1. With no clips the length stays
    // 0, and the caller then refuses.
    for (const auto& c : clips) d = std::max(d, c.At + (c.To - c.From) / (c.Speed > 0 ? c.Speed : 1));
  }
  return std::pair{clips, d};
}

struct Group {
  std::string suffix;
  std::vector<ffmpeg::Clip> clips;
};

std::vector<Group> soundGroups(const Job& job, const std::vector<ffmpeg::Clip>& clips) {
  std::vector<Group> groups;
  Value mix = job.Ask.Get("mix");
  // The mix is left out only when the ask says exactly false; a missing or different value still
  // gives one.
  if (!(mix.Kind() == jsval::kBoolean && !mix.Bool())) groups.push_back({" - mix", clips});
  if (!jsval::truthy(job.Ask.Get("stems"))) return groups;
  for (const char* stem : {"voice", "music", "sfx", "footage"}) {
    Group g{std::string(" - ") + stem, {}};
    for (const auto& c : clips) {
      // The stem is judged by the path inside the project, so the folders above the project have
      // no say in it.
      std::string rel = fs::path(c.File).lexically_relative(job.Folder).generic_string();
      if (SoundStem(rel) == stem) g.clips.push_back(c);
    }
    // A stem without clips makes no file, so a film without music gives no silent music file.
    if (!g.clips.empty()) groups.push_back(std::move(g));
  }
  return groups;
}

Status exportSound(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  Value fmt = job.Ask.Get("format");
  SoundFormat f = soundFormat(fmt.Kind() == jsval::kString ? fmt.Str() : "wav");
  // Checked before the film is opened, so an unsupported format fails without starting a server or
  // browser.
  if (std::string(f.ext) == "mp3" && !hasMP3Encoder(deps, sink.Tools))
    return Fail(refusal("this computer's ffmpeg has no MP3 encoder (libmp3lame)"));
  sink.Phase("audio");
  sink.Encoder(f.args[1]);
  LoadedFilm film;
  if (auto s = LoadFilm(sink.Tools, job.Folder, job.Folder, film, deps.Browser, sink.Outside); !s) return s;
  auto selected = selectedClips(sink.Tools, job, film);
  if (!selected) return Fail(selected.error());
  auto& [clips, length] = *selected;
  if (clips.empty()) return Fail(refusal("this film has no sound"));
  std::vector<Group> groups = soundGroups(job, clips);
  std::vector<std::string> outputs;
  for (std::size_t j = 0; j < groups.size(); ++j) {
    // Cancellation is noticed between files; a mix that has begun is not given the context.
    if (ctx.Done()) return Fail(cancelledError());
    // Progress is the share of files done, rounded down to hundredths: before the second of three
    // it is 0.33.
    sink.Share(std::floor(static_cast<double>(j) / static_cast<double>(groups.size()) * 100) / 100);
    auto placed = WriteOutput(sink, outputs, job.ID, baseName(job) + groups[j].suffix,
                              std::string(".") + f.ext, [&](const fs::path& partial) -> Status {
                                // Each group is mixed to the same length, so stems and mix line up
                                // from start to end when laid side by side.
                                auto m =
                                    ffmpeg::MixClips(sink.Tools, groups[j].clips, partial, f.args, length);
                                // Clips can exist and still carry no audio, such as silent
                                // footage; this gives the same refusal as a film without clips.
                                if (!m && m.error().Is(ffmpeg::ErrNoAudio))
                                  return Fail(refusal("this film has no sound"));
                                if (!m) return Fail(m.error());
                                return {};
                              });
    if (!placed) return Fail(placed.error());
  }
  return {};
}

}  // namespace

// Closes the page before the browser, and the server last because the page loads from it. A
// browser passed in by the caller is only in f.browser, not in own, and stays open.
LoadedFilm::~LoadedFilm() {
  if (page) (void)page->Close();
  if (own) (void)own->Close();
  if (server) (void)server->Close();
}

namespace {

// Also replaces the metadata, so after a second opening it belongs to the page now shown.
Status openPage(LoadedFilm& f) {
  auto opened = f.browser->Open(f.address);
  if (!opened) return Fail(Errorf("export: the film did not open: %w", opened.error()));
  f.page = std::move(opened->page);
  f.meta = opened->meta;
  return {};
}

// Makes the copies those of the videos without one yet need, judged by the film's browser, and
// serves them; whether any was made.
bool makeCopies(const ToolPaths& tools, const std::string& root, LoadedFilm& f, const Seekable& s,
                std::vector<fs::path> videos) {
  // Videos that already have a copy are dropped, so a repeated call does not make them again.
  std::erase_if(videos, [&](const fs::path& v) { return !f.copies->CopyOf(v).empty(); });
  auto made = engine::BrowserCopies(s.ctx, *s.jobs, tools, f.browser, f.server->Origin(), root, true, nullptr,
                                    videos);
  f.copies->Add(made);
  return !made.empty();
}

// The copies of the videos the open page asked for (a shot page's own too); when any was made, the
// page, which plays the originals, is opened again to play them.
Status copyAsked(const ToolPaths& tools, const std::string& root, LoadedFilm& f, const Seekable& s) {
  // Without new copies the open page stays. Otherwise it must be loaded again, since it has
  // already fetched the original videos.
  if (!makeCopies(tools, root, f, s, f.copies->Asked(true))) return {};
  (void)f.page->Close();
  f.page.reset();
  return openPage(f);
}

}  // namespace

// Fills f step by step, and each part is stored as soon as it exists. When a later step fails, the
// caller's LoadedFilm still owns the earlier parts and closes them in its destructor.
Status LoadFilm(const ToolPaths& tools, const std::string& root, const std::string& folder, LoadedFilm& f,
                browser::Browser* given, const std::function<bool(const std::string&)>& outside,
                const Seekable* seekable) {
  auto rel = InsideRoot(root, folder);
  if (!rel) return Fail(rel.error());
  std::error_code ec;
  // The error-code form of exists does not throw; a folder that cannot be read simply falls back
  // to index.html.
  const char* name = fs::exists(fs::path(folder) / "film.html", ec) ? "/film.html" : "/index.html";
  const std::string dir = *rel == "." ? "" : "/" + *rel;
  filmserve::Options opts;
  opts.Ffprobe = tools.Ffprobe;
  // A wrapper page lives in the project's hidden cache; only its own folder is let through.
  if (dir.find("/.") != std::string::npos) opts.Allow.push_back(dir + "/");
  if (outside) opts.Outside = [outside](const fs::path& p) { return outside(p.string()); };
  if (seekable) {
    f.copies = std::make_shared<engine::ServedCopies>();
    // The server's callback shares ownership of the copies, so they live as long as either side
    // uses them. Copies added later are found through the same object.
    opts.Swap = [copies = f.copies](const fs::path& file) { return copies->Swap(file); };
  }
  auto server = filmserve::ServeWith(root, opts);
  if (!server) return Fail(Errorf("export: the film server did not start: %w", server.error()));
  f.server = std::move(*server);
  f.address = f.server->Origin() + dir + name;
  f.browser = given;
  if (!f.browser) {
    auto b = browser::Launch(tools);
    if (!b) return Fail(Errorf("export: the browser did not start: %w", b.error()));
    f.own = std::move(*b);
    f.browser = f.own.get();
  }
  // Comes after the server and browser are ready, because both are needed to make copies, and
  // before the page opens, so that the listed videos are swapped on the first load.
  if (seekable) (void)makeCopies(tools, root, f, *seekable, seekable->videos);
  if (auto st = openPage(f); !st) return st;
  // Only the opened page shows which further videos it asks for, so these get their copies in a
  // second round.
  return seekable ? copyAsked(tools, root, f, *seekable) : Status{};
}

// Uses the ask parsed earlier when there is one. An ask that does not pass the check still gives a
// usable value, with the raw data and the job's kind.
Ask AskOf(const Job& job) {
  if (job.Parsed) return *job.Parsed;
  auto a = Checked(job.Ask);
  return a ? *a : Ask{.Raw = job.Ask, .Kind = job.Kind};
}

Result<fs::path> WriteOutput(const Sink& sink, std::vector<std::string>& outputs, const std::string& jobID,
                             const std::string& stem, const std::string& ext,
                             const std::function<Status(const fs::path& partial)>& write,
                             const std::vector<std::string>& sidecars) {
  auto free = FreeFile(sink.Folder, stem, ext, sidecars);
  if (!free) return Fail(free.error());
  fs::path partial = PartialOf(*free, jobID);
  // The temporary name is reported before writing starts, so the sink knows of the file even when
  // the write fails or stops halfway; on failure this entry stays in the list.
  outputs.push_back(partial.string());
  sink.Outputs(outputs);
  if (auto st = write(partial); !st) return Fail(st.error());
  // Looks for a free name again from the stem, so the final name does not depend on the earlier
  // one still being free after a long write.
  auto placed = PlaceFree(partial, sink.Folder, stem, ext, sidecars);
  if (!placed) return Fail(placed.error());
  outputs.back() = placed->string();
  sink.Outputs(outputs);
  return placed;
}

std::optional<std::string> NotBuilt(const Ask& ask) {
  for (const char* made : {"video", "gif", "audio", "stills", "poster", "slides", "subtitles", "project"})
    if (ask.Kind == made) return std::nullopt;
  return ask.Kind + " export: not built yet";
}

Result<std::vector<Moment>> MomentsOf(bool poster, const std::vector<double>& at, std::vector<Cut> cuts,
                                      double duration) {
  // Given moments work without a duration; only the middle of a film or of its cuts needs one.
  if (!(duration > 0) && at.empty())
    return Fail(
        refusal("this page has no duration, so it has no middle or end: say which moments to export"));
  double d = duration > 0 ? duration : INFINITY;
  // One millisecond before the end, since a moment at the very end would lie past the last
  // picture. An unknown duration sets no limit.
  double tmax = std::max(0.0, d - 0.001);
  if (poster) return std::vector<Moment>{{at.empty() ? d / 2 : std::min(tmax, at.front()), ""}};
  // Sorting by start lets the loops below rely on order; cuts with equal starts keep the order
  // they came in.
  std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.At < b.At; });
  std::vector<Moment> out;
  if (!at.empty()) {
    for (double t : at) {
      Moment m{std::min(tmax, t), ""};
      // Searched from the last start backwards, so where cuts overlap the one that began latest
      // gives the label.
      for (auto it = cuts.rbegin(); it != cuts.rend(); ++it)
        if (rate::OnAt(it->At, it->End, m.T)) {
          m.Label = it->ID;
          break;
        }
      out.push_back(m);
    }
    return out;
  }
  double last = -INFINITY;
  for (const Cut& c : cuts) {
    // Skips cuts that are empty, start at or after the film's end, or start less than 0.4 seconds
    // after the last one taken. With starts at 0, 0.3 and 0.5 the second is skipped and the third
    // kept, as it is measured from 0.
    if (!(c.End > c.At) || !(c.At < d) || c.At < last + 0.4) continue;
    // The middle of the part inside the film: a cut from 8 to 14 in a 10 second film gives (10 +
    // 8) / 2 = 9.
    out.push_back({std::min(tmax, (std::min(c.End, d) + c.At) / 2), c.ID});
    last = c.At;
    if (out.size() == 120) break;
  }
  // The duration is known to be positive here, because the first check refused the other case when
  // no moments were given.
  if (out.empty()) out.push_back({d / 2, ""});
  return out;
}

// Video files count as footage whatever their path; only other files are sorted by their role.
std::string SoundStem(const std::string& rel) {
  if (filmdoc::ClipKind(rel) == "video") return "footage";
  return captions::SoundRole(rel);
}

Status RunKind(const Context& ctx, const Job& job, const Sink& sink) {
  return RunKindWith(KindDeps{}, ctx, job, sink);
}

// The given deps reach sound, slides and stills. GIF and video start from default deps of their
// own, so replacements passed here do not affect them.
Status RunKindWith(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  if (job.Kind == "audio") return exportSound(deps, ctx, job, sink);
  if (job.Kind == "slides") return ExportSlides(deps, ctx, job, sink);
  if (job.Kind == "subtitles") return ExportSubtitles(ctx, job, sink);
  if (job.Kind == "project") return ExportProject(ctx, job, sink);
  if (job.Kind == "gif") return ExportGif(VideoDeps{}, ctx, job, sink);
  if (job.Kind == "video") return ExportVideo(VideoDeps{}, ctx, job, sink);
  // Stills, posters and any kind no other export claims.
  return ExportStills(deps, ctx, job, sink);
}

}  // namespace fw::exports
