/*
 * Pins down the ffmpeg arguments, the picture geometry and the way ffmpeg runs are reported. The
 * argument and size tests compare exact strings and numbers, so a changed rounding or argument
 * order fails them. The run tests start real child processes: a small shell script, the system's
 * "false", and ffmpeg and ffprobe themselves, which must be installed. Files they write go to a
 * Scratch folder that lives as long as one test.
 */
#include "exports/encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Written out here rather than taken from BT709Tags(), so a change to the shared list makes the
// comparisons fail.
const Args kTags{"-colorspace", "bt709", "-color_primaries", "bt709",
                 "-color_trc",  "bt709", "-color_range",     "tv"};
Args tagged(Args a) {
  a.insert(a.end(), kTags.begin(), kTags.end());
  return a;
}

TEST(ExportEncoding, ArgumentsByCodecAndQuality) {
  // The h264, vp9, prores and png rows pass the empty set and still succeed: only the HEVC codecs
  // look at which encoders exist.
  const std::set<std::string> x265{"libx265"}, vt{"hevc_videotoolbox"}, none;
  // The three hardware HEVC rows show the bit rate's range: 5474k lies inside it, 64 x 64 at 1 fps
  // works out at about 360 bits per second and is raised to 2000k, and 8000 x 8000 at 60 fps gives
  // 614.4 million and is cut to 120000k.
  struct Case {
    std::string codec, quality;
    std::set<std::string> encoders;
    int w, h;
    double fps;
    std::string encoder;  // empty: refused with `error`
    Args video;
    std::string pix, error;
  } cases[] = {
      {"h264", "master", none, 1920, 1080, 30, "libx264",
       tagged({"-c:v", "libx264", "-preset", "slow", "-crf", "14"})},
      {"h264", "high", none, 1920, 1080, 30, "libx264",
       tagged({"-c:v", "libx264", "-preset", "medium", "-crf", "18"})},
      {"h264", "low", none, 1920, 1080, 30, "", {}, "", "quality: standard, high or master"},
      {"vp9", "standard", none, 640, 360, 30, "libvpx-vp9",
       tagged({"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "36", "-row-mt", "1"})},
      {"hevc", "high", x265, 1920, 1080, 30, "libx265",
       tagged({"-c:v", "libx265", "-preset", "medium", "-crf", "23", "-x265-params", "log-level=error",
               "-tag:v", "hvc1"})},
      {"hevc", "high", vt, 1920, 1080, 30, "hevc_videotoolbox",
       tagged({"-c:v", "hevc_videotoolbox", "-b:v", "5474k", "-g", "60", "-tag:v", "hvc1"})},
      {"hevc", "high", vt, 64, 64, 1, "hevc_videotoolbox",
       tagged({"-c:v", "hevc_videotoolbox", "-b:v", "2000k", "-g", "2", "-tag:v", "hvc1"})},
      {"hevc", "master", vt, 8000, 8000, 60, "hevc_videotoolbox",
       tagged({"-c:v", "hevc_videotoolbox", "-b:v", "120000k", "-g", "120", "-tag:v", "hvc1"})},
      {"hevc",
       "high",
       none,
       1920,
       1080,
       30,
       "",
       {},
       "",
       "this computer's ffmpeg has no HEVC encoder (libx265 or hevc_videotoolbox)"},
      {"hevc_alpha",
       "high",
       none,
       1920,
       1080,
       30,
       "",
       {},
       "",
       "HEVC with alpha needs macOS's hevc_videotoolbox encoder"},
      {"prores4444", "high", none, 1920, 1080, 30, "prores_ks",
       tagged({"-c:v", "prores_ks", "-profile:v", "4444", "-vendor", "apl0"}),
       "scale=out_color_matrix=bt709:out_range=tv,format=yuva444p10le,setparams=colorspace=bt709:color_"
       "primaries=bt709:"
       "color_trc=bt709"},
      {"png", "low", none, 64, 64, 1, "png", {"-c:v", "png"}, "format=rgba"},
      {"av1",
       "high",
       none,
       64,
       64,
       1,
       "",
       {},
       "",
       "codec: h264, hevc, vp9, prores422hq, prores4444, hevc_alpha, png"},
  };
  for (const Case& c : cases) {
    ffmpeg::Format f;
    auto enc = Encoding(c.codec, c.quality, c.w, c.h, c.encoders, c.fps, f);
    // Names the codec and quality in each failure below, since all rows share the same assertions.
    SCOPED_TRACE(c.codec + " " + c.quality);
    if (c.encoder.empty()) {
      ASSERT_FALSE(enc);
      EXPECT_EQ(enc.error().text(), c.error);
      EXPECT_EQ(enc.error().HttpStatus(), 400);
      // A refused request must leave the format as empty as a new one, with no half-filled
      // arguments.
      EXPECT_EQ(f, ffmpeg::Format{});
      continue;
    }
    ASSERT_TRUE(enc) << enc.error().text();
    EXPECT_EQ(*enc, c.encoder);
    EXPECT_EQ(f.Video, c.video);
    EXPECT_EQ(f.Pix, c.pix);
  }
  // Tag is compared apart from the table, which covers Video and Pix only.
  ffmpeg::Format hevc;
  ASSERT_TRUE(Encoding("hevc", "high", 64, 64, x265, 1, hevc));
  EXPECT_EQ(hevc.Tag,
            (Args{"-tag:v", "hvc1", "-bsf:v",
                  "hevc_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:"
                  "video_full_range_flag=0"}));
}

TEST(ExportEncoding, FramesAndSizes) {
  // Half of 1079 is 539.5, which rounds up to 540, so odd sizes grow by one pixel and do not
  // shrink.
  EXPECT_EQ(Even(1079), 1080);
  EXPECT_EQ(Even(1081), 1082);
  EXPECT_EQ(Even(1), 2);
  // A ratio of 0 falls below the 1:4 limit, and division by zero is not finite; 4:1 is the limit
  // itself and is still accepted.
  EXPECT_FALSE(FrameRatio("0:1"));
  EXPECT_FALSE(FrameRatio("1:0"));
  EXPECT_EQ(FrameRatio("4:1"), 4);

  Box contain = FrameBox(1920, 1080, "9:16", "contain");
  EXPECT_EQ(contain.W, 1920);
  EXPECT_EQ(contain.H, 3414);
  EXPECT_EQ(contain.Scale, 1);
  // Covering is decided by the taller side: 3414 / 1080 = 3.16, against 1920 / 1920 = 1 for the
  // width.
  EXPECT_NEAR(FrameBox(1920, 1080, "9:16", "cover").Scale, 3.16, 0.01);
  Box tall = FrameBox(1080, 1920, "16:9", "contain");
  EXPECT_EQ(tall.W, 3414);
  EXPECT_EQ(tall.H, 1920);
  Box native = FrameBox(1921, 1080, "native", "cover");
  EXPECT_EQ(native.W, 1922);
  // The ratio comes from the real 1921 pixels, about 1.7787, and so is not quite 16:9.
  EXPECT_FALSE(native.Ratio == 16.0 / 9);

  using Dims = std::pair<double, double>;
  EXPECT_EQ(DimsForShortEdge(FrameBox(1920, 1080, "16:9", ""), 1080), (Dims{1920, 1080}));
  // At short edge 2048 the long side would be 8192, so both sides are halved to fit 4096.
  EXPECT_EQ(DimsForShortEdge(FrameBox(400, 100, "4:1", ""), 2048), (Dims{4096, 1024}));
  // A short edge of 4096 asks for 4096 x 16384; the factor 0.25 brings it to 1024 x 4096.
  EXPECT_EQ(DimsForShortEdge(FrameBox(100, 400, "1:4", ""), 4096), (Dims{1024, 4096}));
  // The longer side is the height here, so the width follows as 640 * 9 / 16 = 360.
  EXPECT_EQ(GifDims(FrameBox(1080, 1920, "9:16", ""), 640), (Dims{360, 640}));

  Framed n = Framing(1920, 1080, "native", "", 1280, 720, false);
  EXPECT_EQ(n.Filter, "scale=1280:720:flags=lanczos");
  EXPECT_NEAR(n.Scale, 2.0 / 3, 1e-9);
  // The picture's height is 1080 * 0.5625 = 607.5, made even as 608; the pad filter centres it
  // with bars above and below.
  EXPECT_EQ(Framing(1920, 1080, "1:1", "contain", 1080, 1080, false).Filter,
            "scale=1080:608:flags=lanczos,pad=1080:1080:(ow-iw)/2:(oh-ih)/2:color=black");
  EXPECT_EQ(Framing(1920, 1080, "1:1", "contain", 1080, 1080, true).Filter,
            "scale=1080:608:flags=lanczos,pad=1080:1080:(ow-iw)/2:(oh-ih)/2:color=black@0");
  // Covering the 1920 square needs an enlargement of 1920 / 1080, and halfway down to a 1080
  // output that becomes exactly 1, so the scale keeps the stage's own size.
  EXPECT_EQ(Framing(1920, 1080, "1:1", "cover", 1080, 1080, false).Filter,
            "scale=1920:1080:flags=lanczos,crop=1080:1080");
  // A 16:9 stage covering a 1920 square would scale to an odd 3413 wide.
  EXPECT_EQ(Framing(1920, 1080, "1:1", "cover", 1920, 1920, false).Filter,
            "scale=3414:1920:flags=lanczos,crop=1920:1920");
}

// Cleans up in its destructor, so the folder goes away even when a failed ASSERT leaves the test
// early. The process id keeps parallel runs apart.
struct Scratch {
  fs::path p = fs::temp_directory_path() / ("fw-encoding-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(p); }
  ~Scratch() { fs::remove_all(p); }
};

TEST(ExportEncoding, RunsFFmpegAndTellsItsFailures) {
  Scratch s;
  // A stand-in program that leaves a mark when started: a cancelled run must not start it.
  fs::path marker = s.p / "started", fake = s.p / "fake-ffmpeg";
  // The unnamed stream closes at the end of this statement, so the script is complete on disk
  // before anything starts it.
  std::ofstream(fake) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  fs::permissions(fake, fs::perms::owner_all);
  auto [ctx, cancel] = Context::WithCancel(Context());
  // The context has ended before the run begins, which makes the missing marker below proof that
  // no child was started.
  cancel();
  auto st = RunFFmpegWith({.Program = fake.string()}, ctx, {"-version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cancelled");
  EXPECT_TRUE(st.error().Is(ErrCancelled));
  EXPECT_FALSE(fs::exists(marker));
  // The same script with a live context does leave its mark, so the check above was not passing
  // just because the script could not run.
  ASSERT_TRUE(RunFFmpegWith({.Program = fake.string()}, Context(), {}));
  EXPECT_TRUE(fs::exists(marker));

  // The program "false" fails without a word, which brings out the exit code in place of an error
  // text.
  EXPECT_EQ(RunFFmpegWith({.Program = "false"}, Context(), {}).error().text(), "ffmpeg: exit 1");
  EXPECT_EQ(RunFFmpegWith({.Program = "no-such-ffmpeg-here"}, Context(), {}).error().text(),
            "ffmpeg: not found on the PATH");
  // Real ffmpeg is given an input that does not exist, and its own message, with the file's name,
  // must reach the caller.
  auto bad =
      RunFFmpeg(ToolPaths{}, Context(), {"-i", (s.p / "missing.mp4").string(), (s.p / "x.mp4").string()});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("ffmpeg: ")) << bad.error().text();
  EXPECT_NE(bad.error().text().find("missing.mp4"), std::string::npos);
}

TEST(ExportEncoding, TheH264MasterArgumentsEncodeWithRealFFmpeg) {
  Scratch s;
  ffmpeg::Format f;
  // No encoder list is needed for h264. Pix stays empty for this codec, so the arguments below
  // name the pixel format themselves.
  ASSERT_TRUE(Encoding("h264", "master", 64, 36, {}, 10, f));
  fs::path out = s.p / "tiny.mp4";
  Args args{"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=0.5", "-pix_fmt", "yuv420p"};
  args.insert(args.end(), f.Video.begin(), f.Video.end());
  args.push_back(out.string());
  auto st = RunFFmpeg(ToolPaths{}, Context(), args);
  ASSERT_TRUE(st) << st.error().text();
  // Reads the written file back: the colour tags must have reached the stream, and half a second
  // at 10 fps must give 5 frames. The expected lines follow ffprobe's own order, not the order of
  // the request.
  auto probe =
      fw::Run({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,color_space,color_primaries,color_transfer,color_range,nb_frames",
                        "-of", "default=nw=1", out.string()}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(
      probe->out,
      "codec_name=h264\ncolor_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"
      "nb_frames=5\n");
}

}  // namespace
}  // namespace fw::exports
