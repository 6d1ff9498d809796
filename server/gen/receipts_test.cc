#include "gen/receipts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

Value str(const std::string& s) { return Value::NewString(s); }
Value num(double d) { return Value::NewNumber(d); }

std::string shown(const Summary& s) {
  auto t = show(s);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : "";
}

TEST(ShowTest, KeysInOrderWithoutMoneyAtAnyDepth) {
  Value usage = Value::NewObject();
  usage.Set("price", num(2));
  usage.Set("tokens", num(10));
  Obj o;
  o.Add("src", str("assets/image/a.png")).Add("w", num(1536)).Add("h", num(1024)).Add("cost", num(0.2));
  o.Add("plan", str("pro")).Add("usage", usage).Add("big", num(1e21)).Add("half", num(0.5));
  o.Add("prompt", str("<b>cat</b> & dog"));
  EXPECT_EQ(shown(o),
            "{\n  \"src\": \"assets/image/a.png\",\n  \"w\": 1536,\n  \"h\": 1024,\n  \"usage\": {\n    "
            "\"tokens\": 10\n"
            "  },\n  \"big\": 1e+21,\n  \"half\": 0.5,\n  \"prompt\": \"<b>cat</b> & dog\"\n}");
  EXPECT_EQ(shown(Obj{}), "{}");
  EXPECT_FALSE(show(Obj{}.Add("x", num(std::nan("")))));
  EXPECT_EQ(*Obj{}.Add("z", num(1)).Add("a", num(2)).JSON(), R"({"z":1,"a":2})");
}

// node prints what JSON.parse reads of the receipt: the browser agrees with the numbers and keys.
TEST(ShowTest, NodeReadsTheReceiptBackAsPrinted) {
  Obj o;
  o.Add("big", num(1e21)).Add("tiny", num(1e-7)).Add("frac", num(0.1 + 0.2)).Add("text", str("<&>\"é"));
  auto text = show(o);
  ASSERT_TRUE(text);
  auto ran = fw::Run(
      {.argv = {"node", "-e", "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]), null, 2))",
                *text}});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->out, *text);
}

class ReceiptForTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("fw-receipt-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "assets");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ReceiptForTest, SummariesTakeTheirShapePerVerb) {
  RunResult list{.Receipt = *jsval::Parse(R"([{"voiceId":"v1"}])")};
  EXPECT_EQ(shown(receiptFor(root_, "voice", Value(), list)),
            "{\n  \"results\": [\n    {\n      \"voiceId\": \"v1\"\n    }\n  ]\n}");
  RunResult plain{.Receipt = str("done")};
  EXPECT_EQ(shown(receiptFor(root_, "image", Value(), plain)), "\"done\"");
  EXPECT_TRUE(shown(receiptFor(root_, "asr", *jsval::Parse(R"({"src":"assets/a.wav"})"), plain))
                  .starts_with("{\n  \"src\""));

  RunResult video{.Rows = {{.Src = "assets/video/v.mp4", .Dur = 5.04}},
                  .Receipt = Obj{}.Add("src", str("assets/video/v.mp4")).Add("dur", num(0))};
  EXPECT_EQ(shown(receiptFor(root_, "video", Value(), video)),
            "{\n  \"src\": \"assets/video/v.mp4\",\n  \"dur\": 5.04\n}");
}

TEST_F(ReceiptForTest, SpeechReceiptsPointToTheTranscript) {
  Obj summary;
  summary.Add("provider", str("p")).Add("model", str("m")).Add("src", str("assets/audio/vo/intro.mp3"));
  summary.Add("dur", Value::NewNull()).Add("voice", str("ann")).Add("notes", str("n"));
  RunResult tts{.Rows = {{.Src = "assets/audio/vo/intro.mp3", .Dur = 2.5}}, .Receipt = summary};
  EXPECT_EQ(shown(receiptFor(root_, "tts", Value(), tts)),
            "{\n  \"src\": \"assets/audio/vo/intro.mp3\",\n  \"dur\": 2.5,\n  \"voiceId\": \"ann\",\n"
            "  \"transcript\": \"none: the service does not time words; `get asr --src` makes one\"\n}");

  fs::create_directories(root_ / "assets/audio/vo");
  std::ofstream(root_ / "assets/audio/vo/intro.mp3") << "ID3";
  RunResult timed{
      .Rows = {{.Src = "assets/audio/vo/intro.mp3", .Text = "Hi.", .Dur = 1, .Words = {{"Hi.", 0, 0.5}}}}};
  ASSERT_TRUE(Land(root_, "tts", Value(), timed,
                   {.Trash = [](const fs::path&) -> Status { return {}; },
                    .Duration = [](const fs::path&, std::string_view) { return 0.0; }}));
  tts.Rows = timed.Rows;
  EXPECT_TRUE(shown(receiptFor(root_, "tts", Value(), tts))
                  .ends_with("\"transcript\": \"assets/audio/vo/intro.vtt\"\n}"));

  std::string longText;
  for (int i = 0; i < 1000; i++) longText += (i % 2 ? "b" : "a");
  Obj asr =
      speechReceipt(root_, "asr", "assets/x.wav", Obj{}.Add("text", str(longText)).Add("lang", str("en")));
  ASSERT_NE(asr.First("textOmitted"), nullptr);
  EXPECT_EQ(asr.First("textOmitted")->Num(), 600);
  EXPECT_EQ(asr.First("text")->Str().size(), 400u);
  EXPECT_EQ(asr.First("lang"), nullptr);
}

}  // namespace
}  // namespace fw::gen
