/*
 * Drives the export workers with real ffmpeg runs and a real headless browser, then asks ffprobe
 * what the written files hold. The source media is generated into a scratch folder that belongs to
 * one test, so no test depends on another's files. Tempo chains, image types and clip parsing are
 * plain functions of their input and are checked on literal values. The last test follows the
 * longest path: a film is written, copied into the export's scratch folder, opened in a browser
 * and read back as clip records.
 */
#include "nle/prepare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/files.h"
#include "browser/browser.h"
#include "nle/clipfilm.h"
#include "nle/internal.h"
#include "nle/prepare_internal.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::MakeMedia;
using testing::ProbeEntry;
using testing::Scratch;

// The steps of a chain multiply to the speed: 2 * 2 * 1.25 = 5 and 0.5 * 0.5 * 0.8 = 0.2. A speed
// of exactly 2 stays one step, so splitting begins past the limit and not at it. One third shows
// the rounding to six digits, 0.5 * 0.666667.
TEST(Prepare, TempoChains) {
  struct Case {
    double speed;
    const char* want;
  } cases[] = {{5, "atempo=2,atempo=2,atempo=1.25"},
               {0.2, "atempo=0.5,atempo=0.5,atempo=0.8"},
               {2, "atempo=2"},
               {1, "atempo=1"},
               {0, "atempo=1"},
               {-3, "atempo=1"},
               {NAN, "atempo=1"},
               {INFINITY, "atempo=1"},
               {1.0 / 3, "atempo=0.5,atempo=0.666667"}};
  for (const Case& c : cases) EXPECT_EQ(nleTempo(c.speed), c.want) << c.speed;
}

// A re-timed stretch of a sound is exactly its planned length, at the rate editing programs take.
TEST(Prepare, SoundSegments) {
  Scratch dir;
  // The sine source runs at 44100 Hz by default, so the 48000 expected below proves a resampling.
  MakeMedia({"-f", "lavfi", "-i", "sine=d=10", "-c:a", "pcm_s16le"}, dir / "sine.wav");
  // The stretch from 1.5 s to 4.5 s is 3 s of source; at speed 1.5 it plays for 2 s, the planned
  // length.
  NleMediaJob job{.Kind = "transcode",
                  .From = (dir / "sine.wav").string(),
                  .To = "wav",
                  .Segment = NleSegment{1.5, 4.5, 1.5, 2}};
  ASSERT_TRUE(transcode(Context(), ToolPaths{}, dir / "seg.wav", std::nullopt, job));
  EXPECT_EQ(ProbeEntry(dir / "seg.wav", "a:0", "format=duration"), "2.000000");
  EXPECT_EQ(ProbeEntry(dir / "seg.wav", "a:0", "stream=sample_rate"), "48000");
  EXPECT_EQ(ProbeEntry(dir / "seg.wav", "a:0", "stream=codec_name"), "pcm_s16le");

  // Without a segment the whole sound is converted.
  NleMediaJob whole{.Kind = "transcode", .From = (dir / "sine.wav").string(), .To = "wav"};
  ASSERT_TRUE(transcode(Context(), ToolPaths{}, dir / "whole.wav", std::nullopt, whole));
  EXPECT_EQ(ProbeEntry(dir / "whole.wav", "a:0", "format=duration"), "10.000000");

  // A cancelled job starts no ffmpeg.
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Cancelling comes before the call, so the missing file below shows that no output was begun.
  cancel();
  Status st = transcode(ctx, ToolPaths{}, dir / "never.wav", std::nullopt, whole);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cancelled");
  EXPECT_FALSE(fs::exists(dir / "never.wav"));
}

// A video the VP9 decoder cannot read is made by the second run, with ffmpeg's own decoder.
TEST(Prepare, VideosTheVP9DecoderRefuses) {
  Scratch dir;
  // H.264 picture and AAC sound, so neither stream can pass into the results as it is: the codec
  // checks below hold only if both were re-encoded.
  MakeMedia({"-f", "lavfi", "-i", "testsrc=r=25:d=1:s=64x36", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
             "libx264", "-c:a", "aac", "-shortest"},
            dir / "a.mkv");
  // Only "prores4444" and "png" start with the VP9 decoder and need the second run; "prores422hq"
  // goes straight to ffmpeg's own choice.
  for (const char* to : {"prores4444", "prores422hq", "png"}) {
    NleMediaJob job{.Kind = "transcode", .From = (dir / "a.mkv").string(), .To = to};
    fs::path out = dir / (std::string(to) + ".mov");
    Status st = transcode(Context(), ToolPaths{}, out, NleFileVideo{.W = 64, .H = 36, .Fps = 25}, job);
    ASSERT_TRUE(st) << to << ": " << st.error().text();
    EXPECT_EQ(ProbeEntry(out, "v:0", "stream=codec_name"), std::string(to) == "png" ? "png" : "prores") << to;
    EXPECT_EQ(ProbeEntry(out, "a:0", "stream=codec_name"), "pcm_s16le") << to;
  }
  // This target is 4:2:2 at 10 bits and has no alpha plane, which is why it can do without the VP9
  // decoder.
  EXPECT_EQ(ProbeEntry(dir / "prores422hq.mov", "v:0", "stream=pix_fmt"), "yuv422p10le");
  // A source that is no video fails with ffmpeg's own words.
  ASSERT_TRUE(WriteFileAtomic(dir / "junk.webm", "junk"));
  // Both decoder attempts fail here, and the caller still gets an ffmpeg message rather than a
  // success with a broken file.
  Status junk = transcode(Context(), ToolPaths{}, dir / "junk.mov", std::nullopt,
                          {.Kind = "transcode", .From = (dir / "junk.webm").string(), .To = "prores4444"});
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().text().starts_with("ffmpeg: ")) << junk.error().text();
}

TEST(Prepare, LoadedClips) {
  // The first record mixes "ID", "At" and "end" to show that letter case does not matter. A null
  // "native" and an absent "w" both leave their optional empty, and 1e15 is exact as a double, so
  // it can be compared with equality.
  auto ok = parseLoadedClips(
      R"([{"ID":"a","At":0,"end":2,"from":1,"to":1e15,"speed":1,"native":null,"w":640,"h":360},
          {"id":"b","at":1,"end":3,"from":0,"to":2,"speed":2,"native":4}])");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].ID, "a");
  EXPECT_EQ((*ok)[0].To, 1e15);
  EXPECT_FALSE((*ok)[0].Native);
  EXPECT_EQ((*ok)[0].W, 640);
  EXPECT_EQ((*ok)[1].Native, 4);
  EXPECT_FALSE((*ok)[1].W);

  // A required key that is null fails like one that is absent. The id is quoted with escapes, so
  // q" appears as "q\"". In the last case a good first clip does not save the list, and of the
  // four keys missing from "x" only "at" is named.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"id":"a","at":0,"end":1,"from":null,"to":1,"speed":1}])", "clip \"a\": its from is not a number"},
      {R"([{"id":"q\"","at":0,"end":1,"from":0,"to":1}])", "clip \"q\\\"\": its speed is not a number"},
      {R"([{"id":"z","at":0,"end":1,"from":0,"to":1,"speed":0}])", "clip \"z\": its speed is not a number"},
      {R"([{"id":"ok","at":0,"end":1,"from":0,"to":1,"speed":1},{"id":"x","end":1}])",
       "clip \"x\": its at is not a number"},
  };
  for (const Case& c : cases) {
    auto r = parseLoadedClips(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
  // Text that is no JSON has only to fail; its wording comes from the decoder and is not pinned
  // here.
  EXPECT_FALSE(parseLoadedClips("not json"));
}

TEST(Prepare, WritableFolders) {
  Scratch dir;
  EXPECT_TRUE(writableFolder(dir.path));
  EXPECT_TRUE(fs::is_empty(dir.path)) << "the probe folder is removed again";
  // A missing folder and, below, a plain file both answer false: no folder can be made inside
  // either, and neither case is an error.
  EXPECT_FALSE(writableFolder(dir / "missing"));
  ASSERT_TRUE(WriteFileAtomic(dir / "file", "x"));
  EXPECT_FALSE(writableFolder(dir / "file"));
}

TEST(Prepare, ImageTypes) {
  // The upper-case extension shows that the lookup lowers it first. No extension and an unlisted
  // one both fall back to PNG.
  EXPECT_EQ(imageTypeOf("/a/b.SVG"), "image/svg+xml");
  EXPECT_EQ(imageTypeOf("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(imageTypeOf("/a/picture"), "image/png");
  EXPECT_EQ(imageTypeOf("/a/b.tga"), "image/png");
}

// Stills editing programs refuse are drawn by the browser at their planned size, transparent.
TEST(PrepareBrowser, RasterizesAtThePlannedSize) {
  Scratch dir;
  ASSERT_TRUE(WriteFileAtomic(
      dir / "a.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"><rect width="5" height="5" fill="red"/></svg>)"));
  auto b = browser::Launch(ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  // Each side is rounded by itself: 100.4 gives 100 and 50.6 gives 51.
  ASSERT_TRUE(rasterize(**b, dir / "a.svg", dir / "a.png", 100.4, 50.6));
  EXPECT_EQ(ProbeEntry(dir / "a.png", "v:0", "stream=width"), "100");
  EXPECT_EQ(ProbeEntry(dir / "a.png", "v:0", "stream=height"), "51");
  EXPECT_EQ(ProbeEntry(dir / "a.png", "v:0", "stream=pix_fmt"), "rgba");
  // The picture's left half is red; what it does not paint stays see-through.
  std::string px = testing::Tool(
      {"ffmpeg", "-v", "error", "-i", (dir / "a.png").string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  // RGBA takes four bytes a pixel, so 100 x 51 pixels are 20400 bytes. The size is asserted first
  // because the lookups below index into this buffer.
  ASSERT_EQ(px.size(), 100u * 51 * 4);
  // Rows follow each other from the top: pixel (10, 25) starts at byte (25 * 100 + 10) * 4 =
  // 10040.
  auto at = [&](int x, int y) { return px.substr((static_cast<std::size_t>(y) * 100 + x) * 4, 4); };
  // The length is given because the zero bytes would otherwise end the literal after its first
  // byte.
  EXPECT_EQ(at(10, 25), std::string("\xff\x00\x00\xff", 4));
  EXPECT_EQ(static_cast<unsigned char>(at(90, 25)[3]), 0);
  // 0.3 rounds to 0, which no picture can have, so the size is raised to 1.
  ASSERT_TRUE(rasterize(**b, dir / "a.svg", dir / "tiny.png", 0.3, 0.3));
  EXPECT_EQ(ProbeEntry(dir / "tiny.png", "v:0", "stream=width"), "1");
  // A source that cannot be read is returned as an error, and the browser can still be closed
  // normally afterwards.
  Status gone = rasterize(**b, dir / "gone.svg", dir / "gone.png", 10, 10);
  EXPECT_FALSE(gone);
  EXPECT_TRUE((*b)->Close());
}

}  // namespace
}  // namespace fw::nle

namespace fw::nle {
namespace {

// The film as the film runtime loaded it, read from a copy of it in the export's scratch folder:
// the copy reaches the project's files, so the runtime learns the still's own size.
TEST(PrepareBrowser, ReadsTheLoadedClips) {
  Scratch root;
  fs::create_directories(root / "shots");
  fs::create_directories(root / "assets");
  MakeMedia({"-f", "lavfi", "-i", "color=c=blue:s=32x16", "-frames:v", "1"}, root / "assets/s.png");
  ASSERT_TRUE(WriteFileAtomic(root / "shots/p.html",
                              "<!doctype html><script>window.film = {duration: 2, frame(t) {}};</script>"));
  ASSERT_TRUE(WriteFileAtomic(root / "film.html", R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=64, height=36"></head><body>
<section>
  <iframe id="p" src="shots/p.html#t=0,2"></iframe>
  <img id="s" src="assets/s.png#t=0,1" at="2">
</section>
</body></html>
)"));
  auto film = filmDoc(root.path);
  ASSERT_TRUE(film) << film.error().text();
  // The copy has to lie inside the root, since readLoadedClips refuses a film folder elsewhere.
  fs::path scratch = ExportScratchDir(root.path) / ScratchName("nle");
  fs::create_directories(scratch);
  ASSERT_TRUE(filmElsewhere(root.path, scratch, *film));
  auto clips = readLoadedClips(Context(), ToolPaths{}, root.path, scratch, nullptr);
  ASSERT_TRUE(clips) << clips.error().text();
  ASSERT_EQ(clips->size(), 2u);
  EXPECT_EQ((*clips)[0].ID, "p");
  EXPECT_EQ((*clips)[0].End, 2);
  EXPECT_EQ((*clips)[1].ID, "s");
  // The still starts at 2 and its source span 0 to 1 lasts one second, so it ends at 3. The markup
  // gives it no size: 32 x 16 can only come from the picture itself.
  EXPECT_EQ((*clips)[1].At, 2);
  EXPECT_EQ((*clips)[1].End, 3);
  EXPECT_EQ((*clips)[1].W, 32);
  EXPECT_EQ((*clips)[1].H, 16);

  // The same scratch folder is fine for the film's root but is not inside "shots", so the request
  // is refused as a bad one.
  auto outside = readLoadedClips(Context(), ToolPaths{}, root / "shots", scratch, nullptr);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().HttpStatus(), 400);
}

}  // namespace
}  // namespace fw::nle
