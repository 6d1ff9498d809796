/*
 * Runs the WebSocket connections of open pages on two I/O threads. serve takes over a connected
 * socket, answers its handshake, records it with add, then starts the keepalive, the caller's
 * start function and readLoop. Senders on any thread put text in a locked queue, which one writer
 * chain on the connection's strand drains. However a recorded connection fails, close breaks its
 * socket, the pending read then fails, and that read's handler does the cleanup.
 * EditorState::Close depends on this, because it waits until remove has run for every recorded
 * connection.
 */
#include "studio/events.h"

#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket.hpp>

#include "base/socketcut.h"
#include "route/reply.h"
#include "studio/handover.h"
#include "studio/internal.h"

namespace fw::studio {
using routehost::Event;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

std::string askEventID(const Event& e) {
  if (e.type != "ask" || e.ask.Kind() != jsval::kObject) return "";
  jsval::Value id = e.ask.Get("id");
  return id.Kind() == jsval::kString ? id.Str() : "";
}

struct EditorState::Tasks {
  asio::io_context io;
  // Keeps io.run() from returning, and so the threads from ending, while no connection has work
  // pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
};

// The socket's I/O state, touched only on its strand but for the queue, which has its own lock.
struct WsConn::Impl {
  explicit Impl(asio::io_context& io)
      : strand(asio::make_strand(io)), ws(strand), writeTimer(strand), pingTimer(strand), pongTimer(strand) {}
  // Declared before the stream and timers because they are built from it; their handlers run on
  // it, so no two of one connection overlap although two threads run the context.
  asio::strand<asio::io_context::executor_type> strand;
  websocket::stream<tcp::socket> ws;
  asio::steady_timer writeTimer, pingTimer, pongTimer;
  beast::flat_buffer in;
  std::string current;  // the frame being written
  // Held while the connection lives: the stream closes its own descriptor at the end of a closing
  // handshake, and a shutdown by that number could then cut another thread's descriptor that took
  // it. Holds nothing when its duplicate could not be made.
  SocketCut cut;
  std::mutex qmu;
  std::deque<std::string> out;
  // Guarded by qmu: true from the moment a writer is posted until it finds nothing to send, so at
  // most one write is in progress.
  bool pumping = false;
  std::function<void()> stop;
  MessageFn onMessage;
};

WsConn::WsConn(EditorState* st) : st_(st), p_(std::make_unique<Impl>(st->tasks_->io)) {}

WsConn::~WsConn() = default;

void WsConn::send(const Event& e) {
  if (fired_.load()) return;
  auto text = MarshalEvent(e);
  if (!text) return;
  sendText(std::move(*text));
}

void WsConn::sendText(std::string frame) {
  if (fired_.load()) return;
  bool kick = false, full = false;
  {
    std::lock_guard<std::mutex> l(p_->qmu);
    // The frame being written has already left the queue, so a page that stops reading can have
    // one in flight and 256 waiting; the next one closes it.
    if (p_->out.size() >= kSocketQueue) {
      full = true;
    } else {
      p_->out.push_back(std::move(frame));
      if (!p_->pumping) kick = p_->pumping = true;
    }
  }
  if (full) {
    close();
    return;
  }
  if (!kick) return;
  auto self = shared_from_this();
  asio::post(p_->strand, [self] {
    // The writer: one frame at a time, each bounded by the write limit.
    struct Pump {
      std::shared_ptr<WsConn> c;
      void operator()() const {
        Impl& p = *c->p_;
        {
          std::lock_guard<std::mutex> l(p.qmu);
          // Checked under the lock senders push under: a frame added earlier is seen here, and one
          // added later finds pumping false and starts a new writer, so none is left stranded.
          if (c->fired_.load() || p.out.empty()) {
            p.pumping = false;
            return;
          }
          p.current = std::move(p.out.front());
          p.out.pop_front();
        }
        p.writeTimer.expires_after(c->st_->writeLimit);
        auto cc = c;
        p.writeTimer.async_wait([cc](const boost::system::error_code& ec) {
          if (!ec) cc->close();
        });
        p.ws.text(true);
        p.ws.async_write(asio::buffer(p.current),
                         asio::bind_executor(p.strand, [cc](beast::error_code ec, std::size_t) {
                           cc->p_->writeTimer.cancel();
                           if (ec) {
                             cc->close();
                             return;
                           }
                           Pump{cc}();
                         }));
      }
    };
    Pump{self}();
  });
}

void WsConn::close() {
  std::call_once(once_, [this] {
    fired_.store(true);
    // Shutting the descriptor down fails every pending read, write and ping at once; the socket
    // itself is closed on its strand.
    p_->cut.Cut();  // nothing held: the strand shuts the socket down below
    auto self = shared_from_this();
    asio::post(p_->strand, [self] {
      boost::system::error_code ec;
      if (!self->p_->cut.Held())
        beast::get_lowest_layer(self->p_->ws).shutdown(tcp::socket::shutdown_both, ec);
      self->p_->writeTimer.cancel();
      self->p_->pingTimer.cancel();
      self->p_->pongTimer.cancel();
      {
        std::lock_guard<std::mutex> l(self->p_->qmu);
        self->p_->out.clear();
      }
    });
  });
}

EditorState::EditorState() : tasks_(std::make_unique<Tasks>()) {
  tasks_->work.emplace(asio::make_work_guard(tasks_->io));
  for (int i = 0; i < 2; i++) tasks_->threads.emplace_back([this] { tasks_->io.run(); });
}

EditorState::~EditorState() {
  // Must come while the threads still run, because the handlers that call remove run on them.
  Close();
  tasks_->work.reset();
  tasks_->io.stop();
  for (auto& t : tasks_->threads) t.join();
}

bool EditorState::add(const std::shared_ptr<WsConn>& c, std::optional<bool> page) {
  std::lock_guard<std::mutex> l(mu_);
  // Tested under the lock Close holds while it sets the flag and copies the set, so a connection
  // is either in that copy or refused here.
  if (closed_) return false;
  all_.insert(c);
  wg_++;
  if (page) pages_[c] = *page;
  return true;
}

void EditorState::remove(const std::shared_ptr<WsConn>& c) {
  std::lock_guard<std::mutex> l(mu_);
  pages_.erase(c);
  if (all_.erase(c)) {
    wg_--;
    cv_.notify_all();
  }
}

void EditorState::Send(const Event& e) {
  std::vector<std::shared_ptr<WsConn>> to;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Copied so that encoding and queueing happen without mu_; the shared pointers keep a
    // connection alive if it is removed meanwhile.
    for (auto& [c, v] : pages_) to.push_back(c);
  }
  if (to.empty()) return;
  auto text = MarshalEvent(e);
  if (!text) return;
  for (auto& c : to) c->sendText(*text);
}

int EditorState::Pages() {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(pages_.size());
}

bool EditorState::visible(const std::shared_ptr<WsConn>& c) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = pages_.find(c);
  return it != pages_.end() && it->second;
}

void EditorState::setVisible(const std::shared_ptr<WsConn>& c, bool v) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = pages_.find(c);
  // Never inserts, so a late report cannot bring a removed page back into the count.
  if (it != pages_.end()) it->second = v;
}

// Must not be called from a message callback or a stop function: those run on a connection's
// strand before its remove, so the wait would never end.
void EditorState::Close() {
  std::vector<std::shared_ptr<WsConn>> open;
  {
    std::unique_lock<std::mutex> l(mu_);
    closed_ = true;
    open.assign(all_.begin(), all_.end());
  }
  for (auto& c : open) c->close();
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return wg_ == 0; });
}

void EditorState::serve(Handover&& conn, std::optional<bool> page, StartFn start, MessageFn onMessage) {
  tcp::socket& sock = conn.sock;
  std::shared_ptr<WsConn> c(new WsConn(this));
  boost::system::error_code ec;
  auto proto = sock.local_endpoint(ec).protocol();
  if (ec) return;
  // Detaches the descriptor so a stream on this registry's context can take it. Until assign
  // succeeds nothing else owns it, hence the explicit close on failure.
  int fd = sock.release(ec);
  if (ec) return;
  c->p_->ws.next_layer().assign(proto, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  c->p_->cut.Hold(fd);
  c->p_->ws.read_message_max(kSocketMessageMax);
  beast::http::request<beast::http::empty_body> r(conn.req);
  c->p_->ws.accept(r, ec);
  if (ec) return;  // the handshake answered the page itself

  if (!add(c, page)) {
    c->close();
    return;
  }
  c->p_->onMessage = std::move(onMessage);
  // Keepalive: a ping every interval, and a socket whose ping goes unanswered is closed.
  auto* p = c->p_.get();
  // Captures the plain pointer because the stream inside *p owns this callback; a shared pointer
  // would keep the connection alive forever. Pongs are noticed only while a read is pending.
  p->ws.control_callback([p](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) p->pongTimer.cancel();
  });
  // With the default limits the first ping goes out after 15 s and a silent page is closed 10 s
  // later, at about 25 s. pingLimit must stay below pingEvery: the next round re-arms pongTimer,
  // which cancels a wait still running, so a longer limit would never be reached.
  struct Keepalive {
    std::shared_ptr<WsConn> c;
    void operator()() const {
      WsConn::Impl& k = *c->p_;
      k.pingTimer.expires_after(c->st_->pingEvery);
      auto cc = c;
      k.pingTimer.async_wait([cc](const boost::system::error_code& ec) {
        if (ec || cc->closed()) return;
        WsConn::Impl& k = *cc->p_;
        k.pongTimer.expires_after(cc->st_->pingLimit);
        k.pongTimer.async_wait([cc](const boost::system::error_code& ec) {
          if (!ec) cc->close();
        });
        k.ws.async_ping({}, asio::bind_executor(k.strand, [cc](beast::error_code ec) {
                          if (ec) {
                            cc->close();
                            return;
                          }
                          Keepalive{cc}();
                        }));
      });
    }
  };
  asio::post(p->strand, [c] { Keepalive{c}(); });
  auto stop = start ? start(c) : std::function<void()>();
  // Posted even if start already closed the connection, since only the failing read calls remove.
  // stop is stored before the first read, so the end of reading finds it.
  asio::post(p->strand, [c, p, stop, this] {
    p->stop = stop;
    readLoop(c);
  });
}

void EditorState::readLoop(std::shared_ptr<WsConn> c) {
  WsConn::Impl* p = c->p_.get();
  EditorState* st = this;
  p->ws.async_read(p->in, asio::bind_executor(p->strand, [c, p, st](beast::error_code ec, std::size_t) {
                     if (ec || c->closed()) {
                       if (p->stop) {
                         // Moved out first so it runs once and its captures are released. It runs
                         // before remove, so Close returns only after it has finished.
                         auto stop = std::move(p->stop);
                         p->stop = nullptr;
                         stop();
                       }
                       c->close();
                       st->remove(c);
                       return;
                     }
                     if (p->onMessage && p->ws.got_text()) {
                       std::string text = beast::buffers_to_string(p->in.data());
                       p->onMessage(c, text);
                     }
                     // async_read appends to the buffer, so without this the next message would
                     // arrive joined to this one.
                     p->in.consume(p->in.size());
                     st->readLoop(c);
                   }));
}

}  // namespace fw::studio
