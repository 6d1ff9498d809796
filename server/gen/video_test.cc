/*
 * Runs the video verb against a fake gateway that plays back scripted answers and records each
 * request. Most tests queue failures or odd answers, call runVideo and then check three things:
 * the result or error sentence, the requests that were made, and what lies in the cache folder.
 * The first test goes further and lands the file, measures it with ffprobe and builds its receipt.
 * Because unscripted requests get the fake's own answers, a script needs to cover only the step
 * under test.
 */
#include "gen/video.h"

#include <gtest/gtest.h>

#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/receipts.h"
#include "gen/runners_testing.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;
using home::testing::Canned;
using testing::kGw;
using testing::RunnerTest;

class VideoTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // Has to be above zero: a Poll of 0 would select the five-second default and slow each wait
    // down.
    rc_.Poll = std::chrono::milliseconds(1);
  }
  const std::string poll = kGw + "videos/vid-1";
  const std::string content = kGw + "videos/vid-1/content";
};

TEST_F(VideoTest, FramesAreSentPassingPollFailuresOutlivedAndTheVideoLands) {
  put("assets/image/a.JPG", "first frame");
  put("assets/image/b.gif", "last frame");
  // Four failures are the most that polling outlives in a row; a fifth would end the run.
  fake_.script("GET", poll, {.Status = 503, .Body = R"({"error":{"message":"busy"}})", .Times = 4});
  auto clean = args(R"({"prompt":"a fox runs","out":"fox","first-frame":"assets/image/a.JPG",)"
                    R"("last-frame":"assets/image/b.gif"})");
  auto r = runVideo(Context(), clean, rc_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(said_, std::vector<std::string>{"Making a video with Model One; this takes a few minutes."});
  auto started = fake_.to(kGw + "videos");
  ASSERT_EQ(started.size(), 1u);
  // Compares the order of the keys as well as their names, so a reordered body fails here.
  EXPECT_EQ(started[0].Keys, (std::vector<std::string>{"model", "prompt", "duration", "images", "mode"}));
  auto body = *jsval::Parse(started[0].Body);
  EXPECT_EQ(body.Get("duration").Num(), 5);
  // The upper-case .JPG is recognised as JPEG.
  EXPECT_EQ(body.Get("images").Index(0).Str(), "data:image/jpeg;base64,Zmlyc3QgZnJhbWU=");
  // A .gif is sent under the PNG label, the fallback for extensions that are not singled out.
  EXPECT_EQ(body.Get("images").Index(1).Str(), "data:image/png;base64,bGFzdCBmcmFtZQ==");
  EXPECT_EQ(body.Get("mode").Str(), "flf2v");
  // Four failed polls and the one that reports completion.
  EXPECT_EQ(fake_.to(poll).size(), 5u);
  ASSERT_EQ(r->Files.size(), 1u);
  EXPECT_EQ(r->Files[0].Path, "assets/video/fox.mp4");
  // runVideo leaves the video in the cache and only names its destination; Land does the move.
  EXPECT_EQ(r->Files[0].From, (root_ / ".film/cache/gen/vid-1.mp4").string());

  ASSERT_TRUE(Land(root_, "video", clean, *r, MachineLanding({}, ToolPaths{})));
  // Needs ffprobe on the machine, and a real video from the fake gateway.
  auto probed = fw::Run({.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                  "csv=p=0", (root_ / "assets/video/fox.mp4").string()}});
  ASSERT_TRUE(probed && probed->code == 0);
  double length = std::stod(probed->out);
  // The request asked for 5 seconds but the fake's video lasts about one, which lets the receipt
  // check below tell a measured length from a requested one.
  EXPECT_NEAR(length, 1.0, 0.1);
  // The file was moved, not copied.
  EXPECT_FALSE(fs::exists(root_ / ".film/cache/gen/vid-1.mp4"));
  Summary receipt = receiptFor(root_, "video", clean, *r);
  EXPECT_NEAR(receipt.Member("dur")->Num(), length, 0.01);
}

TEST_F(VideoTest, WhatEndsTheWait) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Canned>> scripts;
    std::string want;
    // Polls expected before the run ends: 0 when the start is refused, 1 when the first answer
    // settles it, 5 when passing failures use up the allowance.
    std::size_t polls;
  } cases[] = {
      {"five passing failures",
       {{poll, {.Status = 503, .Body = R"({"error":{"message":"busy"}})", .Times = 5}}},
       "Frindlewick answered 503: busy",
       5},
      {"a refusal",
       {{poll, {.Status = 404, .Body = R"({"error":{"message":"no task"}})"}}},
       "Frindlewick answered 404: no task",
       1},
      {"cancelled without a message",
       {{poll, {.Body = R"({"status":"cancelled"})"}}},
       "Frindlewick could not make the video: cancelled",
       1},
      {"failed with a message",
       {{poll, {.Body = R"({"id":"vid-1","status":"failed","error":{"message":"nsfw"}})"}}},
       "Frindlewick could not make the video: nsfw",
       1},
      {"no task",
       {{poll, {.Body = R"([1,2])"}}},
       "Frindlewick answered with something that is not a video task.",
       1},
      {"not taken",
       {{kGw + "videos", {.Body = R"({"status":"queued"})"}}},
       "Frindlewick did not take the request.",
       0},
      {"five failed downloads",
       {{content, {.Status = 503, .Body = R"({"error":{"message":"later"}})", .Times = 5}}},
       "Frindlewick answered 503: later",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests recorded by the previous case, so the poll count belongs to this case
    // alone.
    fake_.forget();
    // Only the start is a POST; polls and downloads are GETs.
    for (const auto& [path, canned] : c.scripts)
      fake_.script(path == kGw + "videos" ? "POST" : "GET", path, canned);
    EXPECT_EQ(failure(runVideo(Context(), args(R"({"prompt":"p","out":"v"})"), rc_)), c.want);
    EXPECT_EQ(fake_.to(poll).size(), c.polls);
    // Holds for the failed downloads too: each failed attempt removes its partial file.
    EXPECT_FALSE(fs::exists(root_ / ".film/cache/gen/vid-1.mp4"));
  }
  EXPECT_EQ(fake_.to(content).size(), 5u);  // the last case tried five times
}

TEST_F(VideoTest, DownloadsRetryAndOddTaskIdsAreEscaped) {
  // An id with a slash and a colon shows that addresses and file names are treated apart: percent
  // escapes in the one, underscores in the other.
  fake_.videoID("a/b:c");
  fake_.script("POST", kGw + "videos", {.Body = R"({"id":"a/b:c","status":"in_progress"})"});
  fake_.script("GET", kGw + "videos/a/b:c", {.Body = R"({"status":"completed"})"});  // keeps the known id
  // Four failures leave the fifth and last attempt to succeed.
  fake_.script("GET", kGw + "videos/a/b:c/content", {.Status = 503, .Body = "{}", .Times = 4});
  auto r =
      runVideo(Context(), args(R"({"prompt":"p","out":"v","duration":"7.5","aspect-ratio":"9:16"})"), rc_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Files[0].From, (root_ / ".film/cache/gen/a_b_c.mp4").string());
  EXPECT_GT(fs::file_size(r->Files[0].From), 1000u);
  auto polls = fake_.to(kGw + "videos/a/b:c");
  ASSERT_EQ(polls.size(), 1u);
  // RawPath shows the address as it was sent, while the lookups above use its decoded form.
  EXPECT_EQ(polls[0].RawPath, kGw + "videos/a%2Fb%3Ac");
  EXPECT_EQ(fake_.to(kGw + "videos/a/b:c/content").size(), 5u);
  auto body = *jsval::Parse(fake_.to(kGw + "videos")[0].Body);
  // 7.5 is rounded to 8, and the receipt below repeats that figure.
  EXPECT_EQ(body.Get("duration").Num(), 8);
  EXPECT_EQ(body.Get("aspect_ratio").Str(), "9:16");
  EXPECT_EQ(*marshalPlain(r->Receipt),
            R"({"provider":"Frindlewick","model":"m-1","src":"assets/video/v.mp4","dur":8,"hasAudio":true})");
}

TEST_F(VideoTest, ReferencesAndPicturesThatCannotBeSent) {
  for (auto name : {"r1.png", "r2.webp", "r3.jpeg"}) put(std::string("assets/image/") + name, "pic");
  // A start that is already completed goes straight to the download.
  fake_.script("POST", kGw + "videos", {.Body = R"({"id":"vid-1","status":"completed"})"});
  auto r = runVideo(Context(),
                    args(R"({"prompt":"p","out":"v","input-reference":["assets/image/r1.png"," ",)"
                         R"("assets/image/r2.webp","assets/image/r3.jpeg"]})"),
                    rc_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fake_.to(poll).empty());  // completed at once: no wait
  auto body = *jsval::Parse(fake_.to(kGw + "videos")[0].Body);
  EXPECT_EQ(body.Get("mode").Str(), "r2v");
  // Four entries were given, but the blank one is dropped and the others keep their order.
  ASSERT_EQ(body.Get("images").Len(), 3u);
  EXPECT_TRUE(body.Get("images").Index(1).Str().starts_with("data:image/webp;base64,"));
  EXPECT_TRUE(body.Get("images").Index(2).Str().starts_with("data:image/jpeg;base64,"));

  // One byte above the limit is refused and exactly the limit passes. The 10000001 bytes are shown
  // rounded, as 10 MB.
  put("assets/image/big.png", std::string(kVideoPictureMax + 1, 'x'));
  put("assets/image/ok.png", std::string(kVideoPictureMax, 'x'));
  // Clears the earlier start, so the check further down can show that none of the refused pictures
  // led to a request.
  fake_.forget();
  EXPECT_EQ(failure(runVideo(Context(),
                             args(R"({"prompt":"p","out":"v","first-frame":"assets/image/big.png"})"), rc_)),
            "assets/image/big.png is too large to send (10 MB); use a smaller picture.");
  EXPECT_TRUE(pictureURI("assets/image/ok.png", rc_));
  auto outside = pictureURI("../x.png", rc_);
  EXPECT_EQ(failure(outside), "../x.png is not a path inside the project.");
  // A path outside the project is a usage error and so has code 2, the code CheckArgs uses for its
  // refusals.
  EXPECT_EQ(GetErrorOf(outside.error())->Code, 2);
  EXPECT_TRUE(failure(pictureURI("assets/image/none.png", rc_))
                  .starts_with("assets/image/none.png could not be read ("));
  // Has neither a Read function nor a project folder, so there is nowhere to read from. Once Read
  // is set it is used without a folder, and its error text appears in the sentence.
  RunContext bare;
  EXPECT_EQ(failure(pictureURI("a.png", bare)), "video has no way to read a.png.");
  bare.Read = [](const std::string&) -> Result<std::string> { return Fail("too big for the pipeline"); };
  EXPECT_EQ(failure(pictureURI("a.png", bare)), "a.png could not be read (too big for the pipeline).");
  EXPECT_TRUE(fake_.to(kGw + "videos").empty());
  // A missing prompt is caught by runVideo itself, without relying on CheckArgs having run.
  EXPECT_EQ(failure(runVideo(Context(), args(R"({"out":"v"})"), rc_)), "--prompt is required.");
}

TEST(VideoTransientTest, PassingFailuresAreThoseBelowHttpAndOfTheServer) {
  EXPECT_TRUE(videoTransient(Context(), Error("http: connection reset")));
  EXPECT_TRUE(videoTransient(Context(), home::AccountError(503, "busy")));
  // 429 is an answer of the account service below 500, so it ends the run at once.
  EXPECT_FALSE(videoTransient(Context(), home::AccountError(429, "slow down")));
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  // The same error passes as transient in the first check; only the ended context changes the
  // answer.
  EXPECT_FALSE(videoTransient(ctx, Error("http: connection reset")));
}

}  // namespace
}  // namespace fw::gen
