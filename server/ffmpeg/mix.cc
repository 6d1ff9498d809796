/*
 * Mixes sounds placed on a timeline into one encoded file of a given duration with a single ffmpeg
 * run. Clips resolves each sound to a file inside the folder, cuts it to the window's start and
 * drops what cannot play. mixGraph turns the clips into input arguments and one filter graph,
 * where a clip's index in the vector names its labels. mixClipsWithin passes the graph inline or
 * through a script file, then runs ffmpeg under a time limit and a cancellable context.
 */
#include "ffmpeg/mix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "base/encode.h"
#include "base/format.h"
#include "base/paths.h"
#include "ffmpeg/child.h"
#include "ffmpeg/mix_internal.h"

namespace fw::ffmpeg {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the shortest plain decimal that reads back as the same double, without an exponent, so
// 0.00001 does not become 1e-05. The buffer has room for the longest finite values, which take
// over 300 characters.
std::string trimFloat(double x) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string s(buf, r.ptr);
  if (s == "-0") s = "0";
  return s;
}

double round6(double x) { return std::round(x * 1e6) / 1e6; }

// Splits the rate into factors from 0.5 to 2 whose product is the rate: 5 gives
// "atempo=2,atempo=2,atempo=1.25" and 0.2 gives "atempo=0.5,atempo=0.5,atempo=0.8". A rate of 1
// gives an empty string, so callers must add the joining comma themselves.
std::string tempo(double x) {
  std::vector<std::string> steps;
  // A rate that is not a positive number would never reach the atempo range.
  if (!(x > 0) || !std::isfinite(x)) return "";
  while (x > 2) {
    steps.push_back("atempo=2");
    x /= 2;
  }
  while (x < 0.5) {
    steps.push_back("atempo=0.5");
    x *= 2;
  }
  if (std::fabs(x - 1) > 0.000001) steps.push_back("atempo=" + trimFloat(x));
  std::string out;
  for (size_t i = 0; i < steps.size(); i++) out += (i ? "," : "") + steps[i];
  return out;
}

// The gain is the product of a rising and a falling ramp, clipped to 0..1. With Out 2 and Length
// 10, the gain at t = 9 is (10-9)/2 = 0.5. Skip is added to t because a clip cut at its front
// starts at t = 0 although part of its fade is over. The single quotes keep the commas of the
// expression from ending the filter.
std::string fadeFilter(const std::optional<FadeSpec>& spec) {
  if (!spec) return "";
  // Rounding to six places first removes noise from the arithmetic: 0.1 + 0.2 is written as 0.3.
  auto R = [](double x) { return trimFloat(round6(x)); };
  std::string e = spec->Skip > 0 ? "(t+" + R(spec->Skip) + ")" : "t";
  std::vector<std::string> factors;
  if (spec->In > 0) factors.push_back("min(1," + e + "/" + R(spec->In) + ")");
  if (spec->Out > 0) factors.push_back("min(1,(" + R(spec->Length) + "-" + e + ")/" + R(spec->Out) + ")");
  if (factors.empty()) return "";
  std::string gain;
  for (size_t i = 0; i < factors.size(); i++) gain += (i ? "*" : "") + factors[i];
  return "aeval='val(ch)*clip(" + gain + ",0,1)':c=same";
}

namespace {

// The bounds are checked before the cast, since converting a double outside the integer's range is
// undefined. Negative and non-finite times become 0.
long long roundMs(double seconds) {
  double ms = std::round(seconds * 1000);
  if (!std::isfinite(ms) || ms < 0) return 0;
  if (ms > 9e15) return 9000000000000000LL;
  return static_cast<long long>(ms);
}

Result<std::string> pathUnescape(std::string_view s) {
  std::string out;
  if (PercentDecode(s, false, &out)) return out;
  // Decoding has failed by now; this pass only finds the first bad escape to quote it, such as
  // "%zz" or a "%" too close to the end.
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
      return Fail(Sprintf("invalid URL escape %q", s.substr(i, 3)));
    }
  }
  return Fail("invalid URL escape");
}

std::string cleanAbs(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  return CleanPath(a.string(), false);
}

}  // namespace

// Decodes first, so that the checks see the path that will be opened and not its escaped form. The
// joined path is then made absolute, cleaned and compared with the root treated the same way.
Result<fs::path> fileOf(const fs::path& folder, std::string_view src) {
  auto decoded = pathUnescape(src);
  if (!decoded) return Fail(Errorf("%s: 非法百分号编码: %w", src, decoded.error()));
  std::string root = cleanAbs(folder);
  // A NUL would cut the path short where the system reads it, past every check made here.
  if (decoded->find('\0') != std::string::npos) return Fail(Sprintf("%s: 在影片文件夹之外", src));
  std::string joined = cleanAbs(fs::path(root + "/" + *decoded));
  // The slash after the root matters: without it, /a/film would also accept /a/film2. A root of
  // "/" needs its own case because "//" would match nothing.
  bool inside = joined == root || root == "/" || joined.starts_with(root + "/");
  if (!inside) return Fail(Sprintf("%s: 在影片文件夹之外", src));
  return fs::path(joined);
}

// Returns 0 for a file without an audio stream and for a failed or late probe; Clips leaves such
// files out.
int audioChannels(const ToolPaths& tools, const fs::path& file) {
  ProcessOptions opts;
  opts.argv = {tools.Ffprobe,     "-v",  "error",   "-select_streams", "a:0", "-show_entries",
               "stream=channels", "-of", "csv=p=0", file.string()};
  opts.err = Stdio::Null;
  auto r = RunCtx(Context(), opts, 60s);
  if (!r || r->code != 0 || r->timedOut) return 0;
  std::string_view t = TrimSpace(r->out);
  if (t.empty()) return 0;
  int n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // Output that is not a bare number still shows that there is a stream. It counts as 2 channels,
  // which keeps mixGraph from adding its mono step.
  if (ec != std::errc() || p != t.data() + t.size()) return 2;
  return n;
}

// Times in the result count from start. A sound that is not usable is skipped without an error, so
// the result can be shorter than sounds, or empty.
std::vector<Clip> Clips(const ToolPaths& tools, const fs::path& folder, const std::vector<Sound>& sounds,
                        double start) {
  std::vector<Clip> clips;
  std::map<std::string, int> channels;  // one probe per file
  for (const Sound& s : sounds) {
    if (!std::isfinite(s.At) || !std::isfinite(s.From) || !std::isfinite(s.To)) continue;
    // The page sends 0 for "as recorded"; a rate that is no positive number plays as recorded too.
    double speed = s.Speed > 0 && std::isfinite(s.Speed) ? s.Speed : 1;
    double at = s.At - start;
    std::optional<FadeSpec> fade;
    if (s.Fade && ((*s.Fade)[0] > 0 || (*s.Fade)[1] > 0)) {
      // The length is in played seconds, as the fade runs after the tempo change: 8 s of source at
      // speed 2 last 4 s. It covers the whole sound even when the front is cut, and the last value
      // tells how much of it has passed.
      fade = FadeSpec{(*s.Fade)[0], (*s.Fade)[1], (s.To - s.From) / speed, at < 0 ? -at : 0};
    }
    auto file = fileOf(folder, s.Src);
    if (!file) continue;
    struct stat st;
    if (::stat(file->c_str(), &st) != 0) continue;
    auto it = channels.find(file->string());
    if (it == channels.end()) it = channels.emplace(file->string(), audioChannels(tools, *file)).first;
    if (it->second <= 0) continue;
    double from = s.From;
    // Played seconds before the window are turned into source seconds: with From 1, speed 2 and a
    // start 3 s before the window, reading begins at 1 + 3 * 2 = 7.
    if (at < 0) from = s.From - at * speed;
    // Also drops a sound that had ended before the window began.
    if (!(s.To > from)) continue;
    clips.push_back(Clip{file->string(), at < 0 ? 0 : at, from, s.To, s.Volume == 0 ? 1 : s.Volume, speed,
                         fade, it->second});
  }
  return clips;
}

// Clips are grouped by file so that each file is opened as one input, numbered by first use. The
// clips must not be empty, as amix needs an input; mixClipsWithin refuses that case beforehand.
MixGraph mixGraph(const std::vector<Clip>& clips, double duration) {
  struct Use {
    std::string file;
    std::vector<size_t> idx;
  };
  std::vector<Use> uses;
  std::map<std::string, size_t> byFile;
  for (size_t i = 0; i < clips.size(); i++) {
    auto [it, added] = byFile.emplace(clips[i].File, uses.size());
    if (added) uses.push_back(Use{clips[i].File, {}});
    uses[it->second].idx.push_back(i);
  }
  MixGraph g;
  std::vector<std::string> source(clips.size());
  std::vector<std::string> parts;
  for (size_t k = 0; k < uses.size(); k++) {
    const Use& u = uses[k];
    // A file used once is cut by the input options, so ffmpeg seeks to the part instead of
    // decoding all that comes before it. These options must stand ahead of their -i.
    if (u.idx.size() == 1) {
      const Clip& c = clips[u.idx[0]];
      if (c.From > 0) g.inputs.insert(g.inputs.end(), {"-ss", trimFloat(c.From)});
      g.inputs.insert(g.inputs.end(), {"-t", trimFloat(c.To - c.From), "-vn", "-i", u.file});
      source[u.idx[0]] = Sprintf("[%d:a]", k);
      continue;
    }
    // A file used several times is read in full and split. For clips 0 and 2 on input 1 this gives
    // "[1:a]asplit=2[s0][s2]", and an atrim then cuts each branch.
    g.inputs.insert(g.inputs.end(), {"-vn", "-i", u.file});
    std::string labels;
    for (size_t c : u.idx) labels += Sprintf("[s%d]", c);
    parts.push_back(Sprintf("[%d:a]asplit=%d%s", k, u.idx.size(), labels));
    for (size_t c : u.idx) {
      std::string s = Sprintf("[s%d]atrim=", c);
      if (clips[c].From > 0) s += "start=" + trimFloat(clips[c].From) + ":";
      // The trailing comma joins atrim to the timing filters; the "[k:a]" form above is a label
      // and takes none.
      s += "end=" + trimFloat(clips[c].To) + ",";
      source[c] = s;
    }
  }
  std::string ins;
  for (size_t m = 0; m < clips.size(); m++) {
    const Clip& c = clips[m];
    // The clock restarts at 0 for each clip, because atrim keeps the source's times while the fade
    // and the delay count from the clip's start. Tempo comes before the fade, whose lengths are in
    // played seconds.
    std::string timing = "asetpts=PTS-STARTPTS";
    if (c.Speed != 0 && c.Speed != 1) {
      // A rate within a millionth of 1 needs no step; a bare comma would break the graph.
      if (std::string t = tempo(c.Speed); !t.empty()) timing += "," + t;
    }
    if (std::string f = fadeFilter(c.Fade); !f.empty()) timing += "," + f;
    // all=1 delays all the channels alike. A mono clip is copied to both sides by pan at its own
    // level, before aformat asks for stereo.
    parts.push_back(Sprintf(
        "%s%s,volume=%s,adelay=%d:all=1%s,aresample=48000,aformat=channel_layouts=stereo[a%d]", source[m],
        timing, trimFloat(c.Volume), roundMs(c.At), c.Channels == 1 ? ",pan=stereo|c0=c0|c1=c0" : "", m));
    ins += Sprintf("[a%d]", m);
  }
  // normalize=0 adds the clips at their set volumes; otherwise amix would scale them down by the
  // number of inputs. apad and atrim then make the result exactly as long as duration, whether the
  // clips end early or run over.
  parts.push_back(Sprintf(
      "%samix=inputs=%d:normalize=0:dropout_transition=0,asetpts=N/SR/TB,apad=whole_dur=%s,atrim=0:%s[out]",
      ins, clips.size(), trimFloat(duration), trimFloat(duration)));
  for (size_t i = 0; i < parts.size(); i++) g.graph += (i ? ";" : "") + parts[i];
  return g;
}

// Major versions below 7 get the older option: "version n6.1.1" gives 6 and "version 7.1" gives 7.
// A version without a leading number, such as a build named "N-...", counts as modern, as does a
// failed run.
std::string filterScriptOptionFor(bool ran, std::string_view out) {
  const std::string modern = "-/filter_complex";
  if (!ran) return modern;
  auto at = out.find("version ");
  if (at == std::string_view::npos) return modern;
  std::string_view v = out.substr(at + 8);
  if (!v.empty() && v[0] == 'n') v.remove_prefix(1);
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return modern;
  std::string_view digits = v.substr(0, dot);
  if (digits.empty()) return modern;
  for (char c : digits)
    if (c < '0' || c > '9') return modern;
  int major = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc() || p != digits.data() + digits.size()) return modern;
  return major < 7 ? "-filter_complex_script" : modern;
}

std::string FilterScriptOption(const ToolPaths& tools) {
  static std::mutex mu;                               // guards answers, and is held while a version is read
  static std::map<std::string, std::string> answers;  // by ffmpeg program
  std::lock_guard<std::mutex> l(mu);
  auto it = answers.find(tools.Ffmpeg);
  if (it != answers.end()) return it->second;
  ProcessOptions opts;
  opts.argv = {tools.Ffmpeg, "-hide_banner", "-version"};
  opts.err = Stdio::Null;
  auto r = RunCtx(Context(), opts, 60s);
  bool ran = r && r->code == 0 && !r->timedOut;
  // The default chosen after a failed run is stored too, so each program is asked once per
  // process.
  return answers[tools.Ffmpeg] =
             filterScriptOptionFor(ran, ran ? std::string_view(r->out) : std::string_view());
}

// Works in whole nanoseconds and picks the unit by size: 0.0015 gives "1.5ms" and 3725.5 gives
// "1h2m5.5s". Once a larger unit appears the smaller ones are kept, so 3600 gives "1h0m0s".
std::string durationText(double seconds) {
  double nsD = seconds * 1e9;
  // Clamped before the cast, as a value beyond the range of long long would make the conversion
  // undefined.
  if (!std::isfinite(nsD) || std::fabs(nsD) > 9.2e18) nsD = nsD < 0 ? -9.2e18 : 9.2e18;
  long long ns = static_cast<long long>(nsD);
  std::string sign = ns < 0 ? "-" : "";
  unsigned long long u = ns < 0 ? static_cast<unsigned long long>(-ns) : static_cast<unsigned long long>(ns);
  auto withFraction = [](unsigned long long whole, unsigned long long frac, int digits) {
    std::string s = std::to_string(whole);
    if (frac) {
      std::string f = std::to_string(frac);
      // The zeros in front must be restored before those at the end are dropped: 1050 ns has the
      // fraction 50 of 1000, which becomes "050", then "05", and prints as 1.05µs.
      f = std::string(digits - f.size(), '0') + f;
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + withFraction(u / 1000, u % 1000, 3) + "µs";
  if (u < 1000000000) return sign + withFraction(u / 1000000, u % 1000000, 6) + "ms";
  unsigned long long secs = u / 1000000000, frac = u % 1000000000;
  std::string s = withFraction(secs % 60, frac, 9) + "s";
  unsigned long long mins = secs / 60;
  if (mins == 0) return sign + s;
  unsigned long long hours = mins / 60;
  s = std::to_string(mins % 60) + "m" + s;
  if (hours == 0) return sign + s;
  return sign + std::to_string(hours) + "h" + s;
}

// Twice the duration plus two minutes: 60 s of sound may take 240 s. The upper bound keeps the
// later conversion to milliseconds in range.
double mixLimit(double duration) {
  double limit = 2 * duration + 120;
  if (!std::isfinite(limit) || limit < 1) limit = 120;
  return std::min(limit, 1e7);
}

Status MixClips(const ToolPaths& tools, const std::vector<Clip>& clips, const fs::path& out,
                std::vector<std::string> codec, double duration) {
  return mixClipsWithin(tools, clips, out, std::move(codec), duration, mixLimit(duration));
}

Status MixClipsContext(const Context& ctx, const ToolPaths& tools, const std::vector<Clip>& clips,
                       const fs::path& out, std::vector<std::string> codec, double duration) {
  return mixClipsWithin(tools, clips, out, std::move(codec), duration, mixLimit(duration), ctx);
}

Status mixClipsWithin(const ToolPaths& tools, const std::vector<Clip>& clips, const fs::path& out,
                      std::vector<std::string> codec, double duration, double limitS, const Context& ctx) {
  if (codec.empty()) codec = {"-c:a", "aac", "-b:a", "192k"};
  if (clips.empty()) return Fail(ErrNoAudio);
  MixGraph g = mixGraph(clips, duration);
  size_t weight = g.graph.size();
  for (const auto& a : g.inputs) weight += a.size() + 3;

  // Deletes the script on every way out, errors included. p stays empty until the file has been
  // opened, so a failed open removes nothing.
  struct Remove {
    fs::path p;
    ~Remove() {
      if (!p.empty()) {
        std::error_code ec;
        fs::remove(p, ec);
      }
    }
  } script;
  std::vector<std::string> graphArgs;
  // A graph grows with its clips and could exceed what the system accepts as one argument, so a
  // long one goes through a file. The process id in its name keeps two processes writing the same
  // output apart.
  if (weight > 24000) {
    fs::path p = Sprintf("%s.%d.filter", out.string(), ::getpid());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      return Fail(
          Errorf("写 filter 脚本: %w", Error(Sprintf("open %s: %s", p.string(), std::strerror(errno)))));
    script.p = p;
    std::string_view rest = g.graph;
    while (!rest.empty()) {
      // write may take only part of the text or be interrupted by a signal; the loop goes on with
      // what is left.
      ssize_t k = ::write(fd, rest.data(), rest.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        // Saved first because close can overwrite errno.
        int e = errno;
        ::close(fd);
        return Fail(
            Errorf("写 filter 脚本: %w", Error(Sprintf("write %s: %s", p.string(), std::strerror(e)))));
      }
      rest.remove_prefix(static_cast<size_t>(k));
    }
    // Closing can report a write error that came late, so it is checked before ffmpeg gets the
    // file.
    if (::close(fd) != 0)
      return Fail(
          Errorf("写 filter 脚本: %w", Error(Sprintf("close %s: %s", p.string(), std::strerror(errno)))));
    graphArgs = {FilterScriptOption(tools), p.string()};
  } else {
    graphArgs = {"-filter_complex", g.graph};
  }

  ProcessOptions opts;
  opts.argv = {tools.Ffmpeg};
  opts.argv.insert(opts.argv.end(), g.inputs.begin(), g.inputs.end());
  opts.argv.insert(opts.argv.end(), graphArgs.begin(), graphArgs.end());
  opts.argv.insert(opts.argv.end(), {"-map", "[out]", "-t", trimFloat(duration), "-y"});
  opts.argv.insert(opts.argv.end(), codec.begin(), codec.end());
  opts.argv.push_back(out.string());
  opts.out = Stdio::Null;

  auto limit = std::chrono::milliseconds(static_cast<long long>(limitS * 1000));
  if (ctx.Done()) return Fail(ErrCancelled);
  auto r = RunCtx(ctx, opts, limit);
  if (!r) return Fail(Errorf("启动 ffmpeg 混音: %w", r.error()));
  // Cancellation is tested ahead of the time limit and the exit code, so a stopped run is not
  // reported as a failed mix.
  if (ctx.Done()) return Fail(ErrCancelled);
  if (r->timedOut) return Fail(Sprintf("ffmpeg 混音超时(%s)", durationText(limitS)));
  if (r->code != 0)
    return Fail(Errorf("ffmpeg 混音失败: %w\n%s", Error(ExitText(r->code)), std::string(TrimSpace(r->err))));
  return {};
}

}  // namespace fw::ffmpeg
