/*
 * Checks what Log::Tell sends to each of its two sinks, how copies share a hidden key, and that
 * lines from many threads stay whole. Entries are read back with Recent, so the tests also pass
 * through Record's masking and the file's format. Each test that writes entries uses its own
 * folder under the temp directory.
 */
#include "problems/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "jsval/value.h"
#include "problems/problems.h"

namespace fw::problems {
namespace {
namespace fs = std::filesystem;

// The folder is only cleared, not made: Record has to create it along with "logs" inside it.
fs::path freshDir(const char* name) {
  fs::path d = fs::temp_directory_path() / ("fw-told-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  return d;
}

TEST(Told, OneLineToTheStudiosLogAndOneMaskedEntryToTheProblemLog) {
  fs::path dir = freshDir("both");
  std::vector<std::string> lines;
  // A fixed clock makes the "t" of the entries exact.
  Log log(Log::Deps{.ProblemFile = File(dir),
                    .Line = [&](const std::string& l) { lines.push_back(l); },
                    .Now = [] { return std::int64_t{1741338303042}; }});
  log.Tell(
      {.area = "edits", .step = "merge film", .what = "no merge: password=hunter22", .project = "/films/a"});
  log.Tell({.area = "studio", .step = "uncaught", .what = "boom", .where = "GET /api/x panic"});
  EXPECT_EQ(lines, (std::vector<std::string>{"Studio: no merge: password=hunter22",
                                             "Studio: GET /api/x panic: boom"}));
  // The same fixed time ends the window, which reaches back 100000 days, and -1 sets no limit on
  // the count.
  auto entries = Recent(File(dir), 100000, -1, 1741338303042);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(jsval::Stringify(entries[0]),
            R"x({"t":"2025-03-07T09:05:03.042Z","area":"edits","step":"merge film",)x"
            R"x("what":"no merge: password=(hidden)","project":"/films/a"})x");
  // The route is the studio log's context; the problem log keeps the failure's own words.
  EXPECT_EQ(jsval::Stringify(entries[1]),
            R"({"t":"2025-03-07T09:05:03.042Z","area":"studio","step":"uncaught","what":"boom"})");
  fs::remove_all(dir);
}

TEST(Told, EachLogHidesTheKeyItWasGivenAndItsCopiesShareIt) {
  fs::path dir = freshDir("keys");
  const std::string a = "key-of-studio-a-0123456789", b = "key-of-studio-b-0123456789";
  auto quiet = [](const std::string&) {};
  Log first(Log::Deps{.ProblemFile = File(dir / "a"), .Line = quiet});
  Log second(Log::Deps{.ProblemFile = File(dir / "b"), .Line = quiet});
  Log copy = first;  // handed out before the key is known, as the studio's log is
  first.HideKey(a);
  second.HideKey(b);  // a second studio in the same process leaves the first one's key alone
  // Telling through `copy` shows that a key given to `first` later reaches it. Both logs get both
  // keys in the text, so each entry must hide its own and show the other.
  for (const Log* log : {&copy, &second}) log->Tell({.area = "a", .what = "saw " + a + " and " + b});
  auto one = Recent(File(dir / "a"), 100000, -1, NowMs());
  auto two = Recent(File(dir / "b"), 100000, -1, NowMs());
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(one[0].Get("what").Str(), "saw (key hidden) and " + b);
  EXPECT_EQ(two[0].Get("what").Str(), "saw " + a + " and (key hidden)");
  fs::remove_all(dir);
}

TEST(Told, StandardErrorTakesWholeLinesFromManyThreadsAndNoDataFolderMeansNoEntry) {
  Log log = StudioLog("", "");
  Log copy = log;  // copies share their sinks
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      // Odd threads use the log and even ones its copy, each with a letter of its own, so a mixed
      // line would hold two letters.
      for (int k = 0; k < 50; k++)
        (i % 2 ? log : copy).Tell({.area = "a", .step = "s", .what = std::string(200, 'a' + i)});
    });
  // All threads must be done before the capture ends, or late lines would be missed.
  for (auto& t : threads) t.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t count = 0;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1, count++) {
    std::string_view line(err.data() + at, end - at);
    // "Studio: " takes 8 bytes, so the text starts at index 8 and its first letter must fill the
    // rest.
    ASSERT_EQ(line.size(), 8u + 200u) << line;
    EXPECT_EQ(line.find_first_not_of(line[8], 8), std::string_view::npos) << line;
  }
  // 8 threads tell 50 lines each.
  EXPECT_EQ(count, 400u);
  EXPECT_FALSE(fs::exists(File("")));  // no log folder beside the process
}

}  // namespace
}  // namespace fw::problems
