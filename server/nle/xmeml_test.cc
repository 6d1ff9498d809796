/*
 * Checks the xmeml writer on small timelines built in memory; the media paths are only names. The
 * helpers file, clip and timeline supply plain parts that a test then changes, write turns them
 * into text and lints it, and item cuts out one clip item by its place in the document, where
 * video tracks come before audio tracks. One test compares the whole text; the others look for
 * fragments, count them, ask XPath or, for a missing file, examine the error.
 */
#include "nle/xmeml.h"

#include <gtest/gtest.h>

#include "nle/internal.h"
#include "nle/xml_lint_test.h"

namespace fw::nle {
namespace {

// Fixed path rules, so the expected file URLs do not depend on the machine running the tests.
const PathStyle kPosix{.Windows = false, .WorkDir = "/"};

NleFile file(std::string id, bool video, bool audio) {
  NleFile f{.ID = id, .Name = id + ".mov", .Path = "/media/" + id + ".mov", .DurationFrames = 100};
  if (video) f.Video = NleFileVideo{1920, 1080, false, false, 25.0};
  if (audio) f.Audio = NleFileAudio{2, 48000};
  return f;
}

// The in point is 0 and the out point is the length: a clip from 20 to 30 shows file frames 0 to
// 10.
NleClip clip(std::string id, std::string fileID, std::int64_t start, std::int64_t end) {
  return NleClip{
      .ID = id, .Name = id, .FileID = fileID, .Start = start, .End = end, .In = 0, .Out = end - start};
}

// 250 frames at 25 a second make ten seconds; tracks and files are left to the test.
NleTimeline timeline() {
  NleTimeline t;
  t.Rate = {25, false, 25};
  t.Width = 1920;
  t.Height = 1080;
  t.DurationFrames = 250;
  return t;
}

// EXPECT and an early return stand in for ASSERT, which cannot be used in a function that returns
// a value. On failure the caller goes on with an empty text.
std::string write(const NleTimeline& t) {
  auto doc = xmemlDocument(kPosix, t);
  EXPECT_TRUE(doc) << doc.error().text();
  if (!doc) return "";
  EXPECT_EQ(LintErrors(*doc), "");
  return *doc;
}

// The text between the n-th (from 0) "<clipitem" and its "</clipitem>".
std::string item(const std::string& doc, int n) {
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i) at = doc.find("<clipitem", i == 0 ? 0 : at + 1);
  if (at == std::string::npos) return "";
  // Stops just before the closing tag, so the newline and indentation ahead of that tag stay in
  // the result; LinkBlocks relies on this for its ending.
  return doc.substr(at, doc.find("</clipitem>", at) - at);
}

// Pins down the full layout. A disabled track without clips is still written, the audio block
// appears though there is no audio track, and the ampersand in the name is escaped.
TEST(NleXmeml, EmptyTimelineIsTheFrame) {
  NleTimeline t = timeline();
  t.Name = "A & B";
  t.Video.push_back({.Name = "V1", .Enabled = false});
  EXPECT_EQ(write(t), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
  <sequence id="sequence-1">
    <name>A &amp; B</name>
    <duration>250</duration>
    <rate>
      <timebase>25</timebase>
      <ntsc>FALSE</ntsc>
    </rate>
    <timecode>
      <rate>
        <timebase>25</timebase>
        <ntsc>FALSE</ntsc>
      </rate>
      <string>00:00:00:00</string>
      <frame>0</frame>
      <displayformat>NDF</displayformat>
    </timecode>
    <in>-1</in>
    <out>-1</out>
    <media>
      <video>
        <format>
          <samplecharacteristics>
            <rate>
              <timebase>25</timebase>
              <ntsc>FALSE</ntsc>
            </rate>
            <width>1920</width>
            <height>1080</height>
            <anamorphic>FALSE</anamorphic>
            <pixelaspectratio>square</pixelaspectratio>
            <fielddominance>none</fielddominance>
          </samplecharacteristics>
        </format>
        <track>
          <enabled>FALSE</enabled>
          <locked>FALSE</locked>
        </track>
      </video>
      <audio>
        <numOutputChannels>2</numOutputChannels>
        <format>
          <samplecharacteristics>
            <depth>16</depth>
            <samplerate>48000</samplerate>
          </samplecharacteristics>
        </format>
      </audio>
    </media>
  </sequence>
</xmeml>
)");
}

TEST(NleXmeml, FilesOnceThenByID) {
  NleTimeline t = timeline();
  t.Files = {file("file-1", true, true), file("file-2", false, true), file("unused", true, false)};
  // Adding the audio track first changes nothing in the document: items 0 and 1 are the pictures a
  // and b, items 2 and 3 the sounds s1 and s2.
  t.Audio.push_back({.Name = "A1", .Clips = {clip("s1", "file-1", 0, 10), clip("s2", "file-2", 10, 20)}});
  t.Video.push_back({.Name = "V1", .Clips = {clip("a", "file-1", 0, 10), clip("b", "file-1", 20, 30)}});
  std::string doc = write(t);
  EXPECT_EQ(Count(doc, R"(<file id="file-1">)"), 1);
  EXPECT_NE(item(doc, 0).find(R"(<file id="file-1">)"), std::string::npos);  // the picture holds it
  EXPECT_NE(item(doc, 1).find(R"(<file id="file-1"/>)"), std::string::npos);
  EXPECT_NE(item(doc, 2).find(R"(<file id="file-1"/>)"), std::string::npos);
  EXPECT_NE(item(doc, 3).find(R"(<file id="file-2">)"), std::string::npos);
  EXPECT_EQ(doc.find("unused"), std::string::npos);
  EXPECT_NE(doc.find("<pathurl>file://localhost/media/file-1.mov</pathurl>"), std::string::npos);
  EXPECT_EQ(XPath(doc, "count(//clipitem)"), "4\n");
  // Three clips use file-1 and one uses file-2, yet there are two channel counts, one for each
  // full description. The newline is part of what XPath returns.
  EXPECT_EQ(XPath(doc, "count(//clipitem/file/media/audio/channelcount)"), "2\n");
}

TEST(NleXmeml, LinkBlocks) {
  NleTimeline t = timeline();
  t.Files = {file("f", true, true)};
  NleClip pic = clip("pic", "f", 20, 30), snd = clip("snd", "f", 20, 30), alone = clip("alone", "f", 40, 50);
  pic.LinkGroup = snd.LinkGroup = "g";
  alone.LinkGroup = "solo";
  t.Video.push_back({.Name = "V1", .Clips = {alone}});
  // x and y push pic to third place on the second track, so its links must say trackindex 2 and
  // clipindex 3. The items run alone, x, y, pic, snd.
  t.Video.push_back({.Name = "V2", .Clips = {clip("x", "f", 0, 5), clip("y", "f", 5, 10), pic}});
  t.Audio.push_back({.Name = "A1", .Clips = {snd}});
  std::string doc = write(t);
  // Links are the last thing in an item, so this text runs up to the ten spaces before the closing
  // tag.
  const std::string links = R"(            <link>
              <linkclipref>pic</linkclipref>
              <mediatype>video</mediatype>
              <trackindex>2</trackindex>
              <clipindex>3</clipindex>
            </link>
            <link>
              <linkclipref>snd</linkclipref>
              <mediatype>audio</mediatype>
              <trackindex>1</trackindex>
              <clipindex>1</clipindex>
              <groupindex>1</groupindex>
            </link>
          )";
  EXPECT_TRUE(item(doc, 3).ends_with(links)) << item(doc, 3);
  EXPECT_TRUE(item(doc, 4).ends_with(links)) << item(doc, 4);
  EXPECT_EQ(item(doc, 0).find("<link>"), std::string::npos);  // a group of one
  EXPECT_EQ(Count(doc, "<link>"), 4);
}

TEST(NleXmeml, Timecodes) {
  struct Case {
    const char* name;
    std::optional<NleTimecode> tc;
    const char* want;
  };
  // The first two rates differ from the timeline's 25, which shows that the source's rate is used.
  // With no timecode the timeline's rate comes back, along with a frame line.
  const Case cases[] = {
      {"drop-frame", NleTimecode{"01:00:00;00", {30, true, 30000.0 / 1001}},
       "<rate>\n                  <timebase>30</timebase>\n                  <ntsc>TRUE</ntsc>\n             "
       "   </rate>\n"
       "                <string>01:00:00;00</string>\n                <displayformat>DF</displayformat>"},
      {"non-drop", NleTimecode{"01:00:00:00", {24, false, 24}},
       "<timebase>24</timebase>\n                  <ntsc>FALSE</ntsc>\n                </rate>\n"
       "                <string>01:00:00:00</string>\n                <displayformat>NDF</displayformat>"},
      {"none", std::nullopt,
       "<timebase>25</timebase>\n                  <ntsc>FALSE</ntsc>\n                </rate>\n"
       "                <string>00:00:00:00</string>\n                <frame>0</frame>\n"
       "                <displayformat>NDF</displayformat>"},
  };
  for (const Case& c : cases) {
    NleTimeline t = timeline();
    t.Files = {file("f", true, false)};
    t.Files[0].Timecode = c.tc;
    t.Video.push_back({.Name = "V1", .Clips = {clip("a", "f", 0, 10)}});
    std::string doc = write(t);
    EXPECT_NE(item(doc, 0).find(c.want), std::string::npos) << c.name << "\n" << item(doc, 0);
  }
}

TEST(NleXmeml, Filters) {
  struct Case {
    const char* name;
    bool video;
    std::optional<double> gain;
    std::vector<NleLevel> levels;
    std::optional<NleMotion> motion;
    std::vector<const char*> has, hasNot;
  };
  // Gain and levels count only on a sound and motion only on a picture, so the first and fourth
  // cases expect no filter. The last case also checks rounding: 0.1234567 becomes 0.123457 and
  // -0.0000005 becomes 0, with no minus sign.
  const Case cases[] = {
      {"plain sound", false, {}, {}, NleMotion{50, {}}, {}, {"<filter>"}},
      {"keyframes without a gain start at 1",
       false,
       {},
       {{0, 0}, {12, 0.5}},
       {},
       {"<value>1</value>\n                  <keyframe>\n                    <when>0</when>\n                "
        "    <value>0</value>",
        "<when>12</when>\n                    <value>0.5</value>"},
       {"Basic Motion"}},
      {"a gain alone",
       false,
       0.5,
       {},
       {},
       {"<valuemax>3.98109</valuemax>\n                  <value>0.5</value>\n                </parameter>"},
       {"<keyframe>"}},
      {"a picture without motion", true, 0.5, {{0, 1}}, {}, {}, {"<filter>"}},
      {"motion",
       true,
       0.5,
       {},
       NleMotion{33.3333333, {0.1234567, -0.0000005}},
       {"<value>33.333333</value>", "<horiz>0.123457</horiz>\n                    <vert>0</vert>"},
       {"Audio Levels"}},
  };
  for (const Case& c : cases) {
    NleTimeline t = timeline();
    t.Files = {file("f", true, true)};
    NleClip k = clip("k", "f", 0, 10);
    k.Gain = c.gain;
    k.Levels = c.levels;
    k.Motion = c.motion;
    (c.video ? t.Video : t.Audio).push_back({.Name = "T", .Clips = {k}});
    std::string it = item(write(t), 0);
    for (const char* s : c.has) EXPECT_NE(it.find(s), std::string::npos) << c.name << ": " << s << "\n" << it;
    for (const char* s : c.hasNot) EXPECT_EQ(it.find(s), std::string::npos) << c.name << ": " << s;
  }
}

TEST(NleXmeml, AlphaAndEscapes) {
  NleTimeline t = timeline();
  t.Files = {file("f", true, false), file("g", false, true)};
  t.Files[0].Video->Alpha = true;
  // XML 1.0 does not allow the control character, so the expected name lacks it, while the five
  // special characters become entities.
  t.Files[0].Name = "a\x01<b>\"c\" 'd' & e";
  NleClip a = clip("a", "f", 0, 10), b = clip("b", "g", 10, 20);
  a.Name = "tab\there\nline";
  // b puts a sound file on a video track: a file without a picture gives alphatype none.
  t.Video.push_back({.Name = "V1", .Clips = {a, b}});
  std::string doc = write(t);
  EXPECT_NE(item(doc, 0).find("<alphatype>straight</alphatype>"), std::string::npos);
  EXPECT_NE(item(doc, 1).find("<alphatype>none</alphatype>"), std::string::npos);
  EXPECT_NE(doc.find("<name>a&lt;b&gt;&quot;c&quot; &apos;d&apos; &amp; e</name>"), std::string::npos);
  // The tab and newline inside the name must survive; the last newline comes from XPath.
  EXPECT_EQ(XPath(doc, "string(//clipitem[@id='a']/name)"), "tab\there\nline\n");
}

TEST(NleXmeml, MissingFile) {
  NleTimeline t = timeline();
  t.Files = {file("f", true, true)};
  t.Video.push_back({.Name = "V1", .Clips = {clip("fine", "f", 0, 10)}});
  t.Video.push_back({.Name = "V2", .Clips = {clip("v<2>", "gone&", 0, 10)}});
  t.Audio.push_back({.Name = "A1", .Clips = {clip("s", "other", 0, 10)}});
  // Calls the writer directly, as write expects success. Two clips lack their file; the one
  // reported is on a video track, since those are written before the audio.
  auto doc = xmemlDocument(kPosix, t);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "clip v<2> points at a missing file gone&");
  EXPECT_TRUE(doc.error().Is(ErrMissingFile));
  EXPECT_EQ(doc.error().HttpStatus(), 400);
}

}  // namespace
}  // namespace fw::nle
