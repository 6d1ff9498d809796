// A DevTools protocol client over Chromium's debugging pipe: NUL-delimited JSON messages, one
// connection per browser, calls matched to answers by id and events handed to the session that
// listens for them. The pipe has no listener, so no other local process can take the browser over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::browser::cdp {

// Called on the connection's reader thread with an event's method and params. It must not make
// calls of its own (their answers come on the same thread); it records and signals.
using EventFn = std::function<void(const std::string& method, const jsval::Value& params)>;

class Conn {
 public:
  // Takes ownership of the two descriptors: `toBrowser` is written, `fromBrowser` read.
  Conn(int toBrowser, int fromBrowser);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends one command and waits at most `limit` for its answer (the result object). A session id
  // of "" addresses the browser itself. An answer that comes after the limit is dropped.
  Result<jsval::Value> Call(std::string_view method, const jsval::Value& params, std::string_view session,
                            std::chrono::milliseconds limit);

  // Listens to the events of one session until Unlisten with the returned token.
  std::uint64_t Listen(std::string_view session, EventFn fn);
  void Unlisten(std::uint64_t token);

  // Whether the pipe still works (the browser has not gone away).
  bool Alive() const { return alive_.load(); }
  // Closes both pipe ends and stops the reader; calls in flight fail.
  void Shut();

 private:
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Result<jsval::Value> result = jsval::Value();
  };
  struct Listener {
    std::string session;
    EventFn fn;
  };
  void readLoop();
  void dispatch(std::string_view text);
  void failAll(const Error& e);

  int out_, in_;
  int wake_[2] = {-1, -1};  // wakes the reader when the connection is shut from this side
  std::mutex dispatchMu_;   // held while an event is handed out, so Unlisten can wait for it
  std::atomic<bool> alive_{true};
  std::mutex writeMu_;
  std::mutex mu_;  // guards pending_, listeners_, nextId_
  std::int64_t nextId_ = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t nextToken_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
  std::thread reader_;
};

}  // namespace fw::browser::cdp
