/*
 * Starts ffmpeg and ffprobe as child processes and turns their end into a result or a media error.
 * Run takes a slot, finds the program, starts it, drains both output pipes into a Capture, waits
 * for the exit and only then judges the outcome. RunFree takes the short way, with no slot, no
 * pipes and a plain yes or no.
 */
#include "media/tool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/process.h"
#include "base/utf16.h"
#include "media/internal.h"

namespace fw::media {

Error mediaErr(std::string msg, int status) { return Error(std::move(msg), ErrMedia, status); }

std::string lastLine(std::string_view text, std::string_view fallback) {
  // Trimming the whole text first drops blank lines at the end: "first\nsecond\n\n  \n" gives
  // "second". The fallback serves only when nothing but white space was written, and is returned
  // untrimmed.
  std::string_view t = JSTrimView(text);
  if (t.empty()) return std::string(fallback);
  auto nl = t.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? t : t.substr(nl + 1);
  // A line ended by "\r\n" keeps no carriage return.
  if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
  return std::string(last);
}

namespace {

// What one run captured. The first stream past the cap "fires": the process is killed and every
// later byte, of either stream, is dropped, while both pipes are still drained to their end.
struct Capture {
  std::string out, err;
  std::string fired;  // "stdout" or "stderr" once a stream passed the cap
};

void take(Capture& cap, std::string& buf, const char* name, std::string_view bytes, Process& p) {
  if (!cap.fired.empty()) return;
  // Output of exactly kOutputCap bytes still passes; one more fires. The buffer never exceeds the
  // cap, so the subtraction below cannot wrap.
  if (buf.size() + bytes.size() <= kOutputCap) {
    buf.append(bytes);
    return;
  }
  buf.append(bytes.substr(0, kOutputCap - buf.size()));
  cap.fired = name;
  p.Kill();
}

// Reads both streams to their end on the calling task.
void drain(Process& p, Capture& cap) {
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other, full pipe.
  struct Stream {
    int fd;
    std::string* buf;
    const char* name;
  } streams[2] = {{p.stdoutFd(), &cap.out, "stdout"}, {p.stderrFd(), &cap.err, "stderr"}};
  // One 64 KiB buffer per thread, reused from run to run.
  static thread_local std::string chunk(1 << 16, '\0');
  int open = 2;
  while (open > 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Stream* which[2];
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      fds[n] = {s.fd, POLLIN, 0};
      which[n++] = &s;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up is read as well, since bytes may still wait in the pipe; the end is reached only
      // when read gives 0 or fails.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The -1 marks the stream as finished for the next round; the descriptor is not closed
        // here.
        which[i]->fd = -1;
        --open;
        continue;
      }
      take(cap, *which[i]->buf, which[i]->name, std::string_view(chunk.data(), static_cast<std::size_t>(got)),
           p);
    }
  }
}

constexpr std::string_view kInstallHint =
    " is not installed (macOS: brew install ffmpeg · Debian/Ubuntu: sudo apt install ffmpeg · Windows: "
    "winget install ffmpeg)";

}  // namespace

Result<std::string> Tools::Run(std::string_view tool, const std::vector<std::string>& args, Slots& slots,
                               bool wantErr) {
  // The slot is held until return, so it covers the whole life of the process.
  Slots::Hold hold(slots);
  std::string name = tool == "ffprobe" ? "ffprobe" : "ffmpeg";
  const std::string& program = name == "ffprobe" ? d_.FFprobe : d_.FFmpeg;
  if (!LookPath(program)) return Fail(mediaErr(name + std::string(kInstallHint), 501));
  ProcessOptions opts;
  opts.argv.push_back(program);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.in = Stdio::Null;
  if (d_.Started) d_.Started(name, args);
  auto p = Process::Start(opts);
  if (!p) return Fail(mediaErr(p.error().text(), 422));
  Capture cap;
  drain(*p, cap);
  int code = p->Wait();
  // This comes before the exit code, because a process killed at the cap would otherwise be
  // reported as a failed command.
  if (!cap.fired.empty())
    return Fail(mediaErr(lastLine(cap.err, cap.fired + " maxBuffer length exceeded"), 422));
  if (code == 0) return wantErr ? std::move(cap.err) : std::move(cap.out);
  // Used only if the tool wrote nothing to its error output; for the arguments a and b it reads
  // "Command failed: ffmpeg a b" and a line break.
  std::string line = "Command failed: " + name;
  for (const std::string& a : args) line += " " + a;
  return Fail(mediaErr(lastLine(cap.err, line + "\n"), 422));
}

bool Tools::RunFree(const std::vector<std::string>& args) {
  if (!LookPath(d_.FFmpeg)) return false;
  ProcessOptions opts;
  opts.argv.push_back(d_.FFmpeg);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.in = opts.out = opts.err = Stdio::Null;
  if (d_.Started) d_.Started("ffmpeg", args);
  auto p = Process::Start(opts);
  return p && p->Wait() == 0;
}

}  // namespace fw::media
