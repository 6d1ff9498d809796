#include "exports/queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "base/process.h"
#include "exports/changes_test.h"
#include "exports/names.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

// The parse result is dereferenced unchecked, so the text must be valid JSON; asks under test may
// be wrong in meaning but not in syntax.
Value queueAsk(const std::string& text) { return *jsval::Parse(text); }

// Runs that write their output and wait while told to, recording every change.
struct Fake {
  std::mutex mu;  // guards hold, changes and failures
  std::condition_variable cv;
  // Set directly only before a Queue exists, when no other thread can read it; afterwards it is
  // changed through release(), under mu.
  bool hold = false;
  std::vector<std::pair<std::string, std::string>> changes;  // job id, status
  std::vector<std::string> failures;
  // Carries the process id, so test processes running side by side do not write into each other's
  // folder.
  fs::path dir;

  // Process ids are reused, so a folder of the same name may remain from an earlier run. It is
  // cleared first, because a stray "Trailer.mp4" would push the expected names on by one.
  Fake() {
    dir = fs::temp_directory_path() / ("fw-exports-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Fake() { fs::remove_all(dir); }

  // The lambdas keep a pointer to this Fake, so it must outlive each queue built from them. Tests
  // may replace single hooks before handing the struct on.
  QueueDeps deps() {
    QueueDeps d;
    d.Run = [this](const Context& ctx, const Job& j, const Sink& sink) -> Status {
      // The name is chosen when the job runs, not when it is queued, so a second job of the same
      // name sees the first one's finished file and moves on to another name.
      std::string out = FreeFile(sink.Folder, j.Name, ".mp4")->string();
      // The path is reported before the file exists, so a run stopped or failed later has already
      // told the queue which file belongs to it.
      sink.Outputs({out});
      std::ofstream(out) << "video";
      // Comes after the write, so a test that sees FramesTotal become 4 knows that the file is
      // already on disk.
      sink.Frames(1, 4);
      // Guards the read of hold. The wait gives the mutex up while it sleeps, so Changed and
      // release() can still take it; the 20 ms limit is there because cancelling the context does
      // not notify this variable.
      std::unique_lock<std::mutex> l(mu);
      while (hold && !ctx.Done()) cv.wait_for(l, std::chrono::milliseconds(20));
      // Looked at before the "fail" flag, so a held job that is cancelled ends as cancelled
      // whatever its ask says.
      if (ctx.Done()) return Fail(Error("stopped", ErrCancelled));
      if (j.Ask.Get("fail").Bool()) return Fail(Error("encoder gave up"));
      return {};
    };
    d.Changed = [this](const Job& j) {
      std::lock_guard<std::mutex> l(mu);
      changes.emplace_back(j.ID, j.Status);
    };
    d.Failed = [this](const Job& j, const std::string& what) {
      std::lock_guard<std::mutex> l(mu);
      failures.push_back(j.Name + ":" + what);
    };
    return d;
  }
  void release() {
    {
      // The flag changes under the mutex that the waiting run holds when it reads it, and the lock
      // ends before the notify so the woken run need not wait for it.
      std::lock_guard<std::mutex> l(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

// Waits (generously) until the project has no job waiting or running and every change was heard.
void settle(Queue& q, const std::string& project) {
  // Passing the deadline is not reported here: settle just returns, and the checks after it fail
  // on the unfinished state.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((q.Running(project) || q.Busy()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ExportQueue, RunsJobsInOrderIntoFreeNames) {
  Fake f;
  Queue q(f.deps());
  Value folder = Value::NewString(f.dir.string());
  // A partial left by a studio that died mid-export is swept before the job runs.
  pid_t gone = ::fork();
  // _exit skips the exit handlers and stdio flushing that the child copied from the test process.
  // The parent then reaps it, which leaves an id that belongs to no running process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The name carries the dead child's id, which marks the partial as one that nobody is still
  // writing.
  fs::path leftover = f.dir / (".Old.partial-" + std::to_string(gone) + "-0123456789ab.mp4");
  std::ofstream(leftover) << "half";
  auto a = q.Start("p1", "Trailer", "/films/trailer", queueAsk(R"({"kind":"video","label":"one"})"), folder);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->Status, "waiting");
  EXPECT_EQ(a->ID.size(), 12u);
  auto b = q.Start("p1", "Trailer", "/films/trailer", queueAsk(R"({"kind":"video"})"), folder);
  ASSERT_TRUE(b.has_value());
  settle(q, "p1");
  auto list = q.List("p1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, b->ID);  // newest first
  EXPECT_EQ(list[1].Status, "done");
  // The first job finds the folder free and takes "Trailer.mp4"; the second runs after that file
  // exists and gets "Trailer 2.mp4".
  EXPECT_EQ(list[1].Outputs, std::vector<std::string>{(f.dir / "Trailer.mp4").string()});
  EXPECT_EQ(list[0].Outputs, std::vector<std::string>{(f.dir / "Trailer 2.mp4").string()});
  // The fake run writes "video", which is five bytes.
  EXPECT_EQ(list[1].Bytes, 5);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(list[1].Label, "one");
  std::lock_guard<std::mutex> l(f.mu);
  for (const std::string& id : {a->ID, b->ID}) {
    std::vector<std::string> seen;
    for (auto& [jid, status] : f.changes)
      if (jid == id) seen.push_back(status);
    // The whole sequence is compared, so an extra, missing or reordered change fails. While
    // running, the fake makes two reports of its own, Outputs and Frames.
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "running", "running", "running", "done"})) << id;
  }
  // One at a time: the second runs only after the first is done.
  auto at = [&](const std::string& id, const std::string& status) {
    // Gives the position of the first matching change, or the length of the list when there is
    // none. The sequence check above has already shown that both pairs looked up below are
    // present.
    return std::find(f.changes.begin(), f.changes.end(), std::make_pair(id, status)) - f.changes.begin();
  };
  EXPECT_LT(at(a->ID, "done"), at(b->ID, "running"));
}

TEST(ExportQueue, CancelsWaitingAndRunningJobsAndRecordsFailures) {
  Fake f;
  // Keeps the first job from finishing, so the second stays behind it in the queue and can be
  // cancelled while waiting.
  f.hold = true;
  Queue q(f.deps());
  Value folder = Value::NewString(f.dir.string());
  auto running = q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), folder);
  auto waiting = q.Start("p1", "B", "/a", queueAsk(R"({"kind":"video"})"), folder);
  EXPECT_TRUE(q.Running("p1"));
  EXPECT_FALSE(q.Running("p2"));
  EXPECT_TRUE(q.Cancel(waiting->ID));
  EXPECT_TRUE(q.Cancel(waiting->ID));  // already ended: left as it is
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The list is newest first, so back() is the first job. Cancelling before it shows "running"
  // would test the waiting case a second time.
  while (q.List("p1").back().Status != "running" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(q.Cancel(running->ID));
  settle(q, "p1");
  auto list = q.List("p1");
  EXPECT_EQ(list[0].Status, "cancelled");
  EXPECT_EQ(list[1].Status, "cancelled");
  // Holds whether the cancel landed before or after the run reported its path: a cancelled job
  // lists no outputs.
  EXPECT_TRUE(list[1].Outputs.empty());
  EXPECT_FALSE(fs::exists(f.dir / "A.mp4"));  // a cancelled export leaves nothing

  // With hold still set the next run would sit in its wait and not reach the "fail" check.
  f.release();
  auto failing = q.Start("p1", "C", "/a", queueAsk(R"({"kind":"video","fail":true})"), folder);
  settle(q, "p1");
  EXPECT_EQ(q.List("p1")[0].Status, "failed");
  EXPECT_EQ(q.List("p1")[0].Error, "encoder gave up");
  EXPECT_FALSE(fs::exists(f.dir / "C.mp4"));
  std::lock_guard<std::mutex> l(f.mu);
  // One entry in total: the two cancelled jobs were not passed to Failed.
  EXPECT_EQ(f.failures, std::vector<std::string>{"C:encoder gave up"});
}

// A render's drawing tasks report every frame: the reports must not flood the hearer of changes,
// and a hearer slow with one of them must hold neither the queue's routes nor another ask.
TEST(ExportQueue, RenderReportsArePacedAndASlowHearerHoldsNoRoute) {
  std::mutex mu;  // guards heard and stuck
  std::condition_variable cv;
  std::vector<Job> heard;
  bool stuck = true;
  QueueDeps d;
  d.Run = [&](const Context&, const Job&, const Sink& sink) -> Status {
    // Reports come in a tight loop, much faster than changes may be passed on, so most of them
    // have to be merged.
    for (std::int64_t i = 1; i <= 300; ++i) sink.Rendered(i, 300, 0.96);
    return {};
  };
  // The first frame's change sticks until the test lets it go.
  d.Changed = [&](const Job& j) {
    std::unique_lock<std::mutex> l(mu);
    heard.push_back(j);
    // The wait releases mu, so the test can inspect heard while this call is still in progress.
    // The 60 second limit lets the queue finish even if the test returns early without clearing
    // stuck.
    if (j.FramesDone == 1) cv.wait_for(l, std::chrono::seconds(60), [&] { return !stuck; });
  };
  // The change is recorded before the hearer starts waiting, so frame 1 at the back of the list
  // means that the hearer has been entered and is being held.
  auto stuckOnFrame = [&] {
    std::lock_guard<std::mutex> l(mu);
    return !heard.empty() && heard.back().FramesDone == 1;
  };
  Queue q(std::move(d));
  auto job = q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), Value::NewString("/tmp"));
  ASSERT_TRUE(job.has_value());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stuckOnFrame() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(stuckOnFrame());
  // Meanwhile the routes answer and a second ask is queued at once.
  EXPECT_EQ(q.List("p1").size(), 1u);
  EXPECT_TRUE(q.Running("p1"));
  EXPECT_TRUE(
      q.Start("p1", "B", "/a", queueAsk(R"({"kind":"video"})"), Value::NewString("/tmp")).has_value());
  {
    std::lock_guard<std::mutex> l(mu);
    stuck = false;
  }
  cv.notify_all();
  settle(q, "p1");
  std::lock_guard<std::mutex> l(mu);
  std::vector<Job> frames;
  // Leaves out the second job's changes, the first job's changes from before any frame count was
  // known, and its final "done".
  for (const Job& j : heard)
    if (j.ID == job->ID && j.FramesTotal > 0 && j.Status == "running") frames.push_back(j);
  // The first frame, at most one change per 200 ms, and the last: far fewer than 300.
  ASSERT_GE(frames.size(), 2u);
  // At one change per 200 ms, 100 changes would need a run of about 20 seconds, which leaves ample
  // room for a slow machine.
  EXPECT_LT(frames.size(), 100u);
  EXPECT_EQ(frames.front().FramesDone, 1);
  EXPECT_EQ(frames.front().Phase, "rendering");
  const Job& last = frames.back();
  EXPECT_EQ(last.FramesDone, 300);
  EXPECT_EQ(last.Phase, "finishing");
  EXPECT_DOUBLE_EQ(last.Progress, 0.96);
  EXPECT_GT(last.Rate, 0);
  // With 300 of 300 frames drawn there is no time left to estimate: the value is present and zero,
  // unlike the absent one on the finished job below.
  EXPECT_EQ(last.EtaMs, 0);
  // Strictly rising counts show that no report was passed on twice or out of order.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].FramesDone, frames[i - 1].FramesDone);
  // The second job runs after the first, so the last change heard is its end.
  EXPECT_EQ(heard.back().Status, "done");
  EXPECT_FALSE(heard.back().EtaMs.has_value());
}

// The default folder is asked for at every export and every list, so one changed while the studio
// runs is where the next export without a folder goes.
TEST(ExportQueue, TheDefaultFolderIsReadAtEveryCall) {
  std::mutex mu;  // guards root
  const fs::path base = fs::temp_directory_path() / ("fw-queue-root-" + std::to_string(::getpid()));
  std::string root = (base / "one").string();
  QueueDeps d;
  // Copies the string under the lock, since the queue may ask for it on another thread while the
  // test changes it.
  d.Root = [&] {
    std::lock_guard<std::mutex> l(mu);
    return root;
  };
  d.Run = [](const Context&, const Job&, const Sink&) -> Status { return {}; };
  Queue q(std::move(d));
  EXPECT_EQ(q.DefaultFolder(), (base / "one").string());
  {
    std::lock_guard<std::mutex> l(mu);
    root = (base / "usb").string();
  }
  EXPECT_EQ(q.DefaultFolder(), (base / "usb").string());
  // An empty Value stands for no folder given, which makes the queue fall back on Root; the folder
  // is already settled on the job that Start returns.
  auto job = q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), Value());
  ASSERT_TRUE(job.has_value()) << job.error().text();
  EXPECT_EQ(job->OutFolder, (base / "usb").string());
  // Stopped before the cleanup, so that a job still under way does not make the folder again after
  // it has been removed.
  q.StopAll();
  fs::remove_all(base);
}

TEST(ExportQueue, RefusesAsksItCannotMake) {
  Fake f;
  Queue q(f.deps());
  struct Case {
    // An empty folder here means that none is passed. The path with a NUL is built with an
    // explicit length of 11 (nine characters, the NUL and an x), because a plain literal would end
    // at the NUL.
    std::string ask, folder, error;
  } cases[] = {
      {R"([1])", "", "export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project"},
      {R"({"kind":"nle","format":"capcut"})", "", "nle export: not built yet"},  // no package made it
      {R"({})", "", "export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project"},
      {R"({"kind":"video"})", "relative/out", "folder: a full path, like ~/Movies/Exports"},
      // Read cut at the NUL, the folder would be one that is there, whose every name looks taken.
      {R"({"kind":"poster"})", std::string("/tmp/out/\0x", 11), "folder: that path holds a NUL character"},
      {R"({"kind":"video","range":[3,2]})", "", "a range is [from, to] in seconds, to after from"},
      {R"({"kind":"video","range":[0,2],"ranges":[[0,1]]})", "",
       "ranges: choose a whole-film video, GIF, audio or subtitle export without a single range"},
      {R"({"kind":"audio","ranges":[]})", "", "ranges: 1 to 100 [from, to] pairs in seconds, to after from"},
      {R"({"kind":"audio","name":")" + std::string(121, 'n') + R"("})", "",
       "name: text, at most 120 characters"},
      {R"({"kind":"audio","format":"flac"})", "", "sound as wav, m4a or mp3"},
      {R"({"kind":"audio","mix":false})", "", "choose the mix, the stems, or both"},
      {R"({"kind":"stills","range":[0,1]})", "", "a still is a moment: give `at`, not a range"},
      {R"({"kind":"stills","as":"folder"})", "", "stills as files or zip"},
      {R"({"kind":"poster","format":"gif"})", "", "format: png or jpg"},
      {R"({"kind":"stills","at":[1,-1]})", "", "at: a list of seconds"},
      {R"({"kind":"poster","at":[1]})", "", "at: a second of the film"},
  };
  for (const Case& c : cases) {
    auto r =
        q.Start("p1", "A", "/a", queueAsk(c.ask), c.folder.empty() ? Value() : Value::NewString(c.folder));
    ASSERT_FALSE(r.has_value()) << c.ask;
    EXPECT_EQ(r.error().text(), c.error);
    // Each refusal here is the caller's mistake, so the status is 400 as well as the text being
    // exact.
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
  q.StopAll();
  // The ask is a good one; it is refused only because the queue has been stopped.
  EXPECT_EQ(q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), Value()).error().text(),
            "Studio is closing");
}

// A kind a package above this one makes is queued although this one does not make it, runs in
// place of Run, and may record a refused drafts folder on its job.
TEST(ExportQueue, KindsOfOtherPackagesRunInPlaceOfRun) {
  Fake f;
  QueueDeps d = f.deps();
  d.Drafts = [](const std::string& app) { return "/drafts/" + app; };
  // The entry is keyed by the ask's kind. Without it the same ask is refused as "not built yet",
  // as the test of refusals expects.
  d.Kinds["nle"] = [](const Context&, const Job& j, const Sink& sink) -> Status {
    // The format "capcut" goes through Drafts and comes back as "/drafts/capcut", which is then
    // recorded on the job. The run carries on and succeeds, so a refused drafts folder is not a
    // failure.
    sink.DraftsRefused(sink.Drafts(j.Parsed->Format));
    std::string out = (std::filesystem::path(sink.Folder) / "Film").string();
    std::filesystem::create_directories(out);
    sink.Outputs({out});
    return {};
  };
  Queue q(std::move(d));
  auto job = q.Start("p1", "A", f.dir.string(), queueAsk(R"({"kind":"nle","format":"capcut"})"),
                     Value::NewString(f.dir.string()));
  ASSERT_TRUE(job) << job.error().text();
  settle(q, "p1");
  Job done = q.List("p1").front();
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.DraftsRefused, "/drafts/capcut");
  EXPECT_NE(JobJSON(done).find(R"("draftsRefused":"/drafts/capcut")"), std::string::npos) << JobJSON(done);
}

TEST(ExportQueue, JobJSONKeepsItsKeyOrder) {
  Job j;
  j.ID = "0123456789ab";
  j.Project = "p1";
  j.Name = "Trailer";
  j.Kind = "video";
  j.Ask = queueAsk(R"({"kind":"video","folder":"/x"})");
  j.At = 5;
  // The whole text is compared, so a key added, renamed or moved fails here. Values not yet set
  // appear as null, and the ask keeps its own key order.
  EXPECT_EQ(
      JobJSON(j),
      R"({"id":"0123456789ab","project":"p1","name":"Trailer","label":"","kind":"video","ask":{"kind":"video","folder":"/x"},)"
      R"("status":"waiting","progress":0,"phase":null,"framesDone":0,"framesTotal":0,"rate":0,"etaMs":null,)"
      R"("encoder":null,"outputs":[],"bytes":null,"alpha":null,"at":5,"startedAt":null,"finishedAt":null})");
  j.setOut("/x/Trailer.mp4");
  j.setError("no");
  EXPECT_TRUE(JobJSON(j).ends_with(R"("finishedAt":null,"out":"/x/Trailer.mp4","error":"no"})"));
  // An out set then cleared leaves no key; the others keep the order they were first set in.
  j.Out.reset();
  j.setDiskFull(true);
  // Setting the error again replaces its text but not its place, so it still comes before
  // diskFull, which was first set later.
  j.setError("disk");
  EXPECT_TRUE(JobJSON(j).ends_with(R"("finishedAt":null,"error":"disk","diskFull":true})")) << JobJSON(j);
}

TEST(ExportQueue, JobJSONKeysAsTheBrowserSeesThem) {
  Job j;
  j.ID = "0123456789ab";
  j.Ask = queueAsk(R"({"kind":"video","b":1,"a":2})");
  j.setCancelling(true);
  // With -e there is no script path, so process.argv[1] is the first argument after the code, the
  // job's JSON. Needs node to be installed.
  auto node = fw::Run(
      ProcessOptions{.argv = {"node", "-e",
                              "const j = JSON.parse(process.argv[1]);"
                              "console.log(Object.keys(j).join(' ') + '|' + Object.keys(j.ask).join(' '))",
                              JobJSON(j)}},
      {}, std::chrono::seconds(60));
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->code, 0) << node->err;
  // The ask was written with b before a, so "kind b a" shows that its keys are neither sorted nor
  // regrouped.
  EXPECT_EQ(node->out,
            "id project name label kind ask status progress phase framesDone framesTotal rate etaMs encoder "
            "outputs "
            "bytes alpha at startedAt finishedAt cancelling|kind b a\n");
}

using Heard = testing::Changes;

// Returns silently once 60 seconds have passed, so the caller has to check the condition or its
// effects afterwards. The condition runs on the test's own thread and must do its own locking.
void waitFor(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(ExportBatch, RefusesWholeBatchesAndQueuesAllOrNothing) {
  Fake f;
  f.hold = true;
  Heard heard;
  QueueDeps d = f.deps();
  d.Changed = [&](const Job& j) {
    std::lock_guard<std::mutex> l(heard.mu);
    heard.jobs.push_back(j);
  };
  Queue q(std::move(d));
  // Builds a body of n equal items: many(2) gives {"jobs":[{"kind":"audio"},{"kind":"audio"}]},
  // with a comma before each item but the first.
  auto many = [](std::size_t n) {
    std::string s = R"({"jobs":[)";
    for (std::size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"kind":"audio"})";
    return s + "]}";
  };
  // Sizes just outside both limits, 0 and 2401, then bodies whose jobs are null, an object, or not
  // there because the body is itself a list.
  for (const std::string& body : {many(0), many(2401), std::string(R"({"jobs":null})"),
                                  std::string(R"({"jobs":{"kind":"audio"}})"), std::string("[]")}) {
    auto r = q.StartAll("p1", "A", "/a", queueAsk(body));
    ASSERT_FALSE(r.has_value()) << body.substr(0, 40);
    EXPECT_EQ(r.error().text(), "jobs: a list of 1 to 2400 exports");
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
  // A refused third item, or a refused folder, queues nothing and tells nothing.
  auto third = q.StartAll(
      "p1", "A", "/a", queueAsk(R"({"jobs":[{"kind":"audio"},{"kind":"poster"},{"kind":"gif","fps":60}]})"));
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().text(), "fps: 1 to 50");
  auto folder = q.StartAll("p1", "A", "/a", queueAsk(R"({"jobs":[{"kind":"audio"}],"folder":"rel"})"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "folder: a full path, like ~/Movies/Exports");
  // The first two items of the refused batch were good on their own, so an empty list shows that
  // items are not queued as they are checked.
  EXPECT_TRUE(q.List("p1").empty());
  EXPECT_TRUE(heard.jobs.empty());
  // 2400 are taken, in order, each with its own item as its ask, all into the batch's folder.
  std::string body = many(2400);
  // size() - 1 is the position of the closing brace, so the folder becomes a second key beside
  // "jobs".
  body.insert(body.size() - 1, R"(,"folder":")" + f.dir.string() + R"(")");
  // 16 is the length of {"kind":"audio"}, and find stops at the first match, so only the first
  // item changes.
  body.replace(body.find(R"({"kind":"audio"})"), 16,
               R"({"kind":"audio","label":"first","folder":"/nowhere"})");
  auto all = q.StartAll("p1", "A", "/a", queueAsk(body));
  ASSERT_TRUE(all.has_value()) << all.error().text();
  ASSERT_EQ(all->size(), 2400u);
  EXPECT_EQ((*all)[0].Label, "first");
  // The batch's folder wins over the item's own "/nowhere", yet the ask below is kept just as it
  // was sent.
  EXPECT_EQ((*all)[0].OutFolder, f.dir.string());
  EXPECT_EQ(jsval::Stringify((*all)[0].Ask), R"({"kind":"audio","label":"first","folder":"/nowhere"})");
  for (const Job& j : *all) EXPECT_EQ(j.Status, "waiting");
  // Must come before the release: freed first, the held run could finish and some jobs would end
  // as "done" instead of "cancelled".
  q.StopAll();
  f.release();
  for (const Job& j : q.List("p1")) EXPECT_EQ(j.Status, "cancelled");
}

TEST(ExportBatch, TwinsRenderOnceAndCopyUnderTheirOwnNames) {
  // Preset, label and key order do not count towards the key: they change a job's name or text,
  // not what is rendered.
  EXPECT_EQ(TwinKey(queueAsk(R"({"kind":"video","preset":"Web","fps":30,"label":"a"})")),
            TwinKey(queueAsk(R"({"fps":30,"kind":"video","label":"b"})")));
  // Object keys are sorted, while the list of ranges keeps its order.
  EXPECT_EQ(TwinKey(queueAsk(R"({"kind":"video","ranges":[[0,1],[2,3]],"fps":30})")),
            R"({"fps":30,"kind":"video","ranges":[[0,1],[2,3]]})");
  EXPECT_NE(TwinKey(queueAsk(R"({"kind":"video","fps":30})")),
            TwinKey(queueAsk(R"({"kind":"video","fps":24})")));

  Fake f;
  std::atomic<int> renders = 0;
  QueueDeps d = f.deps();
  d.Run = [&](const Context&, const Job& j, const Sink& sink) -> Status {
    ++renders;
    if (j.Ask.Get("fail").Bool()) return Fail(Error("encoder gave up"));
    fs::path out = *FreeFile(sink.Folder, BaseName(j.Name, *j.Parsed), ".mp4");
    // Drops the four characters of ".mp4" and adds ".en.srt", giving the job a second output that
    // has to be copied along with the film.
    std::string srt = out.string().substr(0, out.string().size() - 4) + ".en.srt";
    sink.Outputs({out.string(), srt});
    std::ofstream(out) << "video";
    std::ofstream(srt) << "subs!!";
    sink.Encoder("libx264");
    sink.Rendered(4, 4, 0.96);
    return {};
  };
  Queue q(std::move(d));
  std::string folder = f.dir.string();
  auto two = q.StartAll(
      "p1", "Film", "/a",
      queueAsk(
          R"({"folder":")" + folder +
          R"(","jobs":[{"kind":"video","preset":"Web"},{"kind":"video","preset":"Phone","label":"x"}]})"));
  ASSERT_TRUE(two.has_value()) << two.error().text();
  settle(q, "p1");
  EXPECT_EQ(renders, 1);
  auto list = q.List("p1");
  ASSERT_EQ(list.size(), 2u);
  // Newest first, so the front is the second item of the batch, which was filled from the first
  // one's files.
  const Job& copy = list[0];
  EXPECT_EQ(copy.Status, "done");
  EXPECT_EQ(copy.Outputs, (std::vector<std::string>{folder + "/Film \u00b7 Phone.mp4",
                                                    folder + "/Film \u00b7 Phone.en.srt"}));
  EXPECT_EQ(copy.Encoder, "libx264");
  // The encoder's name is carried over, but the frame count stays at zero because this job drew
  // nothing itself.
  EXPECT_EQ(copy.FramesDone, 0);
  // Both files count: 5 bytes of "video" and 6 of "subs!!".
  EXPECT_EQ(copy.Bytes, 11);
  EXPECT_EQ(list[1].FramesDone, 4);

  // A twin that failed leaves the copy to render by itself; two requests are never twins.
  auto failing = q.StartAll(
      "p1", "Film", "/a",
      queueAsk(R"({"folder":")" + folder +
               R"(","jobs":[{"kind":"video","fail":true},{"kind":"video","fail":true,"label":"y"}]})"));
  ASSERT_TRUE(failing.has_value());
  settle(q, "p1");
  // One render from the first batch, plus one for each of the failing twins.
  EXPECT_EQ(renders, 3);
  ASSERT_TRUE(
      q.Start("p1", "Film", "/a", queueAsk(R"({"kind":"video","preset":"Web"})"), Value::NewString(folder)));
  settle(q, "p1");
  // The earlier batch already rendered this same ask, but a separate request renders again.
  EXPECT_EQ(renders, 4);
}

TEST(ExportJobLife, CancelFailureDiskFullAndStrayErrors) {
  Fake f;
  f.hold = true;
  Heard heard;
  std::vector<std::string> told;  // guarded by heard.mu
  QueueDeps d = f.deps();
  // The fake's own Run is copied out before d.Run is replaced, so the new lambda can call it
  // without calling itself.
  auto run = d.Run;
  d.Run = [run](const Context& ctx, const Job& j, const Sink& sink) -> Status {
    if (j.Label == "full") return Fail(Error("write /out/x.mp4: No space left on device"));
    if (j.Label == "throws") throw std::runtime_error("the encoder threw");
    if (j.Label == "folder") {  // a finished folder counts what it holds
      fs::path dir = fs::path(sink.Folder) / "Copy";
      sink.Outputs({dir.string()});
      fs::create_directories(dir / "a");
      std::ofstream(dir / "a" / "one.txt") << "12345";
      std::ofstream(dir / "two.txt") << "123";
      return {};
    }
    return run(ctx, j, sink);
  };
  d.Changed = [&](const Job& j) {
    std::lock_guard<std::mutex> l(heard.mu);
    heard.jobs.push_back(j);
  };
  d.Failed = [&](const Job& j, const std::string& what) {
    std::lock_guard<std::mutex> l(heard.mu);
    told.push_back(j.Label + ":" + what);
  };
  Queue q(std::move(d));
  Value folder = Value::NewString(f.dir.string());
  auto running = q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), folder);
  auto waiting = q.Start("p1", "B", "/a", queueAsk(R"({"kind":"video"})"), folder);
  // The oldest job is at the back. Its frame report follows the write of its file, so the next
  // check finds the file there to be removed later.
  waitFor([&] { return q.List("p1").back().FramesTotal == 4; });
  ASSERT_TRUE(fs::exists(f.dir / "A.mp4"));
  EXPECT_TRUE(q.Cancel(waiting->ID));
  EXPECT_TRUE(q.Cancel(running->ID));
  EXPECT_TRUE(q.Cancel(running->ID));  // asked already: left as it is
  auto unknown = q.Cancel("000000000000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().HttpStatus(), 404);
  EXPECT_EQ(unknown.error().text(), "no such export");
  settle(q, "p1");
  auto w = heard.of(waiting->ID);
  // Exactly two changes, "waiting" and "cancelled": a job cancelled before its turn gets a finish
  // time but no start time.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].Status, "cancelled");
  EXPECT_TRUE(w[1].FinishedAt.has_value());
  EXPECT_FALSE(w[1].StartedAt.has_value());
  auto r = heard.of(running->ID);
  ASSERT_GE(r.size(), 3u);
  // The last change is the end itself; the one before it announces the cancel while the run is
  // still stopping.
  const Job& asked = r[r.size() - 2];
  EXPECT_EQ(asked.Status, "running");
  EXPECT_NE(JobJSON(asked).find(R"("etaMs":null,)"), std::string::npos);
  EXPECT_NE(JobJSON(asked).find(R"("cancelling":true)"), std::string::npos);
  std::string ended = JobJSON(r.back());
  EXPECT_NE(ended.find(R"("status":"cancelled")"), std::string::npos);
  EXPECT_NE(ended.find(R"("outputs":[])"), std::string::npos);
  EXPECT_EQ(ended.find("\"out\""), std::string::npos);
  EXPECT_EQ(ended.find("\"error\""), std::string::npos);
  EXPECT_FALSE(fs::exists(f.dir / "A.mp4"));

  f.release();
  for (const char* label : {"full", "throws", "folder"})
    ASSERT_TRUE(q.Start("p1", "C", "/a",
                        queueAsk(std::string(R"({"kind":"video","label":")") + label + "\"}"), folder));
  // An output folder that cannot be made fails the job before it starts.
  std::ofstream(f.dir / "file") << "x";
  ASSERT_TRUE(q.Start("p1", "D", "/a", queueAsk(R"({"kind":"video","label":"nofolder"})"),
                      Value::NewString((f.dir / "file" / "sub").string())));
  settle(q, "p1");
  auto list = q.List("p1");
  // Newest first: D at the front, then the three labelled jobs in reverse, with the cancelled pair
  // behind them.
  const Job &full = list[3], &threw = list[2], &copied = list[1], &nofolder = list[0];
  EXPECT_EQ(full.Status, "failed");
  // The job shows advice in place of the system's message, while Failed is told the raw text, as
  // checked below.
  EXPECT_EQ(full.Error, "the disk is full: free up some space, then export again");
  EXPECT_TRUE(full.DiskFull);
  EXPECT_TRUE(full.Outputs.empty());
  EXPECT_EQ(JobJSON(full).find("\"out\""), std::string::npos);
  EXPECT_EQ(threw.Error, "the encoder threw");
  EXPECT_EQ(copied.Status, "done");
  // Files are counted through subfolders: 5 bytes in a/one.txt and 3 in two.txt.
  EXPECT_EQ(copied.Bytes, 8);
  EXPECT_EQ(nofolder.Status, "failed");
  EXPECT_FALSE(nofolder.StartedAt.has_value());
  std::lock_guard<std::mutex> l(heard.mu);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0], "full:write /out/x.mp4: No space left on device");
  EXPECT_EQ(told[1], "throws:the encoder threw");
  EXPECT_TRUE(told[2].starts_with("nofolder:export: ")) << told[2];
}

TEST(ExportJobLife, StopAllGivesUpOnAKindThatIgnoresItsContext) {
  // What the stubborn run uses is its own: it outlives the queue.
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto heard = std::make_shared<std::atomic<int>>(0);
  QueueDeps d;
  // Ignores its context and holds its own shared copy of go, so it can keep looping after the
  // queue object has gone.
  d.Run = [go](const Context&, const Job&, const Sink& sink) -> Status {
    while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sink.Share(0.5);
    return Fail(Error("gave up late"));
  };
  d.Changed = [heard](const Job&) { ++*heard; };
  d.Failed = [heard](const Job&, const std::string&) { ++*heard; };
  auto q = std::make_unique<Queue>(std::move(d));
  {
    Queue idle(QueueDeps{});
    auto t0 = std::chrono::steady_clock::now();
    idle.StopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  auto job = q->Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), Value::NewString("/tmp"));
  auto later = q->Start("p1", "B", "/a", queueAsk(R"({"kind":"video"})"), Value::NewString("/tmp"));
  waitFor([&] { return q->List("p1").back().Status == "running"; });
  auto t0 = std::chrono::steady_clock::now();
  q->StopAll();
  auto waited = std::chrono::steady_clock::now() - t0;
  // StopAll has to give the run a fair chance to end, here at least 7.9 seconds, before it gives
  // up on it.
  EXPECT_GE(waited, std::chrono::milliseconds(7900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(q->List("p1")[0].Status, "cancelled");
  // The studio stops the queue, then drops it: the queue's going waits no second time, and leaves
  // the run still under way to end by itself.
  t0 = std::chrono::steady_clock::now();
  q.reset();
  // Shorter than the wait above, so a second full wait in the destructor would fail this check.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_FALSE(*go);
  // Taken while the run is still looping, so any change or failure told after it ends would raise
  // the count.
  int before = *heard;
  *go = true;
  // Once the run ends, its task lets go of the queue's state, the run's own copy of `go` with it;
  // the studio that heard the queue may be gone by then, so nothing more is told.
  waitFor([&] { return go.use_count() == 1; });
  EXPECT_EQ(go.use_count(), 1);
  EXPECT_EQ(*heard, before);
}

TEST(ExportSubtitleCount, ShownCuesWithLengthAndText) {
  QueueDeps d;
  d.Captions = [](const std::string& root) -> Result<captions::ExportSubtitles> {
    if (root == "/broken") return Fail(Error("film.html: unreadable"));
    captions::ExportSubtitles s;
    // Only "Hello." counts: the second cue lasts no time, and the third holds nothing but blanks,
    // one of them the wide space U+3000.
    s.Cues = {{.StartMs = 0, .DurMs = 1000, .Text = "Hello."},
              {.StartMs = 1000, .DurMs = 0, .Text = "no length"},
              {.StartMs = 2000, .DurMs = 500, .Text = " \u3000 "}};
    return s;
  };
  Queue q(std::move(d));
  EXPECT_EQ(q.Subtitles("/film"), 1);
  // A film whose captions cannot be read gives a count of zero, not an error.
  EXPECT_EQ(q.Subtitles("/broken"), 0);
}

// The hearer throws once, at the first job's "waiting" or "running". "waiting" is heard on the
// request's task (Start's caller hears the throw) or on the queue's task, which may take the job up
// and hand its changes on first; "running" always on the queue's task. Either way the job was
// queued and runs to its end, and so does the next.
TEST(ExportJobLife, AHearerThatThrowsLeavesTheQueueUsable) {
  for (std::string at : {"waiting", "running"}) {
    SCOPED_TRACE(at);
    Fake f;
    // Atomic because the hearer may run on the test's thread or on the queue's.
    std::atomic<bool> throwing = true;
    std::atomic<int> thrown = 0;
    QueueDeps d = f.deps();
    d.Changed = [&](const Job& j) {
      if (throwing && j.Status == at) {
        // Cleared before the throw, so the later changes of this job and the next one get through.
        throwing = false;
        thrown++;
        throw std::runtime_error("hearer broke");
      }
    };
    Queue q(std::move(d));
    Value folder = Value::NewString(f.dir.string());
    // Whether the throw reaches this call depends on which task hands the change on, so both
    // outcomes are accepted. The returned job may be lost, which is why the checks go through the
    // list.
    try {
      (void)q.Start("p1", "A", "/a", queueAsk(R"({"kind":"video"})"), folder);
    } catch (const std::runtime_error&) {
    }
    settle(q, "p1");
    EXPECT_EQ(thrown, 1);
    ASSERT_TRUE(q.Start("p1", "B", "/a", queueAsk(R"({"kind":"video"})"), folder));
    settle(q, "p1");
    auto list = q.List("p1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Status, "done");
    EXPECT_EQ(list[1].Status, "done") << list[1].Error.value_or("");
  }
}
}  // namespace
}  // namespace fw::exports
