// The job table: records and their JSON, refusals, cancelling and forgetting finished jobs.
#include "fetch/jobs.h"

#include <gtest/gtest.h>

#include <thread>

#include "fetch/fake_testing.h"
#include "httpserve/server.h"

namespace fw::fetch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks for the job until it has ended (generous: the machine may be busy).
FetchJob ended(Fetches& jobs, const std::string& id) {
  // Gives up after two minutes and returns the record as it stands. An unknown id gives a default
  // FetchJob, whose State is "running", so a test expecting "done" or "failed" fails instead of
  // hanging.
  auto until = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    auto j = jobs.get(id);
    if (!j || j->State != "running" || std::chrono::steady_clock::now() > until)
      return j.value_or(FetchJob{});
    std::this_thread::sleep_for(20ms);
  }
}

// Joins a job table to a fake hub, a library folder of its own and a clock set by hand. The
// settings capture this object and jobs run on detached threads, so a test has to wait for its
// jobs with ended before the fixture goes.
struct Table {
  testing::FakeHub hub;
  fs::path lib;
  // Stands still unless a test moves it, so no job is forgotten by the passing of real time.
  // Atomic because job threads read it when they record their end.
  std::atomic<std::int64_t> clockMs{0};
  // Reached through a lambda in the settings, so a test can replace it after the job table has
  // been built.
  std::function<Result<library::Project>(const fs::path&)> open =
      [](const fs::path& folder) -> Result<library::Project> {
    return library::Project{.ID = "p1", .Path = folder.string(), .Name = folder.filename().string()};
  };
  std::unique_ptr<Fetches> jobs;
  Table() {
    // The process id and test name keep runs that happen side by side out of each other's folder.
    lib = fs::temp_directory_path() / ("fw-jobs-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(lib);
    jobs = std::make_unique<Fetches>(FetchSettings{
        .library = [this] { return lib; },
        .open = [this](const fs::path& f) { return open(f); },
        .hosts = hub.hosts(),
        .git = hub.runner(),
        .retryWait = 1ms,
        .keep = 10min,
        .now =
            [this] {
              return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load()));
            },
    });
  }
  ~Table() { fs::remove_all(lib); }
};

TEST(FetchJobs, RunsToAProjectAndIsForgottenLater) {
  Table t;
  t.hub.repo("github", "ann/films", {{"films/intro/film.html", "<html></html>"}});
  auto job = t.jobs->start("  https://github.com/ann/films/tree/main/films/intro\n");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->ID.size(), 11u);
  // The copy was taken before the job's thread began, so it shows the first state however fast the
  // job is. Percent and total are unset and come out as null.
  EXPECT_EQ(FetchJobJSON(*job),
            "{\"id\":\"" + job->ID +
                "\",\"url\":\"https://github.com/ann/films/tree/main/films/intro\",\"label\":\"ann/"
                "films / films / intro\",\"state\":\"running\",\"phase\":\"lookup\",\"percent\":null,"
                "\"bytes\":0,\"total\":null}");
  FetchJob done = ended(*t.jobs, job->ID);
  EXPECT_EQ(done.State, "done") << done.Error;
  EXPECT_EQ(done.Phase, "copy");
  // "<html></html>" is 13 bytes long.
  EXPECT_EQ(done.Bytes, 13);
  ASSERT_TRUE(done.Project);
  EXPECT_EQ(done.Project->Path, (t.lib / "intro").string());
  std::string json = FetchJobJSON(done);
  EXPECT_NE(json.find(",\"percent\":100,\"bytes\":13,\"total\":13,\"project\":{\"id\":\"p1\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"error\""), std::string::npos);

  // The job ended at clock 0 and keep is 600000 ms. At 599999 it can still be read; one
  // millisecond more reaches the limit, and the next get drops it.
  t.clockMs += 10 * 60 * 1000 - 1;
  EXPECT_TRUE(t.jobs->get(job->ID));
  t.clockMs += 1;
  auto gone = t.jobs->get(job->ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "No such fetch.");
  EXPECT_EQ(gone.error().Code(), "none");
  EXPECT_EQ(gone.error().HttpStatus(), 404);
}

TEST(FetchJobs, FailuresAreRecordedInTheJob) {
  Table t;
  t.hub.repo("github", "ann/films", {{"film.html", "<html></html>"}, {"notes/a.txt", "a"}});
  auto job = t.jobs->start("github.com/ann/films/tree/main/notes");
  FetchJob failed = ended(*t.jobs, job->ID);
  EXPECT_EQ(failed.State, "failed");
  EXPECT_EQ(failed.Code, "no-film");
  std::string json = FetchJobJSON(failed);
  EXPECT_TRUE(
      json.ends_with(",\"error\":\"There is no film.html in \u201cnotes\u201d: it is not a Frindlewick "
                     "film.\",\"code\":\"no-film\"}"))
      << json;

  // A fetched film that cannot be opened stays in the library; the job tells why, code "failed".
  t.open = [](const fs::path&) -> Result<library::Project> {
    // A plain Error without the ErrFetch identity, so run stores its text as it is and the code
    // "failed".
    return Fail(Error("That folder does not exist."));
  };
  auto unopened = t.jobs->start("github.com/ann/films");
  FetchJob f = ended(*t.jobs, unopened->ID);
  EXPECT_EQ(f.State, "failed");
  EXPECT_EQ(f.Error, "That folder does not exist.");
  EXPECT_EQ(f.Code, "failed");
  EXPECT_TRUE(fs::exists(t.lib / "films" / "film.html"));

  for (const char* bad : {"", "http://github.com/a/b"}) {
    // The refusal comes from start itself, before a job is made, so there is no id to ask for.
    auto r = t.jobs->start(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
}

TEST(FetchJobs, CancellingARunningJobFailsIt) {
  Table t;
  t.hub.repo("github", "ann/films", {{"film.html", "<html></html>"}});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, asked = false;
  // The listing waits until the test has cancelled the job.
  t.hub.intercept([&](httpserve::Exchange& x) {
    if (!x.Path().starts_with("/api/")) return false;
    std::unique_lock<std::mutex> l(mu);
    // Tells the test that the fetch has reached the hub; the handler then holds its thread until
    // release is set.
    asked = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return false;
  });
  auto job = t.jobs->start("github.com/ann/films");
  {
    // Without this wait the cancel could come before the request was sent, and the test would not
    // cover a fetch in progress.
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return asked; });
  }
  t.jobs->cancel(job->ID);
  // The job has to end while the handler is still held, which shows that cancelling does not wait
  // for the hub's reply.
  FetchJob f = ended(*t.jobs, job->ID);
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(f.State, "failed");
  EXPECT_EQ(f.Error, "Cancelled.");
  EXPECT_EQ(f.Code, "cancelled");
  t.jobs->cancel(job->ID);  // again, and an id never seen: nothing happens
  t.jobs->cancel("nope");
  EXPECT_EQ(t.jobs->get(job->ID)->Error, "Cancelled.");
  // A cancelled fetch leaves nothing behind in the library folder, not even a partial one.
  EXPECT_TRUE(fs::is_empty(t.lib));
}

}  // namespace
}  // namespace fw::fetch
