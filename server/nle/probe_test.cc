/*
 * Checks the probe in two layers: hand-written ffprobe answers, rates and labels go straight to
 * the parsing functions, then generated media goes through the real ffprobe. The literal cases
 * reach answers that are hard to get from a real file, such as an unknown average rate or a member
 * of the wrong type. The last test carries the facts of a transparent WebM on through planning and
 * transcoding, so it fails if any of the three steps loses the transparency.
 */
#include "nle/probe.h"

#include <gtest/gtest.h>

#include "nle/internal.h"
#include "nle/plan.h"
#include "nle/prepare.h"
#include "nle/prepare_internal.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

using testing::MakeMedia;
using testing::ProbeEntry;
using testing::Scratch;

TEST(Probe, ReadsFfprobeJSON) {
  // A video whose average rate ffprobe could not work out falls back to its base rate.
  SourceFacts v = parseProbe(R"({"format":{"duration":" 2.5 ","format_name":"mov,mp4,m4a"},
    "streams":[{"codec_type":"video","width":640,"height":360,"avg_frame_rate":"0/0","r_frame_rate":"25/1",
    "pix_fmt":"yuv420p"},{"codec_type":"audio","channels":2.7,"sample_rate":"44100 "}]})");
  // The average "0/0" is unknown, so the rate comes from "25/1". The padded duration and sample
  // rate show that spaces are trimmed.
  EXPECT_EQ(v.Fps, 25);
  EXPECT_EQ(v.Duration, 2.5);
  EXPECT_EQ(v.W, 640);
  // The fraction is cut off, not rounded.
  EXPECT_EQ(v.Channels, 2);
  EXPECT_EQ(v.SampleRate, 44100);
  EXPECT_FALSE(v.Alpha);
  EXPECT_EQ(v.HasAudio, true);

  // A still: its size and transparency, no length and no rate.
  SourceFacts png = parseProbe(R"({"format":{"duration":"0.04","format_name":"png_pipe"},
    "streams":[{"codec_type":"video","width":32,"height":16,"avg_frame_rate":"25/1","pix_fmt":"rgba"}]})");
  EXPECT_EQ(png.W, 32);
  EXPECT_EQ(png.HasVideo, true);
  // HasAudio is compared with false because it must be present: the output was readable and held
  // no sound stream.
  EXPECT_EQ(png.HasAudio, false);
  // The "png_pipe" format marks a still, which discards the 0.04 s and the 25/1 given above.
  EXPECT_FALSE(png.Duration);
  EXPECT_FALSE(png.Fps);
  EXPECT_TRUE(png.Alpha);

  // The alpha_mode tag says yes on a plain pixel format; a "0" does not undo an alpha pixel format.
  EXPECT_TRUE(
      parseProbe(R"({"streams":[{"codec_type":"video","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"}}]})")
          .Alpha);
  EXPECT_TRUE(
      parseProbe(R"({"streams":[{"codec_type":"video","pix_fmt":"yuva420p","tags":{"alpha_mode":"0"}}]})")
          .Alpha);

  // A sound file's tag has no rate to be read at.
  SourceFacts wav =
      parseProbe(R"({"format":{"tags":{"timecode":"01:00:00:00"}},"streams":[{"codec_type":"audio"}]})");
  // The tag is well formed, but with no video stream there is no rate to count its frames at.
  EXPECT_FALSE(wav.Timecode);
  EXPECT_FALSE(wav.W);
  EXPECT_FALSE(wav.Alpha);

  // The tag is looked for in the video stream, the format, then the data streams, in any case.
  SourceFacts tc = parseProbe(R"({"streams":[{"codec_type":"video","avg_frame_rate":"25/1"},
    {"codec_type":"data","tags":{"TimeCode":"10:00:00:00"}}]})");
  // The label sits in the data stream, while the rate that validates it is the video stream's 25.
  ASSERT_TRUE(tc.Timecode);
  EXPECT_EQ(tc.Timecode->Value, "10:00:00:00");
}

TEST(Probe, UnreadableOutputGivesNoFacts) {
  // The texts fail at different depths: no JSON at all, a list instead of an object, a quoted
  // width, a numeric tag and an object where the stream list belongs.
  for (const char* text : {"", "not json", "[1]", R"({"streams":[{"codec_type":"video","width":"640"}]})",
                           R"({"format":{"tags":{"timecode":5}}})", R"({"streams":{}})"}) {
    SourceFacts f = parseProbe(text);
    // HasVideo is an optional, so this asks that it is absent; a present false would not pass.
    EXPECT_FALSE(f.HasVideo) << text;
    EXPECT_FALSE(f.HasAudio) << text;
  }
}

TEST(Probe, FrameRates) {
  struct Case {
    const char* text;
    double rate;
    // Each side of the slash is trimmed by itself, so " 25 / 1 " is readable. A zero on either
    // side, a missing slash or a side that is no number makes the rate unknown.
    bool known;
  } cases[] = {{"30000/1001", 30000.0 / 1001, true},
               {" 25 / 1 ", 25, true},
               {"0/0", 0, false},
               {"25/0", 0, false},
               {"25", 0, false},
               {"a/1", 0, false}};
  for (const Case& c : cases) {
    auto [rate, known] = frameRateOf(c.text);
    EXPECT_EQ(known, c.known) << c.text;
    if (c.known) {
      EXPECT_DOUBLE_EQ(rate, c.rate) << c.text;
    }
  }
}

TEST(Probe, Timecodes) {
  // In minute 1, 29.97 skips frames 0 and 1 and 59.94 skips 0 to 3, so ";02" and ";04" are the
  // first labels there; minute 10 skips none. 23.976 is an NTSC rate without drop-frame counting,
  // so ";" is refused. Three frame digits fit at 120, and 500 is the first rate out of range.
  const double ntsc = 30000.0 / 1001, ntsc60 = 60000.0 / 1001;
  struct Case {
    const char* tag;
    double fps;
    const char* want;  // nullptr: none
  } cases[] = {
      {"01:00:00:00", 25, "01:00:00:00"},    {"01:00:00;00", 25, nullptr},
      {"01:01:00;00", ntsc, nullptr},        {"01:01:00;02", ntsc, "01:01:00;02"},
      {"01:10:00;00", ntsc, "01:10:00;00"},  {"00:00:10.05", ntsc, "00:00:10;05"},
      {"01:01:00;03", ntsc60, nullptr},      {"01:01:00;04", ntsc60, "01:01:00;04"},
      {"24:00:00:00", 25, nullptr},          {"00:00:00:25", 25, nullptr},
      {"00:60:00:00", 25, nullptr},          {"1:00:00:00", 25, nullptr},
      {"00:00:00:00", 24.5, nullptr},        {"00:00:00;00", 23.976, nullptr},
      {"00:00:00:100", 120, "00:00:00:100"}, {"00:00:00:00", 500, nullptr},
  };
  for (const Case& c : cases) {
    auto tc = SourceTimecode(c.tag, c.fps);
    if (!c.want) {
      EXPECT_FALSE(tc) << c.tag << " at " << c.fps;
      continue;
    }
    ASSERT_TRUE(tc) << c.tag << " at " << c.fps;
    EXPECT_EQ(tc->Value, c.want);
  }
  auto ntscTC = SourceTimecode("01:10:00;00", ntsc);
  ASSERT_TRUE(ntscTC);
  // The rate keeps its exact value beside the whole timebase 30, because labels are counted in 30s
  // while the film runs at 30000/1001.
  EXPECT_EQ(ntscTC->Rate, (NleRate{30, true, ntsc}));
}

// Real files: what ffmpeg writes, ffprobe tells and the probe reads.
TEST(Probe, RealFiles) {
  Scratch dir;
  // The start label is in a tenth minute, where ";00" exists at 29.97; in minute 11 it would be a
  // skipped label.
  MakeMedia({"-f", "lavfi", "-i", "testsrc=r=30000/1001:d=1:s=64x36", "-timecode", "01:10:00;00"},
            dir / "ntsc.mov");
  MakeMedia({"-f", "lavfi", "-i", "testsrc=r=25:d=1:s=64x36", "-timecode", "01:00:00:00"}, dir / "pal.mov");
  MakeMedia({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "pcm_s16le"}, dir / "a.wav");

  SourceFacts ntsc = ProbeSourceContext(Context(), ToolPaths{}, (dir / "ntsc.mov").string());
  ASSERT_TRUE(ntsc.Timecode);
  EXPECT_EQ(ntsc.Timecode->Value, "01:10:00;00");
  EXPECT_EQ(ntsc.Timecode->Rate.Timebase, 30);
  EXPECT_TRUE(ntsc.Timecode->Rate.Ntsc);
  EXPECT_EQ(ntsc.W, 64);

  SourceFacts pal = ProbeSourceContext(Context(), ToolPaths{}, (dir / "pal.mov").string());
  ASSERT_TRUE(pal.Timecode);
  EXPECT_EQ(pal.Timecode->Value, "01:00:00:00");
  EXPECT_EQ(pal.Timecode->Rate, (NleRate{25, false, 25}));
  EXPECT_EQ(pal.Fps, 25);

  SourceFacts wav = ProbeSourceContext(Context(), ToolPaths{}, (dir / "a.wav").string());
  // The file was read, so the missing picture is a definite false, unlike the absent fact of the
  // cancelled probe below.
  EXPECT_EQ(wav.HasVideo, false);
  EXPECT_EQ(wav.SampleRate, 44100);
  EXPECT_EQ(wav.Channels, 1);

  // Missing files and files that are no media give nothing, and a cancelled probe too.
  EXPECT_FALSE(
      ProbeSourceContext(Context(), ToolPaths{}, (dir / "gone.mov").string()).HasVideo.value_or(false));
  // The file is good and was read above, so the absent facts can only come from the ended context.
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  EXPECT_FALSE(ProbeSourceContext(ctx, ToolPaths{}, (dir / "pal.mov").string()).HasVideo);
}

// A VP9 WebM with transparency is planned as a ProRes 4444 transcode that keeps it.
TEST(Probe, TransparentWebMBecomesProRes4444) {
  Scratch dir;
  // libvpx does not encode transparency together with alternate reference frames, so they are
  // turned off.
  MakeMedia({"-f", "lavfi", "-i", "color=c=red@0.5:s=64x36:r=25:d=1,format=yuva420p", "-c:v", "libvpx-vp9",
             "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"},
            dir / "a.webm");
  SourceFacts f = ProbeSourceContext(Context(), ToolPaths{}, (dir / "a.webm").string());
  // The planner decides from these facts alone, so without this one the file would not be planned
  // as ProRes 4444.
  EXPECT_TRUE(f.Alpha);
  EXPECT_EQ(f.W, 64);

  NlePicture p{.ID = "v",
               .Kind = "video",
               .Src = "a.webm",
               .Path = (dir / "a.webm").string(),
               .At = 0,
               .End = 1,
               .Facts = f};
  auto t = PlanNleTimeline(64, 36, 1, {p}, {}, {.Fps = 25, .MediaDir = (dir / "media").string()});
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_EQ(t->Files.size(), 1u);
  const NleFile& file = t->Files[0];
  EXPECT_EQ(file.Job.Kind, "transcode");
  EXPECT_EQ(file.Job.To, "prores4444");

  // The plan only names the file's path, so the test makes the folder before ffmpeg writes into
  // it.
  std::filesystem::create_directories(dir / "media");
  std::filesystem::path out = dir / "media" / std::filesystem::path(file.Path).filename();
  Status st = transcode(Context(), ToolPaths{}, out, file.Video, file.Job);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ProbeEntry(out, "v:0", "stream=codec_name"), "prores");
  // Only the prefix is compared: it proves the alpha plane and leaves the sampling and bit depth
  // open.
  EXPECT_EQ(ProbeEntry(out, "v:0", "stream=pix_fmt").substr(0, 4), "yuva");
}

}  // namespace
}  // namespace fw::nle
