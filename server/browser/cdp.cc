/*
 * Sends JSON commands down one descriptor and reads answers and events from another, both split by
 * NUL bytes. Calling threads write under a lock and then sleep on an entry in pending_, while a
 * single reader thread cuts the incoming bytes into messages, wakes the caller whose id matches,
 * and runs the listeners of the event's session. Taking an entry out of pending_ under mu_ decides
 * who completes it, so an answer and a shutdown cannot both do so.
 */
#include "browser/cdp.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace fw::browser::cdp {

Conn::Conn(int toBrowser, int fromBrowser) : out_(toBrowser), in_(fromBrowser) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, because the loop uses wake_ and the other members at once.
  reader_ = std::thread([this] { readLoop(); });
}

Conn::~Conn() {
  Shut();
  // The join comes before the closes, since the reader may still be polling these descriptors.
  if (reader_.joinable()) reader_.join();
  for (int fd : {out_, in_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void Conn::Shut() {
  // The exchange lets one caller do the shutdown; later calls, or one after the reader has ended,
  // do nothing.
  bool was = alive_.exchange(false);
  if (was && wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  if (was) failAll(Error("cdp: connection closed"));
}

Result<jsval::Value> Conn::Call(std::string_view method, const jsval::Value& params, std::string_view session,
                                std::chrono::milliseconds limit) {
  if (!alive_) return Fail("cdp: connection closed");
  auto p = std::make_shared<Pending>();
  std::int64_t id;
  {
    std::lock_guard<std::mutex> l(mu_);
    id = ++nextId_;
    // Registered before the write, because the answer can arrive before write returns and dispatch
    // drops ids it does not find.
    pending_[id] = p;
  }
  auto msg = jsval::Value::NewObject();
  msg.Set("id", jsval::Value::NewNumber(static_cast<double>(id)));
  msg.Set("method", jsval::Value::NewString(std::string(method)));
  msg.Set("params", params.Kind() == jsval::kObject ? params : jsval::Value::NewObject());
  if (!session.empty()) msg.Set("sessionId", jsval::Value::NewString(std::string(session)));
  std::string text = jsval::Stringify(msg);
  text.push_back('\0');
  bool wrote = true;
  {
    // A message may take several writes, so the lock spans the whole loop to keep two callers'
    // bytes from mixing.
    std::lock_guard<std::mutex> l(writeMu_);
    std::size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(out_, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        wrote = false;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> l(mu_);
    pending_.erase(id);
  };
  if (!wrote) {
    forget();
    return Fail(Sprintf("cdp: %s: the browser's pipe is closed", method));
  }
  std::unique_lock<std::mutex> l(p->mu);
  if (!p->cv.wait_for(l, limit, [&] { return p->done; })) {
    // Released before forget takes mu_, so the two locks are not held together. The reader may
    // already hold this entry; shared ownership keeps it valid for a late answer.
    l.unlock();
    forget();
    return Fail(Sprintf("cdp: %s: no answer within %s", method,
                        FormatG(std::chrono::duration<double>(limit).count()) + "s"));
  }
  return std::move(p->result);
}

std::uint64_t Conn::Listen(std::string_view session, EventFn fn) {
  std::lock_guard<std::mutex> l(mu_);
  auto token = ++nextToken_;
  listeners_[token] = std::make_shared<Listener>(Listener{std::string(session), std::move(fn)});
  return token;
}

void Conn::Unlisten(std::uint64_t token) {
  // Waits for an event being handed out, so fn is not running once this returns. Calling it from
  // inside a listener would deadlock. dispatch takes the two locks in the same order.
  std::lock_guard<std::mutex> d(dispatchMu_);
  std::lock_guard<std::mutex> l(mu_);
  listeners_.erase(token);
}

void Conn::failAll(const Error& e) {
  std::map<std::int64_t, std::shared_ptr<Pending>> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    all.swap(pending_);
  }
  for (auto& [id, p] : all) {
    std::lock_guard<std::mutex> l(p->mu);
    p->result = std::unexpected(e);
    p->done = true;
    p->cv.notify_all();
  }
}

void Conn::readLoop() {
  std::string buf;
  std::vector<char> chunk(1 << 20);
  std::size_t scanFrom = 0;
  while (alive_) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_[0] >= 0 && fds[1].revents) break;
    if (!fds[0].revents) continue;
    ssize_t n = ::read(in_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      // Bytes already searched are skipped: with "abc" left over, scanFrom is 3, and after "d\0"
      // arrives the search starts at 3 and finds the NUL at 4.
      auto nul = buf.find('\0', std::max(start, scanFrom));
      if (nul == std::string::npos) break;
      // The view points into buf, so the erase has to wait until the loop is done.
      dispatch(std::string_view(buf).substr(start, nul - start));
      start = nul + 1;
      scanFrom = start;
    }
    buf.erase(0, start);
    scanFrom = buf.size();
  }
  // Cleared before the waiters fail, so a Call begun from here on is refused at once.
  alive_ = false;
  failAll(Error("cdp: the browser closed its pipe"));
}

void Conn::dispatch(std::string_view text) {
  auto parsed = jsval::Parse(text);
  if (!parsed) return;
  const jsval::Value& msg = *parsed;
  auto idv = msg.Get("id");
  if (idv.Kind() == jsval::kNumber) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = pending_.find(static_cast<std::int64_t>(idv.Num()));
      if (it == pending_.end()) return;
      p = it->second;
      pending_.erase(it);
    }
    std::lock_guard<std::mutex> l(p->mu);
    auto err = msg.Get("error");
    if (err.Kind() == jsval::kObject) {
      std::string t = err.Get("message").Str();
      if (t.empty()) t = "unknown protocol error";
      std::string data = err.Get("data").Str();
      if (!data.empty()) t += ": " + data;
      p->result = std::unexpected(Error(t));
    } else {
      p->result = msg.Get("result");
    }
    p->done = true;
    p->cv.notify_all();
    return;
  }
  auto method = msg.Get("method");
  if (method.Kind() != jsval::kString) return;
  std::string session = msg.Get("sessionId").Str();
  std::lock_guard<std::mutex> d(dispatchMu_);
  // Copied so that listeners run without mu_, leaving other threads free to register calls and
  // listeners meanwhile.
  std::vector<std::shared_ptr<Listener>> to;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [t, ls] : listeners_)
      if (ls->session == session) to.push_back(ls);
  }
  auto params = msg.Get("params");
  for (auto& ls : to) ls->fn(method.Str(), params);
}

}  // namespace fw::browser::cdp
