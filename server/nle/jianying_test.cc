/*
 * Builds small timelines by hand, turns them into draft documents and checks exact numbers, JSON
 * text, member order and the links between ids. The helpers at the top supply a valid file, clip
 * and input that a test then bends in one or two places; lookups by track type dig the result out
 * again. Fixed times and counted ids make results predictable where a test needs that. The last
 * test leaves both to the real clock and id source, writes the files to disk and lets node judge
 * them, so it needs node on the machine.
 */
#include "nle/jianying.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "nle/internal.h"
#include "nle/xmeml.h"

namespace fw::nle {
namespace {

using jsval::Value;

// Ids that count up, in RandomUUID's form, so tests know which call made which id.
struct CountingIDs {
  // Number of ids handed out so far; the next id is this plus one. Setting it back to 0 restarts
  // the sequence, even for a function already stored in an input.
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must stay alive, and must
  // not move, for as long as an input that stores the function is used.
  std::function<std::string()> fn() {
    return [this] {
      char b[40];
      // The number goes into both the first and the last group in lower-case hex, so the tenth id
      // starts with 0000000a. It still reads as the tenth after hyphens are dropped or letters are
      // raised.
      std::snprintf(b, sizeof b, "%08x-0000-4000-8000-%012x", calls + 1, calls + 1);
      ++calls;
      return std::string(b);
    };
  }
};

// A width of 0 gives a file without video facts, which is how the tests make sound files and files
// of unknown picture size. Audio facts are present in either case, even on stills. The length of
// 300 frames is 10 seconds at 30 frames a second.
NleFile file(std::string id, double w, double h, bool still = false, std::string dir = "C:\\media\\") {
  NleFile f{.ID = id, .Name = id + ".mov", .Path = dir + id + ".mov", .DurationFrames = 300};
  if (w > 0) f.Video = NleFileVideo{w, h, false, still, std::nullopt};
  f.Audio = NleFileAudio{};
  return f;
}

// Start and end are timeline frames, end exclusive. The source range begins at frame 0 and has the
// same length, so the clip plays at normal speed: 30 to 60 on the timeline takes 0 to 30 of the
// file.
NleClip clip(std::string id, std::string fileID, std::int64_t start, std::int64_t end) {
  return NleClip{
      .ID = id, .Name = id, .FileID = fileID, .Start = start, .End = end, .In = 0, .Out = end - start};
}

// A timeline without files, tracks or cues, which is already valid input. The time is fixed so
// that creation times and subtitle group ids can be compared exactly; a test that wants the clock
// sets it to 0.
JianyingDraftInput input(NleRate rate = {30, false, 30}, std::int64_t frames = 90) {
  JianyingDraftInput in;
  in.Timeline.Rate = rate;
  in.Timeline.Width = 1920;
  in.Timeline.Height = 1080;
  in.Timeline.DurationFrames = frames;
  in.Name = "Film";
  in.FoldPath = "C:\\Drafts\\Film";
  in.RootPath = "C:\\Drafts";
  in.NowMs = 1700000000123;
  return in;
}

// For inputs that must succeed. A failure is recorded with its error text and empty documents come
// back, so the test runs on and its later checks may fail as well; the first failure is the one to
// read.
JianyingDraftDocs draft(const JianyingDraftInput& in) {
  auto docs = JianyingDraft(in);
  EXPECT_TRUE(docs) << docs.error().text();
  return docs ? *docs : JianyingDraftDocs{};
}

// Finds the nth track of one type, counting from 0. The count goes down only on tracks whose type
// matches, because && stops before nth-- on the others. With no such track the result is
// undefined, which tests use to show that a track was not made.
Value trackOf(const Value& content, std::string_view type, int nth = 0) {
  for (const Value& t : content.Get("tracks").Items())
    if (t.Get("type").Str() == type && nth-- == 0) return t;
  return {};
}
// The track number counts among tracks of the given type, not among all tracks: "audio", 0 is the
// first audio track even when two video tracks precede it.
Value segmentOf(const Value& content, std::string_view type, int track = 0, int seg = 0) {
  return trackOf(content, type, track).Get("segments").Index(seg);
}
std::string text(const Value& v) { return jsval::Stringify(v); }

TEST(NleJianying, CoreNumbersAndFixedMembers) {
  struct Case {
    NleRate rate;
    std::int64_t frames;
    double duration;
    std::string fps;
  };
  // Durations are in microseconds. 90 frames at 30 a second are 3 s, or 3000000; one frame at
  // 30000/1001 lasts 33366.67, which rounds to 33367. The rate is compared as text to pin all the
  // digits written for it.
  for (const Case& c :
       std::vector<Case>{{{30, false, 30}, 90, 3000000, "\"fps\":30,"},
                         {{30, true, 30000.0 / 1001}, 1, 33367, "\"fps\":29.97002997002997,"}}) {
    JianyingDraftDocs d = draft(input(c.rate, c.frames));
    EXPECT_EQ(d.Content.Get("duration").Num(), c.duration);
    EXPECT_EQ(d.Meta.Get("tm_duration").Num(), c.duration);
    EXPECT_NE(text(d.Content).find(c.fps), std::string::npos);
  }
  struct App {
    std::string app;
    double id;
    std::string source;
  };
  // Only the exact lower-case "capcut" selects CapCut's values. "CapCut" falls through to the
  // Jianying ones, just as an empty name does.
  for (const App& a : std::vector<App>{
           {"capcut", 359289, "cc"}, {"", 3704, "lv"}, {"jianying", 3704, "lv"}, {"CapCut", 3704, "lv"}}) {
    JianyingDraftInput in = input();
    in.App = a.app;
    JianyingDraftDocs d = draft(in);
    for (std::string_view member : {"platform", "last_modified_platform"}) {
      EXPECT_EQ(d.Content.Get(member).Get("app_id").Num(), a.id) << a.app;
      EXPECT_EQ(d.Content.Get(member).Get("app_source").Str(), a.source) << a.app;
    }
  }
}

TEST(NleJianying, EmptyTimelineAndIdOrder) {
  JianyingDraftInput in = input();
  CountingIDs ids;
  in.NewID = ids.fn();
  JianyingDraftDocs d = draft(in);
  EXPECT_EQ(ids.calls, 1);  // only the draft's own id
  EXPECT_EQ(text(d.Content.Get("tracks")), "[]");
  EXPECT_EQ(text(d.Content.Get("config").Get("subtitle_taskinfo")), "[]");
  Value materials = d.Content.Get("materials");
  ASSERT_EQ(materials.Len(), 45u);
  std::vector<std::string> keys = materials.Keys();
  // Compares the order as well as the set of kinds. The spot checks after it use literal names, so
  // a change to the shared list cannot pass by agreeing with itself.
  EXPECT_EQ(keys, std::vector<std::string>(DraftMaterialKinds().begin(), DraftMaterialKinds().end()));
  EXPECT_EQ(keys.front(), "ai_translates");
  EXPECT_EQ(keys.back(), "vocal_separations");
  for (const auto& [at, kind] : std::vector<std::pair<int, std::string>>{
           {3, "audio_fades"}, {5, "audios"}, {33, "speeds"}, {37, "texts"}, {42, "videos"}})
    EXPECT_EQ(keys[at], kind);
  // A kind without materials is still present as an empty list; leaving the member out would fail
  // here.
  for (const std::string& k : keys) EXPECT_EQ(materials.Get(k).Len(), 0u) << k;
  EXPECT_EQ(text(d.Meta.Get("draft_materials")),
            R"([{"type":0,"value":[]},{"type":1,"value":[]},{"type":2,"value":[]},{"type":3,"value":[]},)"
            R"({"type":6,"value":[]},{"type":7,"value":[]},{"type":8,"value":[]}])");
  // Milliseconds times 1000. The product is below 2^53, so a double holds it exactly and an
  // equality check is sound.
  EXPECT_EQ(d.Meta.Get("tm_draft_create").Num(), 1700000000123000.0);
  EXPECT_EQ(d.Meta.Get("tm_draft_modified").Num(), d.Meta.Get("tm_draft_create").Num());

  // With media, tracks and cues the draft id is still the last id drawn.
  in.Timeline.Files = {file("file-1", 1920, 1080)};
  in.Timeline.Video.push_back({.Name = "V1", .Clips = {clip("c1", "file-1", 0, 30)}});
  in.Cues = {{.Text = "hi", .StartMs = 0, .DurMs = 500}};
  // The input's function points at this same counter, so the second draft starts again at id 1
  // without setting NewID anew.
  ids.calls = 0;
  d = draft(in);
  // track, material, imported entry, speed, segment; task, text track, text material, text segment; draft.
  EXPECT_EQ(ids.calls, 10);
  // The tenth id is A in hex. The draft's own id keeps its hyphens and has its letters raised,
  // while the track's id two lines on has lost its hyphens.
  EXPECT_EQ(d.Content.Get("id").Str(), "0000000A-0000-4000-8000-00000000000A");
  EXPECT_EQ(d.Meta.Get("draft_id").Str(), d.Content.Get("id").Str());
  EXPECT_EQ(trackOf(d.Content, "video").Get("id").Str(), "00000001000040008000000000000001");
}

TEST(NleJianying, Materials) {
  JianyingDraftInput in = input();
  // Four kinds of file: a normal video, a still, one without picture facts used as sound and one
  // without picture facts used on a video track. The last two also bring paths with forward
  // slashes, absolute and relative, from which the names must still come out right.
  in.Timeline.Files = {file("file-1", 1920, 1080), file("file-2", 800, 600, true),
                       file("file-3", 0, 0, false, "/m/"), file("file-4", 0, 0, false, "m/")};
  in.Timeline.Video.push_back({.Name = "V1",
                               .Clips = {clip("a", "file-1", 0, 30), clip("b", "file-1", 30, 60),
                                         clip("s", "file-2", 60, 90), clip("n", "file-4", 90, 100)}});
  // Uses a file that is also on the video track. The sound carries levels, and no video clip here
  // has its link group, so it becomes an audio segment with an audio material of its own.
  NleClip fadedSound = clip("a-sound", "file-1", 0, 30);
  fadedSound.LinkGroup = "g";
  fadedSound.Levels = {{0, 0}, {10, 1}, {30, 1}};
  in.Timeline.Audio.push_back({.Name = "A1", .Clips = {fadedSound, clip("m", "file-3", 0, 90)}});
  JianyingDraftDocs d = draft(in);
  Value m = d.Content.Get("materials");
  ASSERT_EQ(m.Get("videos").Len(), 3u);  // file-1 once for both its clips
  ASSERT_EQ(m.Get("audios").Len(), 2u);
  // Speeds are made per segment, not per file: four clips on the video track and two on the audio
  // track give six, though the first two share one video material.
  EXPECT_EQ(m.Get("speeds").Len(), 6u);
  Value v1 = m.Get("videos").Index(0), still = m.Get("videos").Index(1), a1 = m.Get("audios").Index(0);
  Value bare = m.Get("videos").Index(2);
  EXPECT_EQ(segmentOf(d.Content, "video", 0, 0).Get("material_id").Str(), v1.Get("id").Str());
  EXPECT_EQ(segmentOf(d.Content, "video", 0, 1).Get("material_id").Str(), v1.Get("id").Str());
  EXPECT_EQ(v1.Get("material_name").Str(), "file-1.mov");
  EXPECT_EQ(m.Get("audios").Index(1).Get("name").Str(), "file-3.mov");
  EXPECT_EQ(bare.Get("material_name").Str(), "file-4.mov");
  // Without picture facts the material takes the timeline's size, while the imported entry for the
  // same file, checked below, says 0 by 0.
  EXPECT_EQ(bare.Get("width").Num(), 1920);
  EXPECT_EQ(bare.Get("height").Num(), 1080);
  // The video and the audio material of one file point at the same imported entry. That is why
  // five materials need only four entries.
  EXPECT_EQ(a1.Get("local_material_id").Str(), v1.Get("local_material_id").Str());
  // A still gets a material length of three hours in microseconds, not the file's own 300 frames.
  // Its imported entry says 5 seconds instead.
  EXPECT_NE(text(still).find(R"("duration":10800000000,)"), std::string::npos) << text(still);
  EXPECT_EQ(still.Get("type").Str(), "photo");
  Value entries = d.Meta.Get("draft_materials").Index(0).Get("value");
  ASSERT_EQ(entries.Len(), 4u);
  EXPECT_EQ(entries.Index(0).Get("metetype").Str(), "video");
  EXPECT_EQ(entries.Index(0).Get("id").Str(), v1.Get("local_material_id").Str());
  EXPECT_EQ(entries.Index(1).Get("metetype").Str(), "photo");
  EXPECT_EQ(entries.Index(1).Get("duration").Num(), 5000000);
  EXPECT_EQ(entries.Index(2).Get("metetype").Str(), "video");
  EXPECT_EQ(entries.Index(2).Get("width").Num(), 0);
  EXPECT_EQ(entries.Index(2).Get("height").Num(), 0);
  EXPECT_EQ(entries.Index(3).Get("metetype").Str(), "music");
  EXPECT_EQ(entries.Index(3).Get("extra_info").Str(), "file-3.mov");
  // The 300 frames of the file at 30 a second, not the 30 frames the clip uses.
  EXPECT_EQ(a1.Get("duration").Num(), 10000000);
}

TEST(NleJianying, VideoPlacement) {
  struct Case {
    std::string name;
    double w, h;
    std::optional<NleMotion> motion;
    std::string clip;
  };
  // Scale 1 in the draft means fitted into the frame, whereas the timeline's 100 means the
  // picture's own pixels. 3840 wide at 50 is 1920 and fills the frame, so 1. A 1080 by 1920
  // picture is fitted by 1080/1920 = 0.5625, so its own size is 1/0.5625 = 1.777778. Centre
  // offsets are doubled and y changes sign: 0.25, 0.1 becomes 0.5, -0.2.
  const std::vector<Case> cases = {
      {"4K at scale 50", 3840, 2160, NleMotion{50, {0, 0}},
       R"("scale":{"x":1,"y":1},"transform":{"x":0,"y":0})"},
      {"same size, no motion", 1920, 1080, std::nullopt,
       R"("scale":{"x":1,"y":1},"transform":{"x":0,"y":0})"},
      {"portrait, no motion", 1080, 1920, std::nullopt,
       R"("scale":{"x":1.777778,"y":1.777778},"transform":{"x":0,"y":0})"},
      {"moved centre", 1920, 1080, NleMotion{100, {0.25, 0.1}},
       R"("scale":{"x":1,"y":1},"transform":{"x":0.5,"y":-0.2})"},
      {"no video facts", 0, 0, NleMotion{100, {0, 0}}, R"("scale":{"x":1,"y":1},"transform":{"x":0,"y":0})"},
  };
  for (const Case& c : cases) {
    JianyingDraftInput in = input();
    in.Timeline.Files = {file("f", c.w, c.h)};
    NleClip k = clip("c", "f", 0, 30);
    k.Motion = c.motion;
    in.Timeline.Video.push_back({.Name = "V1", .Clips = {k}});
    // Searching the text rather than reading numbers also pins the rounding to six decimals and
    // the order of the members.
    std::string seg = text(segmentOf(draft(in).Content, "video"));
    EXPECT_NE(seg.find(c.clip), std::string::npos) << c.name << "\n" << seg;
  }
}

TEST(NleJianying, LinkedSoundAndVolumes) {
  struct Case {
    std::string name;
    bool trackEnabled;
    std::vector<NleLevel> levels;
    double volume, lastNonzero;
    bool ownSegment;
  };
  // A linked sound without levels is played by the video segment, which takes over its gain. If
  // its track is disabled the video segment goes silent and no audio track appears. A sound with
  // levels needs its own segment, so the video is muted to keep the sound from being heard twice.
  // In both silent cases the last nonzero volume is 1, not the gain of 0.5.
  const std::vector<Case> cases = {
      {"heard through the video", true, {}, 0.5, 0.5, false},
      {"sound track disabled", false, {}, 0, 1, false},
      {"faded sound stands alone", true, {{0, 0}, {15, 0.5}}, 0, 1, true},
  };
  for (const Case& c : cases) {
    JianyingDraftInput in = input();
    in.Timeline.Files = {file("file-1", 1920, 1080)};
    NleClip v = clip("v", "file-1", 0, 30), s = clip("s", "file-1", 0, 30);
    v.LinkGroup = s.LinkGroup = "footage-c1";
    s.Gain = 0.5;
    s.Levels = c.levels;
    in.Timeline.Video.push_back({.Name = "V1", .Clips = {v}});
    in.Timeline.Audio.push_back({.Name = "A1", .Enabled = c.trackEnabled, .Clips = {s}});
    in.Cues = {{.Text = "hi", .StartMs = 0, .DurMs = 500}};
    JianyingDraftDocs d = draft(in);
    Value seg = segmentOf(d.Content, "video");
    EXPECT_EQ(seg.Get("volume").Num(), c.volume) << c.name;
    EXPECT_EQ(seg.Get("last_nonzero_volume").Num(), c.lastNonzero) << c.name;
    EXPECT_EQ(trackOf(d.Content, "audio").IsUndefined(), !c.ownSegment) << c.name;
    // The subtitles' render index follows the tracks really made: video 0 and text 1, or video 0,
    // audio 1 and text 2 when the sound stands alone.
    EXPECT_EQ(segmentOf(d.Content, "text").Get("render_index").Num(), c.ownSegment ? 2 : 1) << c.name;
  }
}

TEST(NleJianying, AudioSegmentsAndTracks) {
  JianyingDraftInput in = input();
  in.Timeline.Files = {file("file-1", 1920, 1080), file("still", 640, 480, true), file("s", 0, 0)};
  NleClip faded = clip("faded", "s", 0, 90);
  // Rises over frames 0 to 15 and falls over 75 to 90. At 30 frames a second each slope is half a
  // second, hence the two fade lengths of 500000 expected below.
  faded.Levels = {{0, 0}, {15, 1}, {75, 1}, {90, 0}};
  NleClip quiet = clip("quiet", "s", 90, 100);
  quiet.Enabled = false;
  quiet.Gain = 0.25;
  NleClip picture = clip("p", "still", 30, 120);
  picture.In = 500;  // a still plays from its start whatever In says
  in.Timeline.Video = {{.Name = "V1", .Enabled = false, .Clips = {picture}}, {.Name = "V2"}};
  in.Timeline.Audio = {{.Name = "A1", .Enabled = false, .Clips = {faded, quiet}}};
  JianyingDraftDocs d = draft(in);
  Value tracks = d.Content.Get("tracks");
  ASSERT_EQ(tracks.Len(), 3u);
  // A video track without clips is kept as an empty track, and it counts: the audio segments'
  // render index is 2, not 1.
  EXPECT_EQ(tracks.Index(1).Get("segments").Len(), 0u);
  EXPECT_EQ(tracks.Index(2).Get("attribute").Num(), 1);
  Value still = segmentOf(d.Content, "video");
  EXPECT_EQ(text(still.Get("source_timerange")), R"({"start":0,"duration":3000000})");
  // Disabling a video track hides its segments. On the disabled audio track the segments stay
  // visible and the faded one keeps volume 1; there the track's attribute is 1.
  EXPECT_FALSE(still.Get("visible").Bool());
  EXPECT_EQ(still.Get("render_index").Num(), 0);
  Value a = segmentOf(d.Content, "audio"), q = segmentOf(d.Content, "audio", 0, 1);
  EXPECT_TRUE(a.Get("visible").Bool());
  EXPECT_EQ(a.Get("render_index").Num(), 2);
  EXPECT_EQ(a.Get("volume").Num(), 1);
  EXPECT_EQ(a.Get("extra_material_refs").Len(), 2u);
  Value fade = d.Content.Get("materials").Get("audio_fades").Index(0);
  EXPECT_EQ(
      text(fade),
      "{\"id\":\"" + a.Get("extra_material_refs").Index(1).Str() +
          R"(","fade_in_duration":500000,"fade_out_duration":500000,"fade_type":0,"type":"audio_fade"})");
  // A disabled clip is silenced, but its gain of 0.25 survives as the last nonzero volume.
  EXPECT_EQ(q.Get("volume").Num(), 0);
  EXPECT_EQ(q.Get("last_nonzero_volume").Num(), 0.25);
  // Frames 90 to 100 are 3000000 to 3333333 microseconds, a length of 333333.
  EXPECT_EQ(text(q.Get("target_timerange")), R"({"start":3000000,"duration":333333})");
  // Member order: the template's 18, then the kind's own.
  std::vector<std::string> keys = a.Keys();
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys[12], "id");
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 18, keys.end()),
            (std::vector<std::string>{"material_id", "target_timerange", "source_timerange",
                                      "extra_material_refs", "clip", "hdr_settings", "render_index"}));
}

TEST(NleJianying, TouchingClipsTouchInMicroseconds) {
  JianyingDraftInput in = input({30, true, 30000.0 / 1001}, 90);
  in.Timeline.Files = {file("f", 1920, 1080)};
  in.Timeline.Video.push_back({.Name = "V1", .Clips = {clip("a", "f", 0, 45), clip("b", "f", 45, 90)}});
  JianyingDraftDocs d = draft(in);
  Value a = segmentOf(d.Content, "video", 0, 0).Get("target_timerange");
  Value b = segmentOf(d.Content, "video", 0, 1).Get("target_timerange");
  // An exact comparison, so a gap or overlap of a single microsecond fails. At this rate 45 frames
  // are 1501500 microseconds, which must be both the end of the first clip and the start of the
  // second.
  EXPECT_EQ(a.Get("start").Num() + a.Get("duration").Num(), b.Get("start").Num());
}

TEST(NleJianying, MissingFile) {
  JianyingDraftInput in = input();
  in.Timeline.Files = {file("file-1", 1920, 1080)};
  // The audio track is added first and is broken too, yet the error must name the video clip.
  in.Timeline.Audio.push_back({.Name = "A1", .Clips = {clip("clipitem-2", "file-8", 0, 10)}});
  in.Timeline.Video.push_back({.Name = "V1", .Clips = {clip("clipitem-3", "file-9", 0, 10)}});
  auto d = JianyingDraft(in);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "clip clipitem-3 points at a missing file file-9");
  EXPECT_TRUE(d.error().Is(ErrMissingFile));
  EXPECT_EQ(d.error().HttpStatus(), 400);
}

TEST(NleJianying, Subtitles) {
  JianyingDraftInput in = input();
  CountingIDs ids;
  in.NewID = ids.fn();
  // Blank text, no length, a start that is not a number and an endless length: all four are
  // dropped before ids are drawn. The one id counted is the draft's, and neither a text track nor
  // a subtitle task is made.
  in.Cues = {{"   ", 0, 100}, {"zero", 0, 0}, {"nan start", std::nan(""), 100}, {"endless", 0, INFINITY}};
  JianyingDraftDocs d = draft(in);
  EXPECT_EQ(ids.calls, 1);
  EXPECT_TRUE(trackOf(d.Content, "text").IsUndefined());
  EXPECT_EQ(d.Content.Get("config").Get("subtitle_taskinfo").Len(), 0u);

  // Both cues are shorter than a frame at 30 a second and are stretched to one frame, 33333
  // microseconds. They start together and may overlap on the one track. With no language given,
  // the kana of the first cue make the whole set Japanese, including the second cue, which has
  // none.
  in.Cues = {{"はい、そうです", 1000, 20}, {"  \u4f60\u597d\n", 1000, 5}, {"", 0, 10}};
  d = draft(in);
  Value track = trackOf(d.Content, "text");
  EXPECT_EQ(track.Get("name").Str(), "Subtitles");
  EXPECT_EQ(track.Get("flag").Num(), 1);
  ASSERT_EQ(track.Get("segments").Len(), 2u);
  for (const Value& seg : track.Get("segments").Items())
    EXPECT_EQ(text(seg.Get("target_timerange")), R"({"start":1000000,"duration":33333})");
  EXPECT_NE(text(track.Get("segments").Index(0)).find(R"("transform":{"x":0,"y":-0.8})"), std::string::npos);
  Value task = d.Content.Get("config").Get("subtitle_taskinfo").Index(0);
  EXPECT_EQ(task.Get("language").Str(), "ja-JP");
  EXPECT_TRUE(task.Get("id").Str().ends_with("_0_0"));
  // 24 digits of an id plus the four characters of "_0_0". This is why NewID must supply at least
  // 24 digits.
  EXPECT_EQ(task.Get("id").Str().size(), 28u);
  Value second = d.Content.Get("materials").Get("texts").Index(1);
  EXPECT_EQ(second.Get("recognize_task_id").Str(), task.Get("id").Str());
  EXPECT_EQ(second.Get("recognize_text").Str(), "\u4f60\u597d");
  EXPECT_EQ(second.Get("group_id").Str(), "ja-JP_1700000000123");
  // The text material's content is itself a JSON document stored as a string, so it has to be
  // parsed a second time.
  auto content = jsval::Parse(second.Get("content").Str());
  ASSERT_TRUE(content);
  // The range covers the trimmed text and counts characters, not UTF-8 bytes: two here, where the
  // bytes would be six.
  EXPECT_EQ(text(content->Get("styles").Index(0).Get("range")), "[0,2]");
  EXPECT_EQ(content->Get("text").Str(), "\u4f60\u597d");

  in.Cues = {{"plain words", 0, 100}};
  // A given language wins over what the text looks like; once it is cleared, the same plain words
  // come out as English.
  in.Language = "zh";
  EXPECT_EQ(draft(in).Content.Get("materials").Get("texts").Index(0).Get("group_id").Str(),
            "zh-CN_1700000000123");
  in.Language = "";
  EXPECT_EQ(draft(in).Content.Get("materials").Get("texts").Index(0).Get("language").Str(), "en-US");
}

TEST(NleJianying, AppLanguage) {
  // Covers a missing region filled in by language, a script that decides the region (Hant gives TW
  // even with HK after it), underscores for hyphens, mixed case, an empty region after the hyphen
  // and surplus parts that are dropped. A language without a special rule repeats itself as the
  // region, as in sv-SV.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "en-US"},   {"zh", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh_Hant_HK", "zh-TW"}, {"EN-gb", "en-GB"},
      {"pt", "pt-BR"}, {"sv", "sv-SV"}, {"zh-", "zh-CN"},     {"ja", "ja-JP"},         {"pt-br-x", "pt-BR"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(appLanguage(code), want) << code;
}

// What the written files are to a JavaScript reader: node parses them back and checks the links.
TEST(NleJianying, FilesReadByNode) {
  namespace fs = std::filesystem;
  JianyingDraftInput in = input({30, true, 30000.0 / 1001}, 120);
  in.App = "capcut";
  // Reads the clock, and with NewID unset the ids are random. The script can therefore check only
  // their form and that they agree, not their values.
  in.NowMs = 0;
  in.Timeline.Files = {file("file-1", 3840, 2160), file("s", 0, 0),
                       file("p", 10, 10, true, "/m/\u00e9 \"q\"\\")};
  NleClip v = clip("v", "file-1", 0, 60), sv = clip("sv", "file-1", 0, 60), s = clip("s", "s", 10, 120);
  v.LinkGroup = sv.LinkGroup = "g";
  s.Levels = {{0, 0}, {30, 0.7}};
  // Values with more decimals than the draft keeps. With the quotes, backslash, line breaks and
  // emoji in names and cues, they give the number and string writing something hard to get right.
  v.Motion = NleMotion{33.3333333, {0.1234567, -0.5}};
  in.Timeline.Video = {{.Name = "V \"1\"", .Clips = {v, clip("p", "p", 60, 120)}}};
  in.Timeline.Audio = {{.Name = "A1", .Clips = {sv}}, {.Name = "A2", .Clips = {s}}};
  in.Cues = {{"line one\nline \u00e9 \U0001F600", 100, 900}, {"\ttwo\t", 1000, 1000}};
  JianyingDraftDocs d = draft(in);
  fs::path dir = fs::path(::testing::TempDir()) / "nle-jianying-node";
  // Clears what an earlier run may have left, since a failed ASSERT below returns before the
  // clean-up at the end.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Binary mode keeps the bytes as made. The stream is a temporary and closes at the end of the
  // statement, so each file is complete before node starts.
  for (const auto& [name, body] : DraftFileTexts(d)) std::ofstream(dir / name, std::ios::binary) << body;
  // With -e there is no script path, so the folder is argv[1]. Parsing and stringifying a text
  // must give it back unchanged, which holds only if numbers, escapes and spacing are written as
  // JavaScript writes them. The minimum of 8 references keeps the link check from passing on empty
  // tracks.
  const std::string script = R"(
const fs = require('fs'), path = require('path'), dir = process.argv[1];
const read = (n) => fs.readFileSync(path.join(dir, n), 'utf8');
const bad = [];
const names = ['draft_content.json', 'draft_info.json', 'draft_meta_info.json'];
for (const n of names) { const t = read(n); if (JSON.stringify(JSON.parse(t)) !== t) bad.push('round trip ' + n); }
if (!fs.readFileSync(path.join(dir, names[0])).equals(fs.readFileSync(path.join(dir, names[1])))) bad.push('info differs');
const c = JSON.parse(read(names[0])), m = JSON.parse(read(names[2]));
const ids = new Set();
for (const list of Object.values(c.materials)) for (const x of list) ids.add(x.id);
let refs = 0;
for (const t of c.tracks) for (const s of t.segments) {
  for (const id of [s.material_id, ...s.extra_material_refs]) { refs++; if (!ids.has(id)) bad.push('dangling ' + id); }
}
const uuid = /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/;
if (!uuid.test(m.draft_id) || m.draft_id !== c.id) bad.push('draft id ' + m.draft_id);
if (m.tm_draft_create !== m.tm_draft_modified) bad.push('times');
if (refs < 8) bad.push('too few refs ' + refs);
process.stdout.write(bad.length ? bad.join('\n') : 'ok');
)";
  auto r =
      fw::Run(ProcessOptions{.argv = {"node", "-e", script, dir.string()}}, "", std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error().text();
  // The script reports its findings on stdout and still exits with 0. Another code means that it
  // threw, for example on JSON that does not parse, and stderr then holds the reason.
  EXPECT_EQ(r->code, 0) << r->err;
  EXPECT_EQ(r->out, "ok");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::nle
