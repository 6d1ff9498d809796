// Preview renders of the late stretches of a film: silent videos of the stretches the editor's
// preview could not draw in time, made by the render engine one at a time and played by the preview
// in place of drawing those seconds. A render is named by everything that can change its picture
// (the film text, the project's picture files, the stretch, the rate and the height), so a
// finished one is found again by its key and never made twice.
//
//   Previews p(renderPreview);                           // one per studio
//   auto ranges = p.Ensure(root, {{1.2, 2.5}}, 720, 30); // [{a:1.2, b:2.5333…, key, state:"waiting"}]
//   // … later: state "making" with a ratio, then "ready": <root>/.film/cache/preview/<key>.mp4
#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "jsval/value.h"

namespace fw::engine {
class CopyJobs;
}

namespace fw::media {

using Pair = std::array<double, 2>;

// One stretch as answered: snapped to whole frames, its key and its state ("waiting", "making",
// "ready" or "failed"); Ratio only while "making".
struct PreviewRange {
  double A = 0, B = 0;
  std::string Key;
  std::string State;
  std::optional<double> Ratio;
};
// {"a","b","key","state"[,"ratio"]} in the browser's number text, no spaces.
std::string PreviewRangeJSON(const PreviewRange& r);

// The items of a list that are lists of exactly two finite numbers; anything not a list gives none.
std::vector<Pair> FinitePairs(const jsval::Value& v);
// The late stretches recorded in late.json of the preview folder: its pairs whose first number is
// below the second; none when the file is missing or not JSON.
std::vector<Pair> KnownLate(const std::filesystem::path& root);
// The pairs as a list of two-number lists; RangesJSON is its text, "[[a,b],…]", "[]" for none.
jsval::Value RangesValue(const std::vector<Pair>& pairs);
std::string RangesJSON(const std::vector<Pair>& pairs);

// The print of the files that can change a silent picture (40 hex digits): every file not hidden
// at any depth, except film.html at the top and sound and subtitle files, by path, size and time.
std::string ProjectPrint(const std::filesystem::path& root);
// The key of one render (20 hex digits) from the film text, the print, the stretch, rate and height.
std::string PreviewKey(const std::filesystem::path& root, int height, std::string_view print, double a,
                       double b, double fps);

// Renders one stretch [a, b] of the project at `fps` into `out` (an .mp4 path), the stage's shorter
// side at most `height` pixels; reports its progress (0..0.99) through `progress` on the render's
// task. Fails with ErrCancelled once `ctx` ends, or with the render's failure.
using PreviewRender = std::function<Status(
    const Context& ctx, const std::filesystem::path& root, int height, const std::filesystem::path& out,
    const std::function<void(double)>& progress, double a, double b, double fps)>;
// The render engine with one worker and no sound, its seekable copies made by jobs of its own, with
// ffmpeg and Chromium found by name.
Status renderPreview(const Context& ctx, const std::filesystem::path& root, int height,
                     const std::filesystem::path& out, const std::function<void(double)>& progress, double a,
                     double b, double fps);
// The render hook of the studio: renderPreview with the studio's tools and the seekable-copy jobs of
// the studio's renders.
PreviewRender PreviewRenderer(std::shared_ptr<engine::CopyJobs> copies, ToolPaths tools);

// The queue of preview renders of every project of one studio. Thread-safe: any number of request
// tasks call Ensure at once; one drain task renders the jobs one at a time, in the order asked.
class Previews {
 public:
  explicit Previews(PreviewRender render = renderPreview) : render_(std::move(render)) {}
  Previews(const Previews&) = delete;
  Previews& operator=(const Previews&) = delete;
  ~Previews();

  // Records the stretches in late.json when they differ, answers each stretch that survives the
  // snap to whole frames (ready from its file, else its job's state, queuing a new job), drops and
  // cancels this project's jobs that were not asked for, and starts the drain. Never fails; `fps`
  // must be within (0, 240].
  std::vector<PreviewRange> Ensure(const std::filesystem::path& root, const std::vector<Pair>& ranges,
                                   int height, double fps);
  // Cancels every render and empties the queue; waits at most 10 s for the running render to end.
  // Later calls of Ensure are served again.
  void Close();

 private:
  struct Job {
    std::filesystem::path out, root;
    double a = 0, b = 0, fps = 0;
    int height = 0;
    std::string state = "waiting";
    double ratio = 0;
    bool hasRatio = false;
    CancelFunc cancel;
    bool cancelledNow = false;
  };
  void drain();
  // One job's render, outside the lock; gives whether it failed.
  bool renderOne(const std::shared_ptr<Job>& job);

  PreviewRender render_;
  std::mutex mu_;                    // guards jobs_, running_, the jobs' fields and drainer_
  std::condition_variable stopped_;  // signalled when the drain task ends
  std::vector<std::shared_ptr<Job>> jobs_;
  bool running_ = false;
  std::thread drainer_;
};

}  // namespace fw::media
