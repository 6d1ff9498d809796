/*
 * Checks how film text turns into typed records, and which facts are drawn from raw clip values.
 * ReadFilmFile is fed inline films and the kinds.html fixture, and its Doc, Problems and Err are
 * compared with what the text holds. KindOf, ClipSpeed and ClipFade take a jsval Value instead, so
 * J parses JSON for them and a table gives the expected answers. The tests share no state and may
 * run in any order.
 */
#include "filmdoc/typed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testpaths.h"
#include "filmdoc/reader.h"

namespace fw::filmdoc {
namespace {

using jsval::Value;

// Bad JSON is recorded as a failure of the calling test, which then goes on with a default Value
// instead of reading an empty result.
Value J(std::string_view json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v ? *v : Value();
}

TEST(ReadFilmFile, StageAndProblems) {
  FilmFile plain = ReadFilmFile("<section><img id=a src=a.png></section>");
  EXPECT_TRUE(plain.Problems.empty());
  EXPECT_EQ(plain.Doc.Stage.W, 1920);
  EXPECT_EQ(plain.Doc.Stage.H, 1080);
  ASSERT_EQ(plain.Doc.Tracks.size(), 1u);

  // One problem empties the whole Doc: the stage is written as 640 by 480, yet both sides come
  // back 0. Err stays unset, as it tells of a value that does not fit the records, not of bad
  // markup.
  FilmFile bad = ReadFilmFile("<meta name=viewport content='width=640, height=480'>\n<p>x</p>");
  EXPECT_EQ(bad.Problems.size(), 1u);
  EXPECT_EQ(bad.Doc.Stage.W, 0);
  EXPECT_EQ(bad.Doc.Stage.H, 0);
  EXPECT_TRUE(bad.Doc.Tracks.empty());
  EXPECT_FALSE(bad.Err.has_value());

  // A stage side beyond a 64-bit whole number reads fine but does not fit the records.
  FilmFile huge = ReadFilmFile("<meta name=viewport content='width=12345678901234567890, height=1080'>");
  // The misfit is told twice, as Err and as the only problem, which ends in Err's text, so a
  // caller that looks at Problems alone still sees it.
  ASSERT_EQ(huge.Problems.size(), 1u);
  ASSERT_TRUE(huge.Err.has_value());
  EXPECT_EQ(huge.Problems[0], "film.html:读出的值无法装入类型化结构:" + huge.Err->text());
  EXPECT_NE(huge.Err->text().find("stage.w"), std::string::npos);
  EXPECT_EQ(huge.Doc.Stage.W, 0);
}

TEST(ReadFilmFile, RecordsOfEveryKind) {
  std::ifstream in(fw::testpaths::TestData() + "/films/kinds.html", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  FilmFile f = ReadFilmFile(ss.str());
  ASSERT_TRUE(f.Problems.empty()) << f.Problems[0];
  ASSERT_EQ(f.Doc.Tracks.size(), 3u);
  const FilmTrack& top = f.Doc.Tracks[0];
  EXPECT_EQ(top.Attrs.at("title"), "Top & front");
  EXPECT_FALSE(top.Hidden);
  const FilmClip& card = top.Clips[0];
  EXPECT_EQ(card.ID, "card");
  EXPECT_EQ(card.At, 2);
  EXPECT_EQ(card.Time, (std::vector<double>{0, 4}));
  ASSERT_TRUE(card.Size.has_value());
  EXPECT_EQ(card.Size->W, 1280);
  ASSERT_TRUE(card.Box.has_value());
  EXPECT_EQ(card.Box->Y, 20.5);
  EXPECT_EQ(card.Box->R, 8);
  EXPECT_EQ(card.Class, "hero wide");
  EXPECT_EQ(card.Style, "opacity: 0.9");
  ASSERT_EQ(card.Overrides.size(), 2u);
  EXPECT_EQ(card.Overrides[0].Fade, (std::array<double, 2>{0.5, 0.5}));
  EXPECT_EQ(card.Overrides[1].At, "#title");
  EXPECT_EQ(card.Overrides[1].T, (std::array<double, 2>{4, 2}));
  EXPECT_EQ(card.Overrides[1].Text, "Hi & bye");
  EXPECT_EQ(card.Attrs.at("aria-label"), "title card");
  EXPECT_FALSE(top.Clips[1].At.has_value());
  // Sides that are not set are left out: this box writes only x and y, with no zeros for the rest.
  EXPECT_EQ(jsval::Stringify(ToValue(*top.Clips[1].Box)), R"({"x":0,"y":0})");

  const FilmTrack& mid = f.Doc.Tracks[1];
  EXPECT_TRUE(mid.Hidden && mid.Locked && !mid.Muted);
  EXPECT_EQ(mid.Clips[0].Src, "assets/my clip.mp4");
  EXPECT_EQ(mid.Clips[0].Speed, 1.5);
  EXPECT_EQ(mid.Clips[1].Volume, 0);

  const FilmTrack& sound = f.Doc.Tracks[2];
  EXPECT_TRUE(sound.Muted);
  EXPECT_EQ(sound.Clips[0].At, 0);  // present even when 0
  EXPECT_EQ(sound.Clips[0].Attrs.at("class"), "score");
  EXPECT_TRUE(sound.Clips[1].Sound);
  EXPECT_FALSE(sound.Clips[2].Sound);
  EXPECT_EQ(sound.Clips[2].Src, "assets/a&b.wav");
}

TEST(ReadFilmFile, BackslashesStayAsWritten) {
  std::string text = "<section><img src='shots\\a.png'></section>";
  FilmFile f = ReadFilmFile(text);
  ASSERT_TRUE(f.Problems.empty()) << f.Problems[0];
  EXPECT_EQ(f.Doc.Tracks[0].Clips[0].Src, "shots\\a.png");
  // The untyped reading turns the backslash into a slash, so src differs between the two readings
  // of one text.
  EXPECT_EQ(ReadFilmText(text).Doc.Get("tracks").Index(0).Get("clips").Index(0).Get("src").Str(),
            "shots/a.png");
}

TEST(ClipFacts, KindSpeedAndFade) {
  struct Case {
    const char* clip;
    const char* kind;
    double speed;
    bool fade;
    double in, out;
  } cases[] = {
      {R"({"src":"a.mp4","sound":true})", "sound", 1, false, 0, 0},
      {R"({"src":"a.mp4","sound":"yes","speed":100})", "video", 100, false, 0, 0},
      {R"({"src":"p.html","speed":2})", "page", 1, false, 0, 0},
      {R"({"src":"a.png","speed":2})", "still", 1, false, 0, 0},
      {R"({"src":"a.mp4","speed":0.05})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp4","speed":101})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp3","speed":0.1})", "sound", 0.1, false, 0, 0},
      {R"({"src":"notes.txt","speed":3})", "", 3, false, 0, 0},
      {R"({"src":5,"speed":3})", "", 3, false, 0, 0},
      {"7", "", 1, false, 0, 0},
      {R"({"src":"a.mp4","overrides":[{"at":"#x","fade":[1,1]},{"fade":[0,0.5]}]})", "video", 1, true, 0,
       0.5},
      {R"({"src":"a.mp4","overrides":[{"fade":[0,0]}]})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp4","overrides":[{"fade":[1]},{"fade":[1,1]}]})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp4","overrides":[{"at":null,"fade":[1,1]}]})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp4","overrides":[{"fade":[-1,2]}]})", "video", 1, false, 0, 0},
      {R"({"src":"a.mp4","overrides":{"fade":[1,1]}})", "video", 1, false, 0, 0},
  };
  // Speeds of 0.1 and 100 hold, while 0.05 and 101 fall back to 1; a page or still gives 1 even
  // when 2 is set, but a clip of no known kind keeps its 3. For the fade, the first override
  // without an at member decides: the malformed [1] hides the good [1,1] after it, and an at of
  // null still counts as present.
  for (const Case& c : cases) {
    Value clip = J(c.clip);
    EXPECT_EQ(KindOf(clip), c.kind) << c.clip;
    EXPECT_EQ(ClipSpeed(clip), c.speed) << c.clip;
    Fade f = ClipFade(clip);
    EXPECT_EQ(f.Has, c.fade) << c.clip;
    EXPECT_EQ(f.In, c.in) << c.clip;
    EXPECT_EQ(f.Out, c.out) << c.clip;
  }
}

}  // namespace
}  // namespace fw::filmdoc
