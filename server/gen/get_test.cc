/*
 * Runs whole media requests through Get against a fake gateway and a temporary project, then
 * checks the landed files, the answer and the requests that reached the gateway. Most tests start
 * from the fixture's valid request, change one thing, and tell from the gateway's request count or
 * the project's files whether anything was spent or landed. Scripted replies bring in odd bytes,
 * slow answers and an empty balance. The helpers Get relies on, such as spendPrompt, Deadline,
 * readInput and Transcribe, are tested on their own as well.
 */
#include "gen/get.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <thread>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/runners_testing.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

using namespace std::chrono_literals;
using testing::kGw;
using testing::RunnerTest;
namespace fs = std::filesystem;

// A person who answers every question the same way, after a pause.
class FixedAsker : public Asker {
 public:
  Answer answer = Answer::Allow;
  // How long Ask sleeps before it answers; the deadline test makes this longer than the running
  // time allowed.
  std::chrono::milliseconds pause{0};
  std::vector<Spend> asked;
  std::vector<Notice> told;
  Result<Answer> Ask(const Context&, const std::string&, const Spend& s) override {
    asked.push_back(s);
    std::this_thread::sleep_for(pause);
    return answer;
  }
  void Tell(const std::string&, const Notice& n) override { told.push_back(n); }
};

// Holds a request that would succeed as it stands: signed in, a project with film.html, and models
// for the image, tts, asr and video keys. Tests take a copy through with() and alter that, so req_
// itself stays valid.
class GetTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // Get takes a folder for a project by this file alone and refuses with code 2 without it; the
    // content is not looked at by that check.
    put("film.html", "<!doctype html>");
    req_.Folder = root_.string();
    req_.Gateway = &*gateway_;
    req_.Connected = true;
    // Two image models let a test tell the default, the first, from a chosen one. A model without
    // a Name is shown by its ID.
    req_.Models = {{"image", {{.ID = "img-1", .Name = "Picture One"}, {.ID = "img-2"}}},
                   {"tts", {{.ID = "tts-1"}}},
                   {"asr", {{.ID = "asr-1"}}},
                   {"video", {{.ID = "vid-1", .Name = "Motion One"}}}};
    req_.Deps.Poll = 10ms;
    req_.Deps.Downloads.PrivateHosts = {"127.0.0.1"};
  }
  MediaRequest with(std::string verb, const std::string& json) {
    MediaRequest r = req_;
    r.Verb = std::move(verb);
    r.Args = args(json);
    return r;
  }
  // The GetError of a failed answer. When the request worked, or its error holds no such record, a
  // record with code 0 is returned, so a wrong outcome fails the comparison with readable text
  // instead of following a null pointer. The reference may point into `r`, so `r` has to outlive
  // it.
  static const GetError& record(const Result<std::string>& r) {
    static const GetError none{.Code = 0, .Msg = "<worked>"};
    if (r) return none;
    const GetError* g = GetErrorOf(r.error());
    return g ? *g : none;
  }
  MediaRequest req_;
};

TEST_F(GetTest, AnImageLandsAndAnswersItsReceipt) {
  auto r = Get(Context(), with("image", R"({"out":"intro","prompt":"cat"})"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::is_regular_file(root_ / "assets/image/intro.png"));
  auto receipt = jsval::Parse(*r);
  ASSERT_TRUE(receipt) << *r;
  auto image = receipt->Get("images").Index(0);
  EXPECT_EQ(image.Get("src").Str(), "assets/image/intro.png");
  EXPECT_EQ(image.Get("width").Num(), 1536);
  EXPECT_EQ(image.Get("height").Num(), 1024);
  // With no model asked for and no choice made, the first one runs; a choice picks another.
  EXPECT_EQ(fake_.to(kGw + "images/generations").at(0).field("model"), "img-1");
  auto chosen = with("image", R"({"out":"b","prompt":"cat"})");
  // The choice is stored under the verb's kind, and chooseModel reads it because the request's own
  // Model is empty.
  chosen.Choices.Model["image"] = "img-2";
  ASSERT_TRUE(Get(Context(), chosen));
  EXPECT_EQ(fake_.to(kGw + "images/generations").at(1).field("model"), "img-2");
}

TEST_F(GetTest, AnImageFolderLinkedOutsideLandsInsideAndAnAssetsFolderOutsideSpendsNothing) {
  fs::create_directories(base_ / "stock");
  fs::create_directories(root_ / "assets");
  // The image folder is now a link that leaves the project. Landing must not follow it, so the
  // picture goes to a sibling folder, "image 2", and the linked folder stays empty.
  fs::create_directory_symlink(base_ / "stock", root_ / "assets/image");
  auto r = Get(Context(), with("image", R"({"out":"intro","prompt":"cat"})"));
  ASSERT_TRUE(r) << r.error().text();
  auto receipt = jsval::Parse(*r);
  ASSERT_TRUE(receipt) << *r;
  EXPECT_EQ(receipt->Get("images").Index(0).Get("src").Str(), "assets/image 2/intro.png");
  EXPECT_TRUE(fs::is_regular_file(root_ / "assets/image 2/intro.png"));
  EXPECT_TRUE(fs::is_empty(base_ / "stock"));

  // Now the whole assets folder lies outside and is linked back. There is no place left inside to
  // land, and runRequest finds that out through insideLanding before it calls the runner, so no
  // second picture is paid for.
  fs::rename(root_ / "assets", base_ / "assets-out");
  fs::create_directory_symlink(base_ / "assets-out", root_ / "assets");
  auto refused = Get(Context(), with("image", R"({"out":"again","prompt":"cat"})"));
  EXPECT_EQ(record(refused).Code, 1);
  EXPECT_TRUE(record(refused).Msg.starts_with("assets leads outside the project")) << record(refused).Msg;
  EXPECT_EQ(fake_.to(kGw + "images/generations").size(), 1u);  // only the first was drawn
}

TEST_F(GetTest, APictureOverAFileTheTrashRefusesLandsBesideItAndTheAnswerSaysWhere) {
  put("assets/image/intro.png", "the person's own picture");
  // The project on a network drive, as the mount table tells: the trash refuses every file there.
  struct stat st {};
  // The device number of the project's folder is needed for the mount table line below, which has
  // to describe the very device the files are on.
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  trash::Places places{.dataHome = base_ / "data-home", .mountInfo = base_ / "mountinfo"};
  // One line in the format of Linux's mountinfo: the device as major:minor, the project folder as
  // the mount point and nfs4 as the file system type.
  put("../mountinfo",
      Sprintf("36 1 %d:%d / %s rw,relatime shared:1 - nfs4 server:/films rw\n",
              static_cast<int>(major(st.st_dev)), static_cast<int>(minor(st.st_dev)), root_.string()));
  auto req = with("image", R"({"out":"intro","prompt":"cat"})");
  // landAndAnswer uses the landing given here because its Trash is set; with none it would make
  // one for the real machine and the mount table above would not count.
  req.Deps.Landing = MachineLanding(places, {});
  auto r = Get(Context(), req);
  ASSERT_TRUE(r) << r.error().text();
  auto receipt = jsval::Parse(*r);
  ASSERT_TRUE(receipt) << *r;
  EXPECT_EQ(receipt->Get("images").Index(0).Get("src").Str(), "assets/image/intro 2.png");
  EXPECT_NE(receipt->Get("note").Str().find("so the new file is assets/image/intro 2.png."),
            std::string::npos)
      << *r;
  // The person's file must keep its bytes: when it cannot be moved to the trash, the new picture
  // takes the next free name instead of replacing it.
  EXPECT_EQ(*ReadFile(root_ / "assets/image/intro.png"), "the person's own picture");
  EXPECT_TRUE(ReadFile(root_ / "assets/image/intro 2.png")->starts_with("\x89PNG"));
}

// Bytes of another type than the asked ending land under the ending they show, and the answer
// names that file.
TEST_F(GetTest, AJpegForAPngAndAQuickTimeForAnMp4AreAnsweredUnderTheNamesTheyLandAt) {
  fs::path jpeg = base_ / "p.jpg", mov = base_ / "v.mov";
  // Real files made by ffmpeg, which therefore has to be on the path. The call is written fw::Run
  // because plain Run would find the verb runner of this namespace.
  ASSERT_TRUE(fw::Run({.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=48x32",
                                "-frames:v", "1", jpeg.string()}}));
  ASSERT_TRUE(
      fw::Run({.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x36:rate=10",
                        "-pix_fmt", "yuv420p", "-f", "mov", mov.string()}}));
  // The gateway's next picture is the JPEG above in base64, although the request leads to a .png
  // name.
  fake_.script("POST", kGw + "images/generations",
               {.Body = R"({"data":[{"b64_json":")" + Base64(*ReadFile(jpeg)) + "\"}]}"});
  auto picture = Get(Context(), with("image", R"({"out":"intro","prompt":"cat"})"));
  ASSERT_TRUE(picture) << picture.error().text();
  auto receipt = jsval::Parse(*picture);
  ASSERT_TRUE(receipt) << *picture;
  EXPECT_EQ(receipt->Get("images").Index(0).Get("src").Str(), "assets/image/intro.jpg");
  EXPECT_EQ(receipt->Get("images").Index(0).Get("width").Num(), 48);
  EXPECT_EQ(*ReadFile(root_ / "assets/image/intro.jpg"), *ReadFile(jpeg));
  EXPECT_FALSE(fs::exists(root_ / "assets/image/intro.png"));

  // Fixes the id of the video task, so that the content address scripted on the next line is the
  // one the runner will fetch.
  fake_.videoID("task-mov");
  fake_.script("GET", kGw + "videos/task-mov/content", {.Type = "video/quicktime", .File = mov.string()});
  auto r = with("video", R"({"out":"clip","prompt":"waves","duration":"5"})");
  // Agreed beforehand and with no Asker set, the request skips the cost question altogether.
  r.Yes = true;
  auto clip = Get(Context(), r);
  ASSERT_TRUE(clip) << clip.error().text();
  // The progress line, then the receipt.
  auto answer = jsval::Parse(clip->substr(clip->find('{')));
  ASSERT_TRUE(answer) << *clip;
  EXPECT_EQ(answer->Get("src").Str(), "assets/video/clip.mov");
  // This looks through the progress line as well as the receipt, so the name the clip did not land
  // under may appear in neither.
  EXPECT_EQ(clip->find("clip.mp4"), std::string::npos) << *clip;
  EXPECT_EQ(*ReadFile(root_ / "assets/video/clip.mov"), *ReadFile(mov));
  EXPECT_FALSE(fs::exists(root_ / "assets/video/clip.mp4"));
}

// Each case makes one valid image request unacceptable and expects the code and the start of the
// text. Code 2 is for a request that can be put right by asking differently, code 1 for the
// account's conditions. Afterwards the gateway must have seen no picture request at all.
TEST_F(GetTest, RequestsRefusedBeforeAnythingIsSpent) {
  fs::create_directories(base_ / "empty");
  struct Case {
    std::string name;
    std::function<void(MediaRequest&)> change;
    int code;
    std::string want;  // the start of the text
    bool notConnected = false;
  } cases[] = {
      {"no film.html, before the verb is looked at",
       [&](MediaRequest& r) {
         r.Folder = (base_ / "empty").string();
         // The verb is wrong too, so the project's refusal coming back shows that the folder is
         // checked before the arguments.
         r.Verb = "paint";
       },
       2, (base_ / "empty").string() + " is not a project; `frindlewick studio` opens one"},
      {"unknown verb", [](MediaRequest& r) { r.Verb = "paint"; }, 2, "there is no paint"},
      {"other provider", [](MediaRequest& r) { r.Via = "x"; }, 2, "There is no provider \"x\": use home."},
      {"model not offered", [](MediaRequest& r) { r.Model = "zzz"; }, 2,
       "--model is one of img-1, img-2 with Frindlewick"},
      {"signed out", [](MediaRequest& r) { r.Connected = false; }, 1, notConnected({"image"}), true},
      {"provider turned off", [](MediaRequest& r) { r.Choices.Use["image"] = "elsewhere"; }, 1,
       notConnected({"image"}) + " Tell the person. Until then, make it in code, and save it under assets/.",
       true},
      // The provider settings store "" when the person switches a verb off.
      {"switched off", [](MediaRequest& r) { r.Choices.Use["image"] = ""; }, 1, notConnected({"image"}),
       true},
      {"no tts model for voice",
       [](MediaRequest& r) {
         r.Verb = "voice";
         r.Args = jsval::Value::NewObject();
         // Voice has no models of its own: kindOf maps it to "tts", so removing that entry
         // disconnects it, while the refusal still names voice, the verb that was asked for.
         r.Models.erase("tts");
       },
       1, notConnected({"voice"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with("image", R"({"out":"intro","prompt":"cat"})");
    c.change(r);
    auto got = Get(Context(), r);
    EXPECT_EQ(record(got).Code, c.code);
    EXPECT_TRUE(record(got).Msg.starts_with(c.want)) << record(got).Msg;
    EXPECT_EQ(record(got).NotConnected, c.notConnected);
  }
  EXPECT_TRUE(fake_.to(kGw + "images/generations").empty());
  // Via home runs though the person turned the provider off.
  auto home = with("image", R"({"out":"intro","prompt":"cat"})");
  home.Choices.Use["image"] = "elsewhere";
  // A provider named in the request makes connectedFor return before it looks at the person's
  // choices; being signed in and having a model for the kind are still required.
  home.Via = "home";
  EXPECT_TRUE(Get(Context(), home));
}

TEST_F(GetTest, ACurrentTranscriptIsNotMadeAgainUnlessForced) {
  put("assets/audio/talk.wav", home::testing::FakeHome::speechWAV("hello there"));
  // Written after the recording, since a transcript counts as current when it was made after the
  // recording last changed.
  put("assets/audio/talk.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello there\n");
  auto signedOut = with("asr", R"({"src":"assets/audio/talk.wav"})");
  // Signed out on purpose: skippedASR answers before the account is looked at, so a current
  // transcript needs no connection.
  signedOut.Connected = false;
  auto r = Get(Context(), signedOut);
  ASSERT_TRUE(r) << r.error().text();
  auto receipt = jsval::Parse(*r);
  ASSERT_TRUE(receipt) << *r;
  EXPECT_TRUE(receipt->Get("skip").Bool());
  EXPECT_TRUE(fake_.to(kGw + "audio/transcriptions").empty());

  auto forced = with("asr", R"({"src":"assets/audio/talk.wav","force":true})");
  // The message on the right is evaluated only if the assertion fails; in that case it runs the
  // request a second time to get a text to show.
  ASSERT_TRUE(Get(Context(), forced)) << failure(Get(Context(), forced));
  EXPECT_FALSE(fake_.to(kGw + "audio/transcriptions").empty());
  EXPECT_NE(ReadFile(root_ / "assets/audio/talk.vtt")->find("stand-in"), std::string::npos);
}

// An answer whose times no recording has (an overflowing duration, a word time past what a
// transcript holds) is the service's fault: refused, and the good transcript there stays.
TEST_F(GetTest, TimesNoTranscriptCanHoldLeaveTheEarlierTranscript) {
  put("assets/audio/talk.wav", home::testing::FakeHome::speechWAV("hello there"));
  const std::string good = "WEBVTT\n\n00:00.000 --> 00:01.000\nhello there\n";
  const std::string answers[] = {
      R"({"text":"hello there","duration":1e21,"words":[]})",
      R"({"text":"hello there","duration":1.5,"words":[{"word":"hello","start":0.1,"end":1e300}]})",
      R"({"text":"hello there","words":[{"word":"hello","start":-1e19}]})",
  };
  for (const std::string& answer : answers) {
    // The good transcript is put back for each answer, so that one case overwriting it could not
    // decide the next.
    put("assets/audio/talk.vtt", good);
    fake_.script("POST", kGw + "audio/transcriptions", {.Body = answer});
    // Without force the current transcript would end the request as skipped and the scripted
    // answer would not be used.
    auto r = Get(Context(), with("asr", R"({"src":"assets/audio/talk.wav","force":true})"));
    EXPECT_EQ(failure(r),
              "Frindlewick answered a transcript with times no recording has: nothing was written.")
        << answer;
    EXPECT_EQ(record(r).Code, 1) << answer;
    EXPECT_EQ(ReadFile(root_ / "assets/audio/talk.vtt").value_or(""), good) << answer;
  }
}

// Goes through the person's answers with and without an agreement made beforehand. An Allow, or a
// None together with yes, lets the clip be made; a Deny holds even against yes. A refusal is code
// 1 and leaves no clip behind.
TEST_F(GetTest, AVideoIsMadeOnlyWithThePersonsAgreement) {
  const std::string video = R"({"out":"clip","prompt":"waves","duration":"5"})";
  struct Case {
    std::optional<Answer> answer;  // none: no asker
    bool yes;
    std::string want;  // the start of the failure, "" when it lands
  } cases[] = {
      {std::nullopt, false, "A video clip is expensive, so the person confirms it first"},
      {Answer::Deny, false, "The person chose not to make this video clip."},
      {Answer::Timeout, false, "The person did not confirm this video clip in time"},
      {Answer::Allow, false, ""},
      {std::nullopt, true, ""},  // agreed beforehand and no studio to ask in
      // Agreed beforehand, but the studio asks anyway: the person's own answer holds.
      {Answer::Deny, true, "The person chose not to make this video clip."},
      {Answer::None, true, ""},  // no page shows the project: the agreement holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + (c.yes ? " yes" : ""));
    // Clears the clip of an earlier case, so that the file checks below speak for this case alone.
    fs::remove_all(root_ / "assets/video");
    FixedAsker person;
    auto r = with("video", video);
    r.Yes = c.yes;
    // The comma puts both assignments under the one condition; with no answer in the case the
    // Asker stays null.
    if (c.answer) person.answer = *c.answer, r.Asker = &person;
    auto got = Get(Context(), r);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(got->starts_with("Making a video with Motion One")) << *got;
      EXPECT_TRUE(fs::is_regular_file(root_ / "assets/video/clip.mp4"));
    } else {
      EXPECT_EQ(record(got).Code, 1);
      EXPECT_TRUE(record(got).Msg.starts_with(c.want)) << record(got).Msg;
      EXPECT_FALSE(fs::exists(root_ / "assets/video/clip.mp4"));
    }
    // Whenever there is an Asker it is asked exactly once, agreed beforehand or not, because
    // runRequest skips the question only if Yes is set and no Asker is there.
    EXPECT_EQ(person.asked.size(), c.answer ? 1u : 0u);
    if (!person.asked.empty()) {
      const Spend& s = person.asked[0];
      // The duration went in as the string "5" and reaches the person as a number; the model is
      // shown by its Name, not its ID.
      EXPECT_EQ(
          jsval::Stringify(SpendJSON(s)),
          R"({"kind":"video","provider":"Frindlewick","model":"Motion One","seconds":5,"prompt":"waves"})");
    }
  }
}

// A prompt of up to 200 units stays whole; a longer one is cut to 199, trimmed at the end and
// given "…". With 190 letters and nine spaces the cut falls right after the spaces, which then go.
// After 198 letters the cut splits the face's two units and the lone half turns into U+FFFD; after
// 197 the face ends exactly at 199 and stays.
TEST(SpendPromptTest, LongPromptsAreCutBy16BitUnits) {
  std::string face = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string prompt, want;
  } cases[] = {
      {std::string(300, 'a'), std::string(199, 'a') + "…"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(190, 'a') + "         " + std::string(101, 'b'), std::string(190, 'a') + "…"},
      {std::string(198, 'a') + face + "zz", std::string(198, 'a') + "\xEF\xBF\xBD…"},
      {std::string(197, 'a') + face + "zz", std::string(197, 'a') + face + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(spendPrompt(c.prompt), c.want) << c.prompt.size();
}

TEST_F(GetTest, ARunPastItsDeadlineNamesTheVerbsLimit) {
  // The answer comes in two pieces five seconds apart, far beyond the budget set below, so the
  // deadline is what ends the run.
  fake_.script("POST", kGw + "images/generations", {.Pieces = {"{", "}"}, .Gap = 5000ms});
  auto r = with("image", R"({"out":"slow","prompt":"cat"})");
  // The budget shortens the wait but not the sentence: runFailure names the verb's own limit, for
  // an image 300 s plus the 60 s that runRequest adds, hence 360.
  r.Deps.Budget = 200ms;
  auto began = std::chrono::steady_clock::now();
  auto got = Get(Context(), r);
  // The run is stopped when the deadline fires, not when the gateway finally answers.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4000ms);
  EXPECT_EQ(
      record(got).Msg,
      "Frindlewick did not finish within 360 s, so Studio stopped waiting. Nothing landed in the project; "
      "try again later.");
  EXPECT_FALSE(fs::exists(root_ / "assets/image/slow.png"));
}

// A video's limit is 1260 s, and the minutes the person takes to answer come on top of it.
TEST_F(GetTest, AVideosDeadlineLeavesOutTheQuestion) {
  fake_.script("POST", kGw + "videos", {.Pieces = {"{", "}"}, .Gap = 5000ms});
  FixedAsker person;
  person.pause = 600ms;
  auto r = with("video", R"({"out":"slow","prompt":"waves","duration":"5"})");
  r.Asker = &person;
  // Half of the time the person takes to answer. Were the clock not stopped during the question,
  // the budget would be gone before the run began.
  r.Deps.Budget = 300ms;
  auto began = std::chrono::steady_clock::now();
  auto got = Get(Context(), r);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(
      record(got).Msg,
      "Frindlewick did not finish within 1260 s, so Studio stopped waiting. Nothing landed in the project; "
      "try again later.");
  // The question's 600 ms did not use up the 300 ms: the run still had them afterwards.
  EXPECT_GE(took, 850ms);
  // Below the five-second gap of the scripted answer, which shows that the run was stopped and did
  // not wait for the gateway.
  EXPECT_LT(took, 4000ms);
}

TEST(DeadlineTest, PausedTimeIsNotCounted) {
  // The clock runs from the constructor on; Pause takes the moment that has passed off the 300 ms
  // and keeps the rest.
  Deadline d(Context(), 300ms);
  d.Pause();
  // Twice the budget, so a clock that went on running would have fired by the checks below.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(d.Ctx().Done());
  EXPECT_FALSE(d.TimedOut());
  d.Resume();
  // Waits for the context to end, ten seconds at most, so a timer that does not fire fails the
  // test instead of hanging it.
  EXPECT_TRUE(d.Ctx().WaitFor(10000ms));
  EXPECT_TRUE(d.TimedOut());
  // Dropped before its time, it ends its context without having timed out.
  std::optional<Deadline> early(std::in_place, Context(), 60000ms);
  // A copy of the context, because the reference Ctx() returns would dangle once the deadline is
  // gone; the copy still sees the cancellation.
  Context ctx = early->Ctx();
  // The destructor wakes the timer thread with stop_ set and joins it, so this does not wait out
  // the 60 seconds, and then cancels the context.
  early.reset();
  EXPECT_TRUE(ctx.Done());
}

// A 402 from the gateway becomes the balance error. runFailure tells the person once through the
// Asker and rewords the error for the agent, and the ErrBalance identity has to survive that and
// Get's own conversion.
TEST_F(GetTest, AnEmptyBalanceStopsWithANoticeToThePerson) {
  fake_.script("POST", kGw + "images/generations",
               {.Status = 402, .Body = R"({"error":{"message":"insufficient balance"}})"});
  FixedAsker person;
  auto r = with("image", R"({"out":"intro","prompt":"cat"})");
  r.Asker = &person;
  auto got = Get(Context(), r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrBalance));
  EXPECT_TRUE(record(got).Balance);
  EXPECT_TRUE(record(got).Msg.starts_with("This did not run: Frindlewick doesn't have enough balance."))
      << record(got).Msg;
  ASSERT_EQ(person.told.size(), 1u);
  EXPECT_EQ(jsval::Stringify(NoticeJSON(person.told[0])),
            R"({"kind":"balance","provider":"Frindlewick","providerId":"home"})");
}

TEST_F(GetTest, InputsAreProjectFilesOfAtMost48MiB) {
  put("assets/big.png", "");
  // One byte over 48 MiB (48 × 1024 × 1024 = 50331648). Growing the file sets its size without the
  // test having to write that much data.
  fs::resize_file(root_ / "assets/big.png", 50331649);
  put("assets/ok.png", "png");
  EXPECT_EQ(*readInput(root_, "assets/ok.png"), "png");
  // The message counts in millions of bytes, rounded: 50331649 / 1e6 is 50.33, so a file just over
  // 48 MiB is called 50 MB.
  EXPECT_EQ(failure(readInput(root_, "assets/big.png")),
            "assets/big.png is too large to send (50 MB); use a smaller picture.");
  auto outside = readInput(root_, "../x.png");
  ASSERT_FALSE(outside);
  // A path outside the project is asked wrongly and gets code 2, unlike the size refusal, which is
  // code 1.
  EXPECT_EQ(GetErrorOf(outside.error())->Code, 2);
  EXPECT_EQ(outside.error().text(), "../x.png is not a path inside the project");
  // A link out of the project is outside it; a pipe is refused rather than read forever.
  std::ofstream(base_ / "secret.png") << "secret";
  fs::create_symlink(base_ / "secret.png", root_ / "assets/link.png");
  auto linked = readInput(root_, "assets/link.png");
  ASSERT_FALSE(linked);
  EXPECT_EQ(GetErrorOf(linked.error())->Code, 2);
  // Nobody writes to this pipe, so opening it for reading would block; readInput looks at the
  // file's type before it reads.
  ASSERT_EQ(::mkfifo((root_ / "assets/pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(failure(readInput(root_, "assets/pipe.png")), "assets/pipe.png is not a regular file.");
}

TEST_F(GetTest, TranscribeNeedsAnAccountThatTranscribes) {
  put("assets/audio/talk.wav", home::testing::FakeHome::speechWAV("hello there"));
  // The request carries no verb or arguments: Transcribe sets them, and the agreement, on its own
  // copy.
  EXPECT_TRUE(Transcribe(Context(), "assets/audio/talk.wav", req_));
  EXPECT_TRUE(fs::is_regular_file(root_ / "assets/audio/talk.vtt"));
  auto off = req_;
  // With the provider turned off, HomeServes is what refuses, even though the person is signed in
  // and an asr model is offered.
  off.Choices.Use["asr"] = "elsewhere";
  auto r = Transcribe(Context(), "assets/audio/talk.wav", off);
  ASSERT_FALSE(r);
  EXPECT_TRUE(GetErrorOf(r.error())->NotConnected);
  // The whole text is compared: Get would add advice after this sentence, so a match shows that
  // Transcribe refused by itself before calling Get.
  EXPECT_EQ(r.error().text(), notConnected({"asr"}));
}

}  // namespace
}  // namespace fw::gen
