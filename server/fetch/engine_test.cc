// Whole fetches against the loopback stand-in for GitHub and GitLab, with the real git.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/files.h"
#include "fetch/fake_testing.h"
#include "fetch/fetch.h"
#include "fetch/internal.h"
#include "httpserve/server.h"

namespace fw::fetch {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;

const char kFilm[] = "<!doctype html><html><body></body></html>\n";

struct Bench {
  FakeHub hub;
  fs::path lib;
  std::mutex mu;  // guards seen
  std::vector<FetchProgress> seen;
  Bench() {
    // The process id and test name keep tests that run side by side out of each other's libraries.
    // The folder is not created here; fetchFilm makes it.
    lib = fs::temp_directory_path() / ("fw-fetch-lib-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(lib);
  }
  ~Bench() { fs::remove_all(lib); }
  FetchOptions options() {
    FetchOptions o{
        .Library = lib, .Hosts = hub.hosts(), .Git = hub.runner(), .RetryWait = std::chrono::milliseconds(1)};
    o.OnProgress = [this](const FetchProgress& p) {
      // Reports can come from the watcher's thread as well as the test's own. The tests read the
      // list without the lock, but only once the fetch has returned.
      std::lock_guard<std::mutex> l(mu);
      seen.push_back(p);
    };
    return o;
  }
  Result<fs::path> fetch(const std::string& address, FetchOptions o) {
    auto src = parseRepoURL(address);
    if (!src) return Fail(src.error());
    return fetchFilm(Context::Background(), *src, o);
  }
  Result<fs::path> fetch(const std::string& address) { return fetch(address, options()); }
  // What the library holds: names of its entries (a temporary folder left behind shows here).
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    // If the library was never created, the error leaves the loop without entries and the list is
    // empty.
    for (const auto& e : fs::directory_iterator(lib, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Bytes that do not compress, so git's transfer is as large as the file.
std::string noise(size_t n) {
  std::string out(n, '\0');
  // The seed must not be 0, since shifts and exclusive-ors would then yield 0 forever. Being
  // fixed, it gives the same bytes on each run.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// An error of another kind comes back with its text, so a failed comparison shows what went wrong.
std::string codeOf(const Error& e) { return e.Is(ErrFetch) ? e.Code() : "<none: " + e.text() + ">"; }

TEST(FetchFilm, GitHubFolderComesThroughTheAPIAlone) {
  Bench b;
  b.hub.repo("github", "ann/films",
             {{"intro/film.html", kFilm}, {"intro/shots/a.html", "<p>a</p>"}, {"other/x.txt", "x"}});
  auto got = b.fetch("https://github.com/ann/films/tree/main/intro");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, b.lib / "intro");
  EXPECT_EQ(*ReadFile(*got / "film.html"), kFilm);
  EXPECT_EQ(*ReadFile(*got / "shots/a.html"), "<p>a</p>");
  EXPECT_FALSE(fs::exists(*got / "other"));
  // No git request may have been made: the folder came through the API alone.
  EXPECT_EQ(b.hub.hits("git"), 0);
  EXPECT_EQ(b.entries(), std::vector<std::string>{"intro"});
  ASSERT_FALSE(b.seen.empty());
  // The first report is the one fetchFilm sends before it does any work, and the last comes just
  // before the rename.
  EXPECT_EQ(b.seen.front().Phase, "lookup");
  EXPECT_EQ(b.seen.back().Phase, "copy");
  for (size_t i = 1; i < b.seen.size(); i++) EXPECT_GE(b.seen[i].Bytes, b.seen[i - 1].Bytes);
  // The size of kFilm without its closing NUL, plus the 8 bytes of "<p>a</p>". The file under
  // other lies outside the folder and does not count.
  EXPECT_EQ(b.seen.back().Total, static_cast<std::int64_t>(sizeof kFilm - 1 + 8));
  EXPECT_EQ(b.seen.back().Percent, 100);
}

// Fetches the same repository twice, so the second has to step past the name the first one took,
// and then tries the name cleaning directly.
TEST(FetchFilm, WholeRepositoriesTakeFreeNames) {
  Bench b;
  b.hub.repo("github", "ann/reel", {{"film.html", kFilm}});
  auto first = b.fetch("github.com/ann/reel");
  auto second = b.fetch("github.com/ann/reel");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, b.lib / "reel");
  EXPECT_EQ(*second, b.lib / "reel 2");
  // White space, dots and a colon leave nothing behind, so the fallback name is used.
  EXPECT_EQ(fs::path("Film"), freeName(b.lib, " ..:").filename());
  EXPECT_EQ(fs::path("a b"), freeName(b.lib, "a:b").filename());
  EXPECT_EQ(fs::path("x y"), freeName(b.lib, ". x<>|y ").filename());
}

TEST(FetchFilm, PrivateRepositoryFallsToGitWhichIsRefused) {
  Bench b;
  b.hub.repo("github", "ann/secret", {{"film.html", kFilm}});
  b.hub.makePrivate("ann/secret");
  auto got = b.fetch("https://github.com/ann/secret");
  ASSERT_FALSE(got);
  EXPECT_EQ(codeOf(got.error()), "access");
  EXPECT_EQ(got.error().HttpStatus(), 404);
  // Shows that the refusal came after git had been tried, not straight from the API.
  EXPECT_GT(b.hub.hits("git"), 0);
  EXPECT_TRUE(b.entries().empty());
}

// The branch name has a slash in it, so the address can only be split correctly with the refs git
// reads from the remote.
TEST(FetchFilm, GitHubWithoutTheAPITakesTheGitRoad) {
  Bench b;
  b.hub.repo("github", "ann/films", {{"intro/film.html", kFilm}, {"other/big.bin", std::string(4096, 'b')}},
             "main", {"release/2"});
  // The API is out of its rate limit: every call answers 403 with no requests left.
  b.hub.intercept([](httpserve::Exchange& x) {
    if (!x.Path().starts_with("/api/")) return false;
    x.Res().result(boost::beast::http::status::forbidden);
    x.Res().set("x-ratelimit-remaining", "0");
    return true;
  });
  auto got = b.fetch("https://github.com/ann/films/tree/release/2/intro");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, b.lib / "intro");
  EXPECT_EQ(*ReadFile(*got / "film.html"), kFilm);
  // The clone's own data must not reach the library, and neither may the other folder of the
  // repository.
  EXPECT_FALSE(fs::exists(*got / ".git"));
  EXPECT_EQ(b.entries(), std::vector<std::string>{"intro"});
  EXPECT_EQ(b.seen.back().Phase, "copy");
  // The git road clears the total, so the last report must not carry one.
  EXPECT_FALSE(b.seen.back().Total);
}

// Covers both ways cloneInto works: the first fetch names a folder and takes the sparse path, the
// second names none and takes the plain clone.
TEST(FetchFilm, GitLabClonesSparselyOrWhole) {
  Bench b;
  b.hub.repo("gitlab", "team/videos/film",
             {{"shots/a/film.html", kFilm}, {"shots/b/film.html", kFilm}, {"film.html", kFilm}});
  auto folder = b.fetch("https://gitlab.com/team/videos/film/-/tree/main/shots/a");
  ASSERT_TRUE(folder) << folder.error().text();
  // A folder is named after its last segment, a whole repository after the repository.
  EXPECT_EQ(*folder, b.lib / "a");
  EXPECT_EQ(*ReadFile(*folder / "film.html"), kFilm);
  auto whole = b.fetch("https://gitlab.com/team/videos/film");
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, b.lib / "film");
  EXPECT_TRUE(fs::exists(*whole / "shots/b/film.html"));
  EXPECT_FALSE(fs::exists(*whole / ".git"));
  // A source that is not on GitHub must not touch the API at all.
  EXPECT_EQ(b.hub.hits("api"), 0);
}

// Runs the same kinds of mistake through both roads, since a user should read the same message
// whether the API or git found the problem.
TEST(FetchFilm, FailuresNameWhatIsMissing) {
  Bench b;
  b.hub.repo("github", "ann/films", {{"intro/notes.txt", "n"}, {"README.md", "r"}});
  b.hub.repo("gitlab", "team/film", {{"docs/notes.txt", "n"}});
  struct Case {
    std::string address, message, code;
    int status;
  };
  const Case cases[] = {
      {"github.com/ann/films/tree/main/intro",
       "There is no film.html in \u201cintro\u201d: it is not a Frindlewick film.", "no-film", 422},
      {"github.com/ann/films", "There is no film.html in that repository: it is not a Frindlewick film.",
       "no-film", 422},
      {"github.com/ann/films/tree/main/nowhere", "There is no folder \u201cnowhere\u201d in that repository.",
       "no-folder", 404},
      {"github.com/ann/films/tree/dev/intro", "There is no branch or tag \u201cdev\u201d in that repository.",
       "ref", 404},
      {"gitlab.com/team/film/-/tree/main/docs",
       "There is no film.html in \u201cdocs\u201d: it is not a Frindlewick film.", "no-film", 422},
      {"gitlab.com/team/film/-/tree/main/gone", "There is no folder \u201cgone\u201d in that repository.",
       "no-folder", 404},
      {"gitlab.com/team/film/-/tree/dev/docs",
       "There is no branch or tag \u201cdev\u201d in that repository.", "ref", 404},
      {"gitlab.com/team/missing",
       "That repository was not found, or it is private: a private repository needs git on this computer "
       "signed in with access to it.",
       "access", 404},
  };
  for (const auto& c : cases) {
    auto got = b.fetch(c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error().text(), c.message) << c.address;
    EXPECT_EQ(codeOf(got.error()), c.code) << c.address;
    EXPECT_EQ(got.error().HttpStatus(), c.status) << c.address;
  }
  // After all these failures the library must be empty, which also proves that each temporary
  // folder was removed.
  EXPECT_TRUE(b.entries().empty());
}

TEST(FetchFilm, SizeCapStopsTheDownload) {
  Bench b;
  // The noise is 3145728 bytes against a cap of 1048576. On the API road the listing already shows
  // the excess, so the fetch fails before the download starts.
  b.hub.repo("github", "ann/big", {{"film.html", kFilm}, {"assets/a.bin", noise(3 << 20)}});
  FetchOptions o = b.options();
  o.MaxBytes = 1 << 20;
  auto got = b.fetch("github.com/ann/big", o);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "It is bigger than 1 MB, so it was stopped.");
  EXPECT_EQ(codeOf(got.error()), "too-big");
  // On the git road the received bytes and the git folder's size stop it the same way.
  b.hub.intercept([](httpserve::Exchange& x) {
    if (!x.Path().starts_with("/api/")) return false;
    x.Res().result(boost::beast::http::status::not_found);
    return true;
  });
  // This cap is 102400 bytes. Contents that compressed well could slip under it on the way through
  // git, which is why the file is noise.
  o.MaxBytes = 100 << 10;
  auto viaGit = b.fetch("github.com/ann/big", o);
  ASSERT_FALSE(viaGit);
  EXPECT_EQ(codeOf(viaGit.error()), "too-big");
  EXPECT_TRUE(b.entries().empty());
}

TEST(FetchFilm, RawDownloadsAreTriedAgain) {
  Bench b;
  b.hub.repo("github", "ann/films", {{"film.html", kFilm}});
  // Atomic because the handler runs on the server's side while the test reads the count.
  std::atomic<int> refused{0};
  b.hub.intercept([&](httpserve::Exchange& x) {
    // Refuses the first two raw requests with 503 and lets the third through.
    if (!x.Path().starts_with("/raw/") || refused >= 2) return false;
    refused++;
    x.Res().result(boost::beast::http::status::service_unavailable);
    return true;
  });
  auto got = b.fetch("github.com/ann/films");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(refused, 2);
  // A 404 is not tried again.
  b.hub.intercept([](httpserve::Exchange& x) {
    if (!x.Path().starts_with("/raw/")) return false;
    x.Res().result(boost::beast::http::status::not_found);
    return true;
  });
  auto gone = b.fetch("github.com/ann/films");
  EXPECT_EQ(gone.error().text(), "GitHub did not send \u201cfilm.html\u201d (404).");
  // Two refusals and one success make 3 requests; the 404 adds just one more, because it is not
  // repeated.
  EXPECT_EQ(b.hub.hits("raw"), 4);
}

// The source names no branch or folder, so no refs are read and the first git run is the clone
// itself.
TEST(FetchFilm, CancellingStopsGitAndCleansUp) {
  Bench b;
  b.hub.repo("gitlab", "team/film", {{"film.html", kFilm}});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  FetchOptions o = b.options();
  // git is held at its first run until the fetch is cancelled; the run then sees its context end.
  o.Git = [&, runner = b.hub.runner()](const Context& c, const std::vector<std::string>& args,
                                       const GitCall& call) {
    // Cancels the caller's context, not the one passed to git. The fetch has to carry the cancel
    // across to its own context.
    cancel();
    return runner(c, args, call);
  };
  auto src = parseRepoURL("gitlab.com/team/film");
  auto got = fetchFilm(ctx, *src, o);
  ASSERT_FALSE(got);
  // The recorded cancel must win over whatever error the interrupted git run returned.
  EXPECT_EQ(got.error().text(), "Cancelled.");
  EXPECT_EQ(codeOf(got.error()), "cancelled");
  EXPECT_EQ(got.error().HttpStatus(), 499);
  EXPECT_TRUE(b.entries().empty());
}

TEST(FetchFilm, NothingArrivingTimesOut) {
  Bench b;
  b.hub.repo("github", "ann/films", {{"film.html", kFilm}});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  b.hub.intercept([&](httpserve::Exchange& x) {
    if (!x.Path().starts_with("/raw/")) return false;
    std::unique_lock<std::mutex> l(mu);
    // Holds the download without sending a byte, so nothing touches the idle timer and it runs
    // out.
    cv.wait(l, [&] { return release; });
    return false;
  });
  FetchOptions o = b.options();
  o.Timeout = std::chrono::milliseconds(300);
  auto got = b.fetch("github.com/ann/films", o);
  {
    std::lock_guard<std::mutex> l(mu);
    // Released before the first assertion, because a failing ASSERT leaves the test at once and
    // the handler would be left waiting.
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(got);
  // The timeout was 300 ms, but the message does not go below one minute.
  EXPECT_EQ(got.error().text(), "Nothing came for 1 minute, so it was stopped.");
  EXPECT_EQ(codeOf(got.error()), "timeout");
  EXPECT_EQ(got.error().HttpStatus(), 504);
}

TEST(FetchFilm, SkillsReadExactlyTheListedObjects) {
  Bench b;
  b.hub.repo("gitlab", "team/skills",
             {{"cut/SKILL.md", "# Cut\n"}, {"cut/notes/a.md", "a"}, {"other/x.md", "x"}});
  FetchOptions o = b.options();
  o.Skill = true;
  auto got = b.fetch("gitlab.com/team/skills/-/tree/main/cut", o);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*ReadFile(*got / "SKILL.md"), "# Cut\n");
  EXPECT_EQ(*ReadFile(*got / "notes/a.md"), "a");
  EXPECT_FALSE(fs::exists(b.lib / "other"));

  // The folder holds two files, so the second one listed goes over the limit.
  o.MaxFiles = 1;
  auto many = b.fetch("gitlab.com/team/skills/-/tree/main/cut", o);
  EXPECT_EQ(many.error().text(), "It has more than 1 files, so it was not added.");
  // One byte more than 5 * 1048576 = 5242880. The file limit is not set in the options, so this
  // meets the default in skillClone.
  b.hub.repo("gitlab", "team/big", {{"SKILL.md", "# Big\n"}, {"big.bin", std::string(5242881, 'b')}});
  o.MaxFiles = 0;
  // 20 MB in all leaves room for the file, so it is the limit for a single file that must stop it.
  // Repeated letters compress well, which keeps the transfer itself far below the cap.
  o.MaxBytes = 20 << 20;
  auto big = b.fetch("gitlab.com/team/big", o);
  EXPECT_EQ(big.error().text(), "A file in it is bigger than 5 MB, so it was not added.");
  auto none = b.fetch("gitlab.com/team/skills/-/tree/main/other", o);
  EXPECT_EQ(none.error().text(), "There is no SKILL.md in \u201cother\u201d: it is not a skill.");
  // The three failed fetches must leave nothing beside the one that worked.
  EXPECT_EQ(b.entries(), std::vector<std::string>{"cut"});
}

}  // namespace
}  // namespace fw::fetch
