/*
 * Runs askState against OpenPages, which plays the open pages and keeps each event in the order it
 * was sent. Ask blocks until its question is settled, so most tests start it on another thread,
 * wait with nth until its event has arrived, and only then answer, cancel or stop. Since a
 * question is filed before it is sent, a received event proves that its id can be answered.
 */
#include "gen/ask.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "filmwrite/locks.h"
#include "gen/errors_internal.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pages of the projects in `open`, recording what each was sent.
struct OpenPages {
  std::mutex mu;  // guards open and sent
  std::vector<std::string> open;
  std::vector<std::pair<std::string, AskEvent>> sent;
  std::condition_variable cv;
  Pages pages() {
    // Both callbacks hold this object's address, so it must outlive the askState they are given
    // to. They take mu because Ask calls them from other threads.
    return {.Roots =
                [this] {
                  std::lock_guard<std::mutex> l(mu);
                  return open;
                },
            .Send =
                [this](const std::string& root, const AskEvent& e) {
                  std::lock_guard<std::mutex> l(mu);
                  sent.emplace_back(root, e);
                  cv.notify_all();
                }};
  }
  // The n-th event sent, waiting up to 10 s for it.
  std::pair<std::string, AskEvent> nth(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    // Counts from zero: nth(2) needs three events. When the time runs out an empty pair comes
    // back, so the test fails on its expectations instead of hanging.
    cv.wait_for(l, 10s, [&] { return sent.size() > n; });
    return sent.size() > n ? sent[n] : std::pair<std::string, AskEvent>{};
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return sent.size();
  }
};

// Gives each test its own directory tree with two projects, a and b, and a link that leads to a.
// The process id and test name in the path keep parallel runs apart.
class AskStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("fw-ask-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "a");
    fs::create_directories(base_ / "b");
    fs::create_symlink(base_ / "a", base_ / "link");
    // Expected roots come from rootKey and not from the raw path, because the temporary directory
    // may itself lie behind a link.
    a_ = filmwrite::rootKey(base_ / "a");
    b_ = filmwrite::rootKey(base_ / "b");
  }
  void TearDown() override { fs::remove_all(base_); }
  static std::string json(const jsval::Value& v) { return jsval::Stringify(v); }
  fs::path base_;
  std::string a_, b_;
  OpenPages pages_;
  Spend video_{
      .Kind = "video", .Provider = "Frindlewick", .Model = "Motion One", .Seconds = 5, .Prompt = "waves"};
};

TEST_F(AskStateTest, WithNoPageOpenTheAnswerIsNoneAndNothingIsSent) {
  askState asks(pages_.pages());
  // A page is open, but for the other project, so it must not count.
  pages_.open = {b_};
  EXPECT_EQ(*asks.Ask(Context(), a_, video_), Answer::None);
  asks.Tell(a_, balanceNotice());
  EXPECT_EQ(pages_.count(), 0u);
}

TEST_F(AskStateTest, TheFirstAnswerSettlesTheQuestionAndTheSecondIsRefused) {
  askState asks(pages_.pages());
  pages_.open = {a_};
  // Asked through a link to the project: its pages are found by the project's key.
  auto asked =
      std::async(std::launch::async, [&] { return *asks.Ask(Context(), (base_ / "link").string(), video_); });
  auto [root, ask] = pages_.nth(0);
  EXPECT_EQ(root, a_);
  EXPECT_EQ(ask.Type, "ask");
  std::string id = ask.Ask.Get("id").Str();
  // A UUID as text is 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(
      json(ask.Ask),
      R"({"id":")" + id +
          R"(","kind":"video","provider":"Frindlewick","model":"Motion One","seconds":5,"prompt":"waves"})");
  // Answers racing from many pages: exactly one settles it.
  std::atomic<int> settled{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < 8; i++)
    pages.emplace_back([&, i] {
      // Even threads allow and odd ones deny. Which comes first is chance, so the outcome below
      // may be either.
      if (asks.Answer(id, i % 2 == 0)) settled++;
    });
  for (auto& t : pages) t.join();
  EXPECT_EQ(settled.load(), 1);
  EXPECT_FALSE(asks.Answer(id, false));
  Answer got = asked.get();
  EXPECT_TRUE(got == Answer::Allow || got == Answer::Deny);
  // Ask sends "asked" before it returns, so after get() the event is already there.
  auto [root2, done] = pages_.nth(1);
  EXPECT_EQ(done.Type, "asked");
  EXPECT_EQ(done.ID, id);
  EXPECT_TRUE(asks.Pending(a_).empty());
}

TEST_F(AskStateTest, ALatePageGetsItsProjectsOpenQuestionsOldestFirstAndClosingSettlesThem) {
  askState asks(pages_.pages());
  pages_.open = {a_, b_};
  // Has no prompt, which tells it apart from the first question of the same project.
  Spend bare{.Kind = "video", .Provider = "Frindlewick", .Seconds = 4};
  auto first = std::async(std::launch::async, [&] { return *asks.Ask(Context(), a_, video_); });
  // Waiting for each event before starting the next question fixes their order: a, b, a. Pending
  // for a must then give the first and third.
  pages_.nth(0);
  auto other = std::async(std::launch::async, [&] { return *asks.Ask(Context(), b_, video_); });
  pages_.nth(1);
  auto second = std::async(std::launch::async, [&] { return *asks.Ask(Context(), a_, bare); });
  pages_.nth(2);
  auto open = asks.Pending(a_);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].Ask.Get("prompt").Str(), "waves");
  // A spend without a model or a prompt leaves them out.
  EXPECT_EQ(json(open[1].Ask), R"({"id":")" + open[1].Ask.Get("id").Str() +
                                   R"(","kind":"video","provider":"Frindlewick","seconds":4})");
  asks.Stop();
  EXPECT_EQ(first.get(), Answer::Timeout);
  EXPECT_EQ(second.get(), Answer::Timeout);
  EXPECT_EQ(other.get(), Answer::Timeout);
  // Three "ask" events took places 0 to 2 and three "asked" events 3 to 5. The count stays at 6
  // below because a question put after Stop sends nothing.
  EXPECT_EQ(pages_.nth(5).second.Type, "asked");
  EXPECT_EQ(*asks.Ask(Context(), a_, video_), Answer::None);
  EXPECT_EQ(pages_.count(), 6u);
}

TEST_F(AskStateTest, AQuestionEndsAsTimeoutWhenTheWaitOrTheCallerEnds) {
  askState asks(pages_.pages(), 200ms);
  pages_.open = {a_};
  EXPECT_EQ(*asks.Ask(Context(), a_, video_), Answer::Timeout);
  std::string id = pages_.nth(0).second.Ask.Get("id").Str();
  // The question was unfiled when its 200 ms ran out, so a late answer finds no id.
  EXPECT_FALSE(asks.Answer(id, true));
  EXPECT_EQ(pages_.nth(1).second.Type, "asked");

  // Keeps the default wait of 15 minutes, so only the cancel can end this question in time. It
  // shares pages_ with the first askState, whose two events come before its own at place 2.
  askState patient(pages_.pages());
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto asked = std::async(std::launch::async, [&] { return *patient.Ask(ctx, a_, video_); });
  pages_.nth(2);
  cancel();
  EXPECT_EQ(asked.get(), Answer::Timeout);
  EXPECT_TRUE(patient.Pending(a_).empty());
}

TEST_F(AskStateTest, NoticesCarryAnIdBeforeTheirMembers) {
  askState asks(pages_.pages());
  pages_.open = {a_};
  asks.Tell(a_, balanceNotice());
  auto [root, e] = pages_.nth(0);
  EXPECT_EQ(e.Type, "notice");
  // Compares the whole text, so the order of the members counts. The id is random and is read back
  // from the event.
  EXPECT_EQ(json(e.Notice), R"({"id":")" + e.Notice.Get("id").Str() +
                                R"(","kind":"balance","provider":"Frindlewick","providerId":"home"})");
}

}  // namespace
}  // namespace fw::gen
