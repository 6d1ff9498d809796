// Test support for the event sockets and the folder watcher: a studio started in-process with a
// data folder and one listed project of its own, a WebSocket client over loopback, and a collector
// of events with waits bounded in time.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "jsval/value.h"
#include "library/library.h"
#include "studio/live_testing.h"
#include "studio/studio.h"

namespace fw::studio::testing {

using namespace std::chrono_literals;

// A fresh default film with a stage `width` wide, as film.html text.
std::string FilmText(int width);

// A film of two tracks, clip p0 on the first (the person's side) and a0 on the second (an agent's).
inline constexpr const char* kTwoTracks = R"(<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=1920,height=1080"></head>
<body class="film">
<section>
  <img id="p0" src="assets/p.png#t=0,1" at="0">
</section>
<section>
  <img id="a0" src="assets/a.png#t=0,1" at="0">
</section>
</body>
</html>
)";

// A frame queue filled by a reader task, so a test can wait for the next frame with a limit.
class WSClient {
 public:
  // Connects and completes the handshake; `status` gets the refusal's HTTP status when it fails.
  // `read` starts the reader task at once; `rcvbuf` (when not 0) sets the socket's receive buffer.
  WSClient(std::uint16_t port, const std::string& target, const std::string& key, bool read = true,
           int rcvbuf = 0);
  ~WSClient();
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;
  // Starts the reader task (once; for a client made with read = false).
  void start();
  // The next frame, or "" when none comes in time or the socket ended.
  std::string next(std::chrono::milliseconds limit = 3000ms);
  // The next frame of that type, skipping others; "" when none comes in time.
  std::string nextOf(const std::string& type, std::chrono::milliseconds limit = 3000ms);
  // Every frame that arrives within the window.
  std::vector<std::string> during(std::chrono::milliseconds window);
  bool ended();
  // Cuts the connection and waits for the reader task.
  void close();
  // Ends the connection with a closing handshake, as a page that goes away does; false when the
  // handshake failed. Only for a client whose reader task was not started.
  bool leave();
  // Sends one text frame; false when the socket failed. Not while the reader task runs.
  bool write(const std::string& text);
  // Reads the next frame itself, waiting as long as it takes; nullopt once the socket failed or ended.
  // Only for a client whose reader task was not started.
  std::optional<std::string> read();
  static std::string typeOf(const std::string& frame);
  static std::string field(const std::string& frame, const std::string& name);

  int status = 0;
  bool open = false;

 private:
  struct Impl;  // the I/O context and the WebSocket stream
  std::unique_ptr<Impl> p_;
  std::thread reader_;
  std::mutex mu_;  // guards frames_ and ended_
  std::condition_variable cv_;
  std::deque<std::string> frames_;
  bool ended_ = false;
};

// A studio of its own with one listed project "p1" whose film is a fresh default film.
struct WatchStudio {
  fs::path home, proj;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<Studio> s;
  // Starts the studio on a loopback port, not advertised, over a fresh data folder and project.
  explicit WatchStudio(const std::string& name, StartOptions opts = {});
  // Closes the studio and removes its folders.
  ~WatchStudio();
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  std::unique_ptr<WSClient> socket(bool read = true, int rcvbuf = 0) const {
    return std::make_unique<WSClient>(port(), "/api/projects/p1/events", s->Key, read, rcvbuf);
  }
  // Posts an edit of p1's film with the studio's key.
  Reply edit(const std::string& body) const;
};

// The first 16 hexadecimal digits of the sha256sum of a file ("" when sha256sum cannot run).
std::string shaRev(const fs::path& p);

}  // namespace fw::studio::testing
