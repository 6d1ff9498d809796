/*
 * Gives the tests a blocking WebSocket client, film texts, a studio running on temporary folders
 * and a revision worked out apart from the program's own code. A client made with `read` set has a
 * thread that queues incoming frames under `mu_`, and `next`, `nextOf` and `during` take them from
 * that queue. Without it nothing fills the queue, and the test calls `read` itself. The two ways
 * must not be mixed, since a stream allows one read at a time.
 */
#include "studio/watch_testing.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>

namespace fw::studio::testing {

// `io` is declared before `ws`, which is built on it and must be destroyed first.
struct WSClient::Impl {
  Impl() : ws(io) {}
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};

WSClient::WSClient(std::uint16_t port, const std::string& target, const std::string& key, bool read,
                   int rcvbuf)
    : p_(std::make_unique<Impl>()) {
  auto& sock = p_->ws.next_layer();
  sock.open(boost::asio::ip::tcp::v4());
  // Set between open and connect, because the receive window is negotiated as the connection is
  // made; 0 keeps the system's default.
  if (rcvbuf) ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return;
  p_->ws.set_option(
      boost::beast::websocket::stream_base::decorator([key](boost::beast::websocket::request_type& r) {
        if (!key.empty()) r.set("x-studio-key", key);
      }));
  boost::beast::websocket::response_type res;
  p_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  // Taken before the error check, so a refused upgrade still leaves its HTTP status while `open`
  // is not set.
  status = static_cast<int>(res.result_int());
  if (ec) return;
  open = true;
  if (read) start();
}

WSClient::~WSClient() { close(); }

void WSClient::start() {
  reader_ = std::thread([this] {
    for (;;) {
      boost::beast::flat_buffer buf;
      boost::system::error_code ec;
      p_->ws.read(buf, ec);
      // Locked only after the blocking read returns, so callers can take queued frames meanwhile.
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

// Frames queued before the connection ended are still handed out; an empty string means the limit
// passed or nothing more will come.
std::string WSClient::next(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, limit, [this] { return !frames_.empty() || ended_; });
  if (frames_.empty()) return "";
  std::string f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

// Frames of other types are dropped on the way. The deadline is fixed once: with a limit of 500 ms
// and another type arriving at 200 ms, the next wait is at most 300 ms.
std::string WSClient::nextOf(const std::string& type, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return "";
    std::string f = next(left);
    if (f.empty()) return "";
    if (typeOf(f) == type) return f;
  }
}

std::vector<std::string> WSClient::during(std::chrono::milliseconds window) {
  std::vector<std::string> out;
  auto end = std::chrono::steady_clock::now() + window;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return out;
    std::string f = next(left);
    if (!f.empty()) out.push_back(std::move(f));
  }
}

bool WSClient::ended() {
  std::lock_guard<std::mutex> l(mu_);
  return ended_;
}

// The shutdown makes the reader's blocked read fail, which ends its thread; closing waits for the
// join because the reader uses the socket until then. The destructor may repeat this after an
// explicit call.
void WSClient::close() {
  boost::system::error_code ec;
  auto& sock = p_->ws.next_layer();
  if (sock.is_open()) sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  if (reader_.joinable()) reader_.join();
  sock.close(ec);
}

// The closing handshake reads from the stream until the peer answers, so this is for a client
// without the reader thread.
bool WSClient::leave() {
  boost::system::error_code ec;
  p_->ws.close(boost::beast::websocket::close_code::normal, ec);
  return !ec;
}

bool WSClient::write(const std::string& text) {
  boost::system::error_code ec;
  p_->ws.text(true);
  p_->ws.write(boost::asio::buffer(text), ec);
  return !ec;
}

std::optional<std::string> WSClient::read() {
  boost::beast::flat_buffer buf;
  boost::system::error_code ec;
  p_->ws.read(buf, ec);
  if (ec) return std::nullopt;
  return boost::beast::buffers_to_string(buf.data());
}

std::string WSClient::typeOf(const std::string& frame) {
  auto v = jsval::Parse(frame);
  if (!v || v->Kind() != jsval::kObject) return "";
  return v->Get("type").Str();
}

std::string WSClient::field(const std::string& frame, const std::string& name) {
  auto v = jsval::Parse(frame);
  if (!v || v->Kind() != jsval::kObject) return "";
  return v->Get(name).Str();
}

// Different widths give the tests films with different revisions.
std::string FilmText(int width) {
  jsval::Value f = filmwrite::EmptyFilm();
  jsval::Value stage = f.Get("stage");
  if (stage.Kind() == jsval::kObject) stage.Set("w", jsval::Value::NewNumber(width));
  return *filmdoc::FilmHtml(f, "");
}

WatchStudio::WatchStudio(const std::string& name, StartOptions opts) {
  home = TempDir("watch-home-" + name);
  proj = TempDir("watch-proj-" + name);
  lib = LibraryIn(home);
  WriteFile(proj / "film.html", FilmText(640));
  clearProjects(*lib);
  PutProject(*lib, {.ID = "p1", .Path = proj.string()});
  // Port 0 lets the system pick a free port.
  opts.Port = 0;
  opts.Advertise = false;
  opts.Library = lib;
  s = std::move(*Start(opts));
}

WatchStudio::~WatchStudio() {
  (void)s->Close();
  // The studio goes before the library and folders it works on.
  s.reset();
  clearProjects(*lib);
  DropLibrary(home);
  fs::remove_all(home);
  fs::remove_all(proj);
}

Reply WatchStudio::edit(const std::string& body) const {
  return request(port(), "POST", "/api/projects/p1/edit",
                 {{"x-studio-key", s->Key}, {"Content-Type", "application/json"}}, body);
}

std::string shaRev(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[128] = {0};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  ::pclose(f);
  // sha256sum prints the digest first, so this keeps its first 16 hex digits, the form the tests
  // compare with an event's `rev`.
  return std::string(buf, n).substr(0, 16);
}

}  // namespace fw::studio::testing
