#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "diagnostics/routes.h"
#include "httpserve/server.h"
#include "jsval/value.h"
#include "problems/problems.h"
#include "studio/live_testing.h"

namespace fw::diagnostics {
namespace {
namespace fs = std::filesystem;
namespace st = studio::testing;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1741338303042;  // 2025-03-07T09:05:03.042Z
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(DiagnosticsText, RunByNamesTheAgentsByTheirVariables) {
  struct Case {
    std::vector<std::string> names;
    std::string term, want;
  };
  std::vector<Case> cases{
      {{"PATH", "HOME"}, "vscode", "no agent's variables; terminal vscode"},
      {{"PATH"}, "", "no agent's variables"},
      {{"CODEX_Y", "PATH", "CLAUDE_X"}, "", "Claude Code, Codex (CLAUDE_X, CODEX_Y)"},
      {{"claudecode", "CODEBUDDY_ID"},
       "iTerm.app",
       "Claude Code, CodeBuddy (CODEBUDDY_ID, claudecode); terminal iTerm.app"},
      {{"QWEN_A", "KIMI_B", "CURSOR_C", "COPILOT_D", "OPENCODE_E", "CLAUDE_F"},
       "",
       "Claude Code, Cursor, GitHub Copilot, OpenCode, Qwen Code, Kimi (CLAUDE_F, COPILOT_D, CURSOR_C, "
       "KIMI_B and 2 more)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunBy(c.names, c.term), c.want);
}

TEST(DiagnosticsText, HardwareFreeSpaceAndHomeFolders) {
  EXPECT_EQ(HardwareText({"h264_nvenc", "h264_qsv", "hevc_mf", "libx264"}),
            "ffmpeg encodes with h264_nvenc, hevc_mf");
  EXPECT_EQ(HardwareText({"prores_videotoolbox", "h264_v4l2m2m", "hevc_nvenc_x"}),
            "ffmpeg encodes with prores_videotoolbox");
  EXPECT_EQ(HardwareText({"libx264", "prores_ks"}), "ffmpeg encodes on the processor");

  EXPECT_EQ(GBText(9.96e9), ", 10.0 GB free");
  EXPECT_EQ(GBText(12.4e9), ", 12 GB free");
  EXPECT_EQ(GBText(0), ", 0.0 GB free");
  EXPECT_EQ(GBText(std::nullopt), "");

  EXPECT_EQ(Tidy("/Home/Ann/Videos", "/home/ann"), "~/Videos");
  EXPECT_EQ(Tidy("/srv/home/ann", "/home/ann"), "/srv/home/ann");
  EXPECT_EQ(Tidy("/x", "/"), "/x");
  EXPECT_EQ(TidyIn("ffmpeg at /HOME/ann/bin and /home/ann/lib", "/home/ann"), "ffmpeg at ~/bin and ~/lib");
  EXPECT_EQ(TidyIn("/a/b", "/"), "/a/b");
}

TEST(DiagnosticsText, LogTroubleKeepsTheLastErrorsOnceEach) {
  std::string log =
      "start\r\nError: EADDRINUSE\r\nError: EADDRINUSE\r\nError: EADDRINUSE\nfine\nthe write failed\n" +
      std::string(400, 'e') + " cannot\n";
  std::vector<std::string> got = LogTrouble(log, 10);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Error: EADDRINUSE (×3)");
  EXPECT_EQ(got[1], "the write failed");
  EXPECT_EQ(got[2], std::string(299, 'e') + "…");
  EXPECT_EQ(LogTrouble(log, 1), std::vector<std::string>{got[2]});
  EXPECT_TRUE(LogTrouble("all good\n", 10).empty());
}

TEST(DiagnosticsText, TailsBeginAtALine) {
  EXPECT_EQ(TailOf("abc\ndef", 7), "abc\ndef");
  EXPECT_EQ(TailOf("abc\ndef\nghi", 6), "ghi");
  EXPECT_EQ(TailOf("abcdefgh", 4), "efgh");  // no line break: nothing more is removed
  EXPECT_EQ(TailOf("x\xC3\xA9"
                   "ab",
                   3),
            "ab");  // a cut character's continuation bytes go
}

TEST(DiagnosticsText, TurnLogsLoseTheirWords) {
  std::string log =
      std::string(R"({"t":1,"kind":"start","x":"kept"})") + "\n" +
      R"({"t":2,"kind":"update","update":{"sessionUpdate":"agent_message_chunk","content":"secret words"}})" +
      "\n" + R"({"t":3,"kind":"update","update":{"sessionUpdate":"usage_update","used":5}})" + "\n" +
      R"({"t":4,"kind":"update","update":{"sessionUpdate":"tool_call","toolCallId":"c1","name":"sh","kind":"execute","status":"done","title":"rm x","rawOutput":{"exit_code":null,"exitCode":2,"stdout":"x"}}})" +
      "\n" +
      R"({"t":5,"kind":"update","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1","rawOutput":{"exit_code":1.5}}})" +
      "\n" + R"({"t":6,"kind":"question","text":"which file?"})" + "\n" +
      R"({"t":7,"kind":"prompt","agent":"codex","text":"make it red","meta":{"model":"m1"},"opened":{"program":"codex"}})" +
      "\n" + "not json\n[1]\n\n" + R"({"t":8,"kind":"other"})";
  EXPECT_EQ(TurnLog(log, true), log);
  EXPECT_EQ(
      TurnLog(log, false),
      std::string(R"({"t":1,"kind":"start","x":"kept"})") + "\n" +
          R"({"t":3,"kind":"update","update":{"sessionUpdate":"usage_update","used":5}})" + "\n" +
          R"({"t":4,"kind":"update","update":{"sessionUpdate":"tool_call","toolCallId":"c1","name":"sh","kind":"execute","status":"done","exitCode":2}})" +
          "\n" +
          R"({"t":5,"kind":"update","update":{"sessionUpdate":"tool_call_update","toolCallId":"c1"}})" +
          "\n" + R"j({"t":6,"kind":"question","words":"(left out)"})j" + "\n" +
          R"j({"t":7,"kind":"prompt","agent":"codex","model":"m1","agentInfo":null,"program":"codex","adapter":null,"words":"(left out)"})j");
}

// A studio's data folder, library and exports under one folder of the test's own, with the
// engine's checks and the encoders as the test sets them.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root =
        st::TempDir("diag-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    user = root / "User";
    home = user / ".frindlewick";
    fs::create_directories(home / "logs");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
    fs::remove_all(root);
  }
  DiagnosticsDeps deps() {
    return DiagnosticsDeps{.Data = home,
                           .UserHome = user,
                           .Key = kKey,
                           .Version = "0.4.0",
                           .EnvNames = {"PATH", "CLAUDE_X", "CODEX_Y"},
                           .TermProgram = "",
                           .AppLogs = root / "applogs",
                           .ExportsRoot = [this] { return exports; },
                           .LibraryRoot = [this] { return user / "Videos" / "Frindlewick" / "Projects"; },
                           .Checks = [this] { return checks; },
                           .Encoders =
                               [] {
                                 return std::set<std::string>{"h264_nvenc", "h264_qsv", "hevc_mf"};
                               },
                           .Reveal =
                               [this](const fs::path& p) {
                                 std::lock_guard<std::mutex> l(mu);
                                 revealed.push_back(p);
                               },
                           .Now = [] { return kNow; }};
  }
  void problem(const std::string& line) {
    std::string old = ReadFile(problems::File(home)).value_or("");
    st::WriteFile(problems::File(home), old + line + "\n");
  }
  std::string unzip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"unzip"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = fw::Run({.argv = argv});
    return r ? r->out : "";
  }
  fs::path root, user, home, exports;
  std::vector<engine::DoctorCheck> checks{
      {"ffmpeg", "ffmpeg version 5.1 at " + (root / "User").string() + "/bin", ""},
      {"ffprobe", "ffprobe version 5.1", ""},
      {"Browser", "Chromium 120;WebGL SwiftShader", "draws in software"},
      {"Data", "/cache/frindlewick", ""}};
  std::mutex mu;
  std::vector<fs::path> revealed;
};

TEST_F(DiagnosticsTest, TheReportHasEveryRowAndTheRecentTrouble) {
  checks[0].Text = "ffmpeg version 5.1 at " + user.string() + "/bin";
  problem(R"({"t":"2025-03-06T10:00:00.000Z","area":"export","step":"video","what":"ffmpeg exited with 1"})");
  st::WriteFile(home / "logs" / "studio.log",
                "ok\nlisten failed: password=hunter2hunter2\nlisten failed: password=hunter2hunter2\n");
  Diagnostics d(deps());
  auto [report, ok] = d.Report("http://127.0.0.1:4747");
  EXPECT_FALSE(ok);
  // The free space of the disk moves while other work runs: its form is checked, then it is set aside.
  std::string text = report;
  std::size_t yet = text.find(" (not made yet), "), free = text.find(" GB free\n", yet);
  ASSERT_NE(free, std::string::npos) << text;
  EXPECT_EQ(text.substr(yet, free - yet).find_first_not_of(" (not made yet), 0123456789."),
            std::string::npos);
  text.replace(yet, free + 9 - yet, " (not made yet)\n");
  std::string localDay = "2025-03-06 10:00";
  EXPECT_EQ(text,
            "  Frindlewick  0.4.0(Studio 内嵌;run as frindlewick)\n"
            "  System       " +
                engine::SystemText() +
                "\n"
                "  Run by       Claude Code, Codex (CLAUDE_X, CODEX_Y)\n"
                "  Studio       0.4.0 at http://127.0.0.1:4747\n"
                "  ffmpeg       ffmpeg version 5.1 at ~/bin\n"
                "  ffprobe      ffprobe version 5.1\n"
                "  Hardware     ffmpeg encodes with h264_nvenc, hevc_mf\n"
                "✗ Browser      Chromium 120;WebGL SwiftShader\n"
                "  Data         /cache/frindlewick\n"
                "  Studio data  ~/.frindlewick\n"
                "  Projects     ~/Videos/Frindlewick/Projects (not made yet)\n"
                "\n需修:\n"
                "  Browser:draws in software\n"
                "\n"
                "Problems in the last 7 days (1):\n"
                "  " +
                localDay +
                "  export · video  ffmpeg exited with 1\n"
                "\n"
                "Last errors in ~/.frindlewick/logs/studio.log:\n"
                "  listen failed: password=(hidden) (×2)\n");
}

TEST_F(DiagnosticsTest, MissingFfmpegUnwritableFoldersAndTheUpdateSource) {
  checks = {{"ffmpeg", "未在 PATH 上找到", "安装 ffmpeg"}, {"ffprobe", "未在 PATH 上找到", "安装 ffmpeg"}};
  DiagnosticsDeps d = deps();
  // A file where the library's folder should be: it exists and nothing can be made in it.
  fs::path blocked = root / "blocked";
  st::WriteFile(blocked, "x");
  d.LibraryRoot = [blocked] { return blocked; };
  d.UpdateSource = "https://updates.example/latest.json";
  d.Reachable = [](const std::string&) -> Status { return Fail("refused"); };
  auto [text, ok] = Diagnostics(d).Report("http://127.0.0.1:1");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.find("Hardware"), std::string::npos);
  EXPECT_NE(text.find("✗ Projects     " + blocked.string() + " (not writable)"), std::string::npos) << text;
  EXPECT_NE(text.find("  Projects:Frindlewick cannot write to " + blocked.string() +
                      ": choose another folder in Studio's Settings → General\n"),
            std::string::npos);
  EXPECT_NE(text.find("✗ Network      update source not reachable\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "  Network:updates need updates.example: check the network, a proxy, or the agent's sandbox\n"),
      std::string::npos);
  EXPECT_NE(text.find("  ffmpeg:安装 ffmpeg\n"), std::string::npos);

  // The real check asks with HEAD: any answer is an answer, a closed port is none.
  auto srv = std::move(*httpserve::Server::Listen(0));
  std::string method;
  srv->Serve([&](httpserve::Exchange& x) {
    method = x.Method();
    x.Res().result(404);
  });
  d.Reachable = nullptr;
  d.UpdateSource = "http://127.0.0.1:" + std::to_string(srv->Port()) + "/latest.json";
  EXPECT_NE(Diagnostics(d).Report("o").first.find("  Network      update source reachable\n"),
            std::string::npos);
  EXPECT_EQ(method, "HEAD");
  srv->Shutdown(0ms);
  EXPECT_NE(Diagnostics(d).Report("o").first.find("✗ Network      update source not reachable\n"),
            std::string::npos);
}

// The archive as the editor asks for it: its name, its entries in order, what they hold, and no
// launch key or secret anywhere in its bytes.
TEST_F(DiagnosticsTest, TheArchiveHoldsTheMaskedReportProblemsLogsAndTurns) {
  exports = root / "Desktop";
  std::string secret = "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123";
  // Logs of the studio (one of them with the key in a link), of the application, and what is no log.
  st::WriteFile(home / "logs" / "studio.log",
                "open http://127.0.0.1:4747/?key=" + kKey + "\n" + secret + "\n");
  st::WriteFile(home / "logs" / "update.log", "updating with " + kKey + " mail ann@example.com\n");
  fs::create_directories(home / "logs" / "old.log");
  fs::create_symlink(home / "gone.log", home / "logs" / "dangling.log");
  st::WriteFile(home / "logs" / "notes.txt", "not a log");
  st::WriteFile(root / "applogs" / "desktop.log", std::string(1 << 20, 'a') + "\nlast line " + kKey + "\n");
  // Turn logs: seven named, one twice (once through "~"), two of one name in different folders.
  for (int i = 1; i <= 6; i++) {
    fs::path t = user / "films" / ("f" + std::to_string(i)) / ".film" / "logs" /
                 (i >= 5 ? "turn.jsonl" : "t" + std::to_string(i) + ".jsonl");
    st::WriteFile(t, std::string(R"({"t":1,"kind":"start","key":")") + kKey + "\"}\n" +
                         R"({"t":2,"kind":"prompt","text":"private words"})" + "\n");
    problem(R"({"t":"2025-03-0)" + std::to_string(i) +
            R"(T10:00:00.000Z","area":"agent","what":"turn failed","log":")" + t.string() + "\"}");
  }
  problem(
      R"({"t":"2025-03-07T08:00:00.000Z","area":"agent","what":"again","log":"~/films/f6/.film/logs/turn.jsonl"})");
  problem(R"({"t":"2025-03-07T08:30:00.000Z","area":"studio","what":"key )" + kKey + "\"}");
  // Entries naming files that are no chat log: never taken in, and they push no turn log out.
  st::WriteFile(root / "passwd", "root:x:0:0:secret-of-the-machine");
  fs::path planted = user / "films" / "f9" / ".film" / "logs";
  fs::create_directories(planted);
  fs::create_symlink(root / "passwd", planted / "linked.jsonl");
  st::WriteFile(planted / "notes.txt", "secret-of-the-machine");
  // A log that is a link (or a hard link) to a file of the machine, and one that is a pipe, are no
  // logs of the studio.
  fs::create_symlink(root / "passwd", home / "logs" / "link.log");
  fs::create_hard_link(root / "passwd", home / "logs" / "hard.log");
  ASSERT_EQ(::mkfifo((home / "logs" / "pipe.log").c_str(), 0644), 0);
  for (const fs::path& p : {root / "passwd", planted / "linked.jsonl", planted / "notes.txt"})
    problem(R"({"t":"2025-03-07T08:40:00.000Z","area":"agent","what":"planted","log":")" + p.string() +
            "\"}");
  // The session's token and phone by value, in a log line's words and in a path.
  const std::string token = "tok3n-of-the-session-XYZ.42";
  st::WriteFile(home / "logs" / "account.log",
                "signed in as 13800138000 with " + token + " in /tmp/" + token + "/x\n");

  DiagnosticsDeps facts = deps();
  facts.Secrets = [token] { return std::vector<std::string>{token, "13800138000"}; };
  Diagnostics d(facts);
  auto b = d.Export("report with " + kKey + " at " + user.string() + "/x", false);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->Path, (exports / "Frindlewick diagnostics 2025-03-07 0905.zip").string());
  EXPECT_EQ(b->Files, (std::vector<std::string>{
                          "report.txt", "problems.jsonl", "logs/studio/account.log", "logs/studio/studio.log",
                          "logs/studio/update.log", "logs/app/desktop.log", "turns/t2.jsonl",
                          "turns/t3.jsonl", "turns/t4.jsonl", "turns/turn.jsonl", "turns/turn (2).jsonl"}))
      << ::testing::PrintToString(b->Files);
  EXPECT_FALSE(b->Conversations);
  EXPECT_EQ(revealed, std::vector<fs::path>{b->Path});

  auto test = fw::Run({.argv = {"unzip", "-t", b->Path}});
  ASSERT_TRUE(test);
  EXPECT_EQ(test->code, 0) << test->out;
  EXPECT_EQ(unzip({"-p", b->Path, "report.txt"}), "report with (key hidden) at ~/x");
  std::string problemsText = unzip({"-p", b->Path, "problems.jsonl"});
  EXPECT_EQ(std::count(problemsText.begin(), problemsText.end(), '\n'), 11);
  EXPECT_EQ(unzip({"-p", b->Path, "logs/studio/account.log"}),
            "signed in as (phone) with (hidden) in /tmp/(hidden)/x\n");
  EXPECT_EQ(unzip({"-p", b->Path, "logs/studio/studio.log"}),
            "open http://127.0.0.1:4747/?key=(hidden)\nAuthorization: (hidden) (hidden)\n");
  EXPECT_EQ(unzip({"-p", b->Path, "logs/studio/update.log"}), "updating with (key hidden) mail (email)\n");
  EXPECT_EQ(unzip({"-p", b->Path, "logs/app/desktop.log"}), "last line (key hidden)\n");
  EXPECT_EQ(
      unzip({"-p", b->Path, "turns/turn.jsonl"}),
      R"j({"t":1,"kind":"start","key":"(hidden)"})j"
      "\n"
      R"j({"t":2,"kind":"prompt","model":null,"agentInfo":null,"program":null,"adapter":null,"words":"(left out)"})j");
  // The whole archive, byte for byte (its members are stored): no key, no secret, no address.
  std::string raw = *ReadFile(b->Path);
  EXPECT_EQ(raw.find(kKey), std::string::npos);
  EXPECT_EQ(raw.find("abcdefghijklmnopqrstuvwxyz0123"), std::string::npos);
  EXPECT_EQ(raw.find("ann@example.com"), std::string::npos);
  EXPECT_EQ(raw.find("private words"), std::string::npos);
  EXPECT_EQ(raw.find("secret-of-the-machine"), std::string::npos);
  EXPECT_EQ(raw.find(token), std::string::npos);

  // With the conversations kept the words stay; an archive of the same minute takes a name of its
  // own, the first kept as it was.
  auto again = d.Export("r", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Path, (exports / "Frindlewick diagnostics 2025-03-07 0905 2.zip").string());
  EXPECT_NE(unzip({"-p", again->Path, "turns/t2.jsonl"}).find("private words"), std::string::npos);
  EXPECT_EQ(unzip({"-p", again->Path, "report.txt"}), "r");
  EXPECT_EQ(unzip({"-p", b->Path, "report.txt"}), "report with (key hidden) at ~/x");
  EXPECT_EQ(d.Export("third", false)->Path,
            (exports / "Frindlewick diagnostics 2025-03-07 0905 3.zip").string());
}

TEST_F(DiagnosticsTest, RoutesAnswerTheReportTheProblemsAndTheArchive) {
  exports = root / "exports";
  problem(R"({"t":"2025-03-05T10:00:00.000Z","area":"studio","what":"first"})");
  problem(R"({"t":"2025-03-06T10:00:00.000Z","area":"studio","what":"second"})");
  problem(R"({"t":"2025-02-01T10:00:00.000Z","area":"studio","what":"too old"})");
  DiagnosticsDeps d = deps();
  d.Key.clear();  // the studio's own
  st::Live live("diag-routes", [&](studio::EditorDeps& e) {
    e.Routes.push_back([d](route::Router::Group& api, const routehost::RouteHost& h) {
      DiagnosticsDeps facts = d;
      facts.Key = h.Key;
      AddRoutes(api, {.Facts = facts, .Origin = h.Origin});
    });
  });
  auto call = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    return st::request(live.port, method, target, {{"x-studio-key", live.key}, {"Origin", live.origin}},
                       body);
  };

  st::Reply doctor = call("GET", "/api/doctor");
  EXPECT_EQ(doctor.status, 200);
  auto v = jsval::Parse(doctor.body);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"ok", "text"}));
  EXPECT_FALSE(v->Get("ok").Bool());
  EXPECT_NE(v->Get("text").Str().find("Studio       0.4.0 at " + live.origin + "\n"), std::string::npos);

  EXPECT_EQ(call("GET", "/api/diagnostics/problems").body,
            R"({"problems":[{"t":"2025-03-06T10:00:00.000Z","area":"studio","what":"second"},)"
            R"({"t":"2025-03-05T10:00:00.000Z","area":"studio","what":"first"}]})");

  // A body that is no JSON still makes an archive, with the studio's own report.
  st::Reply made = call("POST", "/api/diagnostics/export", "not json");
  EXPECT_EQ(made.status, 200);
  std::string path = (exports / "Frindlewick diagnostics 2025-03-07 0905.zip").string();
  EXPECT_EQ(made.body,
            R"({"path":")" + path + R"(","files":["report.txt","problems.jsonl"],"conversations":false})");
  EXPECT_NE(unzip({"-p", path, "report.txt"}).find("  Run by       Claude Code, Codex (CLAUDE_X, CODEX_Y)\n"),
            std::string::npos);
  st::Reply given = call("POST", "/api/diagnostics/export", R"({"report":"mine","conversations":true})");
  EXPECT_NE(given.body.find(R"("conversations":true})"), std::string::npos);
  std::string second = (exports / "Frindlewick diagnostics 2025-03-07 0905 2.zip").string();
  EXPECT_NE(given.body.find(R"({"path":")" + second + "\""), std::string::npos) << given.body;
  EXPECT_EQ(unzip({"-p", second, "report.txt"}), "mine");

  // An exports folder that cannot be made: 500 with the reason, nothing shown.
  st::WriteFile(root / "file", "x");
  exports = root / "file" / "exports";
  revealed.clear();
  st::Reply failed = call("POST", "/api/diagnostics/export", "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find(R"({"error":"mkdir )"), std::string::npos) << failed.body;
  EXPECT_TRUE(revealed.empty());
  EXPECT_EQ(st::request(live.port, "GET", "/api/doctor").status, 401);
  // The studio's key is hidden in what the archive takes in.
  exports = root / "exports";
  st::WriteFile(home / "logs" / "studio.log", "opened with " + live.key + "\n");
  st::Reply keyed = call("POST", "/api/diagnostics/export", "{}");
  ASSERT_EQ(keyed.status, 200);
  EXPECT_EQ(unzip({"-p", (exports / "Frindlewick diagnostics 2025-03-07 0905 3.zip").string(),
                   "logs/studio/studio.log"}),
            "opened with (key hidden)\n");
}

}  // namespace
}  // namespace fw::diagnostics
