/*
 * Checks the sorting of models, the listing as JSON and as text, the provider state and the
 * choices file. Most tests build small catalogs or model maps by hand and compare exact strings,
 * so a change of wording, spacing or key order shows up here. The file tests work in a temporary
 * directory named after the process id, and one of them runs node, which must be on the machine.
 */
#include "gen/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "gen/internal.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;

home::CatalogEntry entry(std::string id, std::string category, std::vector<std::string> caps = {},
                         std::string label = "") {
  return {.ID = std::move(id),
          .Label = std::move(label),
          .Category = std::move(category),
          .Capabilities = std::move(caps)};
}

// Each case pins one rule of verbsOf: "whisper-chat" stays translate because its category is
// decided before its name is looked at, and "embed" gets no verb because its only capability is
// unknown.
TEST(ModelsForTest, CategoriesCapabilitiesAndWords) {
  struct Case {
    home::CatalogEntry e;
    std::vector<std::string> verbs;
  } cases[] = {
      {entry("m1", "视频生成"), {"video"}},
      {entry("whisper-chat", "对话"), {"translate"}},
      {entry("paraformer-v2", ""), {"asr"}},
      {entry("cosyvoice-v1", ""), {"tts"}},
      {entry("plain-model", ""), {"translate"}},
      {entry("m2", "", {"TEXT", "Image", "text"}), {"translate", "image"}},
      {entry("embed", "", {"embedding"}), {}},
      {entry("m3", "语音合成"), {"tts"}},
  };
  for (const auto& c : cases) EXPECT_EQ(verbsOf(c.e), c.verbs) << c.e.ID;
  // The entry without an id must vanish, leaving two; the second has no label, so its id serves as
  // its name.
  auto m = ModelsFor({entry("", "视频"), entry("v1", "视频", {}, "Fast video"), entry("v2", "视频")});
  ASSERT_EQ(m["video"].size(), 2u);
  EXPECT_EQ(m["video"][0].Name, "Fast video");
  EXPECT_EQ(m["video"][1].Name, "v2");
}

TEST(CatalogTest, ListsOnlyWhatCanRunAndSaysWhatIsMissing) {
  auto none = Catalog("", false, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Get("verbs").Len(), 0u);
  EXPECT_TRUE(none->Get("note").Str().ends_with("(voice, tts, asr, image, video)."));
  // Full equality shows that an empty listing has no heading: just the note, a blank line and the
  // services line.
  EXPECT_EQ(*ListingText(jsval::Stringify(*none), false),
            none->Get("note").Str() + "\n\n" + std::string(kServices));

  ModelsByVerb images{{"image", {{"img-1", "Img"}}}};
  auto some = Catalog("", true, images, {});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->Get("verbs").Len(), 1u);
  EXPECT_EQ(some->Get("verbs").Index(0).Get("verb").Str(), "image");
  // The missing verbs come in table order with image left out, and several of them take the plural
  // "Each works".
  EXPECT_TRUE(some->Get("note").Str().starts_with("Not connected here: voice, tts, asr, video. Each works"));
  // The model is offered and the account connected, so only the stored empty provider can be what
  // removes image.
  auto off = Catalog("", true, images, {.Use = {{"image", ""}}});
  EXPECT_EQ(off->Get("verbs").Len(), 0u);

  // Asked for by name, image is listed although nothing is connected, and a single missing verb
  // takes "It works".
  auto one = Catalog("image", false, {}, {});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Get("verbs").Len(), 1u);
  EXPECT_TRUE(one->Get("note").Str().starts_with("Not connected here: image. It works"));
  auto bad = Catalog("paint", true, images, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(GetErrorOf(bad.error())->Code, 2);

  auto voice = *Catalog("voice", false, {}, {});
  // Comparing the serialized text also pins the order in which optionObj sets its keys, and that
  // required is absent rather than false.
  EXPECT_EQ(jsval::Stringify(voice.Get("verbs").Index(0).Get("options").Get("limit")),
            R"({"value":"n","min":1,"max":100,"integer":true,"default":5,"alias":"n"})");
  auto image = *Catalog("image", false, {}, {});
  // An optional switch has nothing to state, so its object is empty.
  EXPECT_EQ(jsval::Stringify(image.Get("verbs").Index(0).Get("options").Get("transparent")), "{}");
}

TEST(CatalogTest, TextListingLinesUpVerbsAndOptions) {
  // There is no list for voice here; it runs on the tts models, so nothing is missing and the text
  // ends with the services line instead of a note.
  ModelsByVerb all{
      {"tts", {{"t", ""}}}, {"asr", {{"a", ""}}}, {"image", {{"i", ""}}}, {"video", {{"v", ""}}}};
  auto listing = *Catalog("", true, all, {});
  auto text = ListingText(jsval::Stringify(listing), false);
  ASSERT_TRUE(text) << text.error().text();
  // The longest names have five letters, so "asr" gets two spaces of padding plus the two-space
  // gap.
  EXPECT_NE(text->find("\n  asr    Transcribe a recording"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n  image  Make one picture. Returns its path and size. Saved under assets/image/.\n"
                       "         --out <name> --prompt <text> [--ratio <16:9|9:16|1:1|4:3|3:4|3:2|2:3>] "
                       "[--quality <low|high>] [--transparent]\n"),
            std::string::npos)
      << *text;
  EXPECT_TRUE(text->ends_with(std::string(kServices)));
  auto one = ListingText(jsval::Stringify(*Catalog("image", true, all, {})), true);
  EXPECT_FALSE(one->ends_with(std::string(kServices)));
  // An array is neither an object nor null, so the whole text fails instead of leaving the options
  // out.
  auto broken = ListingText(R"({"verbs":[{"verb":"x","help":"h","options":[]}]})", false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "options 应是对象");
}

class ChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fw-choices-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left. The directory is not
    // created here, so the first read meets a missing one.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ChoicesTest, ProvidersFileRoundTripsAndNodeReadsIt) {
  EXPECT_TRUE(ReadChoices(dir_).Use.empty());
  // The empty provider for image must survive the round trip as an entry, because dropping it
  // would switch image back on.
  Choices c{.Use = {{"video", "home"}, {"image", ""}}, .Model = {{"video", "v2"}}};
  // The data directory does not exist yet, so this also checks that WriteChoices creates it.
  ASSERT_TRUE(WriteChoices(dir_ / "data", c));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "data/providers.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file of the atomic write may stay beside the target.
  for (const auto& e : fs::directory_iterator(dir_ / "data"))
    EXPECT_EQ(e.path().filename(), "providers.json");
  auto back = ReadChoices(dir_ / "data");
  EXPECT_EQ(back.Use, c.Use);
  EXPECT_EQ(back.Model, c.Model);
  // With -e there is no script path in argv, so the file's path is argv[1].
  auto node = fw::Run({.argv = {"node", "-e",
                                "const j=JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'));"
                                "process.stdout.write(j.model.video+','+JSON.stringify(j.use))",
                                (dir_ / "data/providers.json").string()}});
  ASSERT_TRUE(node) << node.error().text();
  // Image comes before video although c named video first: the keys are written sorted.
  EXPECT_EQ(node->out, R"(v2,{"image":"","video":"home"})");

  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before it is read back.
  std::ofstream(dir_ / "data/providers.json") << R"({"use":{"image":"home"}})";
  EXPECT_EQ(ReadChoices(dir_ / "data").Use.at("image"), "home");
  EXPECT_TRUE(ReadChoices(dir_ / "data").Model.empty());
  std::ofstream(dir_ / "data/providers.json") << "{broken";
  EXPECT_TRUE(ReadChoices(dir_ / "data").Use.empty());
}

TEST(StateTest, ChosenModelOrFirstAndNullWithoutModels) {
  ModelsByVerb m{{"video", {{"v1", "One"}, {"v2", "Two"}}}};
  // v2 is second in the list, so getting it proves that the choice beats the default.
  auto s = State(true, m, {.Model = {{"video", "v2"}}});
  EXPECT_EQ(s.Get("model").Get("video").Str(), "v2");
  EXPECT_EQ(s.Get("use").Get("video").Str(), "home");
  EXPECT_EQ(s.Get("use").Get("music").Kind(), jsval::kNull);
  // A stored model the account does not offer falls back to the first one.
  EXPECT_EQ(State(true, m, {.Model = {{"video", "gone"}}}).Get("model").Get("video").Str(), "v1");
  // The same models are passed but the account is signed out, so they must not show.
  auto off = State(false, m, {});
  EXPECT_EQ(off.Get("model").Get("video").Kind(), jsval::kNull);
  EXPECT_EQ(off.Get("providers").Index(0).Get("source").Kind(), jsval::kNull);
  EXPECT_EQ(
      jsval::Stringify(s.Get("providers").Index(0)),
      R"({"id":"home","name":"Frindlewick","verbs":["video"],"models":{"video":[{"id":"v1","name":"One"},)"
      R"({"id":"v2","name":"Two"}]},"keysUrl":"","env":"","envKey":false,"keyless":true,"source":"file","last4":null})");
}

}  // namespace
}  // namespace fw::gen
