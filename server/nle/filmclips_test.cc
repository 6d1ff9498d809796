#include "nle/filmclips.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "nle/internal.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

// A failed parse is recorded and gives an undefined value, because a fatal assertion cannot be
// used in a function that returns something.
jsval::Value parse(const char* json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : jsval::Value();
}

// A project whose sources exist, probed by a counting stand-in that says every video and sound has
// sound and every picture is 200 x 100.
struct Project {
  Scratch root;
  std::map<std::string, int> probes;
  FilmClipsDeps deps;
  Project() {
    // The probe looks only at the path, so one byte of content is enough; creating the parent
    // first is needed for music/m.wav.
    for (const char* f : {"a.mp4", "mute.mp4", "voice.wav", "music/m.wav", "p.svg", "s.png"}) {
      fs::create_directories((root / f).parent_path());
      EXPECT_TRUE(WriteFileAtomic(root / f, "x"));
    }
    // The lambda keeps this, so a copied Project would still count into the original. Counts are
    // keyed by file name without its folder.
    deps.Probe = [this](const Context&, const std::string& path) {
      ++probes[fs::path(path).filename().string()];
      SourceFacts f{.W = 200, .H = 100, .HasVideo = true, .HasAudio = !path.ends_with("mute.mp4")};
      // The facts are replaced whole, so a .wav loses the 200 x 100 set above.
      if (path.ends_with(".wav")) f = {.HasVideo = false, .HasAudio = true, .Channels = 2};
      return f;
    };
  }
  Result<FilmClips> read(const jsval::Value& film, const std::map<std::string, LoadedClip>& loaded,
                         bool fcpxml = false) {
    return ReadFilmClips(Context(), ToolPaths{}, root.path, film, loaded, 400, 200, fcpxml, deps);
  }
};

// To is the shown length, so at("v2", 2, 4) plays two seconds of its source although it starts at
// second 2 of the film.
LoadedClip at(std::string id, double a, double e) { return {.ID = id, .At = a, .End = e, .To = e - a}; }

TEST(FilmClips, PicturesSoundsAndTheFilmsLength) {
  Project p;
  // "gone" has no loaded entry and "odd" has an extension of no known kind, so both must vanish.
  // The flags muted 1 and hidden "yes" are not booleans, yet they must count as set.
  jsval::Value film = parse(R"({"stage":{"w":400,"h":200},"tracks":[
    {"clips":[{"id":"v1","src":"a.mp4","volume":0.5},{"id":"v2","src":"a.mp4","class":"x"},
              {"id":"m","src":"mute.mp4"},{"id":"gone","src":"a.mp4"},{"id":"odd","src":"a.xyz"}]},
    {"muted":1,"clips":[{"id":"s1","src":"voice.wav"},{"id":"z","src":"voice.wav","volume":0}]},
    {"hidden":"yes","clips":[{"id":"h","src":"music/m.wav"},{"id":"hp","src":"s.png"}]},
    {"clips":[{"id":"own","src":"a.mp4","sound":true,"volume":0}]}]})");
  std::map<std::string, LoadedClip> loaded = {
      {"v1", at("v1", 0, 2)},   {"v2", at("v2", 2, 4)},  {"m", at("m", 4, 5)},
      {"odd", at("odd", 0, 1)}, {"s1", at("s1", 0, 3)},  {"z", at("z", 0, 1)},
      {"h", at("h", 0, 30)},    {"hp", at("hp", 0, 40)}, {"own", at("own", 1, 6)}};
  auto c = p.read(film, loaded);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(p.probes["a.mp4"], 1) << "two clips of one source probe once";
  // The 6 comes from "own" on the last track; "h" and "hp" end at 30 and 40 but their track is
  // hidden.
  EXPECT_EQ(c->Duration, 6) << "a hidden track does not lengthen the film";

  std::vector<std::string> pics, sounds;
  for (const auto& x : c->Pictures) pics.push_back(x.ID);
  for (const auto& x : c->Sounds) sounds.push_back(x.ID + (x.Enabled ? "+" : "-") + x.Role);
  EXPECT_EQ(pics, (std::vector<std::string>{"v1", "v2", "m", "hp"}));
  // muted, volume 0 and hidden sounds are there but not enabled; a silent source gives no sound.
  EXPECT_EQ(sounds, (std::vector<std::string>{"v1+footage", "v2+footage", "s1-voice", "z-voice", "h-music",
                                              "own-footage"}));
  EXPECT_EQ(c->Sounds[0].Picture, "v1");
  EXPECT_EQ(c->Sounds[0].Volume, 0.5);
  EXPECT_EQ(c->Sounds[5].Picture, "") << "a video used for its sound has no picture";
  EXPECT_TRUE(c->Pictures[1].Styled);
  EXPECT_TRUE(c->Pictures[3].Hidden);
  EXPECT_EQ(c->Pictures[0].Path, (p.root / "a.mp4").string());
}

TEST(FilmClips, FadesFitTheirClip) {
  filmdoc::Fade f{true, 2, 2};
  // Two sides of 2 s need 4 s, so in 3 s each shrinks by 3/4 to 1.5; in 5 s they fit unchanged.
  EXPECT_EQ(fittedFade(f, 3), (std::array<double, 2>{1.5, 1.5}));
  EXPECT_EQ(fittedFade(f, 5), (std::array<double, 2>{2, 2}));
  EXPECT_FALSE(fittedFade(f, 0));
  EXPECT_FALSE(fittedFade({}, 5));

  Project p;
  jsval::Value film =
      parse(R"({"tracks":[{"clips":[{"id":"a","src":"a.mp4","overrides":[{"fade":[2,2]}]}]}]})");
  auto c = p.read(film, {{"a", at("a", 0, 3)}});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->Pictures[0].Faded);
  EXPECT_EQ(c->Sounds[0].Fade, (std::array<double, 2>{1.5, 1.5}));
}

TEST(FilmClips, SizesBoxesAndRows) {
  Project p;
  // The runtime's natural size wins over the probe's; an SVG is drawn at the size it shows at.
  jsval::Value film = parse(R"({"tracks":[
    {"clips":[{"id":"half","src":"p.svg","box":{"x":0,"y":0,"w":100}},{"id":"twice","src":"p.svg","box":{"x":0,"y":0,"w":400}},
              {"id":"nat","src":"s.png"}]},
    {"clips":[{"id":"o1","src":"a.mp4"},{"id":"o2","src":"a.mp4"}]}]})");
  std::map<std::string, LoadedClip> loaded = {{"half", at("half", 0, 1)},
                                              {"twice", at("twice", 1, 2)},
                                              {"nat", at("nat", 2, 3)},
                                              {"o1", at("o1", 0, 2)},
                                              {"o2", at("o2", 1, 3)}};
  loaded["nat"].W = 64, loaded["nat"].H = 32;
  auto c = p.read(film, loaded, /*fcpxml=*/true);
  ASSERT_TRUE(c) << c.error().text();
  // The box gives only a width of 100, so the height follows the probed 200 x 100 shape and
  // becomes 50.
  EXPECT_EQ(c->Pictures[0].Facts->W, 100);
  EXPECT_EQ(c->Pictures[0].Facts->H, 50);
  EXPECT_EQ(c->Pictures[1].Facts->W, 400);
  EXPECT_EQ(c->Pictures[1].Box->W, 400);
  // The loaded 64 x 32 must replace the probed 200 x 100.
  EXPECT_EQ(c->Pictures[2].Facts->W, 64);
  // Two overlapping clips of one film track sit on two rows with their own badges.
  ASSERT_EQ(c->Sounds.size(), 2u);
  // o1 runs from 0 to 2 and o2 from 1 to 3, so they share second 1 to 2 and cannot sit on one row.
  EXPECT_FALSE(c->Sounds[0].SourceRow.empty());
  EXPECT_NE(c->Sounds[0].SourceRow, c->Sounds[1].SourceRow);
  auto xml = p.read(film, loaded, /*fcpxml=*/false);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->Sounds[0].SourceRow, "");

  // x is the text "1", which must be refused rather than converted to a number.
  jsval::Value badBox = parse(R"({"tracks":[{"clips":[{"id":"b","src":"s.png","box":{"x":"1","y":0}}]}]})");
  auto bad = p.read(badBox, {{"b", at("b", 0, 1)}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("x is not a number"), std::string::npos) << bad.error().text();

  jsval::Value outside = parse(R"({"tracks":[{"clips":[{"id":"o","src":"../../etc/passwd.png"}]}]})");
  auto refused = p.read(outside, {{"o", at("o", 0, 1)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "../../etc/passwd.png is not a file inside the project");
}

}  // namespace
}  // namespace fw::nle
