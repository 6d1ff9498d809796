// One small film planned and written in both XML formats, kept as golden files and read back by
// libxml2. FW_NLE_GOLDEN_WRITE=1 rewrites the golden files from what the writers give now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/testpaths.h"
#include "nle/fcpxml.h"
#include "nle/internal.h"
#include "nle/plan.h"
#include "nle/xmeml.h"
#include "nle/xml_lint_test.h"

namespace fw::nle {
namespace {

const char* kName = "Cut & <Run> \"1\" 'a'\tb\nc";

SourceFacts videoFacts() {
  return {.W = 3840,
          .H = 2160,
          .Duration = 8,
          .Fps = 25,
          .HasVideo = true,
          .HasAudio = true,
          .Channels = 2,
          .SampleRate = 48000};
}

// A film of 10 s: a 4K video with its own sound from 0 to 3 s, a hole, a still in a box from 4 to
// 6 s on the track above a page shown over the video, a faded voice at half volume, and two subtitles.
NleTimeline film() {
  NlePicture video{.ID = "v1",
                   .Kind = "video",
                   .Src = "media/take one.mp4",
                   .Path = "/p/media/take one.mp4",
                   .At = 0,
                   .End = 3,
                   .Track = 1,
                   .Facts = videoFacts()};
  NlePicture still{.ID = "s1",
                   .Kind = "still",
                   .Src = "media/logo & co.png",
                   .Path = "/p/media/logo & co.png",
                   .At = 4,
                   .End = 6,
                   .Box = filmdoc::FilmBox{960, 0, 960, std::nullopt, std::nullopt},
                   .Track = 1,
                   .Facts = SourceFacts{.W = 800, .H = 600}};
  NlePicture page{.ID = "t1",
                  .Kind = "page",
                  .Src = "pages/title.html",
                  .Path = "/p/pages/title.html",
                  .At = 0.5,
                  .End = 2.5,
                  .Track = 0};
  NleSound own{.ID = "v1",
               .Src = "media/take one.mp4",
               .Path = "/p/media/take one.mp4",
               .At = 0,
               .From = 0,
               .To = 3,
               .Role = "footage",
               .Picture = "v1",
               .Facts = videoFacts()};
  NleSound voice{
      .ID = "a1",
      .Src = "voice/line's.wav",
      .Path = "/p/voice/line's.wav",
      .At = 5,
      .From = 0,
      .To = 4,
      .Volume = 0.5,
      .Role = "voice",
      .Facts =
          SourceFacts{
              .Duration = 30, .HasVideo = false, .HasAudio = true, .Channels = 1, .SampleRate = 44100},
      .Fade = std::array<double, 2>{0.5, 1}};
  auto t = PlanNleTimeline(1920, 1080, 10, {video, still, page}, {own, voice},
                           {.Name = "Cut", .Fps = 25, .MediaDir = "/out/Cut/media"});
  EXPECT_TRUE(t) << t.error().text();
  if (!t) return {};
  t->Name = kName;
  t->Video.front().Clips.front().Name = kName;
  return *t;
}

const std::vector<Cue> kCues{{1000, 1500, "Hello & <welcome>", "Ana \"A\""},
                             {6000, 2000, "two\nlines\tand 'more'", ""}};

std::string golden(const std::string& name, const std::string& text) {
  const std::string path = fw::testpaths::TestData() + "/" + name;
  if (std::getenv("FW_NLE_GOLDEN_WRITE")) std::ofstream(path, std::ios::binary) << text;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t clipCount(const NleTimeline& t) {
  std::size_t n = 0;
  for (const auto* tracks : {&t.Video, &t.Audio})
    for (const NleTrack& track : *tracks) n += track.Clips.size();
  return n;
}

TEST(NleGolden, Xmeml) {
  NleTimeline t = film();
  auto doc = xmemlDocument({.Windows = false, .WorkDir = "/"}, t);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(*doc, golden("film.xml", *doc));
  EXPECT_EQ(LintErrors(*doc), "");
  EXPECT_EQ(XPath(*doc, "count(//clipitem)"), std::to_string(clipCount(t)) + "\n");
  EXPECT_EQ(XPath(*doc, "count(//link)"), "4\n");  // the video and its sound, each naming both
  EXPECT_EQ(XPath(*doc, "string(/xmeml/sequence/name)"), std::string(kName) + "\n");
  EXPECT_EQ(XPath(*doc, "count(//keyframe)"), "4\n");
}

TEST(NleGolden, Fcpxml) {
  NleTimeline t = film();
  auto doc = fcpxmlDocument(kCues, {.Windows = false, .WorkDir = "/"}, t);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(*doc, golden("film.fcpxml", *doc));
  EXPECT_EQ(LintErrors(*doc), "");
  ExpectValidFcpxml(*doc);
  EXPECT_EQ(XPath(*doc, "count(//spine/gap)"), "2\n");
  EXPECT_EQ(XPath(*doc, "count(//title)"), "2\n");
  EXPECT_EQ(XPath(*doc, "count(//spine/clip/video/audio)"), "1\n");  // the video's own sound inside it
  EXPECT_EQ(XPath(*doc, "count(//asset)"), std::to_string(t.Files.size()) + "\n");
  EXPECT_EQ(XPath(*doc, "string(//project/@name)"), std::string(kName) + "\n");
  EXPECT_EQ(XPath(*doc, "string((//title)[2]/text/text-style)"), "two\nlines\tand 'more'\n");
}

}  // namespace
}  // namespace fw::nle
