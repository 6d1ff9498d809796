/*
 * Runs client detection, status, connecting and the bridge commands against real files and shell
 * scripts in a temporary folder. The fixture keeps the inputs in `facts` and `engine`; a test
 * changes them or writes files, and env() then takes a fresh snapshot to pass on. While the bin
 * folder has no fake `claude`, Claude is handled through its settings file; once fakeClaude has
 * written one, the same calls go through its command line. The tables pin down which entries count
 * as ours, which may be replaced, and that a refusal leaves the file as it was.
 */
#include "desktop/agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "desktop/mcpconfig.h"

namespace fw::desktop {
namespace {
namespace fs = std::filesystem;

// A home folder, a bin folder for fake programs and an engine file, under a fresh temporary folder.
class Agents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep tests that run at the same time apart, and remove_all
    // clears what an earlier run with the same id may have left.
    dir = fs::temp_directory_path() /
          ("fw-agents-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    home = dir / "home";
    bin = dir / "bin";
    engine = dir / "app" / "frindlewick";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(engine.parent_path());
    put(engine, "#!/bin/sh\n", 0755);
    facts.home = home.string();
    // The first entry is deliberately not absolute: the search must not find a program through it,
    // yet it must still appear in the PATH handed to Claude Code.
    facts.searchPath = "relative:" + bin.string() + ":/usr/bin:/bin";
    // Left empty so that a search depends on searchPath and the home folder; a test that wants
    // fixed folders sets its own.
    facts.fixedFolders = {};
  }
  void TearDown() override { fs::remove_all(dir); }
  void put(const fs::path& p, std::string_view text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(WriteFileAtomic(p, text, mode));
  }
  // Detection runs anew on each call, so changes to `facts` or `engine` count only for
  // environments taken after them.
  ClientEnv env() {
    auto e = DetectClientEnv(engine, facts);
    EXPECT_TRUE(e);
    return *e;
  }
  std::string read(const fs::path& p) { return ReadFile(p).value_or("<none>"); }
  // A fake Claude Code that notes its calls and PATH and keeps .claude.json as the real one would.
  void fakeClaude(std::string_view extra = "") {
    // The arguments are `mcp add --scope user frindlewick -- <engine> mcp`, so $2 is the action
    // and $7 the engine path. `extra` runs after the call is noted but before the case: an `exit`
    // or `exec` in it leaves a recorded call and an untouched .claude.json. The files land in
    // $HOME, so the tests also rely on the caller passing the fixture's home on.
    put(bin / "claude",
        std::string("#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\necho \"$PATH\" > \"$HOME/path\"\n") +
            std::string(extra) +
            "case \"$2\" in\n"
            "add) printf "
            "'{\"mcpServers\":{\"frindlewick\":{\"type\":\"stdio\",\"command\":\"%s\",\"args\":[\"mcp\"]}}}' "
            "\"$7\" > \"$HOME/.claude.json\";;\n"
            "remove) printf '{}' > \"$HOME/.claude.json\";;\nesac\n",
        0755);
  }
  fs::path dir, home, bin, engine;
  ClientFacts facts;
};

TEST_F(Agents, ClaudeProgramIsFoundInSearchOrder) {
  fs::path early = dir / "early", late = home / ".local" / "bin";
  fs::create_directories(dir / "relative");
  // This program must stay unseen until its folder is given by its absolute path as a fixed folder
  // below; the "relative" entry of the search path must not lead to it.
  put(dir / "relative" / "claude", "", 0755);
  put(late / "claude", "", 0755);
  // Nothing in the search path offers the program here, so the search falls back to .local/bin
  // under the home folder.
  EXPECT_EQ(FindClaude(home, facts), late / "claude");
  fs::create_directories(bin / "claude");  // a folder of that name does not count
  EXPECT_EQ(FindClaude(home, facts), late / "claude");
  put(early / "claude", "", 0755);
  // Both candidates exist now, which shows that a search path entry wins over the home folder's
  // .local/bin.
  facts.searchPath = early.string() + ":" + facts.searchPath;
  EXPECT_EQ(FindClaude(home, facts), early / "claude");
  fs::remove_all(early);
  fs::remove_all(late);
  // bin/claude is still there as a folder, so this also shows that a folder is not taken as a last
  // resort.
  EXPECT_EQ(FindClaude(home, facts), std::nullopt);
  facts.fixedFolders = {dir / "relative"};
  EXPECT_EQ(FindClaude(home, facts), dir / "relative" / "claude");
}

TEST_F(Agents, EnvironmentNeedsAHome) {
  // An unset home and an empty one must fail alike; an empty string taken as a path would make the
  // client files relative to the working folder.
  for (auto h : {std::optional<std::string>(), std::optional<std::string>("")}) {
    facts.home = h;
    EXPECT_EQ(DetectClientEnv(engine, facts).error().text(), "找不到用户主目录");
  }
  facts.home = home.string();
  // An empty value counts as unset and gives the default under the home folder; only a non-empty
  // one moves the Codex folder.
  facts.codexHome = "";
  EXPECT_EQ(env().codexHome, home / ".codex");
  facts.codexHome = (dir / "cx").string();
  EXPECT_EQ(env().codexHome, dir / "cx");
  // The default limit for a Claude command; the failure test lowers it to one second to stay
  // quick.
  EXPECT_EQ(env().commandTimeout, std::chrono::seconds(60));
}

TEST_F(Agents, StatesOfEachClientFromItsFiles) {
  const std::string e = engine.string();
  // This file exists, so an entry that names it is "other", while entries under /gone, where
  // nothing exists, can be "stale".
  put(dir / "old" / "frindlewick", "");
  // An entry is "connected" when its command is this engine and its args are exactly ["mcp"].
  // Paths are not compared as plain text: dir//app///frindlewick still matches
  // dir/app/frindlewick. An entry is "stale" when its args match and its program has our name but
  // is gone. Case is ignored for FRINDLEWICK.EXE but not for a name without the ending, so
  // /gone/Frindlewick is "other", as are an extra argument and a missing command.
  struct Case {
    const char* what;
    ClientId id;
    std::string file;  // under home; empty: only the client's folder
    std::string text;
    std::string state;
    // For "stale" and "other" this is the entry itself, for "error" the reason. JSON entries keep
    // their key order, while the TOML one is rendered again from the parsed table: args come
    // before command and single quotes become double ones.
    std::optional<std::string> detail;
  } cases[] = {
      {"cursor folder only", ClientId::Cursor, "", "", "ready", std::nullopt},
      {"claude folder only", ClientId::Claude, ".claude/x", "", "ready", std::nullopt},
      {"blank claude file", ClientId::Claude, ".claude.json", " \n", "ready", std::nullopt},
      {"no entry", ClientId::Cursor, ".cursor/mcp.json", R"({"mcpServers":{"x":{}}})", "ready", std::nullopt},
      {"connected", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"command":")" + e + R"(","args":["mcp"]}}})", "connected",
       std::nullopt},
      {"repeated separators", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"command":")" + dir.string() +
           R"(//app///frindlewick","args":["mcp"]}}})",
       "connected", std::nullopt},
      {"stale", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"command":"/gone/FRINDLEWICK.EXE","args":["mcp"]}}})", "stale",
       R"({"command":"/gone/FRINDLEWICK.EXE","args":["mcp"]})"},
      {"old engine still there", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"args":["mcp"],"command":")" + dir.string() +
           R"(/old/frindlewick"}}})",
       "other", R"({"args":["mcp"],"command":")" + dir.string() + R"(/old/frindlewick"})"},
      {"capital name", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"command":"/gone/Frindlewick","args":["mcp"]}}})", "other",
       R"({"command":"/gone/Frindlewick","args":["mcp"]})"},
      {"two args", ClientId::Claude, ".claude.json",
       R"({"mcpServers":{"frindlewick":{"command":")" + e + R"(","args":["mcp","x"]}}})", "other",
       R"({"command":")" + e + R"(","args":["mcp","x"]})"},
      {"no command", ClientId::Claude, ".claude.json", R"({"mcpServers":{"frindlewick":{"args":["mcp"]}}})",
       "other", R"({"args":["mcp"]})"},
      {"table is a list", ClientId::Claude, ".claude.json", R"({"mcpServers":[]})", "error",
       "mcpServers 不是 JSON 对象"},
      {"codex connected", ClientId::Codex, ".codex/config.toml",
       "[mcp_servers.frindlewick]\ncommand = \"" + e + "\"\nargs = [\"mcp\"]\n", "connected", std::nullopt},
      {"codex stale inline", ClientId::Codex, ".codex/config.toml",
       "mcp_servers = { frindlewick = { command = '/gone/frindlewick', args = ['mcp'] } }\n", "stale",
       R"({ args = ["mcp"], command = "/gone/frindlewick" })"},
      {"codex table is a number", ClientId::Codex, ".codex/config.toml", "mcp_servers = 1\n", "error",
       "mcp_servers 不是 TOML 表"},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty home so that no earlier file counts. The Cursor and Codex
    // folders are made for every row, as a client without its folder would be "missing"; Claude's
    // presence comes from the row's own file.
    fs::remove_all(home);
    fs::create_directories(home / ".cursor");
    fs::create_directories(home / ".codex");
    if (!c.file.empty()) put(home / c.file, c.text);
    McpClient got = ClientStatus(env(), c.id);
    EXPECT_EQ(got.state, c.state) << c.what;
    EXPECT_EQ(got.detail, c.detail) << c.what;
    // There is no claude program in the search path, so even the Claude rows go by file.
    EXPECT_EQ(got.how, "file") << c.what;
  }
}

TEST_F(Agents, ListingGivesThreeClientsWithPresenceAndErrors) {
  // A file that cannot be parsed still proves that the client is present, so the answer is "error"
  // and not "missing".
  put(home / ".claude.json", "{oops");
  auto all = ListClients(env());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ToJson().Get("id").Str(), "claude");
  EXPECT_EQ(all[0].state, "error");
  // Only the start is compared, because the rest is the parser's own wording.
  EXPECT_TRUE(all[0].detail->starts_with((home / ".claude.json").string() + " 不是有效的 JSON:"));
  EXPECT_EQ(all[1].state, "missing");
  EXPECT_EQ(all[2].state, "missing");
  EXPECT_EQ(all[2].file, (home / ".cursor" / "mcp.json").string());
  // Comparing the whole text fixes the key order, the preview as a bare two-space indented
  // fragment without outer braces, and an absent detail as null rather than a left-out key.
  EXPECT_EQ(jsval::Stringify(all[2].ToJson()),
            R"({"id":"cursor","name":"Cursor","file":")" + (home / ".cursor/mcp.json").string() +
                R"(","state":"missing","how":"file","preview":"\"frindlewick\": {\n  \"command\": \")" +
                engine.string() + R"(\",\n  \"args\": [\n    \"mcp\"\n  ]\n}","detail":null})");
  // An engine run from an AppImage's mount is reported before its files are read.
  fs::create_directories(home / ".cursor");
  // Such a mount goes away when the program ends, so an entry naming this path would soon point at
  // nothing. The Cursor folder exists here, so without the check for the mount the state would be
  // "ready".
  EXPECT_EQ(
      ClientStatus(*DetectClientEnv("/tmp/.mount_FrindlXYZ/frindlewick", facts), ClientId::Cursor).state,
      "transient");
}

TEST_F(Agents, ClaudeWithItsProgramPreviewsTheCommandLine) {
  fakeClaude();
  // The space in the folder name is what makes the preview need quotes around the engine path.
  engine = dir / "My Apps" / "frindlewick";
  put(engine, "", 0755);
  McpClient ready = ClientStatus(env(), ClientId::Claude);
  EXPECT_EQ(ready.how, "command");
  EXPECT_EQ(ready.preview, "claude mcp add --scope user frindlewick -- '" + engine.string() + "' mcp");
  // Nothing exists at /old/frindlewick, so the entry is stale and the preview must show the
  // removal before the add.
  put(home / ".claude.json",
      R"({"mcpServers":{"frindlewick":{"command":"/old/frindlewick","args":["mcp"]}}})");
  EXPECT_EQ(ClientStatus(env(), ClientId::Claude).preview,
            "claude mcp remove --scope user frindlewick\nclaude mcp add --scope user frindlewick -- '" +
                engine.string() + "' mcp");
}

TEST_F(Agents, ConfigTextIsNineLines) {
  // JSON escaping doubles each backslash of the Windows path. The text has no final line break,
  // unlike the file that connecting Cursor writes.
  EXPECT_EQ(ConfigText(R"(C:\Apps\Frindlewick\frindlewick.exe)"),
            "{\n  \"mcpServers\": {\n    \"frindlewick\": {\n      \"command\": "
            "\"C:\\\\Apps\\\\Frindlewick\\\\frindlewick.exe\",\n      \"args\": [\n        \"mcp\"\n      "
            "]\n    }\n  }\n}");
}

TEST_F(Agents, ConnectingCursorMakesItsFileOnce) {
  fs::create_directories(home / ".cursor");
  auto done = ConnectClient(env(), ClientId::Cursor);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "connected");
  // The file did not exist, so connecting creates it with only the server table in it.
  EXPECT_EQ(read(home / ".cursor" / "mcp.json"),
            "{\n  \"mcpServers\": {\n    \"frindlewick\": {\n      \"command\": \"" + engine.string() +
                "\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  // A backup is made of an existing file; here there was none to keep.
  EXPECT_FALSE(fs::exists(home / ".cursor" / "mcp.json.frindlewick.bak"));
  // A second connect is refused with its own code instead of writing the same entry again.
  auto again = ConnectClient(env(), ClientId::Cursor);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "exists");
  EXPECT_EQ(again.error().message, "Cursor 已经连接了本程序");
}

TEST_F(Agents, ConnectingClaudeByFileKeepsKeysModeAndPlaces) {
  fs::path file = home / ".claude.json";
  // The stale entry sits between two others, one of them not even an object, and the mode is
  // narrower than the default of put, so a change of place, neighbour or mode would show.
  put(file,
      R"({"b":1,"mcpServers":{"x":{},"frindlewick":{"command":"/gone/frindlewick","args":["mcp"]},"y":2},"a":[true]})",
      0600);
  auto done = ConnectClient(env(), ClientId::Claude);
  ASSERT_TRUE(done) << done.error().message;
  auto doc = jsval::Parse(read(file));
  ASSERT_TRUE(doc);
  // The new entry takes the old one's place between x and y, and the order of the outer keys stays
  // b, mcpServers, a. Claude's entry also carries "type" and "env", which Cursor's does not.
  EXPECT_EQ(CompactJson(*doc), R"({"b":1,"mcpServers":{"x":{},"frindlewick":{"type":"stdio","command":")" +
                                   engine.string() + R"(","args":["mcp"],"env":{}},"y":2},"a":[true]})");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file is replaced on writing, so its mode has to be carried over; otherwise a private
  // settings file could become readable to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The backup holds the text from before the edit, which began with the key b.
  EXPECT_TRUE(read(file.string() + ".frindlewick.bak").starts_with(R"({"b":1,)"));
}

TEST_F(Agents, RefusalsLeaveTheFileAlone) {
  // An empty message means that only the code is compared, since the text then includes the
  // parser's wording. The stale inline TOML entry could be replaced by its state, but it has no
  // section of its own to cut out. For the other inline table, an appended section would extend a
  // closed table, which TOML forbids, so parsing the result before writing catches it.
  struct Case {
    const char* what;
    ClientId id;
    std::string file, text, code, message;
  } cases[] = {
      {"foreign entry", ClientId::Cursor, ".cursor/mcp.json",
       R"({"mcpServers":{"frindlewick":{"command":"node"}}})", "exists",
       R"(已有名为 frindlewick 的条目,不是本程序,不覆盖:{"command":"node"})"},
      {"unparsable", ClientId::Cursor, ".cursor/mcp.json", "{\"mcpServers\": {", "error", ""},
      {"server table a list", ClientId::Cursor, ".cursor/mcp.json", R"({"mcpServers":[1]})", "error",
       "mcpServers 不是 JSON 对象"},
      {"stale inline toml", ClientId::Codex, ".codex/config.toml",
       "mcp_servers = { frindlewick = { command = '/gone/frindlewick', args = ['mcp'] } }\n", "error",
       "没能在 " + (home / ".codex/config.toml").string() +
           " 里只替换 [mcp_servers.frindlewick] 这一段,未写入;请手动删掉它后再连接"},
      {"inline server table", ClientId::Codex, ".codex/config.toml",
       "mcp_servers = { other = { command = 'x' } }", "error", ""},
  };
  for (const auto& c : cases) {
    put(home / c.file, c.text);
    auto done = ConnectClient(env(), c.id);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().code, c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(done.error().message, c.message) << c.what;
    }
    // The text must be the same byte for byte, and the missing backup shows that the refusal comes
    // before any writing starts.
    EXPECT_EQ(read(home / c.file), c.text) << c.what;
    EXPECT_FALSE(fs::exists(home / (c.file + ".frindlewick.bak"))) << c.what;
  }
  // config.toml still holds the text of the last row, so this repeats that refusal to check the
  // start of its message.
  auto inlineTable = ConnectClient(env(), ClientId::Codex);
  EXPECT_TRUE(inlineTable.error().message.starts_with("追加后 " + (home / ".codex/config.toml").string() +
                                                      " 无法解析,未写入:"))
      << inlineTable.error().message;
  // Without its folder the client counts as not installed, and connecting must not create the
  // folder.
  fs::remove_all(home / ".cursor");
  EXPECT_EQ(ConnectClient(env(), ClientId::Cursor).error().message, "没有找到 Cursor");
}

TEST_F(Agents, CodexSectionIsAppendedOrReplacedInPlace) {
  const std::string e = engine.string();
  const std::string section = "[mcp_servers.frindlewick]\ncommand = \"" + e + "\"\nargs = [\"mcp\"]\n";
  // Appending leaves one blank line before the section: text without a final line break gets two
  // breaks, text with one gets one more, and an empty file gets none. In the stale row, the spaced
  // and quoted header is recognised as the same table and its env subtable goes with it, while the
  // comment and blank line before [b] stay, since they belong to what follows.
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"empty", "", section},
      {"no final line break", "model = \"o3\"", "model = \"o3\"\n\n" + section},
      {"one line break", "model = \"o3\"\n", "model = \"o3\"\n\n" + section},
      {"stale between tables, comment and blank kept",
       "[a]\nx = 1\n[ mcp_servers.\"frindlewick\" ] # old\ncommand = '/gone/frindlewick'\nargs = ['mcp']\n"
       "[mcp_servers.frindlewick.env]\nK = 'v'\n# next\n\n[b]\ny = 2\n",
       "[a]\nx = 1\n" + section + "\n# next\n\n[b]\ny = 2\n"},
  };
  for (const auto& c : cases) {
    put(home / ".codex" / "config.toml", c.before);
    auto done = ConnectClient(env(), ClientId::Codex);
    ASSERT_TRUE(done) << c.what << ": " << done.error().message;
    EXPECT_EQ(read(home / ".codex" / "config.toml"), c.after) << c.what;
  }
  // Two sections of the entry cannot be told apart.
  EXPECT_EQ(
      EditCodexConfig("[mcp_servers.frindlewick]\n[mcp_servers.frindlewick]\n", "p", e, true).error().code,
      "error");
}

TEST_F(Agents, ClaudeCommandLineConnects) {
  fakeClaude();
  auto done = ConnectClient(env(), ClientId::Claude);
  ASSERT_TRUE(done) << done.error().message;
  // The script's "$*" leaves out the program name and adds no quotes, so the line begins with mcp
  // and shows the plain arguments.
  EXPECT_EQ(read(home / "calls"), "mcp add --scope user frindlewick -- " + engine.string() + " mcp\n");
  // The folder of the program that was found goes in front, and the search path follows unchanged,
  // with its relative entry.
  EXPECT_TRUE(read(home / "path").starts_with(bin.string() + ":relative:"));
  // A stale entry is removed before the add.
  put(home / ".claude.json",
      R"({"mcpServers":{"frindlewick":{"command":"/gone/frindlewick","args":["mcp"]}}})");
  // The script appends to this file, so the first connect's line has to go before the calls of the
  // second are compared.
  fs::remove(home / "calls");
  ASSERT_TRUE(ConnectClient(env(), ClientId::Claude));
  EXPECT_EQ(read(home / "calls"),
            "mcp remove --scope user frindlewick\nmcp add --scope user frindlewick -- " + engine.string() +
                " mcp\n");
}

TEST_F(Agents, ClaudeCommandLineFailures) {
  // The message comes from standard error first, then from standard output, each trimmed, and
  // falls back to the exit code when both are silent. The hanging script uses `exec`, so the sleep
  // takes the shell's place and ending that one process leaves nothing behind.
  struct Case {
    const char* what;
    std::string script;
    std::string message;
  } cases[] = {
      {"silent exit 1", "exit 1\n", "claude mcp add 失败(exit code: 1)"},
      {"message on stderr", "echo '  bad scope ' >&2; echo out; exit 3\n", "bad scope"},
      {"message on stdout only", "echo ' only out'; exit 3\n", "only out"},
      {"hangs", "exec sleep 30\n", "claude mcp add 超时(1 秒),已结束它"},
  };
  for (const auto& c : cases) {
    // Each script ends before the part that writes .claude.json, so every row starts unconnected
    // and reaches the add command.
    fakeClaude(c.script);
    ClientEnv e = env();
    e.commandTimeout = std::chrono::seconds(1);
    auto done = ConnectClient(e, ClientId::Claude);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().code, "failed") << c.what;
    EXPECT_EQ(done.error().message, c.message) << c.what;
  }
  // The program closing ends a Claude Code that takes its time, long before its time limit.
  fakeClaude("exec sleep 30\n");
  // This environment keeps the default limit of 60 seconds, so only the cancelled context can end
  // the call early.
  ClientEnv e = env();
  auto [stop, cancel] = Context::WithCancel(Context::Background());
  e.stop = stop;
  // ConnectClient blocks this thread, so the cancel has to come from another one while the script
  // is asleep.
  std::thread closer([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  auto began = std::chrono::steady_clock::now();
  auto done = ConnectClient(e, ClientId::Claude);
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the whole test program.
  closer.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "claude mcp add 没有做完:程序正在退出");
  // The bound lies well above the 300 ms before the cancel and well below the script's 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(Agents, BridgeCommandsAnswerJsonOrTheirFailure) {
  Log log({});
  std::mutex editLock;
  auto text = AgentCommand("mcp_config_text", jsval::Value(), engine, facts, editLock, log);
  // The outer value says whether the command is known here, the inner one whether it succeeded, so
  // both are checked before use.
  ASSERT_TRUE(text && *text);
  // The answer is JSON text, so the configuration arrives as a JSON string and has to be parsed
  // once to get it back.
  EXPECT_EQ(jsval::Parse(**text)->Str(), ConfigText(engine));
  auto list = AgentCommand("mcp_clients", jsval::Value(), engine, facts, editLock, log);
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(jsval::Parse(**list)->Len(), 3u);
  auto args = *jsval::Parse(R"({"id":"cursor"})");
  fs::create_directories(home / ".cursor");
  auto ok = AgentCommand("mcp_connect", args, engine, facts, editLock, log);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(jsval::Parse(**ok)->Get("state").Str(), "connected");
  auto twice = AgentCommand("mcp_connect", args, engine, facts, editLock, log);
  // A failed connect answers with a JSON object, so the page can tell "exists" from "failed" by
  // its code; the listing below fails with plain text.
  EXPECT_EQ(twice->error().text(), R"({"code":"exists","error":"Cursor 已经连接了本程序"})");
  facts.home.reset();
  EXPECT_EQ(AgentCommand("mcp_connect", args, engine, facts, editLock, log)->error().text(),
            R"({"code":"failed","error":"找不到用户主目录"})");
  EXPECT_EQ(AgentCommand("mcp_clients", args, engine, facts, editLock, log)->error().text(),
            "找不到用户主目录");
  // The engine path is passed as a result, so a failure to find it comes back as the command's own
  // error.
  Result<fs::path> noEngine = Fail("可执行文件没有上级目录");
  EXPECT_EQ(AgentCommand("mcp_config_text", args, noEngine, facts, editLock, log)->error().text(),
            "可执行文件没有上级目录");
  // A name that is not one of these commands gives an empty outer value instead of an error.
  EXPECT_FALSE(AgentCommand("cli_status", args, engine, facts, editLock, log));
}

}  // namespace
}  // namespace fw::desktop
