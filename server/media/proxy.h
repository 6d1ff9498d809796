// Proxies of heavy videos: lighter H.264 copies (shorter side at the person's proxy height, never
// enlarged) that the film origin serves in place of a video the browser plays badly or cannot
// decode. One queue per engine makes them one at a time; proxies of videos the browser cannot decode
// go first and stop a lightening encoding that is under way.
//
//   media::Proxies px(media);                                   // one per engine
//   std::string states = px.EnsureProxies(root, videos, 720, on, undecoded);  //
//   {"assets/a.mp4":{"state":"waiting"}} std::string checks = px.PlayChecks(root, videos);           //
//   {"assets/a.mp4":{"type":"video/mp4; ..."}} std::string file = px.ReadyProxy(root, "assets/a.mp4", 720);
//   // "" until made
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "media/media.h"

namespace fw::media {

// Whether a video is heavy for the browser: larger than 1920×1080 either way round, or a codec or
// pixel format that does not play there. Unknown size or codec is not heavy.
bool Heavy(const Facts& f);
// The MIME type with codecs the browser tests for the video: none when it plays everywhere (h264 in
// 4:2:0, vp8, vp9, av1, or an unknown codec), "" for a codec the browser cannot describe.
std::optional<std::string> PlayType(const Facts& f);
// The proxy's even width and height: the shorter side at `height`, never enlarged, at least 2.
std::pair<int, int> ProxySize(double w, double h, int height);

// What one encoding is given.
struct ProxyMake {
  std::filesystem::path Video, Out;
  int Width = 0, Height = 0;
  double FPS = 30, Duration = 0;
};

struct ProxyDeps {
  std::string FFmpeg = "ffmpeg";
  // The encoding; null: makeProxy with FFmpeg. Runs on the queue's drain task.
  std::function<Status(const Context&, const ProxyMake&, const std::function<void(double)>&)> Make;
};

class Proxies {
 public:
  // `m` gives the probe facts and must outlive the queue.
  explicit Proxies(Media& m, ProxyDeps d = {});
  ~Proxies();
  Proxies(const Proxies&) = delete;
  Proxies& operator=(const Proxies&) = delete;

  // The states object keyed by source for the videos among `sources` that need a proxy (the
  // undecodable ones always, heavy ones with `lighten`), queuing what is not made yet and starting
  // the drain task. `undecoded` sources are marked undecodable for the life of the queue.
  std::string EnsureProxies(const std::filesystem::path& root, const std::vector<std::string>& sources,
                            int height, bool lighten, const std::vector<std::string>& undecoded);
  // The checks object keyed by source: {type, width, height, fps} for each video with a play type.
  std::string PlayChecks(const std::filesystem::path& root, const std::vector<std::string>& sources);
  // The finished proxy file of the video at that height, or "" (also for a refused path).
  std::string ReadyProxy(const std::filesystem::path& root, const std::string& rel, int height);
  // Whether the browser reported this video as one it cannot decode.
  bool Undecodable(const std::filesystem::path& root, const std::string& rel);
  // Stops the running encoding, drops every job and mark, and waits for the drain task to end.
  void Close();

 private:
  struct Job {
    std::string out;
    std::string state = "waiting";
    double ratio = 0;
    bool hasRatio = false;
    bool needed = false;
    std::string reason;
    std::optional<ProxyMake> make;
    CancelFunc stop;
  };
  void drain();
  std::shared_ptr<Job> pick();  // under mu_
  void stopLightening();        // under mu_
  void startDrain();            // under mu_

  Media& media_;
  ProxyDeps d_;
  std::mutex mu_;  // guards jobs_, running_, undecodable_, lighten_ and drainer_
  std::condition_variable ended_;
  std::vector<std::shared_ptr<Job>> jobs_;
  bool running_ = false;
  std::set<std::string> undecodable_;
  bool lighten_ = true;
  std::thread drainer_;
};

}  // namespace fw::media
