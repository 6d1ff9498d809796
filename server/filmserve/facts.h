// What only ffprobe can tell about a media file (a video's frame duration, a file's length and
// picture size), through two process-wide caches that run one probe per file version at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fw::filmserve {

struct MediaFacts {
  double duration = 0;        // seconds
  std::int64_t w = 0, h = 0;  // picture size in pixels; 0 by 0 for a sound
};

// A probe's outcome: `failed` runs (ffprobe missing, failing or too slow) are not kept, so the next
// asker tries again; every other outcome, none included, stays for the life of the process.
template <class T>
struct ProbeOutcome {
  std::optional<T> value;
  bool failed = false;
};

// One cache: a lock and entries keyed by a file's path, size and modification time, each with a
// completion signal that simultaneous askers of the key wait on while the first one probes.
template <class T>
class ProbeCache {
 public:
  using Probe = std::function<ProbeOutcome<T>(const std::filesystem::path&)>;

  std::optional<T> get(const std::filesystem::path& file, const Probe& probe);

 private:
  struct ProbeEntry {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProbeEntry>> entries_;
};

// Beyond this many frames a video's times are not listed: the answer would outweigh the seeks it saves.
inline constexpr std::size_t kMostFrameTimes = 200000;

// Time limit of one ffprobe run.
inline constexpr int kProbeLimitSeconds = 20;

}  // namespace fw::filmserve
