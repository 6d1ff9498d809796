// The export queue: export asks of the studio's projects become jobs that run one at a time for the
// whole studio, in the order they came. Every change of a job is handed on, as a copy and in order,
// to one change function (the studio turns it into an `export` event). The kinds this build makes
// are kinds.h's: video, GIF, sound, stills, posters, slides, subtitles and project copies, into the
// exports folder. A batch of identical video or GIF asks renders once: the later jobs copy the
// first's files.
//
// Videos are of the film or of one clip alone; the editing-software projects are the kind "nle"
// that the program registers (`nle/export.h`), and the export center offers every kind.
// `tests/exports/` drives the editing-software exports through the real studio's route and event
// socket; `burn-dev` writes and renders a project's burn-in page for the browser tests.
//
//   exports::Queue q({.Changed = [&](const Job& j) { emit(j); }});
//   auto job = q.Start("p1", "Trailer", "/films/trailer", ask, "/home/ann/Desktop");  // "waiting"
//   q.Cancel(job->ID);  q.StopAll();
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "captions/subtitles.h"
#include "engine/seekable.h"
#include "exports/ask.h"
#include "jsval/value.h"

namespace fw::exports {

// A refused ask or folder: the routes answer with its status.
inline constexpr ErrorId ErrExport{"export"};

// One export: one checked ask of one project, with its status, progress and outputs.
struct Job {
  std::string ID;       // 12 lowercase hex digits
  std::string Project;  // the project's id
  std::string Name;     // the project's name, the stem of the output's name
  std::string Label;
  std::string Kind;
  jsval::Value Ask;                // the request object as received
  std::string Status = "waiting";  // waiting, running, done, failed, cancelled
  double Progress = 0;
  std::optional<std::string> Phase;
  std::int64_t FramesDone = 0, FramesTotal = 0;
  double Rate = 0;                    // frames drawn a second
  std::optional<std::int64_t> EtaMs;  // the render's remaining time, once its rate is known
  std::optional<std::string> Encoder;
  std::vector<std::string> Outputs;
  std::optional<std::int64_t> Bytes;
  std::optional<bool> Alpha;  // whether the output keeps transparency
  std::int64_t At = 0;
  std::optional<std::int64_t> StartedAt, FinishedAt;
  // The optional keys, written after the fixed ones in the order each was first set (Added).
  std::optional<std::string> Out;
  std::optional<std::string> Error;
  bool Cancelling = false;
  bool DiskFull = false;
  std::string DraftsRefused;
  std::vector<std::string> Added;

  void mark(const std::string& key);  // appends the key to Added unless it is there
  void setOut(const std::string& path);
  void setError(const std::string& text);
  void setCancelling(bool on);
  void setDiskFull(bool on);
  void setDraftsRefused(const std::string& text);
  std::shared_ptr<const fw::exports::Ask> Parsed;  // the checked ask the kinds read; not part of the JSON
  // Where the project lives and where the output goes; not part of the JSON.
  std::string Folder, OutFolder;
};

// The job's compact JSON text: the fixed keys in their order, then the optional ones in the order
// they were first set ("out" only while Out is set).
std::string JobJSON(const Job& j);

// What a run is given and tells as it goes. Every function is the queue's, called on the run's
// task or on the render's drawing tasks (one at a time); each report becomes a change of the job.
// A film holding one clip of a project's film alone, in a scratch folder of the project: its
// folder, its stage in whole pixels, and how to remove the folder (the caller must, once done with
// it).
struct ClipFilm {
  std::filesystem::path Dir;
  int W = 0, H = 0;
  std::function<void()> Remove;
};
// Writes the one-clip film of clip `id` of the film at `root`; 400 "film.html has no clip \"<id>\""
// for an id no clip has, else the film's or the file system's error, with nothing left behind.
using ClipFilmFunc = std::function<Result<ClipFilm>(const std::string& root, const std::string& id)>;

struct Sink {
  std::string Folder;  // the output folder, made before the run starts
  std::function<void(std::int64_t done, std::int64_t total)> Frames;  // frames drawn of frames to draw
  // A render's frames drawn (from 1) of frames to draw, its share of the job being `weight`: phase
  // "rendering", then "finishing" at the last, the frame counts, the drawing rate and the remaining
  // time; at most one change every 200 ms but for the first and the last frame, so that the render
  // is not held up by its own reports.
  std::function<void(std::int64_t done, std::int64_t total, double weight)> Rendered;
  std::function<void(double share)> Share;                           // 0..1, for work without frames
  std::function<void(const std::string& phase, double share)> Step;  // both in one change
  // A phase and share with the drawing rate set (0 for work that draws nothing), in one change; the
  // frame counts and the time left stay as they were.
  std::function<void(const std::string& phase, double share, double rate)> StepRated;
  std::function<void(const std::string& phase)> Phase;
  std::function<void(const std::string& encoder)> Encoder;
  // Whether the output holds transparent pixels; none when that cannot be told.
  std::function<void(std::optional<bool> alpha)> Alpha;
  // The files written so far, the one being written included, so that a failed or cancelled run's
  // files are removed; the first is the job's `out`.
  std::function<void(const std::vector<std::string>& outputs)> Outputs;
  // The cues an export of the project shows and their style (Queue::SubtitlesOf).
  std::function<Result<captions::ExportSubtitles>()> Subtitles;
  // All the film's cues, as the film holds them, and their style (QueueDeps::Captions), for a
  // burn-in whose page shows them as the style says.
  std::function<Result<captions::ExportSubtitles>()> Captions;
  // Whether a link of the project to `path` outside it may be followed (QueueDeps::Outside).
  std::function<bool(const std::string& path)> Outside;
  // An editor's drafts folder by application key ("jianying" or "capcut"), "" when it has none
  // (QueueDeps::Drafts).
  std::function<std::string(const std::string& app)> Drafts;
  // The one-clip film of a clip of the project (QueueDeps::ClipFilm); null when this build has none.
  ClipFilmFunc ClipFilm;
  // The seekable-copy jobs the job's renders share (QueueDeps::Copies); never null.
  std::shared_ptr<engine::CopyJobs> Copies;
  // The ffmpeg, ffprobe and Chromium the job starts (QueueDeps::Tools).
  ToolPaths Tools;
  // Records on the job the drafts folder it could not write to (its `draftsRefused`).
  std::function<void(const std::string& path)> DraftsRefused;
};

// How a kind makes a job's files (QueueDeps::Run, QueueDeps::Kinds).
using RunFunc = std::function<Status(const Context& ctx, const Job& job, const Sink& sink)>;

struct QueueDeps {
  // The person's home folder, for a `folder` of "~/..."; empty when unknown.
  std::string UserHome;
  // The default output folder, for an ask without a `folder`, worked out again at every call (the
  // program's gives ExportsRoot of its environment as it is then, so a folder changed while the
  // studio runs is seen by the next export); called on a request's task. Null: the Desktop folder
  // of UserHome.
  std::function<std::string()> Root;
  // Makes the job's files in the sink's folder; ends early with ErrCancelled when `ctx` ends. Runs
  // on the queue's task. Null: RunKind of kinds.h.
  RunFunc Run;
  // The kinds packages above this one make (the editing-software export's "nle"), by kind: each is
  // queued although NotBuilt refuses it and runs in place of Run, on the queue's task.
  std::map<std::string, RunFunc> Kinds;
  // Hears a copy of every change of every job, in order, one call at a time, on whichever task
  // made a change while none was being handed on (a request's, the queue's or a drawing task),
  // never with the queue's lock held: a slow hearer holds up neither the render nor the routes.
  std::function<void(const Job&)> Changed;
  // Hears a copy of a job that failed with its error text, on the queue's task, without the lock.
  std::function<void(const Job&, const std::string&)> Failed;
  // The film's cues and style, by project folder; called on any task without the lock. Null:
  // captions::SubtitlesForExport.
  std::function<Result<captions::ExportSubtitles>(const std::string& root)> Captions;
  // Whether the project at `root` may have a file outside it read through a link at `path`; called
  // on the queue's task. Null: never (only links that stay inside the project are followed).
  std::function<bool(const std::string& root, const std::string& path)> Outside;
  // An editor's drafts folder by application key, "" for none; called on the queue's task. Null:
  // drafts::DraftsRoot of the key with drafts::HostDraftsEnv of UserHome.
  std::function<std::string(const std::string& app)> Drafts;
  // The one-clip films of the video export's `clip`, made by a package above this one (nle); called
  // on the queue's task. Null: a clip export is refused.
  ClipFilmFunc ClipFilm;
  // The seekable-copy jobs shared with the studio's other renders. Null: the queue's own.
  std::shared_ptr<engine::CopyJobs> Copies;
  // The program's tools, which every job starts.
  ToolPaths Tools;
};

// The batch's refusal when `jobs` is not a list of 1 to 2400 items.
inline constexpr const char* kBatchRefusal = "jobs: a list of 1 to 2400 exports";
// What a job that failed on a full disk says.
inline constexpr const char* kDiskFullText = "the disk is full: free up some space, then export again";

// The canonical text of a video or GIF ask that two asks share when they differ at most in
// "preset" and "label": their keys sorted, without those two.
std::string TwinKey(const jsval::Value& ask);

class Queue {
 public:
  explicit Queue(QueueDeps d);
  // StopAll, then lets go of a run still under way: it ends on its own, on its own task, and from
  // the queue's going on neither Changed nor Failed is called (a call under way is waited for).
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Checks the ask and queues its job: 400 ErrExport for an ask that Checked or FolderOf refuses, for
  // a kind this build does not make yet (NotBuilt), or once the queue stopped.
  Result<Job> Start(const std::string& project, const std::string& name, const std::string& folder,
                    const jsval::Value& ask, const jsval::Value& outFolder);
  // Queues the asks of the request's `jobs` into the request's one `folder`, all or none, in order:
  // 400 ErrExport kBatchRefusal unless `jobs` is a list of 1 to 2400 items, else the first refusal
  // of an item or of the folder, as Start gives it. Within the batch, a video or GIF ask whose
  // TwinKey an earlier one has copies that job's finished files instead of rendering.
  Result<std::vector<Job>> StartAll(const std::string& project, const std::string& name,
                                    const std::string& folder, const jsval::Value& request);
  // The project's jobs, newest first.
  std::vector<Job> List(const std::string& project);
  // Cancels a waiting job at once and asks a running one to stop; an ended job, or one already asked
  // to stop, is left as it is. Errors: ErrExport 404 "no such export" for an id no job has.
  Status Cancel(const std::string& id);
  // Whether a job of the project waits or runs.
  bool Running(const std::string& project);
  // Whether any job waits or runs, or a change is still being handed on.
  bool Busy();
  // Refuses new jobs, cancels every job and waits for the running one to end, at most until 8 s
  // after the first call: a later call (the queue's going) waits no longer than the first did.
  void StopAll();
  // The cues an export of the project shows (positive length, text not blank) with their style;
  // the Captions lookup's error.
  Result<captions::ExportSubtitles> SubtitlesOf(const std::string& root);
  // How many cues SubtitlesOf gives; 0 when it fails.
  int Subtitles(const std::string& root);
  // Whether the project at `root` may have the file at `path`, outside it, read through a link.
  bool MayReadOutside(const std::string& root, const std::string& path) const;
  // The default output folder as QueueDeps::Root gives it now.
  std::string DefaultFolder() const;

 private:
  // The queue's state and its task. The task holds it too, so that a run that outlives StopAll's
  // wait (a kind that ignores its context) keeps what it uses while the queue itself is gone.
  class Core;
  std::shared_ptr<Core> c_;
};

}  // namespace fw::exports
