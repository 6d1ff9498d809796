// The fetch routes on a real studio: a film fetched from the stand-in GitHub into the library and
// opened as a listed project, progress asked for, a running fetch cancelled, refusals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "fetch/fake_testing.h"
#include "httpserve/server.h"
#include "jsval/value.h"
#include "studio/routes_library.h"
#include "studio/studio.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
using namespace std::chrono_literals;

// Runs a studio whose fetches go to the fake hub's hosts and git runner, with a 1 ms retry wait so
// that retries do not slow the tests. The hub is declared first and so outlives the studio that
// talks to it.
struct FetchStudio {
  fetch::testing::FakeHub hub;
  fs::path home, lib;
  std::unique_ptr<Studio> s;
  explicit FetchStudio(const std::string& name) {
    home = TempDir("fetch-home-" + name);
    // The library sits beside the data folder under its name plus "-library"; the tests look there
    // for what a fetch left.
    lib = home.string() + "-library";
    StartOptions o{.Port = 0, .Advertise = false, .Library = LibraryIn(home)};
    o.Fetch = FetchDeps{.Hosts = hub.hosts(), .Git = hub.runner(), .RetryWait = 1ms};
    s = std::move(*Start(o));
  }
  ~FetchStudio() {
    (void)s->Close();
    s.reset();
    DropLibrary(home);
    fs::remove_all(home);
  }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return request(static_cast<std::uint16_t>(s->Port), method, target,
                   {{"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}},
                   body);
  }
  static jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }
  // Asks for the job until it has ended.
  jsval::Value ended(const std::string& id) const {
    // Polls every 20 ms and gives up after about 120 seconds, returning the job as last seen, so a
    // stuck fetch fails a comparison instead of hanging the test.
    auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      jsval::Value job = json(call("GET", "/api/projects/fetch/" + id)).Get("job");
      if (job.Get("state").Str() != "running" || std::chrono::steady_clock::now() > until) return job;
      std::this_thread::sleep_for(20ms);
    }
  }
};

TEST(FetchRoutes, FetchesAFilmIntoTheLibraryAsAProject) {
  FetchStudio st("whole");
  // The film lies in films/intro and not at the repository's root, which is why the project is
  // expected to be called intro.
  st.hub.repo("github", "ann/films",
              {{"films/intro/film.html", FilmText(640)}, {"films/intro/shots/a.html", "<p>a</p>"}});
  // The address has a space on either side; the job's url must come back without them.
  Reply started = st.call("POST", "/api/projects/fetch",
                          R"({"url":" https://github.com/ann/films/tree/main/films/intro "})");
  ASSERT_EQ(started.status, 200) << started.body;
  jsval::Value job = FetchStudio::json(started).Get("job");
  // The keys are compared in order. A running job has no project, error or code; those are
  // appended once it ends.
  EXPECT_EQ(job.Keys(),
            (std::vector<std::string>{"id", "url", "label", "state", "phase", "percent", "bytes", "total"}));
  EXPECT_EQ(job.Get("url").Str(), "https://github.com/ann/films/tree/main/films/intro");
  EXPECT_EQ(job.Get("label").Str(), "ann/films / films / intro");
  EXPECT_EQ(job.Get("state").Str(), "running");
  EXPECT_EQ(job.Get("phase").Str(), "lookup");
  // No size is known during lookup, so percent is null rather than 0.
  EXPECT_EQ(job.Get("percent").Kind(), jsval::kNull);
  EXPECT_EQ(job.Get("bytes").Num(), 0);

  jsval::Value done = st.ended(job.Get("id").Str());
  ASSERT_EQ(done.Get("state").Str(), "done") << jsval::Stringify(done);
  EXPECT_EQ(done.Keys(), (std::vector<std::string>{"id", "url", "label", "state", "phase", "percent", "bytes",
                                                   "total", "project"}));
  EXPECT_EQ(done.Get("percent").Num(), 100);
  jsval::Value project = done.Get("project");
  EXPECT_EQ(project.Get("name").Str(), "intro");
  // Links in the library's path are resolved first, since the temporary folder may itself be
  // reached through one.
  EXPECT_EQ(fs::path(project.Get("path").Str()), fs::canonical(st.lib / "intro"));
  // The repository holds no .film folder, so finding one shows that the fetched folder was opened
  // as a project.
  EXPECT_TRUE(fs::exists(st.lib / "intro" / ".film"));
  jsval::Value listed = FetchStudio::json(st.call("GET", "/api/projects")).Get("projects");
  ASSERT_EQ(listed.Len(), 1u);
  EXPECT_EQ(listed.Index(0).Get("id").Str(), project.Get("id").Str());
}

TEST(FetchRoutes, RefusalsAndUnknownJobs) {
  FetchStudio st("refusals");
  struct Case {
    std::string body;
    int status;
    std::string error, code;
  };
  const std::string empty = "Paste the address of a repository, or of a folder in one.";
  // Bodies without a url, from an empty one to an array, share one refusal. 42 becomes text first
  // and fails as an address, and broken JSON is refused before the job table is asked, hence its
  // empty code.
  const Case cases[] = {
      {"", 400, empty, "url"},
      {"{}", 400, empty, "url"},
      {R"({"url":null})", 400, empty, "url"},
      {R"(["https://github.com/a/b"])", 400, empty, "url"},
      {"null", 400, empty, "url"},
      {R"({"url":42})", 400, "That is not a web address.", "url"},
      {R"({"url":"https://example.com/a/b"})", 400, "Studio fetches from github.com and gitlab.com.", "host"},
      {"{oops", 400, "the body is not JSON", ""},
  };
  for (const auto& c : cases) {
    Reply r = st.call("POST", "/api/projects/fetch", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    jsval::Value v = FetchStudio::json(r);
    EXPECT_EQ(v.Get("error").Str(), c.error) << c.body;
    EXPECT_EQ(v.Get("code").Str(), c.code) << c.body;
  }
  Reply missing = st.call("GET", "/api/projects/fetch/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"No such fetch.","code":"none"})");
  Reply cancelled = st.call("DELETE", "/api/projects/fetch/nope");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "{}");
  EXPECT_EQ(st.call("POST", "/api/projects/fetch", "").status, 400);
  // Goes around call() to leave out the key: the answer is 401, not the 404 an unknown job would
  // get.
  Reply unkeyed = request(static_cast<std::uint16_t>(st.s->Port), "GET", "/api/projects/fetch/nope");
  EXPECT_EQ(unkeyed.status, 401);
}

TEST(FetchRoutes, DeleteCancelsARunningFetch) {
  FetchStudio st("cancel");
  st.hub.repo("gitlab", "team/film", {{"film.html", FilmText(640)}});
  // Guards asked and release, which the hub's handler and the test share: asked says that git has
  // arrived, release lets it go on.
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, release = false;
  // git's first request waits until the test has cancelled the job.
  st.hub.intercept([&](httpserve::Exchange& x) {
    // Requests outside /git/ are not held, so the job can get past its lookup.
    if (!x.Path().starts_with("/git/")) return false;
    std::unique_lock<std::mutex> l(mu);
    asked = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return false;
  });
  jsval::Value job =
      FetchStudio::json(st.call("POST", "/api/projects/fetch", R"({"url":"gitlab.com/team/film"})"))
          .Get("job");
  std::string id = job.Get("id").Str();
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return asked; });
  }
  // git is being held at this point, so the phase must have moved on from lookup.
  EXPECT_EQ(FetchStudio::json(st.call("GET", "/api/projects/fetch/" + id)).Get("job").Get("phase").Str(),
            "download");
  EXPECT_EQ(st.call("DELETE", "/api/projects/fetch/" + id).status, 200);
  // The job has to end while git is still waiting: cancelling may not depend on git finishing its
  // request.
  jsval::Value failed = st.ended(id);
  {
    std::lock_guard<std::mutex> l(mu);
    // Without this the held handler would wait for ever.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(failed.Get("state").Str(), "failed");
  EXPECT_EQ(failed.Get("error").Str(), "Cancelled.");
  EXPECT_EQ(failed.Get("code").Str(), "cancelled");
  EXPECT_EQ(failed.Keys(), (std::vector<std::string>{"id", "url", "label", "state", "phase", "percent",
                                                     "bytes", "total", "error", "code"}));
  EXPECT_EQ(st.call("DELETE", "/api/projects/fetch/" + id).status, 200);
  // Nothing half fetched may stay behind, whether or not the library folder itself was made.
  EXPECT_TRUE(!fs::exists(st.lib) || fs::is_empty(st.lib));
}

}  // namespace
}  // namespace fw::studio
