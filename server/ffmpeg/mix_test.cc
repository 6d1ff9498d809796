/*
 * Checks the sound mix from its text steps up to finished files. The table tests compare number
 * texts, tempo chains, fade expressions, filter graphs and the version rule with exact strings and
 * run no tool, except for one last check that asks the installed ffmpeg for its version. The other
 * tests write small media files into a temporary folder, pass them to Clips or MixClips, and
 * measure what comes out: ffprobe gives the stream facts, and rms reads levels from ffmpeg's log.
 * They need ffmpeg and ffprobe on the machine, and the version check expects an ffmpeg before 7.
 */
#include "ffmpeg/mix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "ffmpeg/mix_internal.h"
#include "ffmpeg/testutil_test.h"

namespace fw::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A sine tone made by ffmpeg's own source.
void tone(const fs::path& out, int freq, double seconds, int channels) {
  // The tone is made at 48 kHz, the rate the graphs resample to, so the mix keeps its sample rate.
  auto r = Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 Sprintf("sine=frequency=%d:duration=%g:sample_rate=48000", freq, seconds), "-ac",
                 std::to_string(channels), out.string()});
  // A failed ASSERT returns from this helper alone, so the calling test goes on without its file.
  ASSERT_EQ(r.code, 0) << r.err;
}

// The RMS levels (dBFS) of a stretch of a file: one per channel, then the overall one.
std::vector<double> rms(const fs::path& file, double from, double to) {
  // astats writes its figures to the log on stderr, so the log level stays at its default here,
  // and the null muxer throws the sound itself away.
  auto r = Tool({"ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-af",
                 Sprintf("atrim=start=%g:end=%g,astats", from, to), "-f", "null", "-"});
  std::vector<double> out;
  const std::string key = "RMS level dB: ";
  for (size_t at = r.err.find(key); at != std::string::npos; at = r.err.find(key, at + 1)) {
    // The value runs from the key to the end of its line. Without a closing newline the count
    // becomes huge, and substr stops at the end of the text.
    std::string v = r.err.substr(at + key.size(), r.err.find('\n', at) - at - key.size());
    // Silence is printed as -inf; as minus infinity it still compares below the -80 dB bound used
    // for the quiet stretches.
    out.push_back(v.starts_with("-inf") ? -INFINITY : std::atof(v.c_str()));
  }
  return out;
}

// These texts go into ffmpeg's arguments, so 1e21 has to be written out in digits and -0 has to
// lose its sign. Durations keep the zero units below their largest one (3600 s is "1h0m0s"), and
// half a second turns into milliseconds.
TEST(Mix, NumberTexts) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {{0.1, "0.1"},
               {1.5, "1.5"},
               {30, "30"},
               {0.0000001, "0.0000001"},
               {1e21, "1000000000000000000000"},
               {-0.0, "0"},
               {-2.25, "-2.25"},
               {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(trimFloat(c.x), c.want) << c.x;
  EXPECT_EQ(round6(1.0000005), 1.000001);
  EXPECT_EQ(round6(2.0000004), 2);
  struct Dur {
    double s;
    const char* want;
  } durs[] = {{130, "2m10s"},    {120, "2m0s"}, {3600, "1h0m0s"},
              {121.5, "2m1.5s"}, {59, "59s"},   {0.5, "500ms"}};
  for (const auto& d : durs) EXPECT_EQ(durationText(d.s), d.want) << d.s;
}

// The steps multiply to the rate: 100 is six steps of 2 (64) times 1.5625, and 0.3 is 0.5 times
// 0.6. A rate of exactly 2 or 4 ends without a further atempo=1.
TEST(Mix, Tempo) {
  struct Case {
    double speed;
    std::string want;
  } cases[] = {
      {3, "atempo=2,atempo=1.5"},
      {4, "atempo=2,atempo=2"},
      {0.25, "atempo=0.5,atempo=0.5"},
      {100, "atempo=2,atempo=2,atempo=2,atempo=2,atempo=2,atempo=2,atempo=1.5625"},
      {1.5, "atempo=1.5"},
      {0.3, "atempo=0.5,atempo=0.6"},
      {2, "atempo=2"},
      {1.0000001, ""},
      {-1, ""},  // no rate to reach: never loops
      {NAN, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tempo(c.speed), c.want) << c.speed;
}

// With ramps of 1 and 0.5 s on a 4 s clip, the gain is 0.25 at t=0.25 and (4-3.75)/0.5 = 0.5 at
// t=3.75. A skip of 2 is added to t, so a 0.5 s fade-in is already over when the mix starts. The
// last case shows each number rounded to six decimals before it is written.
TEST(Mix, Fades) {
  struct Case {
    std::optional<FadeSpec> spec;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {FadeSpec{0, 0, 4, 0}, ""},
      {FadeSpec{1, 0.5, 4, 0}, "aeval='val(ch)*clip(min(1,t/1)*min(1,(4-t)/0.5),0,1)':c=same"},
      {FadeSpec{0.5, 0, 4, 2}, "aeval='val(ch)*clip(min(1,(t+2)/0.5),0,1)':c=same"},
      {FadeSpec{0, 1.0000004, 3.3333333333, 0.1234567},
       "aeval='val(ch)*clip(min(1,(3.333333-(t+0.123457))/1),0,1)':c=same"},
  };
  for (const auto& c : cases) EXPECT_EQ(fadeFilter(c.spec), c.want);
}

TEST(Mix, Graphs) {
  using V = std::vector<std::string>;
  // The common end of every clip's branch: one sample rate and layout, so that amix gets inputs of
  // the same form.
  const std::string tail = ",aresample=48000,aformat=channel_layouts=stereo";
  // A file with one clip is cut by its input arguments, where 1.5 to 3.5 becomes -ss 1.5 -t 2. A
  // file with several clips is read whole, and atrim cuts each branch. Labels carry the clip's
  // index, hence s0, s1 and s3 when clip 2 uses another file. A start of 1.0625 s is 1062.5 ms and
  // rounds to 1063.
  struct Case {
    const char* name;
    std::vector<Clip> clips;
    double duration;
    V inputs;
    std::string graph;
  } cases[] = {
      {"one stereo clip from the start",
       {{"/m/a.wav", 0, 0, 2, 1, 1, std::nullopt, 2}},
       5,
       {"-t", "2", "-vn", "-i", "/m/a.wav"},
       "[0:a]asetpts=PTS-STARTPTS,volume=1,adelay=0:all=1" + tail +
           "[a0];[a0]amix=inputs=1:normalize=0:dropout_transition=0,asetpts=N/SR/"
           "TB,apad=whole_dur=5,atrim=0:5[out]"},
      {"mono, later, faster than one atempo takes, faded",
       {{"/m/b.mp3", 1.0625, 1.5, 3.5, 0.5, 3, FadeSpec{1, 0.5, 4, 0}, 1}},
       2.5,
       {"-ss", "1.5", "-t", "2", "-vn", "-i", "/m/b.mp3"},
       "[0:a]asetpts=PTS-STARTPTS,atempo=2,atempo=1.5,aeval='val(ch)*clip(min(1,t/1)*min(1,(4-t)/"
       "0.5),0,1)':c=same,"
       "volume=0.5,adelay=1063:all=1,pan=stereo|c0=c0|c1=c0" +
           tail +
           "[a0];[a0]amix=inputs=1:normalize=0:dropout_transition=0,asetpts=N/SR/"
           "TB,apad=whole_dur=2.5,atrim=0:2.5[out]"},
      {"one file read by three clips, another by one",
       {{"/m/a.wav", 0, 0, 1, 1, 1, std::nullopt, 2},
        {"/m/a.wav", 2, 2, 3, 1, 0.5, std::nullopt, 2},
        {"/m/v.mp4", 0.5, 0, 4, 2, 1, std::nullopt, 2},
        {"/m/a.wav", 4, 0.25, 1, 1, 1, std::nullopt, 2}},
       6,
       {"-vn", "-i", "/m/a.wav", "-t", "4", "-vn", "-i", "/m/v.mp4"},
       "[0:a]asplit=3[s0][s1][s3];"
       "[s0]atrim=end=1,asetpts=PTS-STARTPTS,volume=1,adelay=0:all=1" +
           tail +
           "[a0];"
           "[s1]atrim=start=2:end=3,asetpts=PTS-STARTPTS,atempo=0.5,volume=1,adelay=2000:all=1" +
           tail +
           "[a1];"
           "[1:a]asetpts=PTS-STARTPTS,volume=2,adelay=500:all=1" +
           tail +
           "[a2];"
           "[s3]atrim=start=0.25:end=1,asetpts=PTS-STARTPTS,volume=1,adelay=4000:all=1" +
           tail +
           "[a3];"
           "[a0][a1][a2][a3]amix=inputs=4:normalize=0:dropout_transition=0,asetpts=N/SR/"
           "TB,apad=whole_dur=6,atrim=0:6[out]"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, since the long graphs alone would not tell which one differs.
    SCOPED_TRACE(c.name);
    auto g = mixGraph(c.clips, c.duration);
    EXPECT_EQ(g.inputs, c.inputs);
    EXPECT_EQ(g.graph, c.graph);
  }
}

// What counts is the major number, with or without a leading "n". A build named by revision, such
// as N-112233, gives no version and so takes the newer option, as does a failed run.
TEST(Mix, FilterScriptOption) {
  struct Case {
    bool ran;
    const char* out;
    const char* want;
  } cases[] = {
      {true, "ffmpeg version 6.1.1-3ubuntu5 Copyright (c) 2000-2023", "-filter_complex_script"},
      {true, "ffmpeg version n6.0 Copyright", "-filter_complex_script"},
      {true, "ffmpeg version 5.1.9-0+deb12u1", "-filter_complex_script"},
      {true, "ffmpeg version 7.0.2 Copyright", "-/filter_complex"},
      {true, "ffmpeg version N-112233-gdeadbeef", "-/filter_complex"},
      {true, "something else", "-/filter_complex"},
      {false, "", "-/filter_complex"},
  };
  for (const auto& c : cases) EXPECT_EQ(filterScriptOptionFor(c.ran, c.out), c.want) << c.out;
  // Debian's ffmpeg is 5.1.
  EXPECT_EQ(FilterScriptOption(ToolPaths{}), "-filter_complex_script");
}

TEST(Mix, ClipsFromSounds) {
  TempDir tmp;
  fs::path film = tmp.path / "film";
  fs::create_directories(film / "media");
  tone(film / "media" / "mono.wav", 440, 3, 1);
  tone(film / "media" / "with space.wav", 880, 10, 2);
  // A real sound next to the film folder: c4 and c5 both lead to it, so they are left out for
  // their place and not because the file is missing.
  tone(tmp.path / "outside.wav", 440, 1, 2);
  // A readable file without an audio stream, for c7.
  ASSERT_TRUE(WriteFileAtomic(film / "media" / "pic.png", OpaquePng(0)));
  std::string mono = (film / "media" / "mono.wav").string(),
              spaced = (film / "media" / "with space.wav").string();

  // c5 hides its slashes as %2F, so the folder check has to look at the decoded path. c9 stays
  // inside the folder after its dots are resolved, and its two zero fades become no fade.
  std::vector<Sound> sounds = {
      {"c1", "/media/mono.wav", 3, 0.5, 2, 0, 0, std::nullopt},  // volume and speed 0: as recorded
      {"c2", "/media/with%20space.wav", 0, 1, 9, 0.5, 2, std::array<double, 2>{0.5, 1}},
      {"c3", "/media/%zz.wav", 3, 0, 1, 1, 1, std::nullopt},
      {"c4", "/../outside.wav", 3, 0, 1, 1, 1, std::nullopt},
      {"c5", "/media/..%2F..%2Foutside.wav", 3, 0, 1, 1, 1, std::nullopt},
      {"c6", "/media/missing.wav", 3, 0, 1, 1, 1, std::nullopt},
      {"c7", "/media/pic.png", 3, 0, 1, 1, 1, std::nullopt},
      {"c8", "/media/mono.wav", 0, 0, 1, 1, 1, std::nullopt},  // over before the start
      {"c9", "/./media/../media/mono.wav", 2.5, 0, 1, 2, 1, std::array<double, 2>{0, 0}},
  };
  // Film second 2 becomes 0.
  auto got = Clips(ToolPaths{}, film, sounds, 2);
  // For c2, 1 + 2 s * 2 = 5 is the new From. The fade's Length stays the whole clip's (9 - 1) / 2
  // = 4 s, with 2 s of it skipped.
  std::vector<Clip> want = {
      {mono, 1, 0.5, 2, 1, 1, std::nullopt, 1},
      // 2 s before the start at speed 2: 4 s of the file are skipped, the fade measured from its start.
      {spaced, 0, 5, 9, 0.5, 2, FadeSpec{0.5, 1, 4, 2}, 2},
      {mono, 0.5, 0, 1, 2, 1, std::nullopt, 1},
  };
  EXPECT_EQ(got, want);

  // The error names the path and then the faulty escape, as far as the text goes: "%4" has no
  // second digit to show.
  EXPECT_EQ(fileOf(film, "/a%zz").error().text(), "/a%zz: 非法百分号编码: invalid URL escape \"%zz\"");
  EXPECT_EQ(fileOf(film, "/a%4").error().text(), "/a%4: 非法百分号编码: invalid URL escape \"%4\"");
  EXPECT_EQ(fileOf(film, "/../x").error().text(), "/../x: 在影片文件夹之外");
  // A NUL byte decoded from %00 is refused with the same words as a path that leaves the folder.
  EXPECT_EQ(fileOf(film, "/a%00/b").error().text(), "/a%00/b: 在影片文件夹之外");
  EXPECT_EQ(*fileOf(film, "/"), film);
  EXPECT_EQ(audioChannels(ToolPaths{}, film / "media" / "missing.wav"), 0);
}

TEST(Mix, RealMixHasItsLengthAndLevels) {
  TempDir tmp;
  tone(tmp.path / "mono.wav", 440, 2, 1);
  tone(tmp.path / "stereo.wav", 880, 3, 2);
  std::vector<Clip> clips = {
      {(tmp.path / "mono.wav").string(), 0, 0, 1, 1, 1, std::nullopt, 1},
      // Two seconds of the file at speed 2: one second on the film, from 1.5 s, at half level.
      {(tmp.path / "stereo.wav").string(), 1.5, 0, 2, 0.5, 2, std::nullopt, 2},
  };
  fs::path out = tmp.path / "mix.wav";
  // The film has the mono tone from 0 to 1 s, silence to 1.5 s, the second tone to 2.5 s and
  // silence to 3 s. PCM output keeps a codec from changing the levels or the length.
  auto st = MixClips(ToolPaths{}, clips, out, {"-c:a", "pcm_s16le"}, 3);
  ASSERT_TRUE(st) << st.error().text();
  auto a = Probe(out, "a:0");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_NEAR(std::atof(a["duration"].c_str()), 3, 0.01);

  // A sine of amplitude 1/8 has an RMS level of -21.07 dBFS; the second tone plays at half level.
  auto source2 = rms(tmp.path / "stereo.wav", 0.1, 2.9);
  // One level for each of the two channels and one overall; a failed ffmpeg run would leave the
  // list short.
  ASSERT_EQ(source2.size(), 3u);
  // Each window stays clear of the edges of its tone or gap, so that neither a cut nor the tempo
  // filter's ends spill into the level.
  auto tone1 = rms(out, 0.1, 0.9), gap = rms(out, 1.1, 1.4), tone2 = rms(out, 1.6, 2.4),
       end = rms(out, 2.6, 2.95);
  ASSERT_EQ(tone1.size(), 3u);  // both channels, then overall
  EXPECT_NEAR(tone1[0], -21.07, 0.3);
  EXPECT_NEAR(tone1[1], -21.07, 0.3);  // the mono tone is on both sides
  ASSERT_EQ(tone2.size(), 3u);
  // Half gain is 20*log10(0.5) = -6.02 dB, taken from the measured source level; the wider
  // tolerance leaves room for atempo.
  EXPECT_NEAR(tone2[2], source2[2] - 6.02, 0.5);
  ASSERT_EQ(gap.size(), 3u);
  EXPECT_LT(gap[2], -80);
  ASSERT_EQ(end.size(), 3u);
  EXPECT_LT(end[2], -80);

  // Empty codec arguments give AAC.
  fs::path m4a = tmp.path / "mix.m4a";
  ASSERT_TRUE(MixClips(ToolPaths{}, clips, m4a, {}, 3));
  EXPECT_EQ(Probe(m4a, "a:0")["codec_name"], "aac");
}

TEST(Mix, HeavyGraphGoesThroughAScriptFile) {
  TempDir tmp;
  tone(tmp.path / "t.wav", 440, 1, 2);
  std::vector<Clip> clips;
  // Starts lie 10 ms apart, so about 50 clips of 0.5 s sound at once; a gain of 0.01 keeps their
  // sum at or below half of full scale. The last one ends at 2.49 s, inside the 3 s mix.
  for (int i = 0; i < 200; i++)
    clips.push_back({(tmp.path / "t.wav").string(), i * 0.01, 0, 0.5, 0.01, 1, std::nullopt, 2});
  // Makes sure that the graph is long enough for the case under test, should its text ever get
  // shorter.
  ASSERT_GT(mixGraph(clips, 3).graph.size(), 24000u);
  fs::path out = tmp.path / "mix.wav";
  auto st = MixClips(ToolPaths{}, clips, out, {"-c:a", "pcm_s16le"}, 3);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_NEAR(std::atof(Probe(out, "a:0")["duration"].c_str()), 3, 0.01);
  // The mix runs ffmpeg from this process, so the script's name would hold this pid. The loop
  // below also catches a script left under another name.
  EXPECT_FALSE(fs::exists(Sprintf("%s.%d.filter", out.string(), ::getpid())));
  for (const auto& e : fs::directory_iterator(tmp.path)) EXPECT_NE(e.path().extension(), ".filter");
}

TEST(Mix, Errors) {
  TempDir tmp;
  auto none = MixClips(ToolPaths{}, {}, tmp.path / "x.wav", {}, 1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoAudio));
  EXPECT_EQ(none.error().text(), "无音轨");

  ASSERT_TRUE(WriteFileAtomic(tmp.path / "pic.png", OpaquePng(0)));
  // A picture has no sound for [0:a], so ffmpeg itself fails, and the error carries its exit
  // status with more text on the lines after it.
  auto bad = MixClips(ToolPaths{}, {{(tmp.path / "pic.png").string(), 0, 0, 1, 1, 1, std::nullopt, 2}},
                      tmp.path / "x.wav", {}, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("ffmpeg 混音失败: exit status 1\n")) << bad.error().text();

  fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  // The folder is still empty here, so the program cannot be started at all. This has to come
  // before the script below puts an ffmpeg into it.
  auto missing = MixClips(ToolPaths{.Ffmpeg = (bin / "ffmpeg").string()},
                          {{"/x.wav", 0, 0, 1, 1, 1, std::nullopt, 2}}, tmp.path / "x.wav", {}, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "启动 ffmpeg 混音: exec: \"" + (bin / "ffmpeg").string() + "\": not found");

  // A mix that passes its time limit is ended, with the limit in the error.
  EXPECT_EQ(durationText(mixLimit(5)), "2m10s");
  // exec turns the shell into the sleep, so ending the started process ends the sleep too and
  // leaves no child behind.
  Script(bin, "ffmpeg", "exec sleep 300\n");
  auto start = std::chrono::steady_clock::now();
  // The limit of 0.2 s is passed in directly, because mixLimit would give at least two minutes.
  auto slow = mixClipsWithin(ToolsIn(bin), {{"/x.wav", 0, 0, 1, 1, 1, std::nullopt, 2}}, tmp.path / "x.wav",
                             {}, 1, 0.2);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "ffmpeg 混音超时(200ms)");
  // Without the limit the script would sleep for 300 s, so a quick return shows that the run was
  // ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace fw::ffmpeg
