/*
 * Drives the history routes over HTTP against a real studio on loopback, with its project folders
 * on disk. HistoryStudio hands a HistoryService to the studio through the route callback; the
 * tests then send requests with of and save, change files under root directly, and check the
 * replies, the disk and the events that subscribers receive. What the event handlers gather is
 * kept under a mutex or in an atomic, since the test's own thread reads it too. The service is set
 * up before the studio starts, and its automatic versions stop before the studio goes.
 */
#include "historyroutes/routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>

#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "history/testutil_test.h"
#include "historyroutes/internal.h"
#include "jsval/value.h"
#include "projectfiles/studio_testing.h"

namespace fw::historyroutes {
namespace {
using namespace projectfiles::testing;
using jsval::Value;

// A real studio on loopback with the history routes beside the project-file routes, over folders
// of its own, and one project opened in it.
struct HistoryStudio {
  // Must stay the first member: the callback given to f copies svc while f is being built, and
  // members are initialised in the order they are declared. Destruction runs the other way, so the
  // service also outlives the studio.
  std::shared_ptr<HistoryService> svc;
  projectfiles::testing::FilesStudio f;
  // root, trash and s refer to members of f and hold only as long as f does.
  const fs::path& root;
  const fs::path& trash;
  std::unique_ptr<studio::Studio>& s;

  // `times`: the automatic versions' idle, longest and polling times (zero: the studio's own).
  explicit HistoryStudio(const std::string& name, history::AutoConfig times = {})
      : svc(serviceWith(times)),
        f("hist-" + name, {[svc = svc](route::Router::Group& api, const routehost::RouteHost& h) {
            AddRoutes(api, {.Service = svc,
                            .Projects = h.Projects,
                            .Events = h.Events,
                            .FilmOrigin = h.FilmOrigin,
                            .Writes = h.Writes,
                            .Log = h.Log,
                            .Library = h.Library});
          }}),
        root(f.root),
        trash(f.trash),
        s(f.s) {}
  // The automatic versions stop before the studio closes; the previews go after it.
  ~HistoryStudio() { svc->StopAutos(); }
  // rest is joined directly to /history, so it may be empty, a query such as ?limit=0 or a path
  // such as /save.
  Reply of(const std::string& method, const std::string& rest, const std::string& body = "") const {
    return f.of(method, "/history" + rest, body);
  }
  // Saves a version and returns its commit id. The status check does not stop the test, so after a
  // failed save the caller goes on with whatever the reply gives for commit.
  std::string save(const std::string& body = "{}") const {
    Reply r = of("POST", "/save", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return json(r).Get("commit").Str();
  }
  // A body that does not parse becomes an empty Value, so the expectation on it fails instead of
  // an empty optional being read.
  static Value json(const Reply& r) { return jsval::Parse(r.body).value_or(Value()); }
  // The times have to be in place before AddRoutes runs, because that call starts the automatic
  // versions.
  static std::shared_ptr<HistoryService> serviceWith(history::AutoConfig times) {
    auto svc = std::make_shared<HistoryService>();
    svc->autoTimes = std::move(times);
    return svc;
  }
};

TEST(HistoryRoutes, ListingLimitsSaveAndSelections) {
  HistoryStudio h("list");
  std::vector<std::string> events;
  std::mutex mu;
  // done and total are dereferenced only for history-progress events, hence the type check before
  // them.
  auto unsub = h.s->watchers().Subscribe(h.root.string(), [&](const routehost::Event& e) {
    std::lock_guard<std::mutex> l(mu);
    if (e.type == "history-progress")
      events.push_back(e.op + ":" + e.phase + ":" + std::to_string(*e.done) + "/" + std::to_string(*e.total));
  });
  Reply first = h.of("GET", "");
  ASSERT_EQ(first.status, 200) << first.body;
  // Before the first save there is no head, and the new project already counts one change.
  EXPECT_TRUE(first.body.starts_with(R"({"status":{"head":null,"branch":"main","changes":{"count":1,)"))
      << first.body;

  // A JSON body that is not an object still saves. The id comes back in full, 40 characters; the
  // delete further down names the same version by its first 7.
  std::string a = h.save("[]");
  EXPECT_EQ(a.size(), 40u);
  {
    // There is no waiting here: the save's last progress event must have been delivered by the
    // time its reply arrives.
    std::lock_guard<std::mutex> l(mu);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "save:scan:1/1");
  }
  // Each save needs a change before it, or it would be refused with the code nothing. With version
  // a this makes four.
  for (int i = 0; i < 3; ++i) {
    WriteFile(h.root / "notes.txt", std::to_string(i));
    h.save(R"({"message":")" + std::to_string(i) + R"("})");
  }
  // A limit of 0 or x counts as none given, -3 is raised to 1 and 2.9 is cut to 2; more is true
  // where versions were left out. Nothing is deleted yet, so four versions for deleted=true show
  // that this spelling still gets the ordinary listing.
  struct Case {
    std::string query;
    std::size_t versions;
    bool more;
  } cases[] = {
      {"", 4, false},          {"?limit=0", 4, false},    {"?limit=x", 4, false},     {"?limit=-3", 1, true},
      {"?limit=2.9", 2, true}, {"?limit=5000", 4, false}, {"?deleted=true", 4, false}};
  for (const auto& c : cases) {
    Value v = HistoryStudio::json(h.of("GET", c.query));
    EXPECT_EQ(v.Get("versions").Len(), c.versions) << c.query;
    EXPECT_EQ(v.Get("more").Bool(), c.more) << c.query;
  }
  // Four versions cannot show the upper bound, so the limit's reader is asked directly: an
  // infinite limit comes out as 1000.
  EXPECT_EQ(historyLimit("Infinity"), 1000);

  // One entry that is not a string refuses the whole selection, even beside a well-formed one.
  Reply bad = h.of("POST", "/delete", R"({"commits":["abc1234",5]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"select 1 to 1000 versions","code":"selection"})");
  // A short id is enough to select a version; the answer gives the full one.
  Reply del = h.of("POST", "/delete", R"({"commits":[")" + a.substr(0, 7) + R"("]})");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.body, R"({"commits":[")" + a + R"("]})");
  Value gone = HistoryStudio::json(h.of("GET", "?deleted=1"));
  EXPECT_EQ(gone.Get("versions").Len(), 1u);
  EXPECT_EQ(gone.Get("deletedCount").Num(), 1);
  // A deleted version is still known, so asking for its files is a conflict with its own code and
  // not a 404.
  Reply files = h.of("GET", "/versions/" + a);
  EXPECT_EQ(files.status, 409);
  EXPECT_EQ(HistoryStudio::json(files).Get("code").Str(), "deleted");

  // The action is judged before the body: an unknown one answers 404 though its body is not JSON,
  // while a known one with a broken body answers 400.
  Reply unknown = h.of("POST", "/frobnicate", "not json");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"no such history action"})");
  EXPECT_EQ(h.of("POST", "/save", "{").status, 400);
  // An empty body is accepted for a save, which then finds no change since the last version of the
  // loop.
  Reply nothing = h.of("POST", "/save");
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(HistoryStudio::json(nothing).Get("code").Str(), "nothing");
  // The handler refers to events and mu, which are destroyed before h, so it is detached first.
  unsub();
}

TEST(HistoryRoutes, CheckoutDiscardPreviewAndClosing) {
  HistoryStudio h("switch");
  std::string a = h.save();
  // notes.txt is what tells b from a. The text written after b is saved nowhere, which makes the
  // project dirty for the checkouts below.
  WriteFile(h.root / "notes.txt", "n");
  std::string b = h.save();
  WriteFile(h.root / "notes.txt", "person's edit");
  Reply edit = h.f.of("POST", "/edit", R"({"ops":[{"op":"stage","w":320,"h":240}]})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  const std::string key = filmwrite::rootKey(h.root);
  // The switch can only be seen to forget the person's edits if some are remembered beforehand.
  ASSERT_FALSE(h.s->writes().edits().FilmVersions(key).empty());
  std::atomic<int> moved{0};
  auto unsub = h.s->watchers().Subscribe(h.root.string(), [&](const routehost::Event& e) {
    if (e.type == "history" && e.moved) moved++;
  });
  // Only the JSON value true agrees to losing unsaved changes; the string "true" is refused as
  // dirty.
  Reply dirty = h.of("POST", "/checkout", R"({"commit":")" + a + R"(","discard":"true"})");
  EXPECT_EQ(dirty.status, 409);
  EXPECT_EQ(HistoryStudio::json(dirty).Get("code").Str(), "dirty");
  Reply sw = h.of("POST", "/checkout", R"({"commit":")" + a + R"(","discard":true})");
  ASSERT_EQ(sw.status, 200) << sw.body;
  Value v = HistoryStudio::json(sw);
  EXPECT_EQ(v.Get("commit").Str(), a);
  EXPECT_EQ(v.Get("missing").Len(), 0u);
  EXPECT_EQ(v.Get("text").Str(), FilmText(640));
  // Version a has no notes.txt, so the switch takes the file out of the project, but the unsaved
  // file is kept in the trash.
  EXPECT_FALSE(fs::exists(h.root / "notes.txt"));
  EXPECT_TRUE(fs::exists(h.trash / "files" / "notes.txt"));
  // The sockets hear of the switch, and the person's edits before it are not merged over the version.
  EXPECT_GE(moved.load(), 1);
  EXPECT_FALSE(h.s->writes().edits().FilmToMerge(key, v.Get("rev").Str()));
  unsub();

  Reply commitNull = h.of("POST", "/checkout", R"({"commit":null})");
  EXPECT_EQ(commitNull.body, R"({"error":"which version?","code":"none"})");
  // The version the project now stands on cannot be deleted.
  Reply current = h.of("POST", "/delete", R"({"commits":[")" + a + R"("]})");
  EXPECT_EQ(HistoryStudio::json(current).Get("code").Str(), "current");

  Reply pv = h.of("GET", "/versions/" + b + "/preview");
  ASSERT_EQ(pv.status, 200) << pv.body;
  std::string folder = HistoryStudio::json(pv).Get("folder").Str();
  EXPECT_TRUE(folder.starts_with(h.s->FilmOrigin + "/p/")) << folder;
  // 7 is the length of the http scheme with its slashes, so the host runs from there to the next
  // slash. With port 8080 it ends in :8080, and the digits after the last colon are the port to
  // connect to.
  std::string host = folder.substr(7, folder.find('/', 7) - 7);
  Reply page = request(static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1))), "GET",
                       folder.substr(folder.find('/', 7)) + "notes.txt", {{"Host", host}});
  EXPECT_EQ(page.body, "n");

  // A name of blanks counts as no name, so the copy is named after the project: film copy.
  Reply copy = h.of("POST", "/copy", R"({"commit":")" + b.substr(0, 7) + R"(","name":"  "})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  Value made = HistoryStudio::json(copy);
  EXPECT_EQ(made.Get("project").Get("name").Str(), "film copy");
  EXPECT_EQ(made.Get("missing").Len(), 0u);
  EXPECT_EQ(history::testing::Slurp(fs::path(made.Get("project").Get("path").Str()) / "notes.txt"), "n");

  WriteFile(h.root / "film.html", "changed");
  // Discard ignores its body, so even text that is not JSON gets through.
  Reply discard = h.of("POST", "/discard", "not even read");
  ASSERT_EQ(discard.status, 200) << discard.body;
  EXPECT_TRUE(discard.body.starts_with(R"({"missing":[],"text":)")) << discard.body;

  // This must come last: wait shuts the guard for good, and from then on the routes answer 503.
  EXPECT_TRUE(h.svc->calls.wait(std::chrono::seconds(30)));
  Reply closing = h.of("GET", "");
  EXPECT_EQ(closing.status, 503);
  EXPECT_EQ(closing.body, R"({"error":"Studio is closing"})");
  // The fixture's destructor only stops the automatic versions, so the preview made above is
  // cleared here.
  h.svc->previews.Close();
}

// With automatic versions on, the person's own film edits in the open project start one, as a change
// written on disk by another program does: the edit announces its revision itself, which leaves the
// folder watcher quiet about it.
TEST(HistoryRoutes, ThePersonsEditsStartAnAutomaticVersion) {
  using namespace std::chrono_literals;
  // A short idle time and quick polling bring the version soon after an edit; Max stays zero and
  // so takes its default.
  HistoryStudio h("auto", {.Idle = 300ms, .Poll = 50ms});
  ASSERT_TRUE(h.f.lib->WritePrefs(*jsval::Parse(R"({"autoVersions":true})")));
  // Saved before the subscription, so that its own history event is not counted as an automatic
  // version.
  std::string first = h.save();
  std::mutex mu;
  std::condition_variable saved;
  int versions = 0;
  auto unsub = h.s->watchers().Subscribe(h.root.string(), [&](const routehost::Event& e) {
    if (e.type != "history") return;
    std::lock_guard<std::mutex> l(mu);
    ++versions;
    saved.notify_all();
  });
  ASSERT_TRUE(h.s->watchers().Ready(h.root.string(), 10s));
  // The widths differ so that each round really changes the film; the second round shows that
  // automatic versions go on after the first one.
  for (int w : {320, 480}) {
    SCOPED_TRACE(w);
    int before;
    {
      // Counted before the edit is sent: a version saved before the edit's reply arrives would
      // otherwise be missed and the wait would run out.
      std::lock_guard<std::mutex> l(mu);
      before = versions;
    }
    Reply edit =
        h.f.of("POST", "/edit", R"({"ops":[{"op":"stage","w":)" + std::to_string(w) + R"(,"h":240}]})");
    ASSERT_EQ(edit.status, 200) << edit.body;
    std::unique_lock<std::mutex> l(mu);
    // The condition is tested before sleeping, so a version that came early ends the wait at once.
    ASSERT_TRUE(saved.wait_for(l, 30s, [&] { return versions > before; })) << "no automatic version came";
  }
  Value listing = HistoryStudio::json(h.of("GET", ""));
  // The listing runs from newest to oldest: one automatic version for each edit, then the one
  // saved by hand.
  ASSERT_EQ(listing.Get("versions").Len(), 3u) << jsval::Stringify(listing);
  for (std::size_t i : {0, 1}) EXPECT_EQ(listing.Get("versions").Index(i).Get("kind").Str(), "auto");
  EXPECT_EQ(listing.Get("versions").Index(2).Get("commit").Str(), first);
  unsub();
}

}  // namespace
}  // namespace fw::historyroutes
