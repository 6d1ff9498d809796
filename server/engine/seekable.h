// Seekable copies of a film's videos: a video the browser cannot play, or one whose keyframes lie
// far apart, gets a copy in the project cache that plays and seeks quickly; the film server then
// serves the copy in its place. Copy jobs are shared by every caller handed the same CopyJobs.
//
//   auto jobs = std::make_shared<engine::CopyJobs>();  // one per studio or command
//   auto copies = engine::KnownCopies(ctx, *jobs, tools, root, true, engine::FilmVideosWith(root,
//   "film.html", {}));
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/tools.h"

namespace fw::browser {
class Browser;
class FilmPage;
}  // namespace fw::browser

namespace fw::engine {

// Why and how a video needs a copy.
struct CopyNeedT {
  // "unplayable", "slow" (key frames far apart) or "reordered" (a seek by decode time finds a key
  // frame before its own time)
  std::string Why;
  double FPS = 0;
  int W = 0, H = 0;
  bool Alpha = false;
  bool Scaled = false;
  bool VP9 = false;
  bool operator==(const CopyNeedT&) const = default;
};

// The copies being made for one studio or command: a copy asked for again while it is being made
// is waited for rather than made twice. Thread-safe; a copy still being made when the last owner
// lets go is finished by its own task.
class CopyJobs {
 public:
  CopyJobs();
  CopyJobs(const CopyJobs&) = delete;
  CopyJobs& operator=(const CopyJobs&) = delete;

  // Joins or starts the job making `copy` of `source` with the tools' ffmpeg: "made", "failed", or
  // "cancelled" when `ctx` ends first (the job goes on for its other callers).
  std::string Join(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& copy,
                   const std::filesystem::path& source, const CopyNeedT& need);
  // How many ffmpeg copy runs these jobs have started (for tests).
  int RunsStarted() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;  // shared with the tasks of the running jobs
};

using OutsideCheck = std::function<bool(const std::filesystem::path&)>;

// The distinct files the page's video clips show (absolute paths, in track and clip order). The
// page path is written as in an address ("film.html", "shots/my%20film.html").
std::vector<std::filesystem::path> FilmVideosWith(const std::filesystem::path& root, std::string_view page,
                                                  const OutsideCheck& outside);

// Makes (or finds) the copies the videos need; the map holds only videos that have one. With
// `slow` off only unplayable videos are copied. `failed` is told of each copy that could not be made.
std::map<std::filesystem::path, std::filesystem::path> BrowserCopies(
    const Context& ctx, CopyJobs& jobs, const ToolPaths& tools, browser::Browser* b, std::string_view origin,
    const std::filesystem::path& root, bool slow,
    const std::function<void(const std::filesystem::path&)>& failed,
    const std::vector<std::filesystem::path>& videos);

// Makes (or finds) the copies whose need the files alone show, judged as BrowserCopies judges them
// for a browser that plays H.264; a video whose playing only a browser can tell (another codec or
// pixel format) is left to BrowserCopies. Copies are jobs shared with BrowserCopies, so a render can
// have them made while its browsers start; the map holds the copies made or found.
std::map<std::filesystem::path, std::filesystem::path> KnownCopies(
    const Context& ctx, CopyJobs& jobs, const ToolPaths& tools, const std::filesystem::path& root, bool slow,
    const std::vector<std::filesystem::path>& videos);

// The videos a film server's pages asked for and the seekable copies the server serves in their
// place: the server's swap notes and answers, and whoever makes the copies once a page has shown what
// it plays adds them and opens the page again. Thread-safe: the server's request tasks call Swap while
// copies are added.
class ServedCopies {
 public:
  explicit ServedCopies(std::map<std::filesystem::path, std::filesystem::path> copies = {});
  // Notes the file as asked for when its name is a video's (the clip kind "video").
  void Note(const std::filesystem::path& file);
  // The copy served in place of the file; empty when it has none.
  std::filesystem::path CopyOf(const std::filesystem::path& file) const;
  // Note, then CopyOf: the film server's swap (filmserve::Options::Swap).
  std::filesystem::path Swap(const std::filesystem::path& file);
  // The videos asked for so far, in the order first asked; `uncopied`: only those without a copy.
  std::vector<std::filesystem::path> Asked(bool uncopied = false) const;
  // Serves each copy in place of its video from now on; a video's new copy takes its old one's place.
  void Add(const std::map<std::filesystem::path, std::filesystem::path>& made);

 private:
  mutable std::mutex mu_;  // guards asked_ and copies_
  std::vector<std::filesystem::path> asked_;
  std::map<std::filesystem::path, std::filesystem::path> copies_;
};

// Whether KnownCopies judges the file's need by itself: the files alone tell whether a browser that
// plays H.264 plays it (H.264 in 8-bit 4:2:0, VP8, VP9, AV1), or ffprobe cannot read it (no copy
// either way).
bool JudgedByFile(const ToolPaths& tools, const std::filesystem::path& file);

// Whether the page's browser plays H.264 in MP4; true when it cannot be asked.
bool PlaysH264(browser::FilmPage& page);

// A need "slow" when the file's first 20 s have on average more than half a second between keyframes,
// or "reordered" when its key frames are misplaced (MisplacedKeys). Only 8-bit 4:2:0 streams without
// alpha, at most 600 s long and 4096 pixels a side, are judged.
std::optional<CopyNeedT> SlowSeeking(const ToolPaths& tools, const std::filesystem::path& file);

// One packet of a video stream as ffprobe lists it, in decode order.
struct PacketTime {
  double Pts = 0;
  std::optional<double> Dts;  // none when the file does not say
  bool Key = false;
};

// Whether the packets hold on average more than half a second between key frames.
bool SparseKeys(const std::vector<PacketTime>& packets);
// Whether some key frame is found by the browser's seek for times before its own: its decode time,
// shifted by the stream's opening reordering delay, lies more than 2 ms before its presentation time
// (B-frames where the frame rate drops, or an open group of pictures).
bool MisplacedKeys(const std::vector<PacketTime>& packets);

// Whether a stream carries alpha.
bool HasAlpha(std::string_view pixFmt, std::string_view viewIDs, std::string_view alphaMode);

}  // namespace fw::engine
