// What open editor pages are told, and the sockets that tell them: the event record with its JSON
// form, the per-socket writer (a bounded queue, so no sender ever waits for a page), and the
// registry of every open socket that the studio closes at stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "routehost/events.h"

namespace fw::studio {

inline constexpr std::size_t kSocketQueue = 256;
// The largest message a page may send on a socket. Pages send only a small visibility record, so a
// bigger message is a misbehaving client and closes the socket, instead of being held in memory.
inline constexpr std::size_t kSocketMessageMax = 4096;

class EditorState;
// A connection the HTTP server handed over for a WebSocket: its socket and the request header. Only
// the units that take connections over need its definition (studio/handover.h, Asio and Beast).
struct Handover;

// One open socket. Its writer, keepalive and reader run on the registry's I/O tasks; send and close
// may be called from any task.
class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  ~WsConn();
  // Queues one encoded frame without waiting; a full queue closes the socket and loses the frame.
  void sendText(std::string frame);
  void send(const routehost::Event& e);
  // Ends the socket at once, without a closing handshake; frames still queued are lost.
  void close();
  bool closed() const { return fired_.load(); }

  struct Impl;

 private:
  friend class EditorState;
  explicit WsConn(EditorState* st);
  EditorState* st_;
  std::unique_ptr<Impl> p_;
  std::atomic<bool> fired_{false};
  std::once_flag once_;
};

// Serving one socket: what runs once it is recorded (gives what runs when it ends), and what a text
// message from the page does.
using StartFn = std::function<std::function<void()>(const std::shared_ptr<WsConn>&)>;
using MessageFn = std::function<void(const std::shared_ptr<WsConn>&, const std::string&)>;

// The registry of open sockets: editor-wide ones (one per editor page) and per-project ones.
class EditorState {
 public:
  EditorState();
  ~EditorState();
  EditorState(const EditorState&) = delete;
  EditorState& operator=(const EditorState&) = delete;

  // Sends the event to every open editor-wide socket.
  void Send(const routehost::Event& e);
  // The number of open editor pages, visible or not.
  int Pages();
  // Closes every socket and waits until each has finished; later sockets are closed at once.
  void Close();

  // Completes the WebSocket handshake on a connection the HTTP server handed over and serves it;
  // returns once the socket runs on the registry's tasks (or failed its handshake, which the
  // handshake itself answered). `page` marks an editor-wide socket and its starting visibility.
  void serve(Handover&& conn, std::optional<bool> page, StartFn start, MessageFn onMessage);

  // The visibility an editor page last reported (false when it is not an open page).
  bool visible(const std::shared_ptr<WsConn>& c);
  void setVisible(const std::shared_ptr<WsConn>& c, bool v);

  // The keepalive's rhythm (tests shorten it).
  std::chrono::milliseconds pingEvery{15000};
  std::chrono::milliseconds pingLimit{10000};
  std::chrono::milliseconds writeLimit{10000};

 private:
  friend class WsConn;
  bool add(const std::shared_ptr<WsConn>& c, std::optional<bool> page);
  void remove(const std::shared_ptr<WsConn>& c);
  void readLoop(std::shared_ptr<WsConn> c);

  struct Tasks;  // the I/O context and the threads that run it
  std::unique_ptr<Tasks> tasks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::shared_ptr<WsConn>, bool> pages_;  // editor-wide sockets and their visibility
  std::set<std::shared_ptr<WsConn>> all_;
  bool closed_ = false;
  int wg_ = 0;
};

}  // namespace fw::studio
