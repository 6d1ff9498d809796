/*
 * Runs the export routes in a real studio on a local port and checks the exact replies, the order
 * of events on a WebSocket and the files written. ExportStudio wires the queue, Roots and the
 * routes together; the queue's change callback and the route hook share one Roots, which is how a
 * job's change finds the socket. The test keeps using one project from start to end, so later
 * steps rely on the files and job ids of earlier ones, and the rename comes last because it moves
 * the folder.
 */
#include "exports/routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "base/process.h"
#include "captions/transcript.h"
#include "studio/watch_testing.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jsval::Value;
using studio::testing::Reply;
using studio::testing::WSClient;

// A studio of its own with the export routes wired as the program wires them, and one opened
// project whose film has two spoken lines.
struct ExportStudio {
  // home holds the library and the default exports folder, work holds the projects, and out
  // receives the exported files.
  fs::path home, work, out;
  std::shared_ptr<Queue> queue;
  std::unique_ptr<studio::Studio> s;
  std::mutex mu;  // guards revealed
  // The paths the Reveal hook was given, recorded in place of showing them in a file manager.
  std::vector<std::string> revealed;

  ExportStudio() {
    home = studio::testing::TempDir("exp-home");
    work = studio::testing::TempDir("exp-work");
    out = studio::testing::TempDir("exp-out");
    auto roots = std::make_shared<Roots>();
    QueueDeps qd;
    qd.Root = [h = home.string()] { return ExportsRoot("", h, ""); };
    // The callback owns a share of Roots and is set before the studio exists. A change that came
    // before AddRoutes had set the hub would be dropped by Send.
    qd.Changed = [roots](const Job& j) { roots->Send(j); };
    queue = std::make_shared<Queue>(std::move(qd));
    // Port 0 lets the system pick a free port; port() reads the chosen one from the running
    // studio.
    studio::StartOptions opts{.Port = 0, .Advertise = false, .Library = studio::testing::LibraryIn(home)};
    opts.ExportRunning = [q = queue](const std::string& id) { return q->Running(id); };
    // The hook and the Reveal callback inside it capture this, so the fixture must stay at one
    // address until the studio is gone.
    opts.Routes.push_back([this, roots](route::Router::Group& api, const routehost::RouteHost& h) {
      AddRoutes(api, {.Jobs = queue,
                      .Folders = roots,
                      .Projects = h.Projects,
                      .Events = h.Events,
                      .Reveal =
                          [this](const fs::path& p) {
                            // Reveal is called on the request's task while the test reads the list
                            // from its own, hence the lock.
                            std::lock_guard<std::mutex> l(mu);
                            revealed.push_back(p.string());
                          },
                      .Drafts = drafts::DraftsEnv{.Platform = "linux"}});
    });
    s = std::move(*studio::Start(opts));
  }
  // The order matters: the studio closes first so that no request adds a job, then the queue
  // stops, and only then are the folders deleted that a running job could still be using.
  ~ExportStudio() {
    (void)s->Close();
    queue->StopAll();
    s.reset();
    studio::testing::DropLibrary(home);
    fs::remove_all(home);
    fs::remove_all(work);
    fs::remove_all(out);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return studio::testing::request(
        port(), method, target,
        {{"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}}, body);
  }
  // Writes a film folder to disk, opens it through the API as a project and returns the id from
  // the reply. The folder's name becomes the project's name, which the expected output names below
  // rely on.
  std::string open(const fs::path& folder) const {
    fs::create_directories(folder / "assets" / "vo");
    // Two spoken lines, from 0 to 1000 and from 1000 to 2500; they are what the list later counts
    // as 2 subtitles.
    EXPECT_TRUE(
        captions::WriteTranscript(folder, "assets/vo/a.wav", "",
                                  {{{"Hello.", 0, 1000, {}}, {"How are you?", 1000, 2500, {}}}, "", false}));
    studio::testing::WriteFile(folder / "film.html", studio::testing::FilmText(640));
    std::string film = ReadFile(folder / "film.html").value_or("");
    // The section goes in just before the closing body tag. The film text must contain that tag,
    // since replace() throws when find() gives npos.
    film.replace(film.find("</body>"), 0,
                 "<section>\n<audio id=\"v\" src=\"assets/vo/a.wav\" at=\"0\"></audio>\n</section>\n");
    studio::testing::WriteFile(folder / "film.html", film);
    Reply r = call("POST", "/api/projects", R"({"path":")" + folder.string() + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    return jsval::Parse(r.body).value_or(Value()).Get("project").Get("id").Str();
  }
};

// The export events of one job that reach the socket, until it ends.
std::vector<Value> jobEvents(WSClient& w, const std::string& id) {
  std::vector<Value> got;
  for (;;) {
    std::string f = w.nextOf("export", 30000ms);
    // An empty frame means that no export event came in the 30 seconds; the events so far are
    // returned, so the caller's comparison fails instead of the test hanging.
    if (f.empty()) return got;
    Value v = *jsval::Parse(f);
    EXPECT_EQ(v.Keys(), (std::vector<std::string>{"type", "job"}));
    // Other jobs share the socket. Their events are skipped here, after their shape has been
    // checked.
    if (v.Get("job").Get("id").Str() != id) continue;
    got.push_back(v.Get("job"));
    std::string st = got.back().Get("status").Str();
    if (st == "done" || st == "failed" || st == "cancelled") return got;
  }
}

TEST(ExportRoutes, ListStartCancelRevealAndEventsOverRealSockets) {
  ExportStudio st;
  std::string id = st.open(st.work / "Film");
  ASSERT_FALSE(id.empty());
  const std::string base = "/api/projects/" + id + "/exports";

  // The list, as curl reads it.
  auto curl = fw::Run(ProcessOptions{.argv = {"curl", "-s", "-H", "x-studio-key: " + st.s->Key, "-H",
                                              "Origin: " + st.s->Origin,
                                              "http://127.0.0.1:" + std::to_string(st.port()) + base}},
                      {}, std::chrono::seconds(60));
  // The test needs curl on the machine and stops here without it.
  ASSERT_TRUE(curl && curl->code == 0);
  auto list = jsval::Parse(curl->out);
  ASSERT_TRUE(list) << curl->out;
  EXPECT_EQ(list->Keys(),
            (std::vector<std::string>{"exports", "folder", "can", "drafts", "subtitles", "project"}));
  EXPECT_EQ(list->Get("can").Keys(),
            (std::vector<std::string>{"h264", "hevc", "hevcAlpha", "vp9", "prores", "proresChip", "mp3"}));
  // The fixture's drafts environment names a platform but no folders, so neither editor is found.
  EXPECT_EQ(jsval::Stringify(list->Get("drafts")), R"({"jianying":false,"capcut":false})");
  EXPECT_EQ(list->Get("subtitles").Num(), 2);
  EXPECT_EQ(list->Get("project").Keys(), (std::vector<std::string>{"work", "history", "chat", "logs"}));
  EXPECT_EQ(list->Get("folder").Str(), ExportsRoot("", st.home.string(), ""));

  // An empty list and null both take the batch path, because exportStart asks whether the key is
  // there and not what it holds. The empty body gets past JsonBody and is refused for naming no
  // kind of export, while the lone brace is refused by JsonBody.
  struct Refusal {
    std::string body;
    int status;
    std::string reply;
  } refusals[] = {
      {R"({"jobs":[]})", 400, R"({"error":"jobs: a list of 1 to 2400 exports"})"},
      {R"({"jobs":null})", 400, R"({"error":"jobs: a list of 1 to 2400 exports"})"},
      {"", 400,
       R"({"error":"export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project"})"},
      {R"({"kind":"subtitles","folder":"rel"})", 400,
       R"({"error":"folder: a full path, like ~/Movies/Exports"})"},
      {"{", 400, R"({"error":"the body is not JSON"})"},
  };
  for (const Refusal& r : refusals) {
    Reply got = st.call("POST", base, r.body);
    EXPECT_EQ(got.status, r.status) << r.body;
    EXPECT_EQ(got.body, r.reply) << r.body;
  }

  // The socket is opened before the export is posted, so that the job's first "waiting" event is
  // not missed.
  auto w = std::make_unique<WSClient>(st.port(), "/api/projects/" + id + "/events", st.s->Key);
  ASSERT_TRUE(w->open);
  // The socket hears the project's events from its first event on; the handshake comes before it.
  ASSERT_NE(w->nextOf("project", 30000ms), "");
  // Key order and spacing matter here: the same text is compared below with the job's ask after it
  // has been parsed and written out again.
  std::string ask = R"({"kind":"subtitles","folder":")" + st.out.string() + R"("})";
  Reply one = st.call("POST", base, ask);
  ASSERT_EQ(one.status, 200) << one.body;
  Value job = jsval::Parse(one.body)->Get("export");
  EXPECT_EQ(job.Get("status").Str(), "waiting");
  EXPECT_EQ(jsval::Stringify(job.Get("ask")), ask);
  std::vector<std::string> seen;
  for (const Value& j : jobEvents(*w, job.Get("id").Str()))
    seen.push_back(j.Get("status").Str() + " " +
                   (j.Get("phase").Kind() == jsval::kString ? j.Get("phase").Str() : "-"));
  // The entries hold just status and phase, so the three running events look alike although each
  // is a separate change.
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting -", "running preparing", "running preparing",
                                            "running preparing", "done -"}));
  fs::path srt = st.out / "Film.srt";
  ASSERT_TRUE(fs::exists(srt));

  // A batch answers its jobs in order; reveal and open act on the first output while it is there.
  Reply batch = st.call("POST", base,
                        R"({"folder":")" + st.out.string() +
                            R"(","jobs":[{"kind":"subtitles"},{"kind":"subtitles","format":"vtt"}]})");
  ASSERT_EQ(batch.status, 200) << batch.body;
  Value jobs = jsval::Parse(batch.body)->Get("exports");
  ASSERT_EQ(jobs.Len(), 2u);
  // Waiting for the second job is enough: jobEvents reads past the first job's events on the way.
  std::string last = jobs.Index(1).Get("id").Str();
  EXPECT_EQ(jobEvents(*w, last).back().Get("out").Str(), (st.out / "Film.vtt").string());
  EXPECT_EQ(st.call("POST", base + "/" + job.Get("id").Str() + "/reveal").body, "{}");
  {
    // exportShow calls the hook before it writes its reply, so the path is already recorded once
    // the call has returned.
    std::lock_guard<std::mutex> l(st.mu);
    EXPECT_EQ(st.revealed, std::vector<std::string>{srt.string()});
  }
  // The job stays in the list while its file goes, which reaches the disk check in exportShow.
  // Open is tried just in this state, since with the file in place it would hand it to the
  // desktop's real opener.
  fs::remove(srt);
  for (const char* action : {"reveal", "open"}) {
    Reply gone = st.call("POST", base + "/" + job.Get("id").Str() + "/" + action);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, R"({"error":"that export is not there any more"})");
  }
  // Another project's job is neither shown nor stopped through this project.
  std::string other = st.open(st.work / "Other");
  Reply theirs = st.call("POST", "/api/projects/" + other + "/exports",
                         R"({"kind":"subtitles","folder":")" + st.out.string() + R"("})");
  ASSERT_EQ(theirs.status, 200) << theirs.body;
  std::string theirID = jsval::Parse(theirs.body)->Get("export").Get("id").Str();
  // The other job has to end first, within 60 seconds. Otherwise the 404 below could come from a
  // job that has no output yet and would say nothing about the project check.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (st.queue->Busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(st.call("POST", base + "/" + theirID + "/reveal").status, 404);
  EXPECT_EQ(st.call("DELETE", base + "/" + theirID).body, "{}");
  EXPECT_EQ(st.queue->List(other).front().Status, "done");
  Reply unknown = st.call("DELETE", base + "/000000000000");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "{}");

  // After a rename, the next export's events reach the renamed project's sockets.
  Reply renamed = st.call("PATCH", "/api/projects/" + id, R"({"name":"Trip"})");
  // The rename moves the folder from Film to Trip while the id, and so base, stays the same. The
  // next start stores the new folder in Roots, and the socket opened before the rename must still
  // hear that job.
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  ASSERT_TRUE(fs::exists(st.work / "Trip" / "film.html"));
  Reply copy = st.call("POST", base, R"({"kind":"project","folder":")" + st.out.string() + R"("})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  auto events = jobEvents(*w, jsval::Parse(copy.body)->Get("export").Get("id").Str());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Get("status").Str(), "done");
  EXPECT_EQ(events.back().Get("out").Str(), (st.out / "Trip.zip").string());
  EXPECT_EQ(events.back().Get("name").Str(), "Trip");
}

}  // namespace
}  // namespace fw::exports
