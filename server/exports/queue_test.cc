#include "exports/queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/process.h"
#include "exports/names.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

Value ask(const std::string& text) { return *jsval::Parse(text); }

// Runs that write their output and wait while told to, recording every change.
struct Fake {
  std::mutex mu;  // guards hold, changes and failures
  std::condition_variable cv;
  bool hold = false;
  std::vector<std::pair<std::string, std::string>> changes;  // job id, status
  std::vector<std::string> failures;
  fs::path dir;

  Fake() {
    dir = fs::temp_directory_path() / ("fw-exports-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Fake() { fs::remove_all(dir); }

  QueueDeps deps() {
    QueueDeps d;
    d.Run = [this](const Context& ctx, const Job& j, const Sink& sink) -> Status {
      std::string out = FreeFile(sink.Folder, j.Name, ".mp4").string();
      sink.Outputs({out});
      std::ofstream(out) << "video";
      sink.Frames(1, 4);
      std::unique_lock<std::mutex> l(mu);
      while (hold && !ctx.Done()) cv.wait_for(l, std::chrono::milliseconds(20));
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
      std::lock_guard<std::mutex> l(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

// Waits (generously) until the project has no job waiting or running and every change was heard.
void settle(Queue& q, const std::string& project) {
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
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  fs::path leftover = f.dir / (".Old.partial-" + std::to_string(gone) + "-0123456789ab.mp4");
  std::ofstream(leftover) << "half";
  auto a = q.Start("p1", "Trailer", "/films/trailer", ask(R"({"kind":"video","label":"one"})"), folder);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->Status, "waiting");
  EXPECT_EQ(a->ID.size(), 12u);
  auto b = q.Start("p1", "Trailer", "/films/trailer", ask(R"({"kind":"video"})"), folder);
  ASSERT_TRUE(b.has_value());
  settle(q, "p1");
  auto list = q.List("p1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, b->ID);  // newest first
  EXPECT_EQ(list[1].Status, "done");
  EXPECT_EQ(list[1].Outputs, std::vector<std::string>{(f.dir / "Trailer.mp4").string()});
  EXPECT_EQ(list[0].Outputs, std::vector<std::string>{(f.dir / "Trailer 2.mp4").string()});
  EXPECT_EQ(list[1].Bytes, 5);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(list[1].Label, "one");
  std::lock_guard<std::mutex> l(f.mu);
  for (const std::string& id : {a->ID, b->ID}) {
    std::vector<std::string> seen;
    for (auto& [jid, status] : f.changes)
      if (jid == id) seen.push_back(status);
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "running", "running", "running", "done"})) << id;
  }
  // One at a time: the second runs only after the first is done.
  auto at = [&](const std::string& id, const std::string& status) {
    return std::find(f.changes.begin(), f.changes.end(), std::make_pair(id, status)) - f.changes.begin();
  };
  EXPECT_LT(at(a->ID, "done"), at(b->ID, "running"));
}

TEST(ExportQueue, CancelsWaitingAndRunningJobsAndRecordsFailures) {
  Fake f;
  f.hold = true;
  Queue q(f.deps());
  Value folder = Value::NewString(f.dir.string());
  auto running = q.Start("p1", "A", "/a", ask(R"({"kind":"video"})"), folder);
  auto waiting = q.Start("p1", "B", "/a", ask(R"({"kind":"video"})"), folder);
  EXPECT_TRUE(q.Running("p1"));
  EXPECT_FALSE(q.Running("p2"));
  EXPECT_TRUE(q.Cancel(waiting->ID));
  EXPECT_FALSE(q.Cancel(waiting->ID));  // already ended
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (q.List("p1").back().Status != "running" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(q.Cancel(running->ID));
  settle(q, "p1");
  auto list = q.List("p1");
  EXPECT_EQ(list[0].Status, "cancelled");
  EXPECT_EQ(list[1].Status, "cancelled");
  EXPECT_TRUE(list[1].Outputs.empty());
  EXPECT_FALSE(fs::exists(f.dir / "A.mp4"));  // a cancelled export leaves nothing

  f.release();
  auto failing = q.Start("p1", "C", "/a", ask(R"({"kind":"video","fail":true})"), folder);
  settle(q, "p1");
  EXPECT_EQ(q.List("p1")[0].Status, "failed");
  EXPECT_EQ(q.List("p1")[0].Error, "encoder gave up");
  EXPECT_FALSE(fs::exists(f.dir / "C.mp4"));
  std::lock_guard<std::mutex> l(f.mu);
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
    for (std::int64_t i = 1; i <= 300; ++i) sink.Rendered(i, 300, 0.96);
    return {};
  };
  // The first frame's change sticks until the test lets it go.
  d.Changed = [&](const Job& j) {
    std::unique_lock<std::mutex> l(mu);
    heard.push_back(j);
    if (j.FramesDone == 1) cv.wait_for(l, std::chrono::seconds(60), [&] { return !stuck; });
  };
  auto stuckOnFrame = [&] {
    std::lock_guard<std::mutex> l(mu);
    return !heard.empty() && heard.back().FramesDone == 1;
  };
  Queue q(std::move(d));
  auto job = q.Start("p1", "A", "/a", ask(R"({"kind":"video"})"), Value::NewString("/tmp"));
  ASSERT_TRUE(job.has_value());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stuckOnFrame() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(stuckOnFrame());
  // Meanwhile the routes answer and a second ask is queued at once.
  EXPECT_EQ(q.List("p1").size(), 1u);
  EXPECT_TRUE(q.Running("p1"));
  EXPECT_TRUE(q.Start("p1", "B", "/a", ask(R"({"kind":"video"})"), Value::NewString("/tmp")).has_value());
  {
    std::lock_guard<std::mutex> l(mu);
    stuck = false;
  }
  cv.notify_all();
  settle(q, "p1");
  std::lock_guard<std::mutex> l(mu);
  std::vector<Job> frames;
  for (const Job& j : heard)
    if (j.ID == job->ID && j.FramesTotal > 0 && j.Status == "running") frames.push_back(j);
  // The first frame, at most one change per 200 ms, and the last: far fewer than 300.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LT(frames.size(), 100u);
  EXPECT_EQ(frames.front().FramesDone, 1);
  EXPECT_EQ(frames.front().Phase, "rendering");
  const Job& last = frames.back();
  EXPECT_EQ(last.FramesDone, 300);
  EXPECT_EQ(last.Phase, "finishing");
  EXPECT_DOUBLE_EQ(last.Progress, 0.96);
  EXPECT_GT(last.Rate, 0);
  EXPECT_EQ(last.EtaMs, 0);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].FramesDone, frames[i - 1].FramesDone);
  EXPECT_EQ(heard.back().Status, "done");
  EXPECT_FALSE(heard.back().EtaMs.has_value());
}

TEST(ExportQueue, RefusesAsksItCannotMake) {
  Fake f;
  Queue q(f.deps());
  struct Case {
    std::string ask, folder, error;
  } cases[] = {
      {R"([1])", "", "export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project"},
      {R"({"kind":"gif"})", "", "gif export: not built yet"},
      {R"({"kind":"project"})", "", "project export: not built yet"},
      {R"({})", "", "export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project"},
      {R"({"kind":"video"})", "relative/out", "folder: a full path, like ~/Movies/Exports"},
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
    auto r = q.Start("p1", "A", "/a", ask(c.ask), c.folder.empty() ? Value() : Value::NewString(c.folder));
    ASSERT_FALSE(r.has_value()) << c.ask;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().HttpStatus(), 400);
  }
  q.StopAll();
  EXPECT_EQ(q.Start("p1", "A", "/a", ask(R"({"kind":"video"})"), Value()).error().text(),
            "Studio is closing");
}

TEST(ExportQueue, JobJSONKeepsItsKeyOrder) {
  Job j;
  j.ID = "0123456789ab";
  j.Project = "p1";
  j.Name = "Trailer";
  j.Kind = "video";
  j.Ask = ask(R"({"kind":"video","folder":"/x"})");
  j.At = 5;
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
  j.setError("disk");
  EXPECT_TRUE(JobJSON(j).ends_with(R"("finishedAt":null,"error":"disk","diskFull":true})")) << JobJSON(j);
}

TEST(ExportQueue, JobJSONKeysAsTheBrowserSeesThem) {
  Job j;
  j.ID = "0123456789ab";
  j.Ask = ask(R"({"kind":"video","b":1,"a":2})");
  j.setCancelling(true);
  auto node = fw::Run(
      ProcessOptions{.argv = {"node", "-e",
                              "const j = JSON.parse(process.argv[1]);"
                              "console.log(Object.keys(j).join(' ') + '|' + Object.keys(j.ask).join(' '))",
                              JobJSON(j)}},
      {}, std::chrono::seconds(60));
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->code, 0) << node->err;
  EXPECT_EQ(node->out,
            "id project name label kind ask status progress phase framesDone framesTotal rate etaMs encoder "
            "outputs "
            "bytes alpha at startedAt finishedAt cancelling|kind b a\n");
}

}  // namespace
}  // namespace fw::exports
