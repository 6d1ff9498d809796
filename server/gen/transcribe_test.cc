/*
 * Checks the cutting of speech with the real ffmpeg and ffprobe, and translation against a
 * scripted gateway. The speech tests record a second of sound or picture, pass it to SpeechOf and
 * probe the bytes that come back, so both programs must be on the search path. The budget and
 * answer tests run helpers over small cases without a gateway. TranslateTest scripts a reply on
 * fake_, calls TranslateLines and then looks at the request that was sent.
 */
#include "gen/transcribe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/files.h"
#include "gen/internal.h"
#include "gen/runners_testing.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;
using testing::kGw;
using testing::RunnerTest;

// What ffprobe says of bytes: "<codec> <channels> <rate> <format>".
std::string probe(const fs::path& dir, const std::string& bytes) {
  // The same neutral name for all bytes, so the format reported comes from the content and not
  // from an extension.
  fs::path f = dir / "probe.bin";
  EXPECT_TRUE(WriteFileAtomic(f, bytes));
  auto r = fw::Run({.argv = {"ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name,channels,sample_rate:format=format_name", "-of",
                             "default=nw=1:nk=1", f.string()}});
  if (!r || r->code != 0) return "<not media>";
  std::string out = r->out;
  // ffprobe prints one bare value a line, so each expected string ends in a space: "opus 48000 1
  // matroska,webm " is codec, rate, channels and format.
  std::ranges::replace(out, '\n', ' ');
  return out;
}

class SpeechOfTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // A folder of the test's own, so that speechFolders sees nothing but what SpeechOf leaves
    // behind.
    tools_.TempDir = base_ / "tmp";
    fs::create_directories(tools_.TempDir);
  }
  // The speech folders left in the test's temporary folder.
  std::set<std::string> speechFolders() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tools_.TempDir)) out.insert(e.path().filename().string());
    return out;
  }
  SpeechTools tools_;
  // A recording of a second with stereo sound (and a picture when `video`), made by ffmpeg.
  fs::path record(const std::string& name, bool video, bool sound = true) {
    fs::path p = base_ / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    if (video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=s=64x36:d=1"});
    // -ac 2 makes the tone stereo, so one channel in the result shows that SpeechOf mixed it down.
    if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2"});
    argv.insert(argv.end(), {"-shortest", p.string()});
    // ffmpeg applies options to the output named after them, hence the insertion ahead of the last
    // argument.
    if (video && name.ends_with(".mkv")) argv.insert(argv.end() - 1, {"-c:v", "libx264"});
    auto r = fw::Run({.argv = argv});
    EXPECT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
    return p;
  }
};

TEST_F(SpeechOfTest, TheExtensionPicksTheEncodingAndNothingStaysBehind) {
  // talk.MOV also shows that the case of the extension does not matter. Opus is reported at 48000
  // although SpeechOf asks for 16000, because Opus decodes at 48 kHz.
  struct Case {
    std::string name;
    bool video;
    std::string want;
  } cases[] = {
      {"talk.MOV", true, "aac 16000 1 mov,mp4,m4a,3gp,3g2,mj2 "},
      {"talk.mkv", true, "opus 48000 1 matroska,webm "},
      {"talk.wav", false, "pcm_s16le 16000 1 wav "},
      {"talk.mp3", false, "mp3 16000 1 mp3 "},
      {"talk.webm", false, "opus 48000 1 matroska,webm "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto speech = SpeechOf(Context(), record(c.name, c.video).string(), tools_);
    ASSERT_TRUE(speech) << speech.error().text();
    EXPECT_EQ(probe(base_, *speech), c.want);
  }
  // No extension: Opus in Matroska, written as speech.mka.
  fs::path bare = record("talk.ogg", false);
  // Renamed only after recording, because ffmpeg chooses the recording's format by the .ogg.
  fs::rename(bare, base_ / "noext");
  auto speech = SpeechOf(Context(), (base_ / "noext").string(), tools_);
  ASSERT_TRUE(speech);
  EXPECT_EQ(probe(base_, *speech), "opus 48000 1 matroska,webm ");
  // All six calls above used tools_.TempDir, so an empty set shows that each removed its folder.
  EXPECT_EQ(speechFolders(), std::set<std::string>{});
}

TEST_F(SpeechOfTest, SilenceMissingFfmpegAndCancellingFail) {
  fs::path silent = record("silent.mp4", true, false);
  auto none = SpeechOf(Context(), silent.string(), tools_);
  std::string text = failure(none);
  EXPECT_TRUE(text.starts_with("Could not read a sound track from silent.mp4 to transcribe it (")) << text;
  EXPECT_TRUE(text.ends_with("). Check that the file has sound.")) << text;
  EXPECT_NE(text.find("map."), std::string::npos) << text;  // ffmpeg's own last line
  EXPECT_EQ(GetErrorOf(none.error())->Code, 1);

  // No TempDir is given, and none is needed: the lookup fails before a folder is made.
  EXPECT_EQ(
      failure(SpeechOf(Context(), silent.string(), {.Ffmpeg = "no-such-ffmpeg-here"})),
      "Transcribing needs ffmpeg (macOS: brew install ffmpeg · Debian/Ubuntu: sudo apt install ffmpeg · "
      "Windows: winget install ffmpeg).");

  // A long error line is cut at 160 characters, not bytes.
  std::string name = "长" + std::string(200, 'x') + ".wav";
  auto missing = failure(SpeechOf(Context(), (base_ / name).string(), tools_));
  auto open = missing.find("it ("), close = missing.rfind("). Check");
  std::string line = missing.substr(open + 4, close - open - 4);
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the top bits 10, so counting the others counts characters: the
  // three bytes of 长 add one.
  for (unsigned char ch : line) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(chars, 160u) << line;

  // Cancelled before the call, so the context's error has to win over whatever the ffmpeg run
  // reports.
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto stopped = SpeechOf(ctx, record("talk.wav", false).string(), tools_);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrCancelled));
  EXPECT_EQ(speechFolders(), std::set<std::string>{});
}

TEST(TranslationTest, TheBudgetFollowsTheLinesAsReceived) {
  auto lines = [](std::vector<std::size_t> sizes) {
    std::vector<std::string> out;
    for (auto n : sizes) out.push_back(std::string(n, 'a'));
    return out;
  };
  // Each line counts one more than its size: 11 + 21 + 31 = 63, and 63 / 3 * 2 + 256 = 298 is
  // raised to the floor of 1024. At n = 30,000 the sum is 20,256, cut to 16,384.
  EXPECT_EQ(translationBudget(lines({10, 20, 30})), 1024);                      // n = 63
  EXPECT_EQ(translationBudget(lines(std::vector<std::size_t>(9, 999))), 6256);  // n = 9,000
  EXPECT_EQ(translationBudget(lines({29999})), 16384);                          // n = 30,000
  EXPECT_EQ(translationBudget({"  padded  "}), 1024);
}

TEST(TranslationTest, AnswersMustHoldOneTextPerLine) {
  struct Case {
    std::string answer;
    std::size_t asked;
    std::string want;  // the lines joined by "|", or the failure
  } cases[] = {
      {R"({"lines":[" one ","two"]})", 2, "one|two"},
      {"```json\n{\"lines\":[\"a\"]}\n```", 1, "a"},
      {"```\n{\"lines\":[\"a\"]}```", 1, "a"},
      {"Here you are: {\"lines\":[\"a\"]}", 1, "The translation did not come back as JSON."},
      {R"(["a"])", 1, "The translation did not come back as JSON."},
      {R"({"other":1})", 3, "The translation came back with no lines for 3."},
      {R"({"lines":null})", 3, "The translation came back with no lines for 3."},
      {R"({"lines":["a","b"]})", 3, "The translation came back with 2 lines for 3."},
      {R"({"lines":["a",2]})", 2, "The translation came back with 2 lines for 2."},
      {R"({"lines":[]})", 2, "The translation came back with 0 lines for 2."},
  };
  for (const auto& c : cases) {
    auto got = translatedLines(c.answer, c.asked);
    std::string joined;
    if (got)
      for (const auto& l : *got) joined += (joined.empty() ? "" : "|") + l;
    EXPECT_EQ(got ? joined : got.error().text(), c.want) << c.answer;
    // The studio tells the person of a wrong count in a sentence of its own, so it knows it by identity.
    EXPECT_EQ(!got && got.error().Is(ErrWrongLineCount), c.want.find(" lines for ") != std::string::npos)
        << c.answer;
  }
}

class TranslateTest : public RunnerTest {};

TEST_F(TranslateTest, TheChatRequestAsksForStrictJsonAndTheLinesComeBackInOrder) {
  // The content is JSON inside a JSON string, hence the escaped quotes: chatContent opens the
  // outer layer and translatedLines the inner one.
  fake_.script("POST", kGw + "chat/completions",
               {.Body = R"({"choices":[{"message":{"content":"{\"lines\":[\"Hello\",\"Goodbye\"]}"}}]})"});
  TranslationRequest req{.Run = rc_, .Src = "assets/a.mp4", .Language = " en ", .Lines = {" 你好 ", "再见"}};
  auto got = TranslateLines(Context(), req);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"Hello", "Goodbye"}));
  auto sent = fake_.to(kGw + "chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Keys, (std::vector<std::string>{"model", "messages", "response_format", "max_tokens"}));
  auto body = *jsval::Parse(sent[0].Body);
  EXPECT_EQ(
      jsval::Stringify(body.Get("response_format")),
      R"({"type":"json_schema","json_schema":{"name":"subtitles","strict":true,"schema":{"type":"object",)"
      R"("properties":{"lines":{"type":"array","items":{"type":"string"}}},"required":["lines"],)"
      R"("additionalProperties":false}}})");
  // The lines are 8 and 6 bytes long in UTF-8, so n = 16 and the sum of 266 is raised to the
  // floor.
  EXPECT_EQ(body.Get("max_tokens").Num(), 1024);
  EXPECT_EQ(body.Get("messages").Index(0).Get("role").Str(), "system");
  EXPECT_NE(body.Get("messages").Index(0).Get("content").Str().find("\"en\""), std::string::npos);
  // Language and first line went in with spaces around them; the message must carry them trimmed.
  EXPECT_EQ(body.Get("messages").Index(1).Get("content").Str(),
            R"({"language":"en","lines":["你好","再见"]})");

  fake_.script("POST", kGw + "chat/completions",
               {.Body = R"({"choices":[{"message":{"content":"{\"lines\":[\"a\",\"b\"]}"}}]})"});
  req.Lines = {"x", "y", "z"};
  EXPECT_EQ(failure(TranslateLines(Context(), req)), "The translation came back with 2 lines for 3.");
  // A content that is a number counts as no text, and the empty text then fails as JSON.
  fake_.script("POST", kGw + "chat/completions", {.Body = R"({"choices":[{"message":{"content":7}}]})"});
  EXPECT_EQ(failure(TranslateLines(Context(), req)), "The translation did not come back as JSON.");
  fake_.script("POST", kGw + "chat/completions", {.Status = 500, .Body = R"({"error":{"message":"down"}})"});
  EXPECT_EQ(failure(TranslateLines(Context(), req)), "Frindlewick answered 500: down");
  // Drops the requests recorded so far, so that the last check proves the two refusals below sent
  // nothing.
  fake_.forget();
  EXPECT_EQ(failure(TranslateLines(Context(), {.Run = rc_, .Language = " ", .Lines = {"a"}})),
            "translate needs a language.");
  EXPECT_EQ(failure(TranslateLines(Context(), {.Run = rc_, .Language = "en"})), "translate needs lines.");
  EXPECT_TRUE(fake_.to(kGw + "chat/completions").empty());
}

}  // namespace
}  // namespace fw::gen
