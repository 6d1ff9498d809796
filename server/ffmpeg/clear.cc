/*
 * Feeds PNG frames to an ffmpeg process that prints the lowest alpha of each, and turns those
 * numbers into a verdict. Write sends frames on the caller's thread while a reader thread parses
 * the printed lines, updates the atomic count and flag, and finally waits for the process. Finish
 * closes the input, waits for the reader to signal the end and compares the counts; Stop kills the
 * process instead and joins the reader.
 */
#include "ffmpeg/clear.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/format.h"
#include "ffmpeg/child.h"

namespace fw::ffmpeg {

Error ShowsThrough(std::string_view detail) {
  return Error(std::string(ErrShowsThrough.text) + " " + std::string(detail), ErrShowsThrough);
}

Result<std::unique_ptr<AlphaWatch>> AlphaWatch::Start(const Context& ctx, const ToolPaths& tools) {
  ProcessOptions opts;
  // The filters turn alpha into a gray picture, whose YMIN is the smallest alpha, and print it to
  // stdout; direct=1 keeps the lines from sitting in a buffer.
  opts.argv = {tools.Ffmpeg,
               "-hide_banner",
               "-nostdin",
               "-loglevel",
               "error",
               "-probesize",
               "32",
               "-analyzeduration",
               "0",
               "-threads",
               "1",
               "-f",
               "image2pipe",
               "-c:v",
               "png",
               "-i",
               "-",
               "-vf",
               "format=rgba,alphaextract,format=gray,signalstats,metadata=print:key=lavfi.signalstats.YMIN:"
               "file=-:direct=1",
               "-f",
               "null",
               "-"};
  opts.in = Stdio::Pipe;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Null;
  auto c = Child::Start(ctx, opts);
  if (!c) return Fail(c.error());
  std::unique_ptr<AlphaWatch> w(new AlphaWatch());
  w->cmd_ = std::move(*c);
  w->reader_ = std::thread([p = w.get()] { p->readLoop(); });
  return w;
}

void AlphaWatch::readLoop() {
  static const RE2 re(R"(YMIN=(\d+))");
  int fd = cmd_->stdoutFd();
  std::string buf;
  char chunk[4096];
  auto line = [&](std::string_view l) {
    std::string digits;
    if (!RE2::PartialMatch(l, re, &digits)) return;
    long long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits too large for the integer become 0, so a report that cannot be parsed is taken as a
    // pixel showing through.
    if (ec != std::errc() || p != digits.data() + digits.size()) v = 0;
    read_.fetch_add(1);
    if (v < 255) clear_.store(true);
  };
  for (;;) {
    ssize_t k = ::read(fd, chunk, sizeof chunk);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    buf.append(chunk, static_cast<size_t>(k));
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
      line(std::string_view(buf).substr(start, nl - start));
    // An unfinished line stays for the next read: "YMI" is kept until "N=255" and its newline
    // arrive.
    buf.erase(0, start);
  }
  if (!buf.empty()) line(buf);
  int code = cmd_->Wait();
  std::lock_guard<std::mutex> l(mu_);
  // A child ended by a signal has no exit code.
  code_ = code >= 0 && code <= 128 ? code : -1;
  ended_ = true;
  cv_.notify_all();
}

void AlphaWatch::waitEnded() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return ended_; });
}

Status AlphaWatch::Write(std::string_view frame) {
  if (auto w = cmd_->Write(frame); !w) return Fail(ShowsThrough("(its alpha could not be read)"));
  return {};
}

void AlphaWatch::Close() {
  std::call_once(once_, [&] { (void)cmd_->CloseStdin(); });
}

Status AlphaWatch::Finish(std::int64_t frames) {
  Close();
  waitEnded();
  // A pixel that shows through outranks a wrong count or exit code.
  if (clear_.load()) return Fail(ShowsThrough("in its last frames"));
  std::int64_t read = read_.load();
  if (code_ == 0 && read == frames) return {};
  return Fail(
      ShowsThrough(Sprintf("(its alpha could not be read: %d of %d frames, exit %d)", read, frames, code_)));
}

void AlphaWatch::Stop() {
  if (!cmd_) return;
  // Killing first frees a producer that may still be blocked writing a frame.
  cmd_->Kill();
  // Closing takes the lock that a blocked Write holds, so it has to follow the kill.
  Close();
  waitEnded();
  if (reader_.joinable()) reader_.join();
}

AlphaWatch::~AlphaWatch() { Stop(); }

}  // namespace fw::ffmpeg
