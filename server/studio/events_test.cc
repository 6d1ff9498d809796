#include "studio/events.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/files.h"
#include "problems/log.h"
#include "problems/problems.h"
#include "studio/internal.h"
#include "studio/routes_project.h"
#include "studio/watch_testing.h"

namespace fw::studio {
using routehost::Event;
namespace {
using namespace testing;
using std::chrono::milliseconds;

std::string stageOp(int w) { return R"({"ops":[{"op":"stage","w":)" + std::to_string(w) + R"(,"h":360}]})"; }

// Watches one file for opens and closes, so a test can wait until someone reads what it wrote.
class ReadWatch {
 public:
  explicit ReadWatch(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True once the file was opened and closed for reading after a write of it closed; false when
  // that did not happen within the limit.
  bool readAfterWrite(milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    bool written = false, opened = false;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      alignas(inotify_event) char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_CLOSE_WRITE) written = true, opened = false;
        if (written && (e->mask & IN_OPEN)) opened = true;
        if (opened && (e->mask & IN_CLOSE_NOWRITE)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

std::vector<std::string> ofType(const std::vector<std::string>& frames, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (WSClient::typeOf(f) == type) out.push_back(f);
  return out;
}

TEST(EventRecord, KeysInOrderAndEmptyFieldsLeftOut) {
  Event full{.type = "history-progress", .to = "x", .rev = "0123456789abcdef", .paths = {"a/b.html"},
             .moved = true, .op = "restore", .phase = "copy", .done = 0, .total = 3,
             .job = *jsval::Parse(R"({"id":"j"})"), .ask = *jsval::Parse(R"({"id":"q1"})"), .id = "q1",
             .notice = *jsval::Parse("[1]"), .agent = *jsval::Parse(R"({"busy":true})")};
  struct Case {
    std::string name;
    Event e;
    std::string want;
  } cases[] = {
      {"film without rev", Event{.type = "film"}, R"({"type":"film"})"},
      {"files without paths", Event{.type = "files"}, R"({"type":"files"})"},
      {"brackets kept", Event{.type = "files", .paths = {"<a&b>.html"}}, R"({"type":"files","paths":["<a&b>.html"]})"},
      {"present zero", Event{.type = "history-progress", .done = 0}, R"({"type":"history-progress","done":0})"},
      {"all", full,
       R"({"type":"history-progress","to":"x","rev":"0123456789abcdef","paths":["a/b.html"],"moved":true,)"
       R"("op":"restore","phase":"copy","done":0,"total":3,"job":{"id":"j"},"ask":{"id":"q1"},"id":"q1",)"
       R"("notice":[1],"agent":{"busy":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*MarshalEvent(c.e), c.want) << c.name;
  EXPECT_EQ(askEventID(full), "");
  full.type = "ask";
  EXPECT_EQ(askEventID(full), "q1");
}

TEST(EventSockets, RefusalsAndTheConnectSequence) {
  WatchStudio st("refusals");
  PutProject(*st.lib, {.ID = "gone", .Path = (st.proj / "nowhere").string()});
  fs::path bare = TempDir("watch-bare");
  PutProject(*st.lib, {.ID = "bare", .Path = bare.string()});
  struct Case {
    std::string name, target, key;
    int status;
  } cases[] = {
      {"no key", "/api/projects/p1/events", "", 401},
      {"wrong key", "/api/projects/p1/events", std::string(48, 'f'), 401},
      {"not listed", "/api/projects/nope/events", st.s->Key, 404},
      {"folder gone", "/api/projects/gone/events", st.s->Key, 404},
      {"editor-wide without key", "/api/events", "", 401},
  };
  for (const auto& c : cases) {
    WSClient w(st.port(), c.target, c.key);
    EXPECT_FALSE(w.open) << c.name;
    EXPECT_EQ(w.status, c.status) << c.name;
  }

  // A project whose film is missing still gets its socket: "project", then "film-missing".
  WSClient w(st.port(), "/api/projects/bare/events", st.s->Key);
  ASSERT_TRUE(w.open);
  std::string first = w.next();
  EXPECT_EQ(WSClient::typeOf(first), "project");
  EXPECT_EQ(jsval::Parse(first)->Get("project").Get("id").Str(), "bare");
  EXPECT_EQ(w.next(), R"({"type":"film-missing"})");
  fs::remove_all(bare);
}

TEST(EventSockets, PerProjectAndEditorWideEventsStayApart) {
  WatchStudio st("apart");
  auto proj = st.socket();
  WSClient page(st.port(), "/api/events?visible=0", st.s->Key);
  ASSERT_TRUE(page.open);
  ASSERT_EQ(WSClient::typeOf(proj->next()), "project");
  for (int i = 0; i < 100 && st.s->state().Pages() != 1; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(st.s->state().Pages(), 1);
  st.s->state().Send(Event{.type = "home-changed"});
  st.s->watchers().Emit(st.proj.string(), Event{.type = "history"});
  EXPECT_EQ(page.next(), R"({"type":"home-changed"})");
  EXPECT_EQ(proj->next(), R"({"type":"history"})");
  EXPECT_EQ(page.next(300ms), "");
  EXPECT_EQ(proj->next(300ms), "");
}

TEST(EventSockets, AMessageOverTheLimitClosesTheSocket) {
  WatchStudio st("msgmax");
  WSClient page(st.port(), "/api/events?visible=0", st.s->Key, /*read=*/false);
  ASSERT_TRUE(page.open);
  auto waitPages = [&](int want) {
    for (int i = 0; i < 3000 && st.s->state().Pages() != want; i++) std::this_thread::sleep_for(10ms);
    return st.s->state().Pages();
  };
  // What the editor sends fits.
  std::string visible = R"({"visible":true,"pad":")" + std::string(kSocketMessageMax - 40, 'x') + R"("})";
  ASSERT_LE(visible.size(), kSocketMessageMax);
  ASSERT_EQ(waitPages(1), 1);
  ASSERT_TRUE(page.write(visible));
  st.s->state().Send(Event{.type = "home-changed"});
  // The socket lives on after a message within the limit.
  EXPECT_EQ(page.read().value_or(""), R"({"type":"home-changed"})");
  page.write(std::string(kSocketMessageMax + 1, ' '));
  EXPECT_EQ(page.read(), std::nullopt);  // the studio ends the socket instead of reading on
  EXPECT_EQ(waitPages(0), 0);
}

TEST(EventSockets, EditGivesExactlyOneFilmEventWithTheRevisionOnDisk) {
  WatchStudio st("edit");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  std::vector<std::string> revs;
  for (int i = 0; i < 3; i++) {
    Reply r = st.edit(stageOp(320 + i));
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = jsval::Parse(r.body);
    std::string rev = body->Get("rev").Str();
    EXPECT_EQ(rev, shaRev(st.proj / "film.html"));
    EXPECT_FALSE(body->Get("rebased").Bool());
    revs.push_back(rev);
    std::string film = w->nextOf("film");
    EXPECT_EQ(WSClient::field(film, "rev"), rev);
  }
  // The watcher sees the same writes on disk, settles them, and stays quiet.
  auto later = w->during(900ms);
  EXPECT_TRUE(ofType(later, "film").empty()) << later[0];

  // An edit error answers with the film as it is and sends nothing.
  Reply bad = st.edit(R"({"ops":[{"op":"set","clip":"zz","field":"at","value":1}]})");
  EXPECT_TRUE(bad.status == 409 || bad.status == 422) << bad.status << bad.body;
  EXPECT_EQ(jsval::Parse(bad.body)->Get("rev").Str(), revs.back());
  EXPECT_EQ(st.edit("{not json").status, 400);
  EXPECT_TRUE(ofType(w->during(300ms), "film").empty());
}

TEST(EventSockets, GetProjectAnswersTheFilmAndItsAddress) {
  WatchStudio st("get");
  Reply r = request(st.port(), "GET", "/api/projects/p1", {{"x-studio-key", st.s->Key}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = jsval::Parse(r.body);
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"project", "folder", "text", "rev", "value", "doc", "problems"}));
  EXPECT_EQ(v->Get("rev").Str(), shaRev(st.proj / "film.html"));
  EXPECT_TRUE(v->Get("folder").Str().starts_with(st.s->FilmOrigin + "/p/")) << v->Get("folder").Str();

  fs::remove(st.proj / "film.html");
  r = request(st.port(), "GET", "/api/projects/p1", {{"x-studio-key", st.s->Key}});
  v = jsval::Parse(r.body);
  EXPECT_EQ(v->Get("text").Str(), "");
  EXPECT_EQ(v->Get("value").Kind(), jsval::kNull);
  EXPECT_EQ(jsval::Stringify(v->Get("problems")), R"(["film.html is empty"])");
  EXPECT_TRUE(v->Get("filmMissing").Bool());
  r = st.edit("");
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(jsval::Parse(r.body)->Get("code").Str(), "missing-film");
}

TEST(EventSockets, EachStudioHidesItsOwnLaunchKeyInItsLogs) {
  fs::path logs = TempDir("keymask-logs");
  auto quiet = [](const std::string&) {};
  problems::Log logA({.ProblemFile = problems::File(logs / "a"), .Line = quiet});
  problems::Log logB({.ProblemFile = problems::File(logs / "b"), .Line = quiet});
  StartOptions a, b;
  a.Log = logA;
  b.Log = logB;
  WatchStudio first("keymask-a", a), second("keymask-b", b);
  ASSERT_NE(first.s->Key, second.s->Key);
  // Told after the second studio started: its key did not take the place of the first one's, in
  // the log the studio was handed nor in its library's.
  std::string said = "open " + first.s->Origin + "/?k=" + first.s->Key + " now";
  for (const auto& [log, file] : {std::pair{logA, problems::File(logs / "a")},
                                  std::pair{first.lib->deps().Log, problems::File(first.home)}}) {
    log.Tell({.area = "test", .what = said});
    auto entries = problems::Recent(file, 1, -1, problems::NowMs());
    ASSERT_FALSE(entries.empty()) << file;
    EXPECT_EQ(entries.back().Get("what").Str().find(first.s->Key), std::string::npos)
        << entries.back().Get("what").Str();
  }
  fs::remove_all(logs);
}

TEST(EventSockets, OutsideWriteInTwoPartsIsAnnouncedOnceSettled) {
  WatchStudio st("twoparts");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  std::string full = FilmText(480);
  std::size_t cut = full.rfind('<') + 1;  // the first part ends inside a tag
  ReadWatch reads(st.proj / "film.html");
  {
    std::ofstream f(st.proj / "film.html", std::ios::trunc);
    f << full.substr(0, cut);
  }
  // The second part follows once the watcher has read the first, so it is the half-written film
  // the watcher holds back.
  ASSERT_TRUE(reads.readAfterWrite(15000ms)) << "the watcher never read the first part";
  {
    std::ofstream f(st.proj / "film.html", std::ios::app);
    f << full.substr(cut);
  }
  std::string film = w->nextOf("film");
  EXPECT_EQ(WSClient::field(film, "rev"), shaRev(st.proj / "film.html"));
  EXPECT_TRUE(ofType(w->during(700ms), "film").empty());
}

TEST(EventSockets, AFinishedWriteEndingInsideATagIsAnnouncedAfterTheRetries) {
  WatchStudio st("insidetag");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  std::string text = FilmText(500) + "<!-- 1 < 2";
  WriteFile(st.proj / "film.html", text);
  // The retries take about 3 s; the wait only runs out when the event never comes.
  std::string film = w->nextOf("film", 15000ms);
  EXPECT_EQ(WSClient::field(film, "rev"), shaRev(st.proj / "film.html"));
}

TEST(EventSockets, FilmMissingThenBackThenFolderGone) {
  WatchStudio st("missing");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  std::string text = *ReadFile(st.proj / "film.html");
  fs::remove(st.proj / "film.html");
  // The presence check finds it within about 1.5 s; the wait is generous for a busy machine.
  EXPECT_EQ(w->nextOf("film-missing", 5000ms), R"({"type":"film-missing"})");

  WriteFile(st.proj / "film.html", text);
  EXPECT_EQ(WSClient::field(w->nextOf("film", 5000ms), "rev"), shaRev(st.proj / "film.html"));

  fs::remove_all(st.proj);
  auto frames = w->during(3000ms);
  auto gone = ofType(frames, "gone");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(frames.back(), R"({"type":"gone"})");
}

TEST(EventSockets, APageToldTheFilmIsMissingHearsOfItsReturn) {
  // The film goes and comes back unchanged quicker than the watcher settles; a page that connected
  // in between was told it is missing and must still be told it is back.
  WatchStudio st("back");
  auto first = st.socket();
  ASSERT_EQ(WSClient::typeOf(first->next()), "project");
  std::string text = *ReadFile(st.proj / "film.html");
  fs::remove(st.proj / "film.html");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  ASSERT_EQ(w->next(), R"({"type":"film-missing"})");
  WriteFile(st.proj / "film.html", text);
  EXPECT_EQ(WSClient::field(w->nextOf("film", 5000ms), "rev"), shaRev(st.proj / "film.html"));
}

TEST(EventSockets, IgnoredPathsGiveNoEvent) {
  WatchStudio st("ignored");
  auto w = st.socket();
  ASSERT_EQ(WSClient::typeOf(w->next()), "project");
  for (const char* p : {".film/settings.json", "node_modules/x.js", "dist/index.html", "build/out.bin",
                        "film.html.0123abcd.tmp", "assets/clip.mp4.0123abcd-ef.tmp", "assets/.12.3.importing"})
    WriteFile(st.proj / p, "x");
  EXPECT_EQ(w->during(600ms), std::vector<std::string>{});
  std::set<std::string> want{"assets/node_modules/x.js", "shots/.scene.html", "assets/a.tmp"};
  for (const auto& p : want) WriteFile(st.proj / p, "y");
  std::set<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::includes(got.begin(), got.end(), want.begin(), want.end()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::string f = w->next(500ms);
    if (f.empty()) continue;
    ASSERT_EQ(WSClient::typeOf(f), "files") << f;
    jsval::Value v = *jsval::Parse(f);
    jsval::Value paths = v.Get("paths");
    for (std::size_t i = 0; i < paths.Len(); i++) got.insert(paths.Index(i).Str());
  }
  EXPECT_EQ(got, want);
}

TEST(EventSockets, ASlowReaderIsClosedAtTheFrameLimitWhileOthersKeepReceiving) {
  WatchStudio st("slow");
  auto fast = st.socket();
  auto slow = st.socket(false, 4096);
  ASSERT_TRUE(slow->open);
  ASSERT_EQ(WSClient::typeOf(fast->next()), "project");
  Event big{.type = "files"};
  for (int i = 0; i < 400; i++) big.paths.push_back("assets/some/longer/folder/name/file-" + std::to_string(i) + ".png");
  // Sent in rounds the fast page keeps up with (a round stays under the 256-frame queue), so only
  // the page that reads nothing falls behind.
  const int n = 1500, round = 150;
  int got = 0;
  for (int sent = 0; sent < n; sent += round) {
    for (int i = 0; i < round; i++) st.s->watchers().Emit(st.proj.string(), big);
    for (int i = 0; i < round && !fast->next(3000ms).empty(); i++) got++;
  }
  EXPECT_EQ(got, n);
  // The slow page finds its socket closed after what was in flight, well short of everything.
  slow->start();
  int slowGot = 0;
  while (!slow->next(2000ms).empty()) slowGot++;
  EXPECT_TRUE(slow->ended());
  EXPECT_LT(slowGot, n);
  EXPECT_GT(slowGot, 0);
}

// A page that leaves with a closing handshake has its descriptor closed by the handshake itself;
// the studio's own close of the socket must not reach whatever descriptor takes that number next
// (another thread's fresh connection to the account service was cut that way).
TEST(EventSockets, APageLeavingCutsNoOtherDescriptor) {
  WatchStudio st("leaving");
  std::atomic<bool> stop{false};
  std::atomic<int> pairs{0}, cut{0};
  std::thread other([&] {
    while (!stop.load()) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) continue;
      char c = 'x';
      if (::send(sv[0], &c, 1, MSG_NOSIGNAL) != 1 || ::recv(sv[1], &c, 1, 0) != 1) cut++;
      pairs++;
      ::close(sv[0]);
      ::close(sv[1]);
    }
  });
  for (int i = 0; i < 200; i++) {
    auto w = st.socket(false);
    ASSERT_TRUE(w->open);
    ASSERT_TRUE(w->read());
    EXPECT_TRUE(w->leave());
  }
  stop = true;
  other.join();
  EXPECT_GT(pairs.load(), 0);
  EXPECT_EQ(cut.load(), 0);
}

TEST(EventSockets, AWaitingQuestionIsSentOnceAndLaterEventsFollowIt) {
  Event ask{.type = "ask", .ask = *jsval::Parse(R"({"id":"q1","cost":3})")};
  std::thread emitter;
  WatchStudio* studio = nullptr;
  StartOptions opts;
  opts.Kept.WaitingAsks = [&](const std::string&) {
    // Events of other tasks that come while the page is being given its first messages.
    emitter = std::thread([&] {
      studio->s->watchers().Emit(studio->proj.string(), ask);
      studio->s->watchers().Emit(studio->proj.string(), Event{.type = "history"});
    });
    return std::vector<Event>{ask};
  };
  WatchStudio st("asks", opts);
  studio = &st;
  auto w = st.socket();
  std::vector<std::string> frames;
  for (std::string f; frames.size() < 3 && !(f = w->next(10000ms)).empty();) frames.push_back(f);
  for (const auto& f : w->during(200ms)) frames.push_back(f);
  emitter.join();
  std::vector<std::string> types;
  for (const auto& f : frames) types.push_back(WSClient::typeOf(f));
  EXPECT_EQ(types, (std::vector<std::string>{"project", "ask", "history"}));
}

TEST(KeptRoutes, NoNoteWithoutTheStoreAndTheAgentNameShortened) {
  std::string askedFolder, askedAgent;
  StartOptions opts;
  opts.Kept.NoteFor = [&](const std::string& f, const std::string& a) -> std::optional<KeptNote> {
    askedFolder = f;
    askedAgent = a;
    return KeptNote{"id-1", "the person kept the title"};
  };
  opts.Kept.NoteSaid = [](const std::string& id) { return id == "id-1"; };
  WatchStudio st("kept", opts);
  auto key = std::vector<std::pair<std::string, std::string>>{{"x-studio-key", st.s->Key}};
  EXPECT_EQ(request(st.port(), "GET", "/api/kept?folder=rel/x&agent=a", key).body, R"({"line":null})");
  EXPECT_EQ(askedAgent, "");
  std::string agent(300, 'a');
  Reply r = request(st.port(), "GET", "/api/kept?folder=" + st.proj.string() + "/.&agent=" + agent, key);
  EXPECT_EQ(r.body, R"({"id":"id-1","line":"the person kept the title"})");
  EXPECT_EQ(askedAgent, std::string(200, 'a'));
  EXPECT_EQ(askedFolder, fs::canonical(st.proj).string());
  key.emplace_back("Content-Type", "application/json");
  EXPECT_EQ(request(st.port(), "POST", "/api/kept/said", key, R"({"id":"x"})").body, R"({"ok":false})");
  EXPECT_EQ(request(st.port(), "POST", "/api/kept/said", key, R"({"id":"id-1"})").body, R"({"ok":true})");
  EXPECT_EQ(request(st.port(), "POST", "/api/kept/said", key, "nope").status, 400);
}

}  // namespace
}  // namespace fw::studio
