// The real studio command: start, announcement, run information, refusals and every way to stop it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/testpaths.h"
#include "home/fake_testing.h"
#include "home/signin.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"

namespace fw::cli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path freshHome(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-studiocmd-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  return d;
}

struct StudioProc {
  std::optional<Process> proc;
  std::string err;
  fs::path home;

  // `env`: variables set beside FRINDLEWICK_HOME.
  static StudioProc Start(const fs::path& home, std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    ProcessOptions opts;
    opts.argv = {fw::testpaths::BinaryDir() + "/frindlewick", "studio"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.env = {{"FRINDLEWICK_HOME", home.string()}};
    opts.env.insert(opts.env.end(), env.begin(), env.end());
    opts.in = Stdio::Pipe;
    opts.out = Stdio::Null;
    auto p = Process::Start(opts);
    EXPECT_TRUE(p.has_value());
    StudioProc s;
    s.proc.emplace(std::move(*p));
    s.home = home;
    return s;
  }
  // Reads standard error until `done` holds of what was read, the stream ends or the limit passes.
  template <class Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{proc->stderrFd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(proc->stderrFd(), buf, sizeof buf);
      if (n <= 0) return false;
      err.append(buf, n);
    }
    return true;
  }
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 10s) {
    return ReadUntil([&] { return err.find(text) != std::string::npos; }, limit);
  }
  // Waits for a whole line of standard error that begins with `prefix`.
  bool WaitForLine(std::string_view prefix, std::chrono::milliseconds limit = 10s) {
    return ReadUntil(
        [&] {
          std::size_t at = err.find(prefix);
          return at != std::string::npos && err.find('\n', at) != std::string::npos;
        },
        limit);
  }
  int WaitExit() {
    auto code = proc->WaitFor(10s);
    if (!code) {
      proc->Kill();
      return -1;
    }
    return *code;
  }
};

TEST(StudioCommand, AnnouncesAfterRunJsonAndStopsOnSignal) {
  fs::path home = freshHome("announce");
  auto s = StudioProc::Start(home, {"--port", "0"});
  // Both announcement lines whole: the editor's line, with its key, comes last.
  ASSERT_TRUE(s.WaitForLine("Studio: http")) << s.err;
  // The film origin comes first, then the editor origin with the key; run.json was written before.
  auto films = s.err.find("Studio films: http://localhost:");
  auto editor = s.err.find("Studio: http://127.0.0.1:");
  ASSERT_NE(films, std::string::npos) << s.err;
  ASSERT_NE(editor, std::string::npos);
  EXPECT_LT(films, editor);
  struct stat st;
  ASSERT_EQ(::stat((home / "run.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home / "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto run = jsval::Parse(*ReadFile(home / "run.json"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Keys(), (std::vector<std::string>{"pid", "origin", "filmOrigin", "key", "ffmpegDir"}));
  EXPECT_EQ(run->Get("pid").Num(), s.proc->pid());
  std::string key = run->Get("key").Str();
  EXPECT_EQ(key.size(), 48u);
  EXPECT_NE(s.err.find(run->Get("origin").Str() + "/?key=" + key), std::string::npos);

  // A second studio of the same data folder is refused.
  auto second = StudioProc::Start(home, {"--port", "0"});
  EXPECT_EQ(second.WaitExit(), 1);
  second.WaitForLine("studio: ");
  EXPECT_NE(second.err.find("studio: 已有 Studio 在运行: " + run->Get("origin").Str()), std::string::npos)
      << second.err;

  ::kill(s.proc->pid(), SIGINT);
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_FALSE(fs::exists(home / "run.json"));
  fs::remove_all(home);
}

// The program with --apps-card against the account stand-in: the card one private line naming this
// studio, a sibling's sign-in adopted and followed by the card, and the card gone at the stop.
TEST(StudioCommand, AppsCardAndSiblingSignIn) {
  fs::path home = freshHome("appscard"), hub = home / "hub";
  home::testing::FakeHome fake;
  auto s = StudioProc::Start(home, {"--port", "0", "--apps-card"},
                             {{"QUENLARK_APPS_DIR", hub.string()},
                              {"HOME_BASE_URL", fake.origin() + "/"},
                              {"CLOUD_BASE_URL", fake.origin()},
                              {"FRINDLEWICK_LOGIN", std::nullopt}});
  ASSERT_TRUE(s.WaitForLine("Studio: http")) << s.err;
  auto text = ReadFile(hub / "drell.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
  struct stat st;
  ASSERT_EQ(::stat((hub / "drell.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto card = jsval::Parse(*text);
  auto run = jsval::Parse(*ReadFile(home / "run.json"));
  ASSERT_TRUE(card && run);
  EXPECT_EQ(card->Get("endpoint").Str(), run->Get("origin").Str());
  EXPECT_EQ(card->Get("secret").Str(), run->Get("key").Str());
  EXPECT_EQ(card->Get("pid").Num(), s.proc->pid());
  EXPECT_EQ(card->Get("account").Str(), "");
  EXPECT_EQ(card->Get("command").Str(), fs::canonical(fw::testpaths::BinaryDir() + "/frindlewick").string());

  std::string digest = home::AccountDigest("13812345678");
  std::string token = fake.tokenFor("13812345678");
  auto r =
      fw::Run({.argv = {"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + run->Get("key").Str(),
                        "-H", "X-Quenlark-Account: " + digest, "--data-binary",
                        R"({"token":")" + token + R"(","account":")" + digest + R"("})",
                        run->Get("origin").Str() + "/sign-in"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, R"({"status":"signed-in","message":""})");
  EXPECT_EQ(jsval::Parse(*ReadFile(hub / "drell.json"))->Get("account").Str(), digest);
  auto status = fw::Run({.argv = {"curl", "-s", "-H", "x-studio-key: " + run->Get("key").Str(),
                                  run->Get("origin").Str() + "/api/home/status"}});
  EXPECT_EQ(status->out, R"({"required":true,"logged_in":true,"oem":"drell","phone":"13812345678"})");

  // At the stop run.json goes first, before the card and all the rest: the order the deletions
  // reach one inotify queue.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, home.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
  ASSERT_GE(::inotify_add_watch(watch, hub.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
  ::kill(s.proc->pid(), SIGINT);
  EXPECT_EQ(s.WaitExit(), 0);
  std::vector<std::string> gone;
  alignas(inotify_event) char events[65536];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* at = events; at < events + n;
         at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      if (std::string name = reinterpret_cast<inotify_event*>(at)->name;
          name == "run.json" || name == "drell.json")
        gone.push_back(name);
  ::close(watch);
  EXPECT_EQ(gone, (std::vector<std::string>{"run.json", "drell.json"}));
  EXPECT_FALSE(fs::exists(hub / "drell.json"));
  EXPECT_TRUE(fs::exists(home / "session.json"));
  fs::remove_all(home);
}

// A card that cannot be written ends the start, and run.json, written before it, goes again.
TEST(StudioCommand, UnwritableCardEndsTheStart) {
  fs::path home = freshHome("badcard");
  fs::create_directories(home);
  ASSERT_TRUE(WriteFileAtomic(home / "hub", "a file where the hub folder goes"));
  auto s = StudioProc::Start(home, {"--port", "0", "--apps-card"},
                             {{"QUENLARK_APPS_DIR", (home / "hub").string()}});
  EXPECT_EQ(s.WaitExit(), 1);
  s.WaitForLine("studio");
  EXPECT_NE(s.err.find("studio: 写应用名片: "), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("Studio: http"), std::string::npos) << s.err;
  EXPECT_FALSE(fs::exists(home / "run.json"));
  fs::remove_all(home);
}

TEST(StudioCommand, StaleRunJsonDoesNotBlock) {
  fs::path home = freshHome("stale");
  fs::create_directories(home);
  std::ofstream(home / "run.json") << R"({"pid":1,"origin":"http://127.0.0.1:1","filmOrigin":"","key":"x"})";
  auto s = StudioProc::Start(home, {"--port", "0"});
  ASSERT_TRUE(s.WaitFor("Studio: ")) << s.err;
  auto run = jsval::Parse(*ReadFile(home / "run.json"));
  EXPECT_EQ(run->Get("pid").Num(), s.proc->pid());
  // Without --parent-pid, closing standard input changes nothing: the studio still proves itself
  // after the close, and ends by the signal with no word of its input.
  s.proc->CloseStdin();
  runinfo::RunInfo live;
  EXPECT_TRUE(runinfo::RunningIn(home, &live));
  EXPECT_FALSE(s.proc->Exited());
  ::kill(s.proc->pid(), SIGTERM);
  EXPECT_EQ(s.WaitExit(), 0);
  s.ReadUntil([] { return false; }, 2s);  // to the end of its standard error
  EXPECT_EQ(s.err.find("标准输入"), std::string::npos) << s.err;
  fs::remove_all(home);
}

// A request to the running studio with its key, by curl: the status line's code and the body.
struct Answer {
  int status = 0;
  std::string body;
};
Answer call(const jsval::Value& run, const std::string& method, const std::string& path,
            const std::string& body) {
  auto r = fw::Run({.argv = {"curl", "-s", "-X", method, "-H", "x-studio-key: " + run.Get("key").Str(), "-H",
                             "Content-Type: application/json", "--data-binary", body, "-w", "\n%{http_code}",
                             run.Get("origin").Str() + path}});
  if (!r) return {};
  auto nl = r->out.rfind('\n');
  return {std::atoi(r->out.c_str() + nl + 1), r->out.substr(0, nl)};
}

std::string pathBody(const fs::path& p) {
  return "{\"path\":" + jsval::Stringify(jsval::Value::NewString(p.string())) + "}";
}

// A connection to the studio that sends the start of a request and keeps it open.
int openRequest(const jsval::Value& run, const std::string& text) {
  std::string origin = run.Get("origin").Str();
  int port = std::atoi(origin.c_str() + origin.rfind(':') + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  return fd;
}

// The .PID.….importing files an upload writes into before it lands.
int importing(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().filename().string().ends_with(".importing");
  return n;
}

// The person's own folders outside the projects (the Saved library, the skills folder, the trash
// and the exports folder) are refused as projects, with what is in them or holds them, while the
// library and data folders still are.
TEST(StudioCommand, KeptFoldersAreNoProjects) {
  fs::path home = freshHome("kept"), places = home.string() + "-places";
  fs::remove_all(places);
  const fs::path saved = places / "keep" / "Saved", skills = places / "keep" / "Skills",
                 trash = places / "trash", exported = places / "out" / "exports", lib = places / "Projects";
  for (const fs::path& p : {saved / "Intros", skills / "film-a", trash, exported}) fs::create_directories(p);
  auto s = StudioProc::Start(home, {"--port", "0"},
                             {{"FRINDLEWICK_SAVED", saved.string()},
                              {"FRINDLEWICK_SKILLS", skills.string()},
                              {"FRINDLEWICK_TRASH_DIR", trash.string()},
                              {"FRINDLEWICK_EXPORTS", exported.string()},
                              {"FRINDLEWICK_LIBRARY", lib.string()}});
  ASSERT_TRUE(s.WaitForLine("Studio: http")) << s.err;
  auto run = jsval::Parse(*ReadFile(home / "run.json"));
  ASSERT_TRUE(run);
  for (const fs::path& p : {saved, saved / "Intros", places / "keep", skills, skills / "film-a", trash,
                            trash / "x", exported, places / "out", lib, home, home / "in"}) {
    Answer a = call(*run, "POST", "/api/projects", pathBody(p));
    EXPECT_EQ(a.status, 400) << p << " " << a.body;
    EXPECT_FALSE(fs::exists(p / "film.html")) << p;
    EXPECT_FALSE(fs::exists(p / ".film")) << p;
  }
  EXPECT_NE(
      call(*run, "POST", "/api/projects", pathBody(saved)).body.find("the Saved library cannot be a project"),
      std::string::npos);
  // A folder beside them, and an exported project copy, open.
  EXPECT_EQ(call(*run, "POST", "/api/projects", pathBody(places / "work" / "a")).status, 200);
  EXPECT_EQ(call(*run, "POST", "/api/projects", pathBody(exported / "a copy")).status, 200);
  ::kill(s.proc->pid(), SIGTERM);
  EXPECT_EQ(s.WaitExit(), 0);
  fs::remove_all(home);
  fs::remove_all(places);
}

// A body streamed in chunks (curl -T -) lands whole; one whose client leaves with its chunk framing
// cut short ends, leaving no temporary file; and one left open so does not hold up the studio's stop.
TEST(StudioCommand, StreamedUploadsAnswerAndNeverHoldTheStop) {
  fs::path home = freshHome("chunked"), work = home.string() + "-work";
  fs::remove_all(work);
  auto s = StudioProc::Start(home, {"--port", "0"}, {{"FRINDLEWICK_LIBRARY", (work / "Projects").string()}});
  ASSERT_TRUE(s.WaitForLine("Studio: http")) << s.err;
  auto run = jsval::Parse(*ReadFile(home / "run.json"));
  ASSERT_TRUE(run);
  Answer opened = call(*run, "POST", "/api/projects", pathBody(work / "p"));
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string id = jsval::Parse(opened.body)->Get("project").Get("id").Str();
  ASSERT_FALSE(id.empty()) << opened.body;
  const std::string files = "/api/projects/" + id + "/files?path=assets/a.bin";
  auto curl =
      fw::Run({.argv = {"sh", "-c",
                        "head -c 65536 /dev/zero | curl -s -w '\n%{http_code}' -T - -H 'x-studio-key: " +
                            run->Get("key").Str() + "' '" + run->Get("origin").Str() + files + "'"}},
              {}, 20s);
  ASSERT_TRUE(curl);
  EXPECT_TRUE(curl->out.ends_with("\n200")) << curl->out;
  EXPECT_EQ(fs::file_size(work / "p" / "assets" / "a.bin"), 65536u);

  const std::string host = run->Get("origin").Str().substr(std::string_view("http://").size());
  const std::string head = "PUT " + files + " HTTP/1.1\r\nHost: " + host +
                           "\r\nx-studio-key: " + run->Get("key").Str() +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1";
  int left = openRequest(*run, head);
  // The temporary file comes once the upload begins and goes once its client has gone.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (importing(work / "p" / "assets") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(importing(work / "p" / "assets"), 1);
  ::close(left);
  until = std::chrono::steady_clock::now() + 10s;
  while (importing(work / "p" / "assets") > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(importing(work / "p" / "assets"), 0);

  int open = openRequest(*run, head);
  until = std::chrono::steady_clock::now() + 10s;
  while (importing(work / "p" / "assets") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(importing(work / "p" / "assets"), 1);
  auto start = std::chrono::steady_clock::now();
  ::kill(s.proc->pid(), SIGTERM);
  auto code = s.proc->WaitFor(5s);
  EXPECT_TRUE(code) << "the studio did not end within 5 s of SIGTERM";
  if (!code) s.proc->Kill();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(importing(work / "p" / "assets"), 0);
  ::close(open);
  fs::remove_all(home);
  fs::remove_all(work);
}

int freePortPair() {
  // Two neighbouring free ports, found by binding and releasing them.
  for (int tries = 0; tries < 50; tries++) {
    int a = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    ::getsockname(a, reinterpret_cast<sockaddr*>(&sa), &n);
    int port = ntohs(sa.sin_port);
    ::close(a);
    if (port >= 65000) continue;
    int b = ::socket(AF_INET, SOCK_STREAM, 0);
    sa.sin_port = htons(port + 1);
    bool ok = ::bind(b, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(b);
    if (ok) return port;
  }
  return 0;
}

TEST(StudioCommand, GivenPortTakesTheNextForFilms) {
  fs::path home = freshHome("port");
  // Another test can take one of the pair between our look and the studio's listen: a fresh pair then.
  int port = 0;
  std::optional<StudioProc> started;
  for (int tries = 0; tries < 5 && !started; tries++) {
    port = freePortPair();
    ASSERT_GT(port, 0);
    auto one = StudioProc::Start(home, {"--port", std::to_string(port)});
    if (one.WaitFor("Studio: "))
      started.emplace(std::move(one));
    else
      ASSERT_NE(one.err.find("已被占用"), std::string::npos) << one.err;
  }
  ASSERT_TRUE(started);
  StudioProc& s = *started;
  EXPECT_NE(s.err.find("Studio films: http://localhost:" + std::to_string(port + 1)), std::string::npos)
      << s.err;
  // The same port again: the address is in use.
  auto other = StudioProc::Start(freshHome("port2"), {"--port", std::to_string(port)});
  EXPECT_EQ(other.WaitExit(), 1);
  other.WaitForLine("studio");
  EXPECT_NE(other.err.find("已被占用"), std::string::npos) << other.err;
  ::kill(s.proc->pid(), SIGINT);
  EXPECT_EQ(s.WaitExit(), 0);
  fs::remove_all(home);
  fs::remove_all(freshHome("port2"));
}

TEST(StudioCommand, StopsWhenStdinClosesOrParentGoes) {
  fs::path home = freshHome("parent");
  auto s = StudioProc::Start(home, {"--port", "0", "--parent-pid", std::to_string(::getpid())});
  ASSERT_TRUE(s.WaitFor("Studio: ")) << s.err;
  s.proc->CloseStdin();
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_FALSE(fs::exists(home / "run.json"));

  // A parent that exits: a shell that starts the studio naming itself, waits for its announcement,
  // then goes (the studio in a session of its own, so the end of the shell's process group does not
  // take it along).
  std::string err = home.string() + "/err";
  auto sh = fw::Run(
      {.argv = {"sh", "-c",
                std::string("FRINDLEWICK_HOME=") + home.string() + " setsid " + fw::testpaths::BinaryDir() +
                    "/frindlewick studio --port 0 --parent-pid $$ </dev/zero >/dev/null 2>" + err +
                    " & i=0; while ! grep -q 'Studio: ' " + err +
                    " 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done"}},
      {}, 40s);
  ASSERT_TRUE(sh);
  ASSERT_NE(ReadFile(err).value_or("").find("Studio: "), std::string::npos);
  auto end = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(home / "run.json") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(home / "run.json")) << ReadFile(err).value_or("");
  fs::remove_all(home);
}

}  // namespace
}  // namespace fw::cli
