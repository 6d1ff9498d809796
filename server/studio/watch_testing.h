// Test support for the event sockets and the folder watcher: a studio started in-process with a
// data folder and one listed project of its own, a WebSocket client over loopback, and a collector
// of events with waits bounded in time.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "jsval/value.h"
#include "studio/library.h"
#include "studio/live_testing.h"
#include "studio/studio.h"

namespace fw::studio::testing {

using namespace std::chrono_literals;

inline std::string filmText(int width) {
  jsval::Value f = filmwrite::emptyFilm();
  jsval::Value stage = f.Get("stage");
  if (stage.Kind() == jsval::kObject) stage.Set("w", jsval::Value::NewNumber(width));
  return *filmdoc::FilmHtml(f, "");
}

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
  WSClient(std::uint16_t port, const std::string& target, const std::string& key, bool read = true,
           int rcvbuf = 0)
      : ws_(io_) {
    auto& sock = ws_.next_layer();
    sock.open(boost::asio::ip::tcp::v4());
    if (rcvbuf) ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    boost::system::error_code ec;
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    ws_.set_option(boost::beast::websocket::stream_base::decorator([key](boost::beast::websocket::request_type& r) {
      if (!key.empty()) r.set("x-studio-key", key);
    }));
    boost::beast::websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    status = static_cast<int>(res.result_int());
    if (ec) return;
    open = true;
    if (read) start();
  }
  ~WSClient() { close(); }
  void start() {
    reader_ = std::thread([this] {
      for (;;) {
        boost::beast::flat_buffer buf;
        boost::system::error_code ec;
        ws_.read(buf, ec);
        std::lock_guard<std::mutex> l(mu_);
        if (ec) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
        frames_.push_back(boost::beast::buffers_to_string(buf.data()));
        cv_.notify_all();
      }
    });
  }
  // The next frame, or "" when none comes in time or the socket ended.
  std::string next(std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, limit, [this] { return !frames_.empty() || ended_; });
    if (frames_.empty()) return "";
    std::string f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }
  // The next frame of that type, skipping others; "" when none comes in time.
  std::string nextOf(const std::string& type, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return "";
      std::string f = next(left);
      if (f.empty()) return "";
      if (typeOf(f) == type) return f;
    }
  }
  // Every frame that arrives within the window.
  std::vector<std::string> during(std::chrono::milliseconds window) {
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + window;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return out;
      std::string f = next(left);
      if (!f.empty()) out.push_back(std::move(f));
    }
  }
  bool ended() {
    std::lock_guard<std::mutex> l(mu_);
    return ended_;
  }
  void close() {
    boost::system::error_code ec;
    if (ws_.next_layer().is_open()) {
      ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
    if (reader_.joinable()) reader_.join();
    ws_.next_layer().close(ec);
  }
  static std::string typeOf(const std::string& frame) {
    auto v = jsval::Parse(frame);
    if (!v || v->Kind() != jsval::kObject) return "";
    return v->Get("type").Str();
  }
  static std::string field(const std::string& frame, const std::string& name) {
    auto v = jsval::Parse(frame);
    if (!v || v->Kind() != jsval::kObject) return "";
    return v->Get(name).Str();
  }

  int status = 0;
  bool open = false;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return ws_; }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> frames_;
  bool ended_ = false;
};

// A studio of its own with one listed project "p1" whose film is a fresh default film.
struct WatchStudio {
  fs::path home, proj;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<Studio> s;
  explicit WatchStudio(const std::string& name, StartOptions opts = {}) {
    home = tempDir("watch-home-" + name);
    proj = tempDir("watch-proj-" + name);
    lib = libraryIn(home);
    writeFile(proj / "film.html", filmText(640));
    clearProjects(*lib);
    putProject(*lib, {.ID = "p1", .Path = proj.string()});
    opts.Port = 0;
    opts.Advertise = false;
    opts.Library = lib;
    s = std::move(*Start(opts));
  }
  ~WatchStudio() {
    (void)s->Close();
    s.reset();
    clearProjects(*lib);
    dropLibrary(home);
    fs::remove_all(home);
    fs::remove_all(proj);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  std::unique_ptr<WSClient> socket(bool read = true, int rcvbuf = 0) const {
    return std::make_unique<WSClient>(port(), "/api/projects/p1/events", s->Key, read, rcvbuf);
  }
  Reply edit(const std::string& body) const {
    return request(port(), "POST", "/api/projects/p1/edit",
                   {{"x-studio-key", s->Key}, {"Content-Type", "application/json"}}, body);
  }
};

// The first 16 hexadecimal digits of the sha256sum of a file.
inline std::string shaRev(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[128] = {0};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  ::pclose(f);
  return std::string(buf, n).substr(0, 16);
}

}  // namespace fw::studio::testing
