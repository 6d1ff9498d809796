#include "update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "httpserve/server.h"
#include "studio/live_testing.h"
#include "update/routes.h"

namespace fw::update {
namespace {
namespace fs = std::filesystem;
namespace st = studio::testing;
using namespace std::chrono_literals;

constexpr std::int64_t kT0 = 1700000000000;  // the tests' "now"
constexpr std::int64_t kDay = 86400000;

// The update service as the studio asks it: one address answering JSON that names the newest
// version. "/moved" redirects there; the answer, a delay and the requests seen can be set and read.
class Service {
 public:
  Service() {
    srv_ = std::move(*httpserve::Server::Listen(0));
    srv_->Serve([this](httpserve::Exchange& x) { handle(x); });
  }
  ~Service() { srv_->Shutdown(0ms); }
  std::string url(const std::string& path = "/latest.json") const {
    return "http://127.0.0.1:" + std::to_string(srv_->Port()) + path;
  }
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> l(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void delay(std::chrono::milliseconds d) { delay_ = d; }
  int asked() const { return asked_; }
  std::string accept() {
    std::lock_guard<std::mutex> l(mu_);
    return accept_;
  }

 private:
  void handle(httpserve::Exchange& x) {
    asked_++;
    if (x.Path() == "/moved") {
      x.Res().result(302);
      x.Res().set("Location", "/latest.json");
      return;
    }
    std::this_thread::sleep_for(delay_.load());
    std::lock_guard<std::mutex> l(mu_);
    accept_ = std::string(x.header()["Accept"]);
    x.Res().result(status_);
    x.Res().set("Content-Type", "application/json");
    x.Res().body().text = body_;
  }
  std::unique_ptr<httpserve::Server> srv_;
  std::mutex mu_;  // guards status_, body_, accept_
  int status_ = 200;
  std::string body_ = R"({"version":"0.5.0"})";
  std::string accept_;
  std::atomic<std::chrono::milliseconds> delay_{0ms};
  std::atomic<int> asked_{0};
};

// The service over HTTPS: certificates of a test authority made with openssl, served by openssl's
// own web server from a folder holding latest.json.
class TlsService {
 public:
  explicit TlsService(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    auto sh = [&](const std::string& line) { return fw::Run({.argv = {"sh", "-c", line}, .cwd = dir}); };
    auto made =
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=fw test "
           "CA' &&"
           " openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 &&"
           " printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf &&"
           " openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
           "-extfile ext.cnf");
    EXPECT_TRUE(made && made->code == 0) << (made ? made->err : made.error().text());
    st::WriteFile(dir / "latest.json", R"({"version":"0.9.1"})");
    // A port free a moment ago (openssl tells its own only when it exits).
    {
      auto probe = std::move(*httpserve::Server::Listen(0));
      port_ = std::to_string(probe->Port());
    }
    auto p = Process::Start({.argv = {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + port_,
                                      "-WWW", "-cert", "srv.pem", "-key", "srv.key"},
                             .cwd = dir,
                             .out = Stdio::Null,
                             .err = Stdio::Null});
    EXPECT_TRUE(p);
    if (!p) return;
    server_ = std::make_unique<Process>(std::move(*p));
    for (int i = 0; i < 250 && !listening(); i++) std::this_thread::sleep_for(20ms);
  }
  std::string url() const { return "https://127.0.0.1:" + port_ + "/latest.json"; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  bool listening() const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    boost::system::error_code ec;
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port_))},
                 ec);
    return !ec;
  }

 private:
  fs::path dir_;
  std::unique_ptr<Process> server_;  // ended with its group when the test ends
  std::string port_;
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home =
        st::TempDir("update-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove_all(home); }
  UpdateDeps deps(const std::string& command = "/bin/true") {
    return UpdateDeps{
        .Data = home, .Env = {.URL = service.url(), .Command = command}, .Version = "0.4.0", .Now = [this] {
          return now.load();
        }};
  }
  // An update program: a script of ours, run as a program with the version as its argument.
  std::string program(const std::string& name, const std::string& body) {
    fs::path p = home / name;
    st::WriteFile(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms(0755));
    return p.string();
  }
  // The run's status once it is no longer "updating", or after 10 s.
  // Waits for the run to end as failed; the test's own time limit ends a wait that never does.
  RunStatus settled(const Updates& u) {
    for (;;) {
      auto cur = u.Current();
      if (cur && cur->Status != "updating") return *cur;
      std::this_thread::sleep_for(20ms);
    }
  }
  fs::path home;
  Service service;
  std::atomic<std::int64_t> now{kT0};
};

TEST(UpdateSettings, WhatCountsAsAnAddressAndAProgram) {
  struct Case {
    Settings s;
    std::string source, command;
  };
  std::vector<Case> cases{
      {{.URL = " https://u.example/latest.json\n", .Command = " /opt/fw/update "},
       "https://u.example/latest.json",
       "/opt/fw/update"},
      {{.URL = "HTTP://u.example", .Command = "bin/update"}, "HTTP://u.example", ""},  // relative: never run
      {{.URL = "ftp://u.example/latest", .Command = "update"}, "", ""},
      {{.URL = "http://", .Command = ""}, "", ""},  // no host
      {{.URL = "u.example/latest.json"}, "", ""},
      {{.URL = "https://u.example", .Command = "/opt/fw/update", .NoCheck = "1"}, "", "/opt/fw/update"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceURL(c.s), c.source) << c.s.URL;
    EXPECT_EQ(CommandPath(c.s), c.command) << c.s.Command;
    EXPECT_EQ(Checking(c.s), !c.source.empty() && !c.command.empty()) << c.s.URL;
  }
}

TEST(UpdateVersions, ThreeNumbersDecide) {
  struct Case {
    std::string a, b;
    bool older;
  };
  std::vector<Case> cases{
      {"0.4.0", "0.4.0-rc.2", false},
      {"0.4.0-rc.2", "0.4.0", false},
      {"0.4.0", "0.10.0", true},
      {"0.10.0", "0.4.0", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"", "0.0.0", true},
      {"0.4.0", "", false},
      {"1.x.3", "1.0.4", true},
      {" 1 . 2 .3", "1.2.3", false},
      {"2", "10", true},
      {"0.4.0", "0.4.0.9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Older(c.a, c.b), c.older) << c.a << " vs " << c.b;
  EXPECT_EQ(VersionParts("0.5.0-beta.1"), (std::array<double, 3>{0, 5, 0}));
  EXPECT_EQ(VersionParts("1.5e1.inf"), (std::array<double, 3>{1, 50, 0}));
  EXPECT_EQ(LastLine("  first\r\nlast line\r\n\r\n  \n"), "last line");
  EXPECT_EQ(LastLine(" \n\t"), "");
}

// What the service says, as the check reads it: good answers are remembered, every other outcome
// leaves what was known before.
TEST_F(UpdateTest, TheServiceIsAskedOnceADayAndItsAnswerKept) {
  Updates u(deps());
  auto known = u.Latest(false, 4s);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->Latest, "0.5.0");
  EXPECT_EQ(known->CheckedAt, kT0);
  EXPECT_EQ(service.accept(), "application/json");
  EXPECT_EQ(*ReadFile(home / "update.json"),
            R"({"checkedAt":1700000000000,"latest":"0.5.0","source":")" + service.url() + "\"}\n");

  // Within the day the file answers; a day later, or when asked to, the service does.
  service.answer(200, R"({"version":"0.6.1-beta","notes":"x"})");
  now = kT0 + kDay - 1;
  EXPECT_EQ(u.Latest(false, 4s)->Latest, "0.5.0");
  EXPECT_EQ(service.asked(), 1);
  now = kT0 + kDay;
  EXPECT_EQ(u.Latest(false, 4s)->Latest, "0.6.1-beta");
  EXPECT_EQ(service.asked(), 2);

  // Answers that name no version: known stays as it was, even when asked to check.
  std::vector<std::pair<int, std::string>> bad{
      {200, R"({"version":4})"},
      {200, R"({"version":"v1.2.3"})"},
      {200, R"({"version":"1.2"})"},
      {200, "not json"},
      {200, R"(["1.2.3"])"},
      {500, R"({"version":"9.9.9"})"},
      {200, R"({"version":"9.9.9","pad":")" + std::string(1 << 20, 'x') + "\"}"},
      // Versions that only begin as one: never handed to the update program.
      {200, R"({"version":"9.9.10 $(touch PWN) ; --flag"})"},
      {200, R"({"version":"9.9.10\n--flag"})"},
      {200, R"({"version":"9.9.10/../../x"})"},
  };
  for (const auto& [status, body] : bad) {
    service.answer(status, body);
    auto after = u.Latest(true, 4s);
    ASSERT_TRUE(after) << body.substr(0, 40);
    EXPECT_EQ(after->Latest, "0.6.1-beta") << body.substr(0, 40);
    EXPECT_EQ(after->CheckedAt, kT0 + kDay);
  }
}

TEST_F(UpdateTest, AnotherAddressStartsAfreshAndFutureTimesAreFresh) {
  {
    Updates u(deps());
    ASSERT_TRUE(u.Latest(false, 4s));
  }
  // The redirecting address is another address: asked at once, whatever the file's age.
  UpdateDeps moved = deps();
  moved.Env.URL = service.url("/moved");
  service.answer(200, R"({"version":"0.7.0"})");
  Updates u(moved);
  EXPECT_EQ(u.Latest(false, 4s)->Latest, "0.7.0");
  EXPECT_EQ(service.asked(), 3);  // the first ask, the redirect and its target

  // A time ahead of the clock counts as fresh; a file without "source" is forgotten.
  st::WriteFile(home / "update.json",
                R"({"checkedAt":1800000000000,"latest":"0.8.0","source":")" + moved.Env.URL + "\"}\n");
  EXPECT_EQ(u.Latest(false, 4s)->Latest, "0.8.0");
  EXPECT_EQ(service.asked(), 3);
  st::WriteFile(home / "update.json", R"({"checkedAt":1800000000000,"latest":"0.8.0"})");
  service.answer(503, "");
  EXPECT_FALSE(u.Latest(false, 4s));

  // A service slower than the limit gives nothing, within about the limit.
  service.delay(3000ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(u.Latest(true, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

  // Checks switched off: nothing is asked, nothing read.
  UpdateDeps off = deps();
  off.Env.NoCheck = "1";
  int before = service.asked();
  EXPECT_FALSE(Updates(off).Latest(true, 4s));
  EXPECT_EQ(service.asked(), before);
}

// The service over TLS is trusted through the authority given, and refused without it.
TEST_F(UpdateTest, AnHttpsServiceIsTrustedThroughItsAuthority) {
  TlsService tls(home / "tls");
  UpdateDeps d = deps();
  d.Env.URL = tls.url();
  EXPECT_FALSE(Updates(d).Latest(true, 10s));  // the system's authorities do not know it
  d.Client.CAFile = tls.ca();
  auto known = Updates(d).Latest(true, 10s);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->Latest, "0.9.1");
}

// The update program: its argument, environment and log, and what its end tells.
TEST_F(UpdateTest, TheProgramRunsWithTheVersionAndItsEndIsTold) {
  std::string seen = (home / "seen.txt").string();
  // The program logs first and then writes what it saw in one rename, so the test waits for that.
  std::string ok = program("ok.sh",
                           "echo installing\nprintf '%s|' \"$#\" \"$1\" \"$FRINDLEWICK_NO_BROWSER\" "
                           "\"$FRINDLEWICK_UPDATE_VERSION\" > " +
                               seen + ".part && mv " + seen + ".part " + seen + "\n");
  Updates u(deps(ok));
  // A version with a shell's signs is no version: nothing runs.
  std::string odd = "0.5.0; touch " + (home / "pwned").string();
  RunStatus refused = u.Run(odd);
  EXPECT_EQ(refused.Status, "failed");
  EXPECT_EQ(refused.Error, "the update service named no version");
  EXPECT_FALSE(fs::exists(home / "pwned"));
  EXPECT_FALSE(fs::exists(home / "logs" / "update.log"));
  // A whole one reaches the program as its one argument and in its environment.
  std::string version = "0.5.0-rc.1+build.7";
  RunStatus r = u.Run(version);
  EXPECT_EQ(r.Status, "updating");
  EXPECT_EQ(r.Version, version);
  while (!fs::exists(seen)) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(*ReadFile(seen), "1|" + version + "|1|" + version + "|");
  EXPECT_EQ(u.Current()->Status, "updating");  // an end with 0 changes nothing
  EXPECT_EQ(*ReadFile(home / "logs" / "update.log"), "installing\n");

  struct Case {
    std::string script, error;
  };
  std::vector<Case> cases{
      {"echo 'step 1' >&2\necho 'disk full\r'\necho\nexit 1\n", "disk full"},
      {"exit 3\n", "the update command stopped (3)"},
      {"kill -9 $$\n", "the update command stopped (137)"},
  };
  for (std::size_t i = 0; i < cases.size(); i++) {
    Updates v(deps(program("fails" + std::to_string(i) + ".sh", cases[i].script)));
    EXPECT_EQ(v.Run("0.5.0").Status, "updating");
    RunStatus end = settled(v);
    EXPECT_EQ(end.Status, "failed");
    EXPECT_EQ(end.Error, cases[i].error);
    EXPECT_EQ(end.Version, "0.5.0");
  }

  Updates missing(deps((home / "no-such-program").string()));
  RunStatus gone = missing.Run("0.5.0");
  EXPECT_EQ(gone.Status, "failed");
  EXPECT_TRUE(gone.Error.starts_with("the update command did not start: ")) << gone.Error;
}

TEST_F(UpdateTest, TwoUpdatesAtOnceStartOneRun) {
  std::string starts = (home / "starts.txt").string();
  Updates u(deps(program("slow.sh", "echo start >> " + starts + "\nsleep 1\nexit 2\n")));
  std::vector<std::thread> posts;
  std::vector<Result<RunStatus>> got(4, Fail("not run"));
  for (int i = 0; i < 4; i++) posts.emplace_back([&, i] { got[i] = u.Update(); });
  for (auto& t : posts) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(g->Status, "updating");
    EXPECT_EQ(g->Version, "0.5.0");
  }
  EXPECT_EQ(settled(u).Error, "the update command stopped (2)");
  EXPECT_EQ(*ReadFile(starts), "start\n");
  // After a failure a new update starts a new run, with a fresh log.
  ASSERT_TRUE(u.Update());
  EXPECT_EQ(settled(u).Error, "the update command stopped (2)");
  EXPECT_EQ(*ReadFile(starts), "start\nstart\n");
  EXPECT_EQ(*ReadFile(home / "logs" / "update.log"), "");
}

// The routes as the editor calls them.
TEST_F(UpdateTest, RoutesAnswerTheVersionAndRefuseWithTheirCodeWords) {
  bool exporting = false;
  std::string command = program("ok.sh", "exit 0\n");
  auto withDeps = [&](UpdateDeps d) {
    d.ExportBusy = [&] { return exporting; };
    auto u = std::make_shared<Updates>(std::move(d));
    return std::make_unique<st::Live>("update-routes", [u](studio::EditorDeps& e) {
      e.Routes.push_back(
          [u](route::Router::Group& api, const routehost::RouteHost&) { AddRoutes(api, {.Service = u}); });
    });
  };
  auto call = [](st::Live& live, const std::string& method, const std::string& target) {
    return st::request(live.port, method, target, {{"x-studio-key", live.key}, {"Origin", live.origin}});
  };

  UpdateDeps relative = deps("bin/update");
  auto off = withDeps(relative);
  st::Reply v = call(*off, "GET", "/api/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(
      v.body,
      R"({"version":"0.4.0","latest":null,"newer":false,"checkedAt":null,"checking":false,"source":false})");
  EXPECT_FALSE(fs::exists(home / "update.json"));
  st::Reply p = call(*off, "POST", "/api/update");
  EXPECT_EQ(p.status, 409);
  EXPECT_EQ(p.body, R"({"error":"this Studio does not update itself","code":"off"})");
  off.reset();

  service.answer(200, R"({"version":"0.4.0-rc.2"})");
  auto on = withDeps(deps(command));
  EXPECT_EQ(
      call(*on, "GET", "/api/version").body,
      R"({"version":"0.4.0","latest":"0.4.0-rc.2","newer":false,"checkedAt":1700000000000,"checking":true,"source":false})");
  EXPECT_EQ(call(*on, "POST", "/api/update").body,
            R"({"error":"this is the newest frindlewick","code":"newest"})");

  // "check=1" exactly asks again; "check=true" does not.
  service.answer(200, R"({"version":"0.10.0"})");
  now = kT0 + 5;
  EXPECT_NE(call(*on, "GET", "/api/version?check=true").body.find(R"("latest":"0.4.0-rc.2")"),
            std::string::npos);
  EXPECT_EQ(
      call(*on, "GET", "/api/version?check=1").body,
      R"({"version":"0.4.0","latest":"0.10.0","newer":true,"checkedAt":1700000000005,"checking":true,"source":false})");

  exporting = true;
  st::Reply busy = call(*on, "POST", "/api/update");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, R"({"error":"an export is running","code":"exporting"})");
  exporting = false;
  st::Reply started = call(*on, "POST", "/api/update");
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, R"({"update":{"status":"updating","version":"0.10.0"}})");
  EXPECT_NE(call(*on, "GET", "/api/version")
                .body.find(R"("source":false,"update":{"status":"updating","version":"0.10.0"}})"),
            std::string::npos);
  // Without the launch key neither route answers.
  EXPECT_EQ(st::request(on->port, "GET", "/api/version").status, 401);
}

}  // namespace
}  // namespace fw::update
