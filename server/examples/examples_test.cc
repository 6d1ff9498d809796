// The examples index as it is read, kept and refreshed, the example folders as they are fetched and
// reused, and the gallery routes on a real studio.
#include "examples/examples.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/files.h"
#include "examples/examples_internal.h"
#include "examples/routes.h"
#include "fetch/source.h"
#include "projectfiles/studio_testing.h"

namespace fw::examples {
namespace {

using projectfiles::testing::FilesStudio;
using SysClock = std::chrono::system_clock;

// Dereferences the parse result unchecked, so the text handed over must be valid JSON.
jsval::Value parse(std::string_view text) { return *jsval::Parse(text); }

// The path of this address names an owner, a repository and a branch (ann, films, dev), which the
// reader can use when the index itself names none. kRemote has no such parts, so an index read
// from there needs its own "repo".
constexpr std::string_view kRaw = "https://raw.githubusercontent.com/ann/films/dev/index.json";
constexpr std::string_view kRemote = "https://examples.example/index.json";

// `rest` is spliced in straight after the title, so it must be empty or begin with a comma:
// `,"duration":"2:03"` gives a third key of the same object.
std::string entry(std::string_view rest) {
  return R"({"folder":"intro","title":"Intro")" + std::string(rest) + "}";
}
// Runs the reading step alone, with no lister, clock or disk. `head` goes in front of "examples",
// so it must be empty or end with a comma; by default it names the repository, without which no
// entry would be kept.
std::vector<Example> readOne(std::string_view entryText, std::string_view source = kRemote,
                             std::string_view head = R"("repo":"https://github.com/ann/films",)") {
  return exampleRead(parse("{" + std::string(head) + R"("examples":[)" + std::string(entryText) + "]}"),
                     source);
}

TEST(ExampleIndex, RepositoryAndBranch) {
  struct Case {
    std::string head;
    std::string source;
    std::string url;  // "" for no examples
  };
  // In order: the ".git/" ending is dropped and the branch falls back to main; a named branch is
  // used; a raw address supplies repository and branch; "branch" wins over the one in the address;
  // a branch with a slash is refused, leaving the address's dev. The last three have no usable
  // GitHub repository and give no examples.
  const std::vector<Case> cases = {
      {R"("repo":"https://github.com/ann/films.git/",)", std::string(kRemote),
       "https://github.com/ann/films/tree/main/intro"},
      {R"("repo":"https://github.com/ann/films","branch":"v2",)", std::string(kRemote),
       "https://github.com/ann/films/tree/v2/intro"},
      {"", std::string(kRaw), "https://github.com/ann/films/tree/dev/intro"},
      {R"("branch":"next",)", std::string(kRaw), "https://github.com/ann/films/tree/next/intro"},
      {R"("branch":"bad/branch",)", std::string(kRaw), "https://github.com/ann/films/tree/dev/intro"},
      {R"("repo":"https://gitlab.com/ann/films",)", std::string(kRemote), ""},
      {"", std::string(kRemote), ""},
      {"", "/local/index.json", ""},
  };
  for (const auto& c : cases) {
    auto got = readOne(entry(""), c.source, c.head);
    if (c.url.empty()) {
      EXPECT_TRUE(got.empty()) << c.head << c.source;
      continue;
    }
    // An assertion that stops the test, since the next line reads got[0].
    ASSERT_EQ(got.size(), 1u) << c.head << c.source;
    EXPECT_EQ(got[0].URL, c.url);
  }
}

TEST(ExampleIndex, EntriesKeptDroppedAndShaped) {
  std::string many;
  // Entries 3, 23 and 43 have no folder and all lie within the first 50, so 50 - 3 = 47 remain. A
  // reader that counted only valid entries towards the limit would give 50 instead, as 57 of the
  // 60 are valid.
  for (int i = 0; i < 60; i++)
    many += (i ? "," : "") + std::string(i % 20 == 3 ? R"({"title":"no folder"})" : entry(""));
  EXPECT_EQ(readOne(many).size(), 47u) << "50 looked at, 3 of them invalid";

  // Covers the shaping of each optional field at once: the description is trimmed, "1:02:03"
  // becomes 3600 + 120 + 3 = 3723 seconds, the relative poster becomes a raw address on the
  // default branch main, and the absolute video address stays as it is.
  auto e = readOne(entry(R"(,"description":"  about  ","category":"how-to","duration":"1:02:03",)"
                         R"("poster":"art/poster.jpg","video":"https://cdn.example/v.mp4")"));
  ASSERT_EQ(e.size(), 1u);
  // Comparing the written text also pins the order of the keys, and that an entry without chapters
  // still has an empty "segments" list.
  EXPECT_EQ(
      jsval::Stringify(exampleValue(e[0])),
      R"({"id":"intro","title":"Intro","description":"about","poster":"https://raw.githubusercontent.com/ann/films/main/art/poster.jpg",)"
      R"("video":"https://cdn.example/v.mp4","duration":3723,"url":"https://github.com/ann/films/tree/main/intro","category":"how-to","segments":[]})");

  // A folder that climbs out, a folder with an empty part, a blank title, a title that is not text
  // and an entry that is not an object: each costs the whole entry, as folder and title are
  // required.
  const std::vector<std::string> refused = {
      R"({"folder":"../x","title":"T"})", R"({"folder":"a//b","title":"T"})",
      R"({"folder":"a","title":"   "})", R"({"folder":"a","title":7})", R"(["folder"])"};
  for (const auto& r : refused) EXPECT_TRUE(readOne(r).empty()) << r;

  // A bad optional field costs only itself: the entry stays and the field is left unset, or empty
  // for the description.
  auto odd =
      readOne(entry(R"(,"category":"has space","poster":"../up.jpg","duration":"-5","description":3)"));
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_FALSE(odd[0].Category);
  EXPECT_FALSE(odd[0].Poster);
  EXPECT_FALSE(odd[0].Duration);
  EXPECT_EQ(odd[0].Description, "");

  // Titles are cut by UTF-16 units and never inside a character.
  std::string longTitle = std::string(79, 'a') + "\U0001F600";
  // The emoji takes two UTF-16 units, so the title is 81 units long and a cut after 80 would fall
  // between its halves. The whole character goes instead, leaving the 79 letters.
  auto cut = readOne(R"({"folder":"x","title":")" + longTitle + R"("})");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Title, std::string(79, 'a'));

  // A local index serves its own media through the studio.
  auto local = readOne(entry(R"(,"poster":"art/poster.jpg","video":"art/my clip.mp4")"), "/films/index.json");
  ASSERT_EQ(local.size(), 1u);
  ASSERT_TRUE(local[0].Poster);
  EXPECT_EQ(*local[0].Poster, "/api/examples/file/art/poster.jpg");
  EXPECT_FALSE(local[0].Video) << "a path with a space is no repository path";
}

TEST(ExampleIndex, TimesAndChapters) {
  // The wanted value is in seconds, none for a refused time. Zero is refused in both forms. "1:2"
  // fails for its one-digit seconds, while "1:99" passes as 60 + 99 = 159, so the seconds part is
  // not held below 60.
  const std::vector<std::pair<std::string, std::optional<double>>> times = {
      {R"("1:02:03")", 3723},
      {R"("2:03")", 123},
      {R"("12.5")", 12.5},
      {R"(" 90 ")", 90},
      {"4.5", 4.5},
      {R"("0:00")", std::nullopt},
      {R"("-5")", std::nullopt},
      {R"("1:2")", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {R"("1:99")", 159},
      {"true", std::nullopt},
  };
  // Each text is JSON, so the quotes inside the raw strings decide whether a text or a number is
  // tested.
  for (const auto& [text, want] : times) EXPECT_EQ(exampleSeconds(parse(text)), want) << text;

  // A chapter may start at the number 0, although exampleSeconds gives none for it, but not at the
  // text "0:00", which drops "Bad". "Back" ends before it starts and the fourth has a blank title,
  // so two chapters remain, with "0:30" written as 30.
  auto e = readOne(entry(
      R"(,"segments":[{"title":"Start","from":0,"to":"0:30"},{"title":"Bad","from":"0:00","to":"0:30"},)"
      R"({"title":"Back","from":40,"to":30},{"title":" ","from":1,"to":2},{"title":"End","from":"0:30","to":60}])"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(jsval::Stringify(exampleValue(e[0]).Get("segments")),
            R"([{"title":"Start","from":0,"to":30},{"title":"End","from":30,"to":60}])");
}

// A lister whose remote reads are counted per address and whose clock the test moves. The state is
// shared with the lister, whose background reads may outlive the test's own use.
struct CountedState {
  std::mutex mu;  // guards calls, fail and now
  std::map<std::string, int> calls;
  bool fail = false;
  SysClock::time_point now = SysClock::now();
  // Each address gets this same one-example index, so the length of a list cannot tell where it
  // came from; the counts in `calls` do that.
  std::string body =
      R"({"repo":"https://github.com/ann/films","examples":[{"folder":"intro","title":"Intro"}]})";
};
// `st` must stay declared before `lister`, whose initializer copies it into both functions. They
// hold the shared_ptr by value, so a read still running on another thread keeps the state alive
// after this object is gone.
struct Counted {
  std::shared_ptr<CountedState> st = std::make_shared<CountedState>();
  std::shared_ptr<ExampleLister> lister = std::make_shared<ExampleLister>(
      [st = st](const Context&, const std::string& address, std::chrono::milliseconds,
                std::size_t) -> Result<std::string> {
        std::lock_guard lock(st->mu);
        st->calls[address]++;
        // Counted before failing, so calls() includes failed reads.
        if (st->fail) return Fail("offline");
        return st->body;
      },
      [st = st] {
        std::lock_guard lock(st->mu);
        return st->now;
      });
  // An address that was never read gives 0, as the lookup inserts a zero count.
  int calls(const std::string& address) {
    std::lock_guard lock(st->mu);
    return st->calls[address];
  }
  // Moves only the lister's clock, so expiry is tested without waiting.
  void later(SysClock::duration d) {
    std::lock_guard lock(st->mu);
    st->now += d;
  }
  void failing() {
    std::lock_guard lock(st->mu);
    st->fail = true;
  }
};

// The process id keeps test runs at the same time apart, and anything left under the same path is
// removed first. Within one process each test needs its own `name`, or it would empty another's
// folder.
fs::path tempHome(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("fw-examples-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(ExampleLister, KeepsAGoodListTenMinutesAndAFailureOne) {
  fs::path home = tempHome("cache");
  Counted c;
  std::string src(kRemote);
  EXPECT_EQ(c.lister->list(Context::Background(), src, home).size(), 1u);
  // The clock has not moved since the first call, so the list is still fresh.
  EXPECT_EQ(c.lister->list(Context::Background(), src, home).size(), 1u);
  EXPECT_EQ(c.calls(src), 1) << "the second answer came from memory";
  EXPECT_TRUE(fs::exists(home / "cache" / "examples-index.json"));

  // A restart with the remote failing serves the saved copy at once; a source never saved gives
  // nothing once its read failed, and that failure is remembered for a minute.
  Counted restarted;
  // Set before the first list call, so this lister, whose memory is empty, can only draw on the
  // copy the first one saved under the same home.
  restarted.failing();
  EXPECT_EQ(restarted.lister->list(Context::Background(), src, home).size(), 1u);
  std::string other = "https://other.example/i.json";
  EXPECT_TRUE(restarted.lister->list(Context::Background(), other, home).empty());
  EXPECT_TRUE(restarted.lister->list(Context::Background(), other, home).empty());
  // Two calls but one read: the failure itself is remembered, so an unreachable address is not
  // asked on each request.
  EXPECT_EQ(restarted.calls(other), 1);
  // One second past the minute for which a failure is kept.
  restarted.later(std::chrono::seconds(61));
  EXPECT_TRUE(restarted.lister->list(Context::Background(), other, home).empty());
  EXPECT_EQ(restarted.calls(other), 2);
  EXPECT_TRUE(restarted.lister->list(Context::Background(), "", home).empty());
  c.lister->WaitIdle();  // a stale answer refreshes in the background, writing under home
  fs::remove_all(home);
}

TEST(ExampleLister, AFailedReadKeepsTheEarlierListOneMoreMinute) {
  fs::path home = tempHome("kept");
  fs::path index = home / "index.json";
  studio::testing::WriteFile(
      index, R"({"repo":"https://github.com/ann/films","examples":[{"folder":"a","title":"A"}]})");
  Counted c;
  // Puts a good list into memory, for the failed read below to fall back on.
  EXPECT_EQ(c.lister->list(Context::Background(), index.string(), home).size(), 1u);
  // The file goes before the clock moves past ten minutes, so that the next call finds its list
  // stale and the read behind it fails.
  fs::remove(index);
  c.later(std::chrono::minutes(11));
  // The read fails: the earlier list answers and stays fresh for a minute, then is read again.
  EXPECT_EQ(c.lister->list(Context::Background(), index.string(), home).size(), 1u);
  studio::testing::WriteFile(index, R"({"repo":"https://github.com/ann/films","examples":[]})");
  // The file already holds an empty list, so getting one example proves that the answer came from
  // memory and the file was not used.
  EXPECT_EQ(c.lister->list(Context::Background(), index.string(), home).size(), 1u);
  c.later(std::chrono::seconds(61));
  // A readable index with no examples is a success, not a failure, so it replaces the earlier
  // list. The test wants the empty list from this very call, not a stale one followed by a
  // refresh.
  EXPECT_TRUE(c.lister->list(Context::Background(), index.string(), home).empty());
  EXPECT_FALSE(fs::exists(home / "cache" / "examples-index.json")) << "only a remote index is saved";
  c.lister->WaitIdle();
  fs::remove_all(home);
}

TEST(ExampleLister, ExampleFoldersAreFetchedOnceADay) {
  fs::path home = tempHome("folder");
  Counted c;
  std::string src(kRemote);
  int fetches = 0;
  std::string asked;
  // Stands in for the real fetch: it leaves one file whose text carries the number of the fetch,
  // so the copies can be told apart later.
  ExampleFetch fetch = [&](const Context&, const std::string& address,
                           const fs::path& target) -> Result<fs::path> {
    fetches++;
    asked = address;
    fs::path got = target / "intro";
    studio::testing::WriteFile(got / "film.html", "<film " + std::to_string(fetches) + ">");
    return got;
  };
  auto first = c.lister->folder(Context::Background(), "intro", src, home, fetch);
  ASSERT_TRUE(first) << first.error().text();
  // The answer must be the example's fixed place in the cache, whatever working target the fetch
  // was given.
  EXPECT_EQ(*first, home / "cache" / "examples" / "intro");
  EXPECT_EQ(asked, "https://github.com/ann/films/tree/main/intro");
  ASSERT_TRUE(c.lister->folder(Context::Background(), "intro", src, home, fetch));
  EXPECT_EQ(fetches, 1);
  // An hour past the 24 for which a fetched folder is reused, so the next call must fetch again.
  c.later(std::chrono::hours(25));
  ASSERT_TRUE(c.lister->folder(Context::Background(), "intro", src, home, fetch));
  EXPECT_EQ(fetches, 2);
  // `first` is the path from the first call. It still holds and now shows the second copy, so a
  // new fetch replaces the folder in place.
  EXPECT_EQ(*fw::ReadFile(*first / "film.html"), "<film 2>");
  // No working folder is left beside it.
  int entries = 0;
  // Adds 1 for each name other than "intro", so a leftover working folder of either fetch would
  // show.
  for (const auto& e : fs::directory_iterator(home / "cache" / "examples"))
    entries += e.path().filename() != "intro";
  EXPECT_EQ(entries, 0);

  // An unknown name and three ids that name no single folder get the same answer, so a caller
  // learns nothing more from a malformed id.
  for (std::string id : {"nope", "a/b", "..", ""}) {
    auto none = c.lister->folder(Context::Background(), id, src, home, fetch);
    ASSERT_FALSE(none) << id;
    EXPECT_EQ(none.error().text(), "There is no such example.");
    EXPECT_EQ(none.error().HttpStatus(), 404);
  }
  ExampleFetch broken = [](const Context&, const std::string&, const fs::path&) -> Result<fs::path> {
    return Fail(fetch::FetchError("GitHub cannot be reached.", 502, "network"));
  };
  // Ages the cached folder again. Without this the copy from the second fetch would be reused and
  // `broken` would not run.
  c.later(std::chrono::hours(25));
  auto failed = c.lister->folder(Context::Background(), "intro", src, home, broken);
  ASSERT_FALSE(failed);
  // The status of the fetch's own error must come through, not the 404 of an unknown example.
  EXPECT_EQ(failed.error().HttpStatus(), 502);
  c.lister->WaitIdle();
  fs::remove_all(home);
}

TEST(ExampleRoutes, LocalIndexListsServesFilesAndOpensFolders) {
  // The index the routes are given, changed by the test between requests.
  struct Index {
    std::mutex mu;  // guards source
    std::string source;
    void set(std::string s) {
      std::lock_guard<std::mutex> l(mu);
      source = std::move(s);
    }
  };
  // Shared with the route functions, which hold it by value and read the source on the requests'
  // tasks while the test changes it; hence also the lock inside.
  auto index = std::make_shared<Index>();
  FilesStudio st("examples-local", {[index](route::Router::Group& api, const routehost::RouteHost& h) {
                   AddRoutes(api, {.Lister = std::make_shared<ExampleLister>(),
                                   .Data = h.Library->deps().Data,
                                   .Index = [index] {
                                     std::lock_guard<std::mutex> l(index->mu);
                                     return index->source;
                                   }});
                 }});
  // No source is set yet, so AddRoutes has started no warm-up and the list is empty rather than an
  // error.
  EXPECT_EQ(st.call("GET", "/api/examples").body, R"({"examples":[]})");

  fs::path dir = st.work / "gallery";
  studio::testing::WriteFile(
      dir / "index.json",
      R"({"repo":"https://github.com/ann/films","examples":[)"
      R"({"folder":"intro","title":"Intro","poster":"art/p.txt"},{"folder":"empty","title":"E"}]})");
  studio::testing::WriteFile(dir / "art" / "p.txt", "picture");
  studio::testing::WriteFile(dir / "intro" / "film.html", "<film>");
  // Listed in the index but without a film in it, for the 404 further down.
  fs::create_directories(dir / "empty");
  // Set only once the gallery's files are written, so the first read of this source finds them
  // complete.
  index->set((dir / "index.json").string());
  auto list = FilesStudio::json(st.call("GET", "/api/examples"));
  ASSERT_EQ(list.Get("examples").Len(), 2u);
  EXPECT_EQ(list.Get("examples").Index(0).Get("poster").Str(), "/api/examples/file/art/p.txt");
  auto file = st.call("GET", "/api/examples/file/art/p.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "picture");
  EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
  studio::testing::WriteFile(dir / "art" / "p.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  auto svg = st.call("GET", "/api/examples/file/art/p.svg");
  // An SVG can carry scripts that run when it is opened as a page, so it must come with the
  // sandbox policy as well as its own type.
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.header("Content-Security-Policy"), "sandbox");
  // index.json does exist at that place, so the 404 must come from refusing the path and not from
  // a missing file.
  EXPECT_EQ(st.call("GET", "/api/examples/file/art/../index.json").status, 404);
  auto opened = st.call("POST", "/api/examples/intro/folder", "{}");
  EXPECT_EQ(opened.status, 200);
  // A local index gives the folder beside it, not a copy in the cache.
  EXPECT_EQ(FilesStudio::json(opened).Get("folder").Str(), (dir / "intro").string());
  auto empty = st.call("POST", "/api/examples/empty/folder", "{}");
  EXPECT_EQ(empty.status, 404);
  EXPECT_EQ(empty.body, R"({"error":"There is no such example."})");

  // The same request succeeded above and the file is still on disk. Only the source has changed,
  // so this shows that it is asked anew for each request and that a remote one serves no local
  // files.
  index->set(std::string(kRaw));
  auto remoteFile = st.call("GET", "/api/examples/file/art/p.txt");
  EXPECT_EQ(remoteFile.status, 404);
  EXPECT_EQ(remoteFile.body, R"({"error":"no such file"})");
}

}  // namespace
}  // namespace fw::examples
