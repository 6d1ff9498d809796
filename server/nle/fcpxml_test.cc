/*
 * Builds small timelines in memory, runs them through the writer and compares the resulting text
 * with literal XML. The helpers file, clip and timeline supply the input. Then write produces the
 * document and lints it, and has, Count and XPath look for single elements in it. The storyline
 * test also calls primaryStoryline and connectionAt directly, to see segments and errors without
 * XML around them. The tests share no mutable state, so they can run in any order.
 */
#include "nle/fcpxml.h"

#include <gtest/gtest.h>

#include "nle/internal.h"
#include "nle/xml_lint_test.h"

namespace fw::nle {
namespace {

// Fixed path rules keep the expected file URLs the same on whatever system runs the tests.
const PathStyle kPosix{.Windows = false, .WorkDir = "/"};

// The name and path follow from the id, so "v" becomes /media/v.mov. The picture has no frame rate
// of its own; a test that needs one sets Video->Fps.
NleFile file(std::string id, bool video, bool audio) {
  NleFile f{.ID = id, .Name = id + ".mov", .Path = "/media/" + id + ".mov", .DurationFrames = 100};
  if (video) f.Video = NleFileVideo{1920, 1080, false, false, std::nullopt};
  if (audio) f.Audio = NleFileAudio{2, 48000};
  return f;
}

// Out is derived so that source and timeline lengths agree: start 10, end 20, in 5 gives Out 15.
// Changing Start or End afterwards does not update it.
NleClip clip(std::string id, std::string fileID, std::int64_t start, std::int64_t end, std::int64_t in = 0) {
  return NleClip{
      .ID = id, .Name = id, .FileID = fileID, .Start = start, .End = end, .In = in, .Out = in + end - start};
}

// Has files but no tracks, so each test adds its own. Files[0] must stay "v", since tests change
// it by index. The default is 250 frames at 25 per second, ten seconds.
NleTimeline timeline(std::int64_t frames = 250, NleRate rate = {25, false, 25}) {
  NleTimeline t;
  t.Rate = rate;
  t.Width = 1920;
  t.Height = 1080;
  t.DurationFrames = frames;
  t.Files = {file("v", true, true), file("s", false, true)};
  return t;
}

// Uses EXPECT because gtest's ASSERT macros need a void function. After a failure it returns an
// empty string, so the caller's searches fail too instead of reading a missing result.
std::string write(const NleTimeline& t, const std::vector<Cue>& cues = {}) {
  auto doc = fcpxmlDocument(cues, kPosix, t);
  EXPECT_TRUE(doc) << doc.error().text();
  if (!doc) return "";
  EXPECT_EQ(LintErrors(*doc), "");
  EXPECT_TRUE(doc->ends_with("</fcpxml>\n"));
  return *doc;
}

// Returns an empty string when the part is found, otherwise the part and the whole document.
// Comparing with "" therefore prints everything needed to see the difference.
std::string has(const std::string& doc, const std::string& part) {
  return doc.find(part) == std::string::npos ? "missing: " + part + "\n" + doc : "";
}

// At 30000/1001 frames per second one frame lasts 1001/30000s, so 90 frames are 90090/30000s and
// the 100-frame file 100100/30000s. The fractions are left unreduced.
TEST(NleFcpxml, FrameTimesAndFormats) {
  NleTimeline t = timeline(90, {30, true, 30000.0 / 1001});
  // A rounded decimal rate must come out as the exact fraction 1001/24000s. The "still" file has
  // no rate and takes the sequence's frame duration.
  t.Files[0].Video->Fps = 23.976;
  t.Files.push_back(file("still", true, false));
  t.Video.push_back({.Name = "V1", .Clips = {clip("a", "v", 0, 1)}});
  std::string doc = write(t);
  EXPECT_EQ(
      has(doc, R"(<format id="sequence-format" frameDuration="1001/30000s" width="1920" height="1080")"), "");
  EXPECT_EQ(has(doc, R"(<format id="format-v" frameDuration="1001/24000s")"), "");
  EXPECT_EQ(has(doc, R"(<format id="format-still" frameDuration="1001/30000s")"), "");
  EXPECT_EQ(has(doc, R"(<asset id="v" name="v.mov" start="0s" duration="100100/30000s" hasVideo="1" )"
                     R"(format="format-v" videoSources="1" hasAudio="1" audioSources="1" audioChannels="2" )"
                     R"(audioRate="48000">)"),
            "");
  EXPECT_EQ(has(doc, R"(<sequence format="sequence-format" duration="90090/30000s" tcStart="0s")"), "");
  EXPECT_EQ(has(doc, R"(<clip format="sequence-format" name="a" lane="0" offset="0/30000s" start="0/30000s" )"
                     R"(duration="1001/30000s" enabled="1">)"),
            "");
  EXPECT_EQ(has(doc, R"(<media-rep kind="original-media" src="file:///media/v.mov"/>)"), "");
  // Without cues the title effect must not be declared at all.
  EXPECT_EQ(Count(doc, "<effect "), 0);
}

TEST(NleFcpxml, WithoutVideoTracksOneGapHoldsAll) {
  NleTimeline t = timeline(250);
  t.Audio.push_back({.Name = "Voice", .Clips = {clip("s1", "s", 10, 20)}, .Role = "voice"});
  // The cue is in milliseconds: 1000 for 1000 at 25 frames per second is frame 25 for 25 frames.
  // With no video tracks, titles take lane 1.
  std::string doc = write(t, {{1000, 1000, "hi", ""}});
  EXPECT_EQ(Count(doc, "<gap "), 1);
  EXPECT_EQ(has(doc, R"(            <gap name="Frindlewick" offset="0/25s" start="0s" duration="250/25s">
              <audio ref="s" name="s1" lane="-1" offset="10/25s" start="0/25s" duration="10/25s" enabled="1" role="dialogue.Voice">
              </audio>
              <title ref="subtitle-title" name="hi" lane="1" offset="25/25s" start="0s" duration="25/25s" role="titles.Frindlewick Subtitles">)"),
            "");
  EXPECT_EQ(has(doc, "<effect id=\"subtitle-title\""), "");

  // A timeline of no frames gives an empty spine, not a gap of zero length.
  NleTimeline empty = timeline(0);
  EXPECT_EQ(has(write(empty), "          <spine>\n          </spine>\n"), "");
}

TEST(NleFcpxml, PrimaryStoryline) {
  // The clips are passed out of order on purpose: the segments must come back sorted by start,
  // with gaps filling 20 to 30 and 40 to 50.
  auto segs =
      primaryStoryline({clip("b", "v", 10, 20, 5), clip("a", "v", 0, 10), clip("c", "v", 30, 40)}, 50);
  ASSERT_TRUE(segs);
  std::vector<std::array<std::int64_t, 3>> got;
  // A gap is recorded as -1, to tell it from a clip that plays from source frame 0.
  for (const PrimarySegment& s : *segs) got.push_back({s.Start, s.End, s.Clip ? s.In : -1});
  EXPECT_EQ(got, (std::vector<std::array<std::int64_t, 3>>{
                     {0, 10, 0}, {10, 20, 5}, {20, 30, -1}, {30, 40, 0}, {40, 50, -1}}));
  auto at = connectionAt(*segs, 15);
  ASSERT_TRUE(at);
  // The pair is the segment's index and the position in that segment's source time: frame 15 is 5
  // frames into clip b, which starts at source frame 5, hence 10.
  EXPECT_EQ(*at, (std::pair<std::size_t, std::int64_t>{1, 10}));
  // Ends are exclusive, so frame 50 of a 50-frame storyline is already outside.
  EXPECT_EQ(connectionAt(*segs, 50).error().text(), "no primary storyline segment at frame 50");
  EXPECT_EQ(connectionAt(*segs, -1).error().text(), "no primary storyline segment at frame -1");

  // The error names the frame where the later clip starts, here 9, one frame before the earlier
  // clip ends.
  auto overlap = primaryStoryline({clip("a", "v", 0, 10), clip("b", "v", 9, 20)}, 50);
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().text(), "primary clips overlap at frame 9");
  EXPECT_TRUE(overlap.error().Is(ErrPrimaryOverlap));

  NleTimeline t = timeline(20);
  t.Video.push_back({.Name = "V1", .Clips = {clip("a", "v", 0, 10), clip("b", "v", 5, 20)}});
  EXPECT_EQ(fcpxmlDocument({}, kPosix, t).error().text(), "primary clips overlap at frame 5");
  // Clip b now touches a, which is allowed, so the only error left is the sound starting at frame
  // 20, where the storyline ends.
  t.Video[0].Clips[1].Start = 10;
  t.Audio.push_back({.Name = "A", .Clips = {clip("late", "s", 20, 30)}});
  auto late = fcpxmlDocument({}, kPosix, t);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "no primary storyline segment at frame 20");
  EXPECT_TRUE(late.error().Is(ErrNoPrimarySegment));
  EXPECT_EQ(late.error().HttpStatus(), 400);
  t.Audio.clear();
  EXPECT_EQ(Count(write(t), "<gap "), 0);  // clips that touch, to the end
}

TEST(NleFcpxml, MotionVolumeAndOffsets) {
  NleTimeline t = timeline();
  NleClip pic = clip("pic", "v", 0, 100, 100);
  // Horizontally 0.25 of 1920 is 480 pixels, which is 44.444444 percent of the height 1080;
  // vertically the sign flips, so -0.25 becomes 25. Scale 50 becomes 0.5.
  pic.Motion = NleMotion{50, {0.25, -0.25}};
  pic.Gain = 0.5;  // a picture never writes volume
  NleClip half = clip("half", "s", 10, 20), mute = clip("mute", "s", 20, 30),
          ramp = clip("ramp", "s", 30, 40, 7);
  // Gain becomes decibels as 20·log10, so 0.5 is -6.0206dB. Zero has no logarithm and is written
  // as -120dB.
  half.Gain = 0.5;
  mute.Gain = 0;
  ramp.Gain = 0.5;
  // Levels replace the flat gain, so 0.5 does not show in the output. Key times count from the
  // clip's In: 7 + 0 and 7 + 5 give 7/25s and 12/25s.
  ramp.Levels = {{0, 1}, {5, 2}};
  t.Video.push_back({.Name = "V1", .Clips = {pic}});
  t.Audio.push_back({.Name = "A", .Clips = {half, mute, ramp}, .Role = "sfx"});
  std::string doc = write(t);
  // The sounds' offsets are in the picture's source time: half starts at frame 10 and pic at
  // source frame 100, which gives 110/25s.
  EXPECT_EQ(has(doc, R"(              <adjust-transform position="44.444444 25" scale="0.5 0.5"/>)"), "");
  EXPECT_EQ(
      has(doc,
          R"(<audio ref="s" name="half" lane="-1" offset="110/25s" start="0/25s" duration="10/25s" enabled="1" role="effects">
                <adjust-volume amount="-6.0206dB"/>)"),
      "");
  EXPECT_EQ(has(doc, R"(<adjust-volume amount="-120dB"/>)"), "");
  EXPECT_EQ(has(doc, R"(                <adjust-volume>
                  <param name="amount">
                    <keyframeAnimation>
                      <keyframe time="7/25s" value="0dB"/>
                      <keyframe time="12/25s" value="6.0206dB"/>
                    </keyframeAnimation>
                  </param>
                </adjust-volume>)"),
            "");
  EXPECT_EQ(Count(doc, "adjust-volume"), 4);  // two of the ramp, one each of half and mute
}

TEST(NleFcpxml, LinkedSoundAndLanes) {
  NleTimeline t = timeline(100);
  // The connected clip last starts at frame 40 over a spine clip with In 3, so its offset is 43.
  // Its sound starts 2 frames into it, and with In 2 that gives offset 4.
  NleClip spine = clip("spine", "v", 0, 100, 3), first = clip("first", "v", 10, 20),
          last = clip("last", "v", 40, 50, 2);
  NleClip snd = clip("snd", "v", 42, 50, 2), spineSnd = clip("spineSnd", "v", 0, 100, 3);
  spine.LinkGroup = spineSnd.LinkGroup = "own";
  // Two pictures share group g with one sound. The later one, last, must get it, and first must
  // stay silent.
  first.LinkGroup = last.LinkGroup = snd.LinkGroup = "g";
  snd.SourceRow = "A2";
  t.Video.push_back({.Name = "V1", .Clips = {spine}});
  t.Video.push_back({.Name = "V2", .Enabled = false, .Clips = {first, last}});
  // Source tracks are numbered by rank, not by value: of 2 and 4, track 4 is second, so spineSnd
  // gets A2. The sound snd has a SourceRow, which goes before that number.
  t.Audio.push_back({.Name = "A1", .Clips = {spineSnd}, .SourceTrack = 4});
  t.Audio.push_back({.Name = "A2", .Clips = {snd}, .SourceTrack = 2});
  std::string doc = write(t);
  // The sound of the connected clip registered last, inside its video element after the transform.
  EXPECT_EQ(
      has(doc,
          R"(              <clip format="sequence-format" name="last" lane="1" offset="43/25s" start="2/25s" duration="10/25s" enabled="0">
                <video ref="v" name="last" offset="2/25s" start="2/25s" duration="10/25s">
                <adjust-conform type="none"/>
              <audio ref="v" name="snd" lane="-2" offset="4/25s" start="2/25s" duration="8/25s" enabled="1" role="Frindlewick A2">
              </audio>
                </video>
              </clip>)"),
      "");
  EXPECT_EQ(
      has(doc,
          R"(            <clip format="sequence-format" name="spine" lane="0" offset="0/25s" start="3/25s" duration="100/25s" enabled="1">
              <video ref="v" name="spine" offset="3/25s" start="3/25s" duration="100/25s">
              <adjust-conform type="none"/>
              <audio ref="v" name="spineSnd" lane="-1" offset="3/25s" start="3/25s" duration="100/25s" enabled="1" role="Frindlewick A2">)"),
      "");
  EXPECT_EQ(Count(doc, "name=\"snd\""), 1);
  EXPECT_EQ(Count(doc, "name=\"spineSnd\""), 1);
  // Counting the name once is not enough; this shows that the sound did not go to the first
  // picture of the group.
  EXPECT_EQ(XPath(doc, "count(//clip[@name='first']//audio)"), "0\n");
}

// A spine clip writes only the sound it holds itself: a connected clip of the same group registered
// later takes the sound, and the spine clip must not write it a second time.
TEST(NleFcpxml, ASpineClipAndAConnectedClipOfOneGroup) {
  NleTimeline t = timeline(100);
  NleClip spine = clip("spine", "v", 0, 100), over = clip("over", "v", 10, 20),
          snd = clip("snd", "v", 10, 20);
  // All three share one group, and snd lies over both pictures, so position alone does not decide
  // which of them holds it.
  spine.LinkGroup = over.LinkGroup = snd.LinkGroup = "g";
  t.Video.push_back({.Name = "V1", .Clips = {spine}});
  t.Video.push_back({.Name = "V2", .Clips = {over}});
  t.Audio.push_back({.Name = "A1", .Clips = {snd}});
  std::string doc = write(t);
  EXPECT_EQ(Count(doc, "name=\"snd\""), 1);
  EXPECT_EQ(XPath(doc, "count(//clip[@name='over']/video/audio)"), "1\n");
}

TEST(NleFcpxml, Roles) {
  NleTimeline t = timeline(100);
  // The wanted text is the end of the element's opening line, so a case without a role can show
  // that nothing follows enabled.
  struct Case {
    std::string role;
    std::optional<std::int64_t> source;
    std::string sourceRow, want;
  };
  // A SourceRow beats the role, and a role beats the source track: "other" with track 3 gets no
  // role attribute. Tracks 3 and 7 rank as A1 and A2, though 7 comes first in the list.
  const Case cases[] = {
      {"voice", {}, "", R"( role="dialogue.Voice">)"},
      {"footage", {}, "", R"( role="dialogue.Footage">)"},
      {"sfx", {}, "", R"( role="effects">)"},
      {"music", {}, "", R"( role="music">)"},
      {"", 7, "", R"( role="Frindlewick A2">)"},
      {"", 3, "", R"( role="Frindlewick A1">)"},
      {"other", 3, "", R"(enabled="1">)"},
      {"", {}, "", R"(enabled="1">)"},
      {"voice", {}, "V2 & A1", R"( role="Frindlewick V2 &amp; A1">)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own track, and the clip's number equals the case's index, which the loop
    // below uses to find it.
    NleClip k = clip("k" + std::to_string(t.Audio.size()), "s", 0, 10);
    k.SourceRow = c.sourceRow;
    t.Audio.push_back({.Clips = {k}, .SourceTrack = c.source, .Role = c.role});
  }
  std::string doc = write(t);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::size_t at = doc.find("name=\"k" + std::to_string(i) + "\"");
    ASSERT_NE(at, std::string::npos);
    // Cuts out just this element's line, so a role on another case's element cannot satisfy the
    // check.
    std::string line = doc.substr(at, doc.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(cases[i].want)) << line;
  }
}

TEST(NleFcpxml, Titles) {
  // Sizes follow the frame width: 48 is 2.5 percent of 1920, and 27 is 2.5 percent of 1080. Shadow
  // offset and blur are 0.05 and 0.44 of the font size.
  const std::string landscape =
      R"(<text-style font="Helvetica" fontSize="48" fontColor="1 1 1 1" strokeColor="0 0 0 1" strokeWidth="-2" )"
      R"(shadowColor="0 0 0 0.72" shadowOffset="2.4 270" shadowBlurRadius="21.12" alignment="center"/>)";
  const std::string portrait =
      R"(<text-style font="Helvetica" fontSize="27" fontColor="1 1 1 1" strokeColor="0 0 0 1" strokeWidth="-2" )"
      R"(shadowColor="0 0 0 0.72" shadowOffset="1.35 270" shadowBlurRadius="11.88" alignment="center"/>)";
  // Cues are cut to the timeline's ten seconds: early keeps 0 to 500 ms, 12.5 frames rounded to
  // 13, and late keeps 225 to 250. The 10 ms cue rounds to no frames and after lies past the end,
  // so three titles remain.
  std::vector<Cue> cues{{-500, 1000, "early", ""},
                        {1000, 10, "too short", ""},
                        {2000, 1000, "a\tb\nc", "Bo"},
                        {9000, 5000, "late", ""},
                        {20000, 1000, "after", ""}};
  NleTimeline t = timeline(250);
  // Even empty tracks count for lanes: with two video tracks the titles go to lane 2.
  t.Video.push_back({.Name = "V1"});
  t.Video.push_back({.Name = "V2"});
  std::string doc = write(t, cues);
  EXPECT_EQ(has(doc, "                  " + landscape), "");
  EXPECT_EQ(
      has(doc,
          R"(<title ref="subtitle-title" name="early" lane="2" offset="0/25s" start="0s" duration="13/25s")"),
      "");
  EXPECT_EQ(
      has(doc,
          R"(<title ref="subtitle-title" name="a&#9;b&#10;c" lane="2" offset="50/25s" start="0s" duration="25/25s")"),
      "");
  // The speaker is put before the spoken text but not into the name attribute. Tab and line break
  // stay raw here, since XML keeps them in element text.
  EXPECT_EQ(has(doc,
                "                <text><text-style ref=\"subtitle-style-2\">Bo：a\tb\nc</text-style></text>\n"
                "                <text-style-def id=\"subtitle-style-2\">"),
            "");
  EXPECT_EQ(has(doc, R"(name="late" lane="2" offset="225/25s" start="0s" duration="25/25s")"), "");
  EXPECT_EQ(Count(doc, "<title "), 3);
  EXPECT_EQ(Count(doc, "subtitle-style-4"), 0);
  // Reads the name back through a parser. Raw tabs and line breaks in an attribute would be
  // normalized to spaces, which is why they are written as character references.
  EXPECT_EQ(XPath(doc, "string(//title[2]/@name)"), "a\tb\nc\n");

  t.Width = 1080;
  t.Height = 1920;
  EXPECT_EQ(has(write(t, cues), portrait), "");
}

TEST(NleFcpxml, AttributeText) {
  // The control character \x01 is dropped, because XML 1.0 does not allow it even as a reference.
  EXPECT_EQ(fAttr("a\tb\nc\rd & \"e\" <f> 'g'\x01"),
            "a&#9;b&#10;c&#13;d &amp; &quot;e&quot; &lt;f&gt; &apos;g&apos;");
  NleTimeline t = timeline(50);
  t.Name = "Tab\there & \"there\"";
  // Two escapings apply in turn: the space is percent-encoded for the URL, then the ampersand is
  // escaped for XML.
  t.Files[0].Path = "/media/a b&c.mov";
  t.Video.push_back({.Name = "V1", .Enabled = false, .Clips = {clip("a", "v", 0, 50)}});
  std::string doc = write(t);
  EXPECT_EQ(has(doc, R"(<event name="Tab&#9;here &amp; &quot;there&quot;">)"), "");
  EXPECT_EQ(has(doc, R"(src="file:///media/a%20b&amp;c.mov")"), "");
  EXPECT_EQ(has(doc, R"(name="a" lane="0" offset="0/25s" start="0/25s" duration="50/25s" enabled="0">)"), "");
  EXPECT_EQ(XPath(doc, "string(//project/@name)"), "Tab\there & \"there\"\n");
}

}  // namespace
}  // namespace fw::nle
