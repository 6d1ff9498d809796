/*
 * Checks the meter parser and the filter text on fixed strings, then runs the whole correction
 * with the real ffmpeg on generated sounds. The real runs go through a wrapper that logs its
 * arguments, so the tests can count the passes and see which filter each one used. They need
 * ffmpeg at /usr/bin/ffmpeg.
 */
#include "ffmpeg/loudness.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/files.h"
#include "base/format.h"
#include "ffmpeg/internal.h"
#include "ffmpeg/testutil_test.h"

namespace fw::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(Loudness, MeterReport) {
  const std::string summary =
      "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -21.8 LUFS\n"
      "    Threshold: -31.8 LUFS\n\n  True peak:\n    Peak:      -18.1 dBFS\n";
  struct Case {
    const char* name;
    std::string text;
    double i, peak;
  } cases[] = {
      {"summary", summary, -21.8, -18.1},
      {"frame lines before it are not the result",
       "t: 0.1 M: -5.0 S: -5.0 I: -3.0 LUFS LRA: 0.0 LU FTPK: -1.0 dBFS TPK: -1.0 dBFS\n  Peak: 2.0 dBFS\n" +
           summary,
       -21.8, -18.1},
      {"no summary", "I: -21.8 LUFS\nPeak: -18.1 dBFS\n", -INFINITY, -INFINITY},
      {"silence", "Summary:\n    I:         -70.0 LUFS\n    Peak:       -inf dBFS\n", -INFINITY, -INFINITY},
      {"unreadable numbers", "Summary:\n    I:  -2.1.3 LUFS\n    Peak:  5 dBFS\n", -INFINITY, 5},
      {"only the last summary", "Summary:\n I: -9.0 LUFS\n" + summary, -21.8, -18.1},
  };
  // Exact comparison holds because the parser converts the same decimal digits as the literals
  // here, with no arithmetic in between.
  for (const auto& c : cases) {
    auto l = parseLoudness(c.text);
    EXPECT_EQ(l.I, c.i) << c.name;
    EXPECT_EQ(l.Peak, c.peak) << c.name;
  }
}

TEST(Loudness, PassFilter) {
  EXPECT_EQ(
      loudnessFilter(9, -2),
      "aresample=192000,volume=9.00dB,alimiter=limit=0.7943:attack=3:release=60:level=false:asc=1:latency=1,"
      "aresample=48000");
  // A pass whose peak landed at -0.5 dBTP lowers the ceiling by 0.6 dB.
  EXPECT_NE(loudnessFilter(-3.456, -2 - (-0.5 + 1 + 0.1)).find("volume=-3.46dB,alimiter=limit=0.7413:"),
            std::string::npos);
}

// ffmpeg behind a wrapper that logs every run's arguments.
struct LoggedFFmpeg {
  // Declared before log, whose initializer reads tmp.path; members are initialized in this order.
  TempDir tmp;
  fs::path log = tmp.path / "runs.log";
  ToolPaths tools;
  LoggedFFmpeg() {
    fs::create_directories(tmp.path / "bin");
    // The arguments are logged as one line before exec hands over to the real program, so a
    // failing run is counted too and runs()[n] is the run with index n.
    Script(tmp.path / "bin", "ffmpeg", "echo \"$*\" >> " + log.string() + "\nexec /usr/bin/ffmpeg \"$@\"\n");
    tools = ToolsIn(tmp.path / "bin");
  }
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::string all = ReadFile(log).value_or("");
    // Only lines closed by a newline count; a log that was never written reads as empty and gives
    // no runs.
    for (size_t s = 0, nl; (nl = all.find('\n', s)) != std::string::npos; s = nl + 1)
      out.push_back(all.substr(s, nl - s));
    return out;
  }
};

void makeSound(const fs::path& out, const std::string& source) {
  auto r = Tool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:a", "pcm_f32le",
                 out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
}

// Integrated loudness and true peak as the loudnorm filter measures them.
std::pair<double, double> loudnorm(const fs::path& file) {
  auto r = Tool({"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-af",
                 "loudnorm=print_format=json", "-f", "null", "-"});
  auto num = [&](const std::string& key) {
    // The search is from the end, where the filter prints its JSON. The value starts key.size() +
    // 6 characters on: one opening quote, the key, then the five characters from its closing quote
    // to the value's opening quote. A missing key gives NAN, which fails the comparisons.
    auto at = r.err.rfind("\"" + key + "\" : \"");
    return at == std::string::npos ? NAN : std::atof(r.err.c_str() + at + key.size() + 6);
  };
  return {num("input_i"), num("input_tp")};
}

TEST(Loudness, RealSoundReachesItsTarget) {
  // -9 LUFS of this noise cannot be reached under a -1 dBTP peak: three passes are made, the last
  // one's output stays and that is no error.
  for (auto [target, reached] : {std::pair{-12.0, true}, std::pair{-9.0, false}}) {
    SCOPED_TRACE(target);
    LoggedFFmpeg ff;
    fs::path mix = ff.tmp.path / "mix.wav", out = ff.tmp.path / "sound.wav";
    // The fixed seed makes the noise the same on each run, so the outcome for both targets does
    // not vary.
    makeSound(mix, "anoisesrc=duration=4:color=pink:amplitude=0.05:sample_rate=48000:seed=7");
    auto st = ToLoudness(Context(), ff.tools, mix, out, {"-c:a", "pcm_s16le"}, target);
    ASSERT_TRUE(st) << st.error().text();
    auto meter = Tool({"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-i", out.string(), "-af",
                       "ebur128=peak=true", "-f", "null", "-"});
    auto got = parseLoudness(meter.err);
    EXPECT_EQ(Probe(out, "a:0")["sample_rate"], "48000");
    auto runs = ff.runs();
    // runs[0] measures the mix; runs[1] is the first encoding pass.
    EXPECT_NE(runs[1].find("-af aresample=192000,volume="), std::string::npos) << runs[1];
    if (!reached) {
      // One measurement of the mix, then three passes of one encoding and one measurement each: 1
      // + 3 * 2 = 7.
      EXPECT_EQ(runs.size(), 7u);
      continue;
    }
    EXPECT_LE(std::fabs(got.I - target), 0.5 + 1e-9) << got.I;
    EXPECT_LE(got.Peak, -1);
    auto [i, tp] = loudnorm(out);  // a second meter agrees
    EXPECT_NEAR(i, target, 0.6);
    EXPECT_LE(tp, -0.9);
    // The fewest runs possible are three: measure the mix, encode, measure the output.
    EXPECT_GE(runs.size(), 3u);
    EXPECT_LE(runs.size(), 7u);
  }
}

TEST(Loudness, SilentMixIsEncodedOnceAsItIs) {
  LoggedFFmpeg ff;
  fs::path mix = ff.tmp.path / "mix.wav", out = ff.tmp.path / "sound.wav";
  // Made at 44100 Hz so that the 48000 found below shows that the plain encoding resamples as
  // well.
  makeSound(mix, "anullsrc=sample_rate=44100:duration=1");
  ASSERT_TRUE(ToLoudness(Context(), ff.tools, mix, out, {"-c:a", "pcm_s16le"}, -14));
  auto runs = ff.runs();
  // The measurement finds silence, so a single encoding without a filter follows and its output is
  // not measured.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].find("-af"), std::string::npos);
  EXPECT_EQ(Probe(out, "a:0")["sample_rate"], "48000");
}

TEST(Loudness, Errors) {
  LoggedFFmpeg ff;
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Cancelled before the call, so the empty log below shows that no process was started, and the
  // mix need not exist.
  cancel();
  auto c = ToLoudness(ctx, ff.tools, ff.tmp.path / "mix.wav", ff.tmp.path / "out.wav", {}, -14);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrCancelled));
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_TRUE(ff.runs().empty());

  fs::path missing = ff.tmp.path / "missing.wav";
  auto m = LoudnessOf(Context(), ff.tools, missing);
  ASSERT_FALSE(m);
  // The error carries just the last line of ffmpeg's output, after the "ffmpeg: " prefix.
  EXPECT_EQ(m.error().text(), "ffmpeg: " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace fw::ffmpeg
