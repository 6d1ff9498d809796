/*
 * Checks the receipt from both ends: the exact text show prints, and the shape receiptFor and
 * speechReceipt give a summary for a verb. Expected texts are compared whole in most places, so
 * key order and indentation are part of the contract. The fixture supplies a scratch project
 * folder, because speech receipts depend on a transcript lying on disk. One test needs `node`
 * installed.
 */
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
  // A failed print is recorded and gives an empty string, so the test goes on to its other checks
  // instead of reading a missing value.
  auto t = show(s);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : "";
}

// Money keys sit both at the top (cost, plan) and inside usage (price), and usage has to survive
// with its tokens. The markup in prompt must come out unescaped.
TEST(ShowTest, KeysInOrderWithoutMoneyAtAnyDepth) {
  Value usage = Value::NewObject();
  usage.Set("price", num(2));
  usage.Set("tokens", num(10));
  Value o = jsval::Object({{"src", "assets/image/a.png"},
                           {"w", 1536},
                           {"h", 1024},
                           {"cost", 0.2},
                           {"plan", "pro"},
                           {"usage", usage},
                           {"big", 1e21},
                           {"half", 0.5},
                           {"prompt", "<b>cat</b> & dog"}});
  EXPECT_EQ(shown(o),
            "{\n  \"src\": \"assets/image/a.png\",\n  \"w\": 1536,\n  \"h\": 1024,\n  \"usage\": {\n    "
            "\"tokens\": 10\n"
            "  },\n  \"big\": 1e+21,\n  \"half\": 0.5,\n  \"prompt\": \"<b>cat</b> & dog\"\n}");
  EXPECT_EQ(shown(Value::NewObject()), "{}");
  // A number JSON can't hold makes show fail rather than print null.
  EXPECT_FALSE(show(jsval::Object({{"x", std::nan("")}})));
  EXPECT_EQ(*marshalPlain(jsval::Object({{"z", 1}, {"a", 2}})), R"({"z":1,"a":2})");
}

// node prints what JSON.parse reads of the receipt: the browser agrees with the numbers and keys.
TEST(ShowTest, NodeReadsTheReceiptBackAsPrinted) {
  // Picks values whose printed form is easy to get wrong: 1e21 and 1e-7 switch to exponents, and
  // 0.1 + 0.2 needs 17 digits. Node's output must match byte for byte.
  Value o = jsval::Object({{"big", 1e21}, {"tiny", 1e-7}, {"frac", 0.1 + 0.2}, {"text", "<&>\"é"}});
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
    // The process id keeps parallel runs apart, and the removal clears what an earlier run with
    // the same id left behind.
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
  // A plain string can't hold a speech receipt's keys, so asr starts from an empty object and
  // takes src from the arguments.
  EXPECT_TRUE(shown(receiptFor(root_, "asr", *jsval::Parse(R"({"src":"assets/a.wav"})"), plain))
                  .starts_with("{\n  \"src\""));

  // The summary's dur of 0 gives way to the row's 5.04.
  RunResult video{.Rows = {{.Src = "assets/video/v.mp4", .Dur = 5.04}},
                  .Receipt = jsval::Object({{"src", "assets/video/v.mp4"}, {"dur", 0}})};
  EXPECT_EQ(shown(receiptFor(root_, "video", Value(), video)),
            "{\n  \"src\": \"assets/video/v.mp4\",\n  \"dur\": 5.04\n}");
}

TEST_F(ReceiptForTest, SpeechReceiptsPointToTheTranscript) {
  // The null dur is filled from the row's 2.5 and voice becomes voiceId. provider, model and notes
  // vanish because speechReceipt copies a fixed set of keys, and notes is not note.
  Value summary = jsval::Object({{"provider", "p"},
                                 {"model", "m"},
                                 {"src", "assets/audio/vo/intro.mp3"},
                                 {"dur", nullptr},
                                 {"voice", "ann"},
                                 {"notes", "n"}});
  RunResult tts{.Rows = {{.Src = "assets/audio/vo/intro.mp3", .Dur = 2.5}}, .Receipt = summary};
  EXPECT_EQ(shown(receiptFor(root_, "tts", Value(), tts)),
            "{\n  \"src\": \"assets/audio/vo/intro.mp3\",\n  \"dur\": 2.5,\n  \"voiceId\": \"ann\",\n"
            "  \"transcript\": \"none: the service does not time words; `get asr --src` makes one\"\n}");

  fs::create_directories(root_ / "assets/audio/vo");
  std::ofstream(root_ / "assets/audio/vo/intro.mp3") << "ID3";
  RunResult timed{
      .Rows = {{.Src = "assets/audio/vo/intro.mp3", .Text = "Hi.", .Dur = 1, .Words = {{"Hi.", 0, 0.5}}}}};
  // Landing a row with timed words is what puts intro.vtt beside the recording; the same receipt
  // then names that file instead of the "none" sentence. The Trash and Duration hooks are stubs.
  ASSERT_TRUE(Land(root_, "tts", Value(), timed,
                   {.Trash = [](const fs::path&) -> Status { return {}; },
                    .Duration = [](const fs::path&, std::string_view) { return 0.0; }}));
  tts.Rows = timed.Rows;
  EXPECT_TRUE(shown(receiptFor(root_, "tts", Value(), tts))
                  .ends_with("\"transcript\": \"assets/audio/vo/intro.vtt\"\n}"));

  // No transcript exists for this recording, so the summary's text is used: 1000 letters leave 400
  // shown and 600 omitted. lang is not among the copied keys.
  std::string longText;
  for (int i = 0; i < 1000; i++) longText += (i % 2 ? "b" : "a");
  Value asr =
      speechReceipt(root_, "asr", "assets/x.wav", jsval::Object({{"text", longText}, {"lang", "en"}}));
  ASSERT_NE(asr.Member("textOmitted"), nullptr);
  EXPECT_EQ(asr.Member("textOmitted")->Num(), 600);
  EXPECT_EQ(asr.Member("text")->Str().size(), 400u);
  EXPECT_EQ(asr.Member("lang"), nullptr);
}

}  // namespace
}  // namespace fw::gen
