/*
 * Runs one command line under sh and turns its end into a tool result. RunShell checks the folder,
 * starts the process with both output streams on one pipe and hands the read end to watch, which
 * checks for exit, cancellation and the time limit between short reads into a TailBuffer. Once the
 * process has ended, the rest of the pipe is drained for a bounded time. The buffer bounds the
 * memory used and tail bounds what is shown; the bytes cut by both add up to the number in the
 * truncation line.
 */
#include "agent/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "agent/internal.h"
#include "agent/request_internal.h"
#include "base/format.h"
#include "base/process.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A trim leaves 1 MiB and the next comes only past 2 MiB, so over 1 MiB of new output lies between
// two trims and small writes stay cheap.
constexpr std::size_t kKeep = 1048576;
constexpr std::size_t kHighWater = 2097152;

// How the command's run ended.
enum class Ending { Exited, Cancelled, TimedOut };

struct Ran {
  Ending how = Ending::Exited;
  int code = -1;
};

std::vector<std::pair<std::string, std::optional<std::string>>> shellEnv(const fs::path& toolsDir) {
  if (toolsDir.empty()) return {};
  const char* path = std::getenv("PATH");
  return {{"PATH", shellSearchPath(path ? path : "", toolsDir)}};
}

// Reads what is there within `waitMs` into the buffer; false once the stream has ended.
bool pump(int fd, TailBuffer& out, int waitMs) {
  // The pipe is a blocking one, so a bare read could hold up watch past a cancel or the deadline;
  // polling first bounds the wait.
  pollfd p{fd, POLLIN, 0};
  int rc = ::poll(&p, 1, waitMs);
  if (rc < 0) return errno == EINTR;
  if (rc == 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  // A read of 0 means that every write end is closed; an interrupted call or a quiet pipe still
  // counts as open.
  if (n == 0) return false;
  out.Write(std::string_view(buf, static_cast<std::size_t>(n)));
  return true;
}

// Waits for the command's end, the context's or the limit, reading its output meanwhile.
Ran watch(const Context& ctx, Process& p, int fd, TailBuffer& out, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  bool open = true;
  Ran r;
  for (;;) {
    // Exit is checked first, so a command that has already finished keeps its exit code even if
    // the context ended or the limit passed meanwhile.
    if (p.Exited()) break;
    if (ctx.Done()) {
      r.how = Ending::Cancelled;
      break;
    }
    if (Clock::now() >= deadline) {
      r.how = Ending::TimedOut;
      break;
    }
    // A command may close its output and run on; the short sleep then keeps the loop from
    // spinning.
    if (open)
      open = pump(fd, out, 50);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (r.how != Ending::Exited) p.Kill();  // the reaper ends the whole tree
  r.code = p.Wait();
  // The tree is gone: what it wrote is still in the pipe, read to its end.
  auto drainEnd = Clock::now() + kShellDrain;
  while (open && Clock::now() < drainEnd) open = pump(fd, out, 50);
  return r;
}

// Bytes must run before Dropped is read, since it may trim and raise that count. For 3 MiB of
// ASCII without line feeds in one write, 2097152 bytes are dropped and tail cuts 997376 more, so
// 3094528 are reported.
std::string outputText(TailBuffer& buf) {
  std::string bytes = buf.Bytes();
  auto [text, cut] = tail(bytes, kShellTailLines, kShellTailBytes);
  std::size_t hidden = cut + buf.Dropped();
  if (text.empty()) text = "(no output)";
  if (hidden > 0) text = Sprintf("[output truncated: the first %d bytes are not shown]\n", hidden) + text;
  return text;
}

ToolResult startFailure(std::string_view why) {
  return ToolResult{.Text = "Could not start the command: " + std::string(why), .IsError = true};
}

}  // namespace

std::chrono::milliseconds shellLimit(std::chrono::milliseconds asked) {
  if (asked.count() <= 0) return kShellDefaultLimit;
  return std::min(asked, kShellMaxLimit);
}

std::string shellSearchPath(std::string_view enginePath, const fs::path& toolsDir) {
  // A trailing colon would leave an empty entry, which a search path reads as the current folder.
  if (enginePath.empty()) return toolsDir.string();
  return toolsDir.string() + ":" + std::string(enginePath);
}

void TailBuffer::Write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() > kHighWater) {
    std::size_t drop = buf_.size() - kKeep;
    dropped_ += drop;
    buf_ = std::string(buf_, drop);  // a fresh buffer, so the old one's memory goes
  }
}

std::string TailBuffer::Bytes() {
  if (buf_.size() <= kKeep) return buf_;
  dropped_ += buf_.size() - kKeep;
  buf_ = buf_.substr(buf_.size() - kKeep);
  return buf_;
}

// Returns the end of the bytes and how many were cut before it. For "a\nb\nc\n" and 2 lines the
// scan stops behind the first line feed and gives "b\nc\n" with 2 cut.
std::pair<std::string, std::size_t> tail(std::string_view bytes, std::size_t lines, std::size_t maxBytes) {
  std::size_t start = 0;
  std::size_t end = bytes.size();
  if (end > 0 && bytes[end - 1] == '\n') end--;  // a final line feed is no line of its own
  std::size_t seen = 0;
  for (std::size_t i = end; i > 0; i--) {
    if (bytes[i - 1] != '\n') continue;
    if (++seen == lines) {
      start = i;
      break;
    }
  }
  if (bytes.size() - start > maxBytes) {
    std::size_t from = bytes.size() - maxBytes;
    std::string_view last = bytes.substr(from);
    std::size_t lf = last.find('\n');
    // Starts at the next whole line, unless the only line feed is the very last byte, which would
    // leave nothing. One overlong line is cut inside instead, past any UTF-8 continuation bytes.
    if (lf != std::string_view::npos && lf + 1 < last.size()) {
      start = from + lf + 1;
    } else {
      start = from;
      while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) start++;
    }
  }
  return {std::string(bytes.substr(start)), start};
}

ToolResult RunShell(const Context& ctx, const fs::path& dir, std::string_view command,
                    std::chrono::milliseconds limit, const fs::path& toolsDir) {
  // The adjusted limit is also the one named in the timeout text: a limit of 0 reports 120 s.
  limit = shellLimit(limit);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return startFailure(Sprintf("chdir %s: %s", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return startFailure(Sprintf("chdir %s: not a directory", dir.string()));
  // One pipe for both streams keeps them in the order the command writes them.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return startFailure(Sprintf("pipe: %s", std::strerror(errno)));
  ProcessOptions opts{.argv = {"sh", "-c", std::string(command)},
                      .cwd = dir,
                      .env = shellEnv(toolsDir),
                      .in = Stdio::Null,
                      .out = Stdio::Fd,
                      .err = Stdio::Fd,
                      .outFd = fds[1],
                      .errFd = fds[1],
                      .reapTree = true,
                      .reapGrace = kShellDrain};
  // The parent's write end is closed straight after the start; while it stayed open, reading would
  // never reach the end of the output.
  auto started = Process::Start(opts);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return startFailure(started.error().text());
  }
  TailBuffer buf;
  Ran r = watch(ctx, *started, fds[0], buf, limit);
  ::close(fds[0]);
  // Keeps "(no output)" out of the stopped and timed-out texts when the command printed nothing.
  bool printed = !buf.Bytes().empty() || buf.Dropped() > 0;
  std::string shown = outputText(buf);
  switch (r.how) {
    case Ending::Cancelled:
      return {.Text = "Stopped by the person." + (printed ? "\n" + shown : ""), .IsError = true};
    case Ending::TimedOut: {
      double secs = static_cast<double>(limit.count()) / 1000.0;
      return {
          .Text = "Timed out after " + FormatG(secs) + " s and was stopped." + (printed ? "\n" + shown : ""),
          .IsError = true};
    }
    case Ending::Exited:
      break;
  }
  if (r.code != 0) return {.Text = Sprintf("Exit code %d\n%s", r.code, shown), .IsError = true};
  return {.Text = shown};
}

}  // namespace fw::agent
