/*
 * Checks stem mixing and media production against real files in scratch directories. Sounds,
 * timelines and dependencies are built by hand: the mixer, the browser launcher and the probe are
 * replaced by lambdas that record their calls, while ffmpeg itself does the mixing and
 * transcoding. Each test then compares the recorded calls, the files on disk and the changes made
 * to the timeline. Cancellation is tested with a context that has ended before the call.
 */
#include "nle/mediafiles.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "browser/browser.h"
#include "nle/internal.h"
#include "nle/prepare_internal.h"
#include "nle/probe.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::MakeMedia;
using testing::ProbeEntry;
using testing::Scratch;

// A one-second sound placed at 0.5 s; speed, volume, fade and facts keep their defaults unless a
// test sets them.
NleSound sound(std::string id, std::string path, std::string role, bool enabled = true) {
  return {.ID = id, .Path = path, .At = 0.5, .From = 0, .To = 1, .Enabled = enabled, .Role = role};
}

// Covers the filter and the conversion together: the disabled voice and the music must drop out,
// which leaves the faded sound alone.
TEST(Stems, MixingClips) {
  NleSound faded = sound("f", "/a.wav", "voice");
  faded.From = 2, faded.To = 6, faded.Speed = 2, faded.Fade = std::array<double, 2>{1, 1};
  faded.Facts = SourceFacts{.Channels = 1};
  auto clips =
      stemClips({faded, sound("off", "/b.wav", "voice", false), sound("m", "/c.wav", "music")}, "voice");
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].File, "/a.wav");
  // Four source seconds at double speed play for two, hence the 2 as third value.
  EXPECT_EQ(clips[0].Fade, (ffmpeg::FadeSpec{1, 1, 2, 0}));
  EXPECT_EQ(clips[0].Channels, 1);
  EXPECT_EQ(clips[0].Speed, 2);
}

// Stems of a film with voice and music only: two real WAVs, voice mixed first, no sfx or footage.
TEST(Stems, RealMix) {
  Scratch dir;
  MakeMedia({"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "pcm_s16le"}, dir / "v.wav");
  MakeMedia({"-f", "lavfi", "-i", "sine=f=220:d=1", "-c:a", "pcm_s16le"}, dir / "m.wav");
  std::vector<std::string> order;
  // Notes the order of the output names, then runs the real mixer, so that both the calls and the
  // resulting files can be checked.
  MixFunc mix = [&](const Context& ctx, const std::vector<ffmpeg::Clip>& clips, const fs::path& out,
                    std::vector<std::string> codec, double duration) {
    order.push_back(out.filename().string());
    return ffmpeg::MixClipsContext(ctx, ToolPaths{}, clips, out, std::move(codec), duration);
  };
  // Music is listed before voice on purpose: the order must come from kStemRoles and not from this
  // list. The sfx sound is disabled, so its role has no clips.
  std::vector<NleSound> sounds = {sound("m", (dir / "m.wav").string(), "music"),
                                  sound("v", (dir / "v.wav").string(), "voice"),
                                  sound("x", (dir / "v.wav").string(), "sfx", false)};
  auto stems = MixStems(Context(), ToolPaths{}, sounds, 2, dir.path, mix);
  ASSERT_TRUE(stems) << stems.error().text();
  EXPECT_EQ(stems->Roles, (std::vector<std::string>{"voice", "music"}));
  EXPECT_EQ(order, (std::vector<std::string>{"voice.wav", "music.wav"}));
  EXPECT_EQ(ProbeEntry(dir / "voice.wav", "a:0", "stream=codec_name"), "pcm_s16le");
  // The tones last one second, so a length of 2.0 shows that the mix is filled up to the requested
  // duration.
  EXPECT_EQ(ProbeEntry(dir / "music.wav", "a:0", "format=duration").substr(0, 3), "2.0");
  EXPECT_FALSE(fs::exists(dir / "sfx.wav"));

  // A cancelled job mixes nothing; the mend: the default mixer ends with the context too.
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto none = MixStems(ctx, ToolPaths{}, sounds, 2, dir.path, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "cancelled");
  // Calls the mixer directly because MixStems already returns before mixing when the context has
  // ended, which would leave the mixer's own handling untested.
  Status direct = ffmpeg::MixClipsContext(ctx, ToolPaths{}, {{.File = (dir / "v.wav").string(), .To = 1}},
                                          dir / "d.wav", {}, 1);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().text(), "cancelled");
}

// The directory in Path does not exist in the test; ProduceMedia takes only the name from it and
// puts the file into its own media directory.
NleFile copyFile(int i, const fs::path& from) {
  return {.ID = "file-" + std::to_string(i),
          .Name = "c" + std::to_string(i) + ".png",
          .Path = "/plan/media/c" + std::to_string(i) + ".png",
          .Job = {.Kind = "copy", .From = from.string()}};
}

TEST(MediaFiles, CopiesStemsAndProgress) {
  Scratch dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "a.png", "png bytes"));
  ASSERT_TRUE(WriteFileAtomic(dir / "voice.wav", "wav bytes"));
  NleTimeline t;
  // Three copies and one stem are work for ProduceMedia; the "render" and "link" entries that
  // follow must be skipped and must not count in the progress.
  for (int i = 1; i <= 3; ++i) t.Files.push_back(copyFile(i, dir / "a.png"));
  t.Files.push_back(
      {.ID = "file-4", .Path = "/plan/media/Film voice.wav", .Job = {.Kind = "stem", .Role = "voice"}});
  t.Files.push_back(
      {.ID = "file-5", .Path = "/x/page.mov", .Job = {.Kind = "render", .Clip = "p", .Frames = 3}});
  t.Files.push_back(
      {.ID = "file-6", .Path = "/src/linked.mp4", .Job = {.Kind = "link", .From = "/src/linked.mp4"}});
  std::vector<double> shares;
  exports::Sink sink{.Share = [&](double s) { shares.push_back(s); }};
  int launches = 0;
  // A launcher that fails and counts its calls shows both that no browser is asked for without a
  // raster file and that its error comes through unchanged.
  MediaDeps deps{.Launch = [&]() -> Result<std::unique_ptr<browser::Browser>> {
    ++launches;
    return Fail(Error("no browser here"));
  }};
  Stems stems{.Paths = {{"voice", dir / "voice.wav"}}, .Roles = {"voice"}};
  ASSERT_TRUE(ProduceMedia(Context(), t, dir / "media", stems, "xmeml", sink, deps));
  // Exact comparison works because the shares are rounded down to hundredths; four files give
  // steps of 0.02.
  EXPECT_EQ(shares, (std::vector<double>{0.92, 0.94, 0.96, 0.98}));
  EXPECT_EQ(launches, 0) << "no raster file, no browser";
  EXPECT_EQ(*ReadFile(dir / "media/c3.png"), "png bytes");
  EXPECT_EQ(*ReadFile(dir / "media/Film voice.wav"), "wav bytes");
  EXPECT_FALSE(fs::exists(dir / "media/page.mov"));
  EXPECT_FALSE(fs::exists(dir / "media/linked.mp4"));

  // A raster file whose browser does not start ends the export with the browser's error.
  t.Files.push_back({.ID = "file-7",
                     .Path = "/plan/media/r.png",
                     .Job = {.Kind = "raster", .From = "/a.svg", .W = 4, .H = 4}});
  // The timeline is run again from the start, so the first four files are made over the existing
  // ones before the raster file is reached.
  Status st = ProduceMedia(Context(), t, dir / "media", stems, "xmeml", sink, deps);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no browser here");
  EXPECT_EQ(launches, 1);

  // Cancelled: nothing more is made.
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  // The earlier runs left their files behind, so only a new name can show that the cancelled run
  // made nothing.
  t.Files[0].Path = "/plan/media/new.png";
  Status c = ProduceMedia(ctx, t, dir / "media", stems, "xmeml", sink, deps);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_FALSE(fs::exists(dir / "media/new.png"));
}

// In an xmeml export a transcoded video takes the timecode of its new file; FCPXML keeps the plan's.
TEST(MediaFiles, TranscodedTimecodes) {
  Scratch dir;
  MakeMedia(
      {"-f", "lavfi", "-i", "testsrc=r=25:d=1:s=32x18", "-c:v", "libvpx-vp9", "-timecode", "01:00:00:00"},
      dir / "a.webm");
  // Builds a fresh timeline for each run, since ProduceMedia writes the probed timecode into the
  // one it is given.
  auto plan = [&] {
    NleTimeline t;
    t.Files.push_back({.ID = "file-1",
                       .Path = "/plan/media/a.mov",
                       .Job = {.Kind = "transcode", .From = (dir / "a.webm").string(), .To = "prores422hq"},
                       .Video = NleFileVideo{.W = 32, .H = 18, .Fps = 25}});
    return t;
  };
  std::vector<std::string> probed;
  MediaDeps deps{.Probe = [&](const Context& ctx, const std::string& path) {
    probed.push_back(fs::path(path).filename().string());
    SourceFacts f = ProbeSourceContext(ctx, ToolPaths{}, path);
    // Filled in when the probe finds no timecode, so the check below depends on ProduceMedia
    // storing the result and not on what the container keeps.
    if (!f.Timecode) f.Timecode = NleTimecode{"00:59:59:00", {25, false, 25}};  // what a camera might write
    return f;
  }};
  fs::create_directories(dir / "xml");
  fs::create_directories(dir / "fcp");
  NleTimeline xml = plan();
  Status st = ProduceMedia(Context(), xml, dir / "xml", {}, "xmeml", {}, deps);
  ASSERT_TRUE(st) << st.error().text();
  // The probe must see the new .mov in the media directory, not the .webm it was made from.
  EXPECT_EQ(probed, std::vector<std::string>{"a.mov"});
  ASSERT_TRUE(xml.Files[0].Timecode);
  EXPECT_EQ(ProbeEntry(dir / "xml/a.mov", "v:0", "stream=codec_name"), "prores");

  NleTimeline fcp = plan();
  ASSERT_TRUE(ProduceMedia(Context(), fcp, dir / "fcp", {}, "fcpxml", {}, deps));
  // Still one call, the one from the xmeml run: with another writer the new file is not even
  // probed.
  EXPECT_EQ(probed.size(), 1u);
  EXPECT_FALSE(fcp.Files[0].Timecode);
}

}  // namespace
}  // namespace fw::nle
