// The export kinds the queue runs: "video", the film rendered by the engine; "audio", the film's
// sound mixed by ffmpeg without drawing a picture (the mix, the stems or both, as WAV, M4A or MP3);
// "stills", pictures of chosen moments or of one moment in each cut, and "poster", one picture
// (stills.h); "slides", a deck of those pictures (slides.h); "subtitles" and "project" (project.h).
// Pictures and sounds are read from the film page opened in headless Chromium on a film server of
// the project folder. Every file is written under a partial name and renamed when whole.
//
//   if (auto no = NotBuilt(*ask)) return refuse(*no);     // "gif export: not built yet"
//   Status st = RunKind(ctx, job, sink);                  // on the queue's task
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "browser/browser.h"
#include "engine/seekable.h"
#include "exports/ask.h"
#include "exports/queue.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"

namespace fw::exports {

// "<kind> export: not built yet" for a checked ask of a kind this build does not make, or none.
std::optional<std::string> NotBuilt(const Ask& ask);

// Makes the job's files in the sink's folder, reporting through the sink; ErrCancelled once `ctx`
// ended, an ErrExport 400 for a film the ask cannot be made from (no sound, a range outside it, no
// duration and no moments), else the failing tool's error.
Status RunKind(const Context& ctx, const Job& job, const Sink& sink);

// What the sound, stills and poster kinds open the film in: a browser of the caller's, which they
// open a page in and leave running; with none each run launches a browser of its own and closes it
// when done. A video is rendered in browsers of the engine's own either way.
struct KindDeps {
  browser::Browser* Browser = nullptr;
  // This computer's ffmpeg encoders; null: ffmpeg::ListEncoders of the sink's tools (none when it
  // fails).
  std::function<std::set<std::string>()> Encoders;
};
// RunKind, opening the film in the browser `deps` gives.
Status RunKindWith(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink);

// A project's film served on a film server and open in headless Chromium; closed with the value
// (the page, a browser launched for it, the server).
struct LoadedFilm {
  std::unique_ptr<filmserve::Server> server;
  std::unique_ptr<browser::Browser> own;  // the browser launched for this run, when given none
  browser::Browser* browser = nullptr;    // the browser the film is open in
  std::string address;                    // the page's address on the server
  std::unique_ptr<browser::FilmPage> page;
  browser::Meta meta;
  // The videos the page asked the server for and their seekable copies, served in their place.
  std::shared_ptr<engine::ServedCopies> copies;
  LoadedFilm() = default;
  LoadedFilm(const LoadedFilm&) = delete;
  LoadedFilm& operator=(const LoadedFilm&) = delete;
  ~LoadedFilm();
};

// How a loaded film's videos are made to seek to exact frames: the copy jobs (shared with the
// studio's renders), and the videos the root's film.html plays, copied before the page opens.
struct Seekable {
  Context ctx;                             // ends the copies being made
  std::shared_ptr<engine::CopyJobs> jobs;  // never null
  std::vector<std::filesystem::path> videos;
};

// Serves `root` and opens the page of `folder` (its film.html, else its index.html) in `given`, or in
// a browser of the tools' launched for it when that is null; links out of the root are followed when
// `outside` lets them. With `seekable` the videos that need a seekable copy, as the browser judges
// them, are served as their copies: `seekable`'s videos get theirs before the page opens, those the
// page then asked for (a shot page's own too) after, and the page is opened again when any of those
// was made. Errors: 400 "<folder> is not inside <root>", the server's, the browser's, the page's.
Status LoadFilm(const ToolPaths& tools, const std::string& root, const std::string& folder, LoadedFilm& f,
                browser::Browser* given, const std::function<bool(const std::string&)>& outside = nullptr,
                const Seekable* seekable = nullptr);

// The checked ask of the job: the queue's, or, for a job made by hand, its request checked now.
Ask AskOf(const Job& job);

// Writes an output through `write` into its partial beside the first name free for it and its
// `sidecars` and moves it to the first such name still free once whole; `outputs` (told to the
// sink) lists the partial while it is written, then the file. The write's or the move's error.
Result<std::filesystem::path> WriteOutput(
    const Sink& sink, std::vector<std::string>& outputs, const std::string& jobID, const std::string& stem,
    const std::string& ext, const std::function<Status(const std::filesystem::path& partial)>& write,
    const std::vector<std::string>& sidecars = {});

// One visual clip's span as the film page reports it; an open end is 1e15.
struct Cut {
  std::string ID;
  double At = 0, End = 0;
};
// One moment to draw and the id of the cut it shows (empty for none).
struct Moment {
  double T = 0;
  std::string Label;
};

// The moments a stills (`poster` false) or poster export draws on a film `duration` seconds long
// (0 or less: endless) from the ask's seconds (`at`; for a poster at most one) and the cuts sorted
// by start; ErrExport 400 when the film has no duration and the ask names no moment.
Result<std::vector<Moment>> MomentsOf(bool poster, const std::vector<double>& at, std::vector<Cut> cuts,
                                      double duration);

// The stem of a sound file, by its project-relative path with "/": "footage" for a video, else
// the sound's role by its folders and name: "voice", "music" or "sfx".
std::string SoundStem(const std::string& rel);

}  // namespace fw::exports
