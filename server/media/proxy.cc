/*
 * Makes smaller H.264 copies of project videos that the browser cannot decode or would play
 * heavily, one encoding at a time. EnsureProxies answers a state for each such video and queues a
 * job when its copy is not on disk; the drain task takes jobs through pick, encodes them with the
 * lock released, and drops those that succeed. A finished copy is known only by its file, whose
 * name comes from the source's size, time and the height asked. The queue, its flags and the set
 * of undecodable videos are shared under mu_, which stopLightening, startDrain and pick expect to
 * be held. PlayChecks is separate from the queue: it gives the types with which playback can be
 * tested.
 */
#include "media/proxy.h"

#include <poll.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "base/digest.h"
#include "base/encode.h"
#include "base/process.h"
#include "filmdoc/markup.h"
#include "jsval/value.h"
#include "media/internal.h"

namespace fw::media {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// ffprobe's profile names with their H.264 profile numbers in decimal; PlayType writes them in
// hex, so High, 100, becomes 64.
const std::map<std::string, int, std::less<>>& h264Profiles() {
  static const std::map<std::string, int, std::less<>> m{{"Baseline", 66},
                                                         {"Constrained Baseline", 66},
                                                         {"Main", 77},
                                                         {"Extended", 88},
                                                         {"High", 100},
                                                         {"High 10", 110},
                                                         {"High 10 Intra", 110},
                                                         {"High 4:2:2", 122},
                                                         {"High 4:2:2 Intra", 122},
                                                         {"High 4:4:4 Predictive", 244},
                                                         {"High 4:4:4 Intra", 244},
                                                         {"CAVLC 4:4:4", 44}};
  return m;
}

// The profile part of an "hvc1" codec text: the profile number, a dot, and its compatibility flags
// in hex.
const std::map<std::string, std::string, std::less<>>& hevcProfiles() {
  static const std::map<std::string, std::string, std::less<>> m{
      {"Main", "1.6"}, {"Main 10", "2.4"}, {"Main Still Picture", "3.8"}, {"Rext", "4.10"}};
  return m;
}

// ffprobe's ProRes profile names with the four-character codes that stand for them in a QuickTime
// file.
const std::map<std::string, std::string, std::less<>>& proresProfiles() {
  static const std::map<std::string, std::string, std::less<>> m{{"Proxy", "apco"},    {"LT", "apcs"},
                                                                 {"Standard", "apcn"}, {"HQ", "apch"},
                                                                 {"4444", "ap4h"},     {"XQ", "ap4x"}};
  return m;
}

// Codec names as ffprobe writes them. Heavy asks for a proxy for a video with another codec,
// whatever its size.
bool playingCodec(std::string_view c) { return c == "h264" || c == "vp8" || c == "vp9" || c == "av1"; }
// The 8-bit 4:2:0 layouts; yuvj420p is the same layout with full-range values. A 10-bit format
// such as yuv420p10le is not among them.
bool playingPixfmt(std::string_view p) { return p == "yuv420p" || p == "yuvj420p"; }

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Removing a temporary file may meet a reader still holding it; a few tries 100 ms apart.
void removeTemp(const fs::path& p) {
  // A missing file returns at once, so callers need not know whether the encoder wrote anything.
  // After six failed tries, about 0.6 s, it gives up silently and the file stays.
  for (int i = 0; i < 6; ++i) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return;
    if (fs::remove(p, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Takes the first video stream alone and keeps the source's frame times. The equal -g and
// -keyint_min give key frames at a steady distance, which keeps seeking quick, and faststart puts
// the index at the front so that playing can begin before the whole file is read. The progress
// lines on pipe:1 are what readEncoder parses. The part name must end in .mp4, since ffmpeg picks
// the container from it.
std::vector<std::string> proxyArgs(const std::string& ffmpeg, const ProxyMake& m, const fs::path& part) {
  std::string g = std::to_string(keyframeInterval(m.FPS));
  return {ffmpeg,
          "-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-y",
          "-i",
          m.Video.string(),
          "-map",
          "0:v:0",
          "-an",
          "-sn",
          "-dn",
          "-fps_mode",
          "passthrough",
          "-vf",
          "scale=" + std::to_string(m.Width) + ":" + std::to_string(m.Height),
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-crf",
          "23",
          "-g",
          g,
          "-keyint_min",
          g,
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          "-progress",
          "pipe:1",
          "-nostats",
          part.string()};
}

// Reads the encoder's two output streams to their ends: progress lines from standard output, the
// error output kept whole. A progress line past 64 KiB stops the progress reading.
std::string readEncoder(Process& p, const ProxyMake& m, const std::function<void(double)>& progress) {
  static const RE2 kOutTime("out_time_us=(\\d+)");
  std::string err, line;
  bool outOpen = true, errOpen = true, lineTooLong = false;
  char buf[8192];
  while (outOpen || errOpen) {
    // poll passes over a negative descriptor, so a stream that has ended is left out this way.
    // Both streams are watched together because the encoder would block on a full pipe if one were
    // left unread.
    pollfd fds[2] = {{outOpen ? p.stdoutFd() : -1, POLLIN, 0}, {errOpen ? p.stderrFd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // A read error ends the stream just as its end does; the loop stops once both are closed.
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      if (i == 1) {
        err.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // The output is still read and thrown away after an overlong line, so the encoder does not
      // stall on a full pipe.
      if (lineTooLong) continue;
      for (ssize_t k = 0; k < n; ++k) {
        // A line can be split between two reads, so what has come of it is kept in `line` until
        // its newline arrives.
        if (buf[k] != '\n') {
          line += buf[k];
          if (line.size() > 65536) lineTooLong = true;
          continue;
        }
        std::string us;
        // The time is in microseconds: 5000000 of a 10 s video reports 0.5. It is capped at 0.99
        // because the file is not in place until makeProxy renames it. With an unknown duration,
        // 0, nothing is reported.
        if (m.Duration > 0 && RE2::PartialMatch(line, kOutTime, &us))
          progress(std::min(0.99, std::stod(us) / 1e6 / m.Duration));
        line.clear();
      }
    }
  }
  return err;
}

// Only the state is always written; the other members appear when they say something, so an absent
// "needed" means false.
Value proxyEntry(const std::string& state, bool needed, std::optional<double> ratio,
                 const std::string& reason) {
  Value e = Value::NewObject();
  e.Set("state", Value::NewString(state));
  if (needed) e.Set("needed", Value::NewBool(true));
  if (ratio) e.Set("ratio", Value::NewNumber(*ratio));
  if (!reason.empty()) e.Set("reason", Value::NewString(reason));
  return e;
}

}  // namespace

// Facts without a size or codec are not heavy, as nothing can be judged from them. The limits go
// by longer and shorter side, so 1080x1920 passes like 1920x1080, while 1440x1440 is heavy for its
// shorter side.
bool Heavy(const Facts& f) {
  if (!(f.Width > 0) || !(f.Height > 0) || f.Codec.empty()) return false;
  if (std::max(f.Width, f.Height) > 1920 || std::min(f.Width, f.Height) > 1080) return true;
  if (!playingCodec(f.Codec)) return true;
  return !playingPixfmt(f.Pixfmt);
}

// Drops the fraction, takes negative numbers as 0 and pads to two digits: 100 gives "64", 40 gives
// "28" and 5 gives "05".
std::string upperHex(double n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto v = static_cast<unsigned long long>(std::max(0.0, std::trunc(n)));
  std::string s;
  do {
    s.insert(s.begin(), kHex[v % 16]);
    v /= 16;
  } while (v > 0);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

// Three kinds of answer: nothing when the video needs no check, a full type to test, or an empty
// text for a codec that has no type here. PlayChecks skips the first kind and passes on the other
// two.
std::optional<std::string> PlayType(const Facts& f) {
  const std::string& c = f.Codec;
  if (c.empty() || (c == "h264" && playingPixfmt(f.Pixfmt)) || c == "vp8" || c == "vp9" || c == "av1")
    return std::nullopt;
  double level = f.Level > 0 ? f.Level : 0;
  if (c == "h264") {
    auto it = h264Profiles().find(f.Profile);
    int profile = it == h264Profiles().end() ? 100 : it->second;
    // High 10 at level 51 gives avc1.6E0033. An unknown profile counts as High and an unknown
    // level as 40, which is level 4.0.
    return "video/mp4; codecs=\"avc1." + upperHex(profile) + "00" + upperHex(level == 0 ? 40 : level) + "\"";
  }
  if (c == "hevc") {
    auto it = hevcProfiles().find(f.Profile);
    std::string code = it == hevcProfiles().end() ? "1.6" : it->second;
    // HEVC levels are written as thirty times the level, so the fallback 93 is level 3.1. Main 10
    // at 120 gives hvc1.2.4.L120.B0.
    return "video/mp4; codecs=\"hvc1." + code + ".L" + jsval::FormatNumber(level == 0 ? 93 : level) + ".B0\"";
  }
  if (c == "prores") {
    auto it = proresProfiles().find(f.Profile);
    return "video/quicktime; codecs=\"" + (it == proresProfiles().end() ? std::string("apcn") : it->second) +
           "\"";
  }
  return std::string();
}

// Scales the shorter side down to `height`, never up: 3840x2160 at 720 has scale 1/3 and gives
// 1280x720. Each side is made even, and at least 2, because yuv420p stores colour at half size
// both ways. The sides must be above zero, which EnsureProxies checks first.
std::pair<int, int> ProxySize(double w, double h, int height) {
  double scale = std::min(1.0, height / std::min(w, h));
  auto side = [&](double v) { return std::max(2, 2 * static_cast<int>(jsval::Round(v * scale / 2))); };
  return {side(w), side(h)};
}

// About half a second of frames: 15 for both 30 and 29.97 fps. At least 1, so that very slow
// videos still give a valid interval.
int keyframeInterval(double fps) { return std::max(1, static_cast<int>(jsval::Round(fps / 2))); }

// Picks the last line with text from the encoder's error output, passing over ffmpeg's closing
// "Conversion failed!", which does not tell the cause.
std::string reasonOf(std::string_view failure) {
  static const RE2 kConversion("(?i)^conversion failed!?$");
  std::string last;
  std::size_t at = 0;
  while (at <= failure.size()) {
    auto nl = failure.find('\n', at);
    std::string line =
        trimmed(failure.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (!line.empty() && !RE2::FullMatch(line, kConversion)) last = line;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (last.empty()) return "ffmpeg failed";
  // At most 300 UTF-16 units, cut at a whole character.
  std::size_t units = 0, i = 0;
  while (i < last.size()) {
    unsigned char ch = static_cast<unsigned char>(last[i]);
    // The first byte of a UTF-8 character tells its length; a four-byte one takes two UTF-16
    // units.
    std::size_t len = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
    std::size_t u = len == 4 ? 2 : 1;
    // With 299 units taken, a two-unit character would make 301, so it is left out whole.
    if (units + u > 300) break;
    units += u;
    i += len;
  }
  return last.substr(0, i);
}

// The zero bytes keep neighbouring fields apart: size 1 with time 23 and size 12 with time 3 give
// different texts. A video whose size or time changes gets a new key, so its old proxy is no
// longer found.
std::string proxyKey(double size, double mtimeMs, int height) {
  std::string text = "1";
  text += '\0';
  text += "0:0";
  text += '\0';
  text += jsval::FormatNumber(size);
  text += '\0';
  text += jsval::FormatNumber(jsval::Round(mtimeMs));
  text += '\0';
  text += std::to_string(height);
  return Sha1Hex(text).substr(0, 20);
}

// Encodes into a part file beside m.Out and renames it at the end. EnsureProxies and ReadyProxy
// take the mere existence of m.Out as "finished", so a half-written file must never have that
// name. The ways out with an error after the part's name is set try to remove the part file.
Status makeProxy(const Context& ctx, const std::string& ffmpeg, const ProxyMake& m,
                 const std::function<void(double)>& progress) {
  std::error_code ec;
  fs::create_directories(m.Out.parent_path(), ec);
  if (ec) return Fail(Error("could not make " + m.Out.parent_path().string() + ": " + ec.message()));
  fs::permissions(m.Out.parent_path(), fs::perms(0755), ec);
  fs::path part = m.Out.string() + ".part.mp4";
  if (!LookPath(ffmpeg)) {
    removeTemp(part);
    return Fail(Error("spawn ffmpeg ENOENT"));
  }
  ProcessOptions po;
  po.argv = proxyArgs(ffmpeg, m, part);
  auto p = Process::Start(po);
  if (!p) {
    removeTemp(part);
    return Fail(p.error());
  }
  // Ending the context kills the encoder, which closes its streams and lets readEncoder return.
  // The hook is let go after Wait, so a later cancel does not reach a process that has already
  // ended.
  DoneHook hook = ctx.OnDone([&] { p->Kill(); });
  std::string err = readEncoder(*p, m, progress);
  int code = p->Wait();
  hook.Release();
  // Asked before the exit code, since a killed encoder also ends with a bad code and would be
  // reported as a failure.
  if (ctx.Done()) {
    removeTemp(part);
    return Fail(Error("the proxy was stopped", ErrCancelled));
  }
  // A clean exit without a part file still counts as a failure.
  if (code == 0 && fs::exists(part, ec)) {
    fs::rename(part, m.Out, ec);
    if (!ec) return {};
    removeTemp(part);
    return Fail(Error("could not move the proxy into place: " + ec.message()));
  }
  removeTemp(part);
  std::string text = trimmed(err);
  // The error output is passed on whole; drain cuts it to one line with reasonOf.
  return Fail(Error(text.empty() ? "ffmpeg exit " + std::to_string(code) : text));
}

// A Make hook given by the caller is kept; otherwise the real encoder is used, with its own copy
// of the ffmpeg path.
Proxies::Proxies(Media& m, ProxyDeps d) : media_(m), d_(std::move(d)) {
  if (!d_.Make) {
    std::string ffmpeg = d_.FFmpeg;
    d_.Make = [ffmpeg](const Context& ctx, const ProxyMake& pm, const std::function<void(double)>& progress) {
      return makeProxy(ctx, ffmpeg, pm, progress);
    };
  }
}

Proxies::~Proxies() { Close(); }

namespace {

// The video's absolute path and its proxy file at that height.
Result<std::pair<fs::path, fs::path>> proxyFile(const fs::path& root, std::string_view rel, int height,
                                                const LinkRule& links) {
  auto abs = Readable(root, rel, links);
  if (!abs) return Fail(abs.error());
  struct stat st;
  // A directory or other special file is answered as missing too.
  if (::stat(abs->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(mediaErr(std::string(rel) + " is not there", 404));
  std::string key = proxyKey(static_cast<double>(st.st_size), mtimeMsOf(st), height);
  return std::make_pair(*abs, CacheDir(root) / "proxies" / (key + ".mp4"));
}

}  // namespace

// Answers {source: entry} for the videos that need a proxy or would be lightened; sources that are
// no video, cannot be probed or have no size are left out without an error. Probing may run
// ffprobe, so it happens before the lock is taken, and the lock is held for one source at a time.
std::string Proxies::EnsureProxies(const fs::path& root, const std::vector<std::string>& sources, int height,
                                   bool lighten, const std::vector<std::string>& undecoded) {
  {
    // The flag belongs to the whole queue: the latest call decides for jobs queued by earlier
    // calls too.
    std::lock_guard<std::mutex> l(mu_);
    lighten_ = lighten;
  }
  Value states = Value::NewObject();
  for (const std::string& src : sources) {
    if (filmdoc::ClipKind(src) != "video") continue;
    auto facts = media_.ProbeFacts(root, src);
    if (!facts || !(facts->Width > 0) || !(facts->Height > 0)) continue;
    auto files = proxyFile(root, src, height, media_.Links());
    if (!files) continue;
    const auto& [abs, out] = *files;
    std::error_code ec;
    bool made = fs::exists(out, ec);
    std::lock_guard<std::mutex> l(mu_);
    // A video reported undecodable stays so, by its absolute path, until Close, so later calls
    // need not report it again.
    if (std::find(undecoded.begin(), undecoded.end(), src) != undecoded.end())
      undecodable_.insert(abs.string());
    bool needed = undecodable_.count(abs.string()) > 0;
    if (!needed && !(lighten_ && Heavy(*facts))) continue;
    if (made) {
      states.Set(src, proxyEntry("ready", needed, std::nullopt, ""));
      continue;
    }
    std::shared_ptr<Job> job;
    // The output path identifies a job. A failed job stays in the list and is found here, so the
    // same failure is answered again instead of being encoded anew.
    for (auto& j : jobs_)
      if (j->out == out.string()) {
        job = j;
        break;
      }
    if (!job) {
      job = std::make_shared<Job>();
      job->out = out.string();
      auto [w, h] = ProxySize(facts->Width, facts->Height, height);
      job->make = ProxyMake{
          abs, out, w, h, facts->FPS > 0 ? facts->FPS : 30, facts->Duration > 0 ? facts->Duration : 0};
      jobs_.push_back(job);
    }
    // Only ever raised: a job queued for lightening moves ahead in pick once its video proves
    // undecodable.
    if (needed) job->needed = true;
    std::optional<double> ratio;
    if (job->state == "making") ratio = job->hasRatio ? job->ratio : 0;
    states.Set(src, proxyEntry(job->state, needed, ratio, job->reason));
  }
  {
    // Done after all sources are queued, so that stopLightening sees every needed job. A running
    // drain takes up the new jobs itself.
    std::lock_guard<std::mutex> l(mu_);
    stopLightening();
    startDrain();
  }
  return jsval::Stringify(states);
}

// Interrupts an encoding that is only for lightening when lightening is turned off or a needed job
// waits. drain then puts it back to "waiting", and its next turn starts from the beginning.
void Proxies::stopLightening() {
  std::shared_ptr<Job> making;
  for (auto& j : jobs_)
    if (j->state == "making") {
      making = j;
      break;
    }
  if (!making || making->needed || !making->stop) return;
  bool neededWaits =
      std::any_of(jobs_.begin(), jobs_.end(), [](auto& j) { return j->state == "waiting" && j->needed; });
  if (!lighten_ || neededWaits) making->stop();
}

void Proxies::startDrain() {
  if (running_) return;
  // Jobs that only lighten are no work while lightening is off, and failed jobs never are; a drain
  // started for them would end at once.
  bool work = std::any_of(jobs_.begin(), jobs_.end(),
                          [&](auto& j) { return j->state == "waiting" && (j->needed || lighten_); });
  if (!work) return;
  if (drainer_.joinable()) drainer_.join();  // the last task has ended: running_ is false
  running_ = true;
  drainer_ = std::thread([this] { drain(); });
}

// Needed jobs go first, in the order queued, then the lightening ones if the flag allows. Null
// makes drain end.
std::shared_ptr<Proxies::Job> Proxies::pick() {
  for (auto& j : jobs_)
    if (j->state == "waiting" && j->needed) return j;
  if (lighten_)
    for (auto& j : jobs_)
      if (j->state == "waiting") return j;
  return nullptr;
}

void Proxies::drain() {
  std::unique_lock<std::mutex> l(mu_);
  while (std::shared_ptr<Job> job = pick()) {
    job->state = "making";
    job->ratio = 0;
    job->hasRatio = true;
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    job->stop = cancel;
    // A copy, because the encoding reads it after the lock is released.
    ProxyMake make = *job->make;
    l.unlock();
    // The progress callback takes mu_ itself, so Make must run unlocked. The weak pointer keeps
    // the callback from holding the job alive.
    std::weak_ptr<Job> weak = job;
    Status st = d_.Make(ctx, make, [this, weak](double r) {
      std::lock_guard<std::mutex> g(mu_);
      if (auto j = weak.lock()) {
        j->ratio = r;
        j->hasRatio = true;
      }
    });
    // Must be read before cancel() below, which ends the context itself and would make each
    // failure look like a cancelled run.
    bool cancelled = ctx.Done();
    cancel();
    l.lock();
    // Close may have emptied the list during the encoding, and a new job for the same output may
    // have been queued since. Only the very same job gets the result; otherwise it is dropped.
    auto first = std::find_if(jobs_.begin(), jobs_.end(), [&](auto& j) { return j->out == job->out; });
    if (first == jobs_.end() || *first != job) continue;
    job->stop = nullptr;
    // The status counts first: an encoding that succeeded just as it was stopped is kept as
    // finished.
    if (!st.has_value() && cancelled) {
      job->state = "waiting";
      job->hasRatio = false;
      continue;
    }
    job->make.reset();
    if (!st.has_value()) {
      job->state = "failed";
      job->reason = reasonOf(st.error().text());
    } else {
      // Success leaves no job behind; the next EnsureProxies finds the file and answers "ready".
      jobs_.erase(first);
    }
  }
  // Cleared under the same hold of the lock in which pick found nothing, so a job queued later
  // finds running_ false and starts a new drain.
  running_ = false;
  ended_.notify_all();
}

// Gives type, size and rate for each video whose playing has to be tested; an unknown rate is
// given as 30. An empty type is passed on as it is.
std::string Proxies::PlayChecks(const fs::path& root, const std::vector<std::string>& sources) {
  Value checks = Value::NewObject();
  for (const std::string& src : sources) {
    if (filmdoc::ClipKind(src) != "video") continue;
    auto facts = media_.ProbeFacts(root, src);
    if (!facts) continue;
    auto type = PlayType(*facts);
    if (!type) continue;
    Value c = Value::NewObject();
    c.Set("type", Value::NewString(*type));
    c.Set("width", Value::NewNumber(facts->Width));
    c.Set("height", Value::NewNumber(facts->Height));
    c.Set("fps", Value::NewNumber(facts->FPS > 0 ? facts->FPS : 30));
    checks.Set(src, c);
  }
  return jsval::Stringify(checks);
}

// Only looks for the file and queues nothing; an unreadable source and a proxy not yet made both
// give an empty text.
std::string Proxies::ReadyProxy(const fs::path& root, const std::string& rel, int height) {
  auto files = proxyFile(root, rel, height, media_.Links());
  if (!files) return "";
  std::error_code ec;
  return fs::exists(files->second, ec) ? files->second.string() : "";
}

bool Proxies::Undecodable(const fs::path& root, const std::string& rel) {
  auto abs = Readable(root, rel, media_.Links());
  if (!abs) return false;
  std::lock_guard<std::mutex> l(mu_);
  return undecodable_.count(abs->string()) > 0;
}

// Stops the running encoding and forgets queue, failures and undecodable videos, so later calls
// start afresh with lightening on.
void Proxies::Close() {
  std::unique_lock<std::mutex> l(mu_);
  for (auto& j : jobs_)
    if (j->stop) j->stop();
  jobs_.clear();
  undecodable_.clear();
  lighten_ = true;
  // The wait releases the lock, which drain needs in order to record its end.
  ended_.wait_for(l, std::chrono::seconds(10), [&] { return !running_; });
  // Released before the join, because a drain still running must take the lock to finish.
  l.unlock();
  // An encoding that outlives the wait still uses this queue, so its task is waited for to the end.
  if (drainer_.joinable()) drainer_.join();
}

}  // namespace fw::media
