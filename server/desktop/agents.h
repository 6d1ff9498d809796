// The three outside agent programs (Claude Code, Codex, Cursor) that can start the engine's MCP
// server: whether each is installed, where its configuration lives, whether that holds the engine's
// entry, and connecting one by editing its file or running Claude Code's own command line. Every
// call works afresh from the environment it is given and blocks: callers run it off the UI thread.
//   auto env = desktop::DetectClientEnv(engine, desktop::ClientFacts::FromProcess());
//   std::lock_guard hold(editLock);   // the shell's one lock over edits of the person's files
//   auto done = desktop::ConnectClient(*env, desktop::ClientId::Cursor);  // McpClient or McpFailure
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/log.h"
#include "jsval/value.h"

namespace fw::desktop {

enum class ClientId { Claude, Codex, Cursor };
inline constexpr std::array kClientIds{ClientId::Claude, ClientId::Codex, ClientId::Cursor};

// "claude", "codex" or "cursor".
std::string_view ClientIdText(ClientId id);
// The client of that id text, or nothing for any other text.
std::optional<ClientId> ParseClientId(std::string_view text);
// "Claude Code", "Codex" or "Cursor".
std::string_view ClientName(ClientId id);

// The variables a detection reads, taken from the process by FromProcess and given by tests.
struct ClientFacts {
  std::optional<std::string> home;       // HOME
  std::optional<std::string> codexHome;  // CODEX_HOME
  std::string searchPath;                // PATH
  // Folders searched for Claude Code's program after PATH and the home folder's own.
  std::vector<std::filesystem::path> fixedFolders{"/usr/local/bin", "/opt/homebrew/bin"};
  static ClientFacts FromProcess();
};

struct ClientEnv {
  std::filesystem::path home;
  std::filesystem::path codexHome;  // CODEX_HOME when set and not empty, else ~/.codex
  std::filesystem::path engine;
  std::optional<std::filesystem::path> claude;  // Claude Code's program, when one was found
  std::string searchPath;                       // PATH, which Claude Code's runs are given after its folder
  std::chrono::milliseconds commandTimeout{60000};
  Context stop;  // ending it ends a running Claude Code at once (the program is closing)
};

// The environment of one request; fails with "找不到用户主目录" without a home folder.
Result<ClientEnv> DetectClientEnv(const std::filesystem::path& engine, const ClientFacts& facts);
// Claude Code's program: the first regular file named "claude" in PATH's absolute folders, then
// ~/.local/bin, ~/.claude/local and the fixed folders.
std::optional<std::filesystem::path> FindClaude(const std::filesystem::path& home, const ClientFacts& facts);

struct McpClient {
  ClientId id;
  std::string name;
  std::string file;
  std::string state;  // missing, ready, connected, stale, other, error or transient
  std::string how;    // "file" or "command"
  std::string preview;
  std::optional<std::string> detail;
  // {"id","name","file","state","how","preview","detail"} in this order.
  jsval::Value ToJson() const;
};

struct McpFailure {
  std::string code;  // missing, exists, unsupported, error or failed
  std::string message;
};

// One client as it stands; every problem with its files becomes its state, never a failure.
McpClient ClientStatus(const ClientEnv& env, ClientId id);
// The three clients in the order Claude Code, Codex, Cursor.
std::vector<McpClient> ListClients(const ClientEnv& env);
// The nine-line pretty JSON of a "mcpServers" table holding the engine's plain entry.
std::string ConfigText(const std::filesystem::path& engine);

// Runs Claude Code's program with the arguments, its home and PATH set, within the env's time limit
// and until the env's stop; every failure has the code "failed" ("claude mcp add 超时(60 秒),已结束它",
// "claude mcp add 没有做完:程序正在退出", its standard error, …).
std::expected<void, McpFailure> RunClaude(const ClientEnv& env, const std::vector<std::string>& args);
// Connects one client and answers its new status (state "connected"); refuses what is connected,
// missing, foreign or unreadable without touching it. The caller holds the shell's edit lock.
std::expected<McpClient, McpFailure> ConnectClient(const ClientEnv& env, ClientId id);
// The configuration text with the engine's section put in: appended when `stale` is false, else in
// place of the old one, only when the result still parses and only that entry changed.
std::expected<std::string, McpFailure> EditCodexConfig(std::string_view text, std::string_view path,
                                                       std::string_view engineText, bool stale);

// The bridge's answer to mcp_clients, mcp_config_text and mcp_connect: the JSON text, or the failure
// text (for mcp_connect the compact {"code","error"}); nothing for any other command. Blocks; a
// connect holds `editLock` (the one every edit of the person's configuration takes) while it edits,
// and ending `stop` ends the outside program it runs.
std::optional<Result<std::string>> AgentCommand(std::string_view command, const jsval::Value& args,
                                                const Result<std::filesystem::path>& engine,
                                                const ClientFacts& facts, std::mutex& editLock, Log& log,
                                                const Context& stop = Context());

}  // namespace fw::desktop
