#include "mcpserver/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace fw::mcpserver {
namespace {

// Cuts lines out of what arrives in chunks; a line past kMaxLine is skipped to its line feed.
class LineCutter {
 public:
  // The next whole line in the buffer: true and *line set, or false when more bytes are needed.
  // *tooLong tells that the line given was cut off.
  bool Next(std::string* line, bool* tooLong) {
    while (scan_ < buf_.size()) {
      std::size_t nl = buf_.find('\n', scan_);
      if (nl == std::string::npos) {
        if (buf_.size() > kMaxLine) {
          skipping_ = true;
          buf_.clear();
        }
        scan_ = buf_.size();
        return false;
      }
      bool skipped = skipping_;
      skipping_ = false;
      *line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      scan_ = 0;
      if (!line->empty() && line->back() == '\r') line->pop_back();
      *tooLong = skipped || line->size() > kMaxLine;
      if (*tooLong) line->clear();
      return true;
    }
    return false;
  }
  void Add(std::string_view bytes) { buf_.append(bytes); }
  // What is left at the end of input: a last line without its line feed.
  bool Rest(std::string* line) {
    if (buf_.empty() || skipping_) return false;
    *line = std::move(buf_);
    buf_.clear();
    scan_ = 0;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }

 private:
  std::string buf_;
  std::size_t scan_ = 0;
  bool skipping_ = false;
};

Result<std::string> cut(const std::string& line, bool tooLong) {
  if (tooLong) return Fail(ErrLineTooLong);
  return line;
}

class FdLineStream : public LineStream {
 public:
  FdLineStream(int in, int out) : in_(in), out_(out) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }
  ~FdLineStream() override {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Result<std::string> ReadLine() override {
    std::string line;
    bool tooLong = false;
    for (;;) {
      if (cutter_.Next(&line, &tooLong)) return cut(line, tooLong);
      if (closed_ || eof_) break;
      pollfd fds[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || closed_) break;
      if (fds[1].revents) break;
      char chunk[65536];
      ssize_t got = ::read(in_, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        eof_ = true;
        continue;
      }
      cutter_.Add(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
    if (!closed_ && cutter_.Rest(&line)) return line;
    return Fail(ErrEndOfInput);
  }

  Status WriteLine(std::string_view text) override {
    std::lock_guard<std::mutex> l(writeMu_);
    if (closed_) return Fail(ErrEndOfInput);
    std::string msg(text);
    msg.push_back('\n');
    std::size_t off = 0;
    while (off < msg.size()) {
      ssize_t n = ::write(out_, msg.data() + off, msg.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(Error("mcp: writing the answer failed", Error(ErrEndOfInput)));
      off += static_cast<std::size_t>(n);
    }
    return {};
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    if (wake_[1] >= 0) {
      char c = 1;
      (void)!::write(wake_[1], &c, 1);
    }
  }

 private:
  int in_, out_;
  int wake_[2] = {-1, -1};  // wakes a waiting reader when Close is called
  std::atomic<bool> closed_{false};
  bool eof_ = false;  // read only by the one reader
  LineCutter cutter_;
  std::mutex writeMu_;  // one line at a time on `out_`
};

// The shared state of a pipe pair: one queue of lines per direction.
struct PipeState {
  std::mutex mu;  // guards both queues and `closed`
  std::condition_variable cv;
  std::deque<std::string> toA, toB;
  bool closed = false;
};

class PipeEnd : public LineStream {
 public:
  PipeEnd(std::shared_ptr<PipeState> s, bool isA) : s_(std::move(s)), a_(isA) {}
  ~PipeEnd() override { Close(); }

  Result<std::string> ReadLine() override {
    std::unique_lock<std::mutex> l(s_->mu);
    auto& q = a_ ? s_->toA : s_->toB;
    s_->cv.wait(l, [&] { return !q.empty() || s_->closed; });
    // Lines already written still arrive after the other end closed, as on a real pipe.
    if (q.empty()) return Fail(ErrEndOfInput);
    std::string line = std::move(q.front());
    q.pop_front();
    return line;
  }

  Status WriteLine(std::string_view text) override {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->closed) return Fail(ErrEndOfInput);
    if (text.find('\n') != std::string_view::npos) return Fail("mcp: a message holds a line feed");
    (a_ ? s_->toB : s_->toA).emplace_back(text);
    s_->cv.notify_all();
    return {};
  }

  void Close() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<PipeState> s_;
  bool a_;
};

}  // namespace

std::unique_ptr<LineStream> FdStream(int in, int out) { return std::make_unique<FdLineStream>(in, out); }

std::pair<std::unique_ptr<LineStream>, std::unique_ptr<LineStream>> PipePair() {
  auto s = std::make_shared<PipeState>();
  return {std::make_unique<PipeEnd>(s, true), std::make_unique<PipeEnd>(s, false)};
}

}  // namespace fw::mcpserver
