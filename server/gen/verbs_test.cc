/*
 * Runs the option checks against a small project tree on disk, then tries the helpers behind them
 * on plain values. In the check tests a JSON text is parsed, handed to CheckArgs and either its
 * refusal is compared word for word or the resulting object is read back. The fixture builds the
 * tree anew for each of its tests, so one test may add links or files without touching the next.
 * The later tests need no disk: they cover output names, the mapping of gateway errors to
 * sentences, and reading text and numbers from values.
 */
#include "gen/verbs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gen/errors.h"
#include "gen/errors_internal.h"
#include "gen/verbs_internal.h"
#include "home/home.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;

class CheckArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time in separate folders; the
    // removal that follows clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("fw-verbs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The refusal tests lean on files that do exist: notes.txt is present but of the wrong kind,
    // and .film/rec.wav is present so that its refusal comes from the path rule and not from a
    // missing file.
    for (std::string f : {"assets/rec.wav", "assets/notes.txt", ".hidden/rec.wav", "assets/a.png",
                          "assets/b.png", ".film/rec.wav"}) {
      fs::create_directories((root_ / f).parent_path());
      // One byte is enough, since rec.wav and the pictures pass as their kind with this content.
      std::ofstream(root_ / f) << "x";
    }
  }
  void TearDown() override { fs::remove_all(root_); }
  // The JSON object of `text`.
  static jsval::Value args(const std::string& text) { return *jsval::Parse(text); }
  // The sentence CheckArgs refuses with, "" when it passes.
  std::string refusal(std::string_view verb, const std::string& json) {
    auto r = CheckArgs(root_, verb, args(json));
    if (r) return "";
    // Each refusal is held to code 2 here, so the tables below list only sentences.
    EXPECT_EQ(GetErrorOf(r.error())->Code, 2) << json;
    return r.error().text();
  }
  fs::path root_;
};

// A missing prompt and one of blanks get different sentences, and a bad value given as "n" is
// reported under --limit. A duration given as the JSON number 8 counts as having no value, while
// the text "8" passes in a later test.
TEST_F(CheckArgsTest, RefusalsNameTheFirstProblem) {
  struct Case {
    std::string verb, json, text;
  } cases[] = {
      {"paint", "{}", "there is no paint; there is voice, tts, asr, image, video"},
      {"", "{}", "there is no verb; there is voice, tts, asr, image, video"},
      {"Image", "{}", "there is no Image; there is voice, tts, asr, image, video"},
      {"image", R"({"out":"a","prompt":"p","size":"1"})",
       "image has no --size; it takes --out <name> --prompt <text> [--ratio <16:9|9:16|1:1|4:3|3:4|3:2|2:3>] "
       "[--quality <low|high>] [--transparent]"},
      {"image", R"({"out":"a"})", "image needs --prompt <text>"},
      {"image", R"({"out":"a","prompt":"  "})", "--prompt needs a value: --prompt <text>"},
      {"image", R"({"out":"a","prompt":"p","ratio":"5:4"})",
       "--ratio is one of 16:9, 9:16, 1:1, 4:3, 3:4, 3:2, 2:3"},
      {"image", R"({"out":"a","prompt":"p","transparent":"false"})", "--transparent takes no value"},
      {"voice", R"({"limit":"0"})", "--limit is a whole number from 1 to 100"},
      {"voice", R"({"limit":"101"})", "--limit is a whole number from 1 to 100"},
      {"voice", R"({"n":"2.5"})", "--limit is a whole number from 1 to 100"},
      {"voice", R"({"limit":"ten"})", "--limit is a whole number from 1 to 100"},
      {"video", R"({"out":"a","prompt":"p","duration":8})",
       "--duration needs a value: [--duration <seconds>]"},
      {"video", R"({"out":"a","prompt":"p","first-frame":["assets/a.png","assets/b.png"]})",
       "--first-frame is given once"},
      {"video", R"({"out":"a","prompt":"p","last-frame":"assets/a.png"})",
       "--last-frame needs --first-frame"},
      {"video", R"({"out":"a","prompt":"p","first-frame":"assets/a.png","input-reference":"assets/b.png"})",
       "--first-frame and --input-reference do not go together"},
      {"asr", R"({"src":"assets/notes.txt"})", "--src wants a sound or video file; notes.txt is not one"},
      {"asr", R"({"src":"assets/gone.wav"})", "--src assets/gone.wav is not in the project"},
      {"asr", R"({"src":".hidden/rec.wav"})",
       "--src .hidden/rec.wav belongs to the tools (a name starting with a dot), and its transcript would go "
       "beside "
       "it: copy it elsewhere in the project first"},
      {"video", R"({"out":"a","prompt":"p","first-frame":"assets/rec.wav"})",
       "--first-frame wants a picture; rec.wav is not one"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.verb, c.json), c.text) << c.verb << " " << c.json;
}

TEST_F(CheckArgsTest, PathsOutsideTheProjectOrInTheToolFolderAreRefused) {
  // Backslashes are escaped twice, once for C++ and once for JSON: four in this source become two
  // in the JSON text and one in the path that is checked.
  for (std::string src : {"..\\\\x.wav", "C:\\\\x.wav", "FILM~1\\\\x.wav", ".film/rec.wav", ".FILM. /rec.wav",
                          "/etc/x.wav", "a/../../x.wav", "a/b:c.wav", ""}) {
    std::string got = refusal("asr", R"({"src":")" + src + R"("})");
    // The empty path is refused for lacking a value, before the path rule is reached. The other
    // sentences begin with the path as given, so only their ending is compared.
    EXPECT_TRUE(got.ends_with(src.empty() ? "--src needs a value: --src <path>"
                                          : " is not a path inside the project"))
        << src << ": " << got;
  }
  // This folder is a sibling of root_, so TearDown does not reach it and the test has to remove it
  // itself.
  fs::path outside = root_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "x.wav") << "x";
  // Both links have harmless names inside the project; only resolving them shows that one leads
  // outside and the other into the tool folder.
  fs::create_directory_symlink(outside, root_ / "out");
  fs::create_directory_symlink(root_ / ".film", root_ / "tools");
  EXPECT_EQ(refusal("asr", R"({"src":"out/x.wav"})"), "--src out/x.wav is not a path inside the project");
  EXPECT_EQ(refusal("asr", R"({"src":"tools/rec.wav"})"),
            "--src tools/rec.wav is not a path inside the project");
  fs::remove_all(outside);
  // A ".." is fine as long as the path stays inside: this comes to assets/rec.wav, although
  // assets/sub was not created.
  EXPECT_EQ(refusal("asr", R"({"src":"assets/sub/../rec.wav"})"), "");
  EXPECT_EQ(refusal("asr", R"({"src":"assets\\rec.wav","force":true})"), "");
}

TEST_F(CheckArgsTest, CleanArgumentsHoldNumbersListsAndDefaults) {
  // The short name "n" is stored under the full name "limit", so code reading the result has one
  // name to look for.
  auto voice = CheckArgs(root_, "voice", args(R"({"n":"12"})"));
  ASSERT_TRUE(voice) << voice.error().text();
  EXPECT_EQ(voice->Get("limit").Num(), 12);
  EXPECT_FALSE(voice->Has("n"));
  // Hexadecimal text is read as a number too: "0x10" gives 16, which lies within 1 to 100.
  EXPECT_EQ(CheckArgs(root_, "voice", args(R"({"limit":"0x10"})"))->Get("limit").Num(), 16);
  // Undefined arguments stand for an empty object, so the default of 5 is filled in.
  EXPECT_EQ(CheckArgs(root_, "voice", jsval::Value())->Get("limit").Num(), 5);

  auto image =
      CheckArgs(root_, "image", args(R"({"out":"intro.final","prompt":" a cat ","transparent":"true"})"));
  ASSERT_TRUE(image) << image.error().text();
  // The prompt keeps its outer blanks; trimming serves only to tell whether it is empty.
  EXPECT_EQ(image->Get("prompt").Str(), " a cat ");
  EXPECT_EQ(image->Get("ratio").Str(), "3:2");
  EXPECT_EQ(image->Get("quality").Str(), "low");
  // A switch given as the text "true" comes out as a real boolean, while "false" is refused in the
  // table above.
  EXPECT_TRUE(image->Get("transparent").Bool());

  auto video = CheckArgs(
      root_, "video",
      args(R"({"out":"v","prompt":"p","duration":"8","input-reference":["assets/a.png","assets/b.png"]})"));
  ASSERT_TRUE(video) << video.error().text();
  EXPECT_EQ(video->Get("duration").Num(), 8);
  EXPECT_EQ(video->Get("input-reference").Len(), 2u);
  EXPECT_EQ(CheckArgs(root_, "video", args(R"({"out":"v","prompt":"p"})"))->Get("duration").Num(), 5);
}

// A name must pass both checks. The part after the last dot decides the second one: "2" in v1.2 is
// too short for an extension and "final" too long, but "v2" and "01" fit the 2 to 4 characters and
// are refused.
TEST(OutNameTest, SimpleNamesWithoutExtensions) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"intro", true},
      {"intro.final", true},
      {"v1.2", true},
      {"片头_1", true},
      {std::string(121, 'a'), true},
      {std::string(122, 'a'), false},
      {"intro.png", false},
      {"intro.v2", false},
      {"take.01", false},
      {"shots/intro", false},
      {"-intro", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSimpleName(c.name) && !hasExt(c.name), c.ok) << c.name;
}

TEST(GenErrorTest, GatewayErrorsMapToTheAgentsSentences) {
  auto notIn = mapHomeErr(home::AccountError(401, "登录已过期，请重新登录"));
  ASSERT_NE(GetErrorOf(notIn), nullptr);
  EXPECT_EQ(GetErrorOf(notIn)->Code, 1);
  EXPECT_TRUE(GetErrorOf(notIn)->NotConnected);
  EXPECT_EQ(notIn.text(),
            "Not signed in to Frindlewick: sign in in Studio (the account button at the top right), then run "
            "it again.");
  auto broke = mapHomeErr(home::AccountError(402, "余额不足"));
  EXPECT_TRUE(broke.Is(ErrBalance));
  EXPECT_TRUE(GetErrorOf(broke)->Balance);
  // The match rests on the Balance flag and not on the wording, so an error with other words still
  // counts.
  EXPECT_TRUE(makeError({.Code = 1, .Msg = "other words", .Balance = true}).Is(ErrBalance));
  EXPECT_FALSE(failed("x").Is(ErrBalance));
  std::string longMsg;
  // The character takes three bytes in UTF-8, so the 1500 bytes kept are 500 whole characters and
  // the cut splits none.
  for (int i = 0; i < 2000; i++) longMsg += "错";
  auto down = mapHomeErr(home::AccountError(500, longMsg));
  EXPECT_EQ(down.text(), "Frindlewick answered 500: " + longMsg.substr(0, 1500));
  // An error that did not come from the account service keeps its text and gains no GetError.
  Error plain("disk full");
  EXPECT_EQ(mapHomeErr(plain).text(), "disk full");
  EXPECT_EQ(GetErrorOf(mapHomeErr(plain)), nullptr);

  EXPECT_EQ(
      notConnected({"image"}),
      "Not connected here: image. It works once the person signs in to Frindlewick in Studio (the account "
      "button at the top right) and their account offers a model for it.");
  EXPECT_TRUE(notConnected({"voice", "tts"}).starts_with("Not connected here: voice, tts. Each works once"));
}

TEST(GenValueTest, TextNumberAndNeeded) {
  EXPECT_EQ(text(jsval::Value::NewNumber(5)), "5");
  EXPECT_EQ(text(jsval::Value::NewNumber(2.5)), "2.5");
  // JavaScript itself would write this number as 1e+21; the text here has to stay in plain
  // decimal.
  EXPECT_EQ(text(jsval::Value::NewNumber(1e21)), "1000000000000000000000");
  EXPECT_EQ(text(jsval::Value::NewString("  hi ")), "hi");
  EXPECT_EQ(text(jsval::Value::NewBool(true)), "");
  EXPECT_EQ(number(jsval::Value::NewString(" 2.5 ")), 2.5);
  // Empty text is no number, unlike in JavaScript, where it converts to 0.
  EXPECT_EQ(number(jsval::Value::NewString("")), std::nullopt);
  EXPECT_EQ(number(jsval::Value::NewString("x")), std::nullopt);
  // Blanks are trimmed to nothing, so the argument counts as missing. The code is 1 here, not the
  // 2 that CheckArgs gives.
  auto a = *jsval::Parse(R"({"out":"  "})");
  auto miss = needed(a, "out");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().text(), "--out is required.");
  EXPECT_EQ(GetErrorOf(miss.error())->Code, 1);
}

}  // namespace
}  // namespace fw::gen
