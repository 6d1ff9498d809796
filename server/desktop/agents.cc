#include "desktop/agents.h"

#include <cstdlib>

#include "base/ascii.h"
#include "base/format.h"
#include "base/process.h"
#include "base/utf16.h"
#include "desktop/cli.h"
#include "desktop/mcpconfig.h"
#include "desktop/platform_linux.h"
#include "desktop/toml.h"

namespace fw::desktop {
namespace fs = std::filesystem;

inline constexpr std::string_view kAgentsTarget = "frindlewick_desktop_lib::mcp";

namespace {

struct ClientWords {
  std::string_view id, name, shortName;
};
// In the order of ClientId.
constexpr std::array<ClientWords, 3> kClientWords{{
    {"claude", "Claude Code", "Claude"},
    {"codex", "Codex", "Codex"},
    {"cursor", "Cursor", "Cursor"},
}};
const ClientWords& wordsOf(ClientId id) { return kClientWords[static_cast<std::size_t>(id)]; }
std::string_view shortName(ClientId id) { return wordsOf(id).shortName; }

}  // namespace

std::string_view ClientIdText(ClientId id) { return wordsOf(id).id; }
std::string_view ClientName(ClientId id) { return wordsOf(id).name; }

std::optional<ClientId> ParseClientId(std::string_view text) {
  for (ClientId id : kClientIds)
    if (ClientIdText(id) == text) return id;
  return std::nullopt;
}

namespace {

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool anythingAt(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

ClientFacts ClientFacts::FromProcess() {
  ClientFacts f;
  f.home = variable("HOME");
  f.codexHome = variable("CODEX_HOME");
  f.searchPath = variable("PATH").value_or("");
  return f;
}

std::optional<fs::path> FindClaude(const fs::path& home, const ClientFacts& facts) {
  std::vector<fs::path> folders;
  std::string_view rest = facts.searchPath;
  while (true) {
    auto sep = rest.find(kPathListSeparator);
    fs::path entry(std::string(rest.substr(0, sep)));
    if (entry.is_absolute()) folders.push_back(entry);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  folders.push_back(home / ".local" / "bin");
  folders.push_back(home / ".claude" / "local");
  folders.insert(folders.end(), facts.fixedFolders.begin(), facts.fixedFolders.end());
  for (const auto& f : folders)
    if (isRegularFile(f / "claude")) return f / "claude";
  return std::nullopt;
}

Result<ClientEnv> DetectClientEnv(const fs::path& engine, const ClientFacts& facts) {
  if (!facts.home || facts.home->empty()) return Fail("找不到用户主目录");
  ClientEnv env;
  env.home = *facts.home;
  env.codexHome =
      facts.codexHome && !facts.codexHome->empty() ? fs::path(*facts.codexHome) : env.home / ".codex";
  env.engine = engine;
  env.claude = FindClaude(env.home, facts);
  env.searchPath = facts.searchPath;
  return env;
}

jsval::Value McpClient::ToJson() const {
  auto s = [](std::string_view t) { return jsval::Value::NewString(std::string(t)); };
  jsval::Value o = jsval::Value::NewObject();
  o.Set("id", s(ClientIdText(id)));
  o.Set("name", s(name));
  o.Set("file", s(file));
  o.Set("state", s(state));
  o.Set("how", s(how));
  o.Set("preview", s(preview));
  o.Set("detail", detail ? s(*detail) : jsval::Value::NewNull());
  return o;
}

namespace {

fs::path configFile(const ClientEnv& env, ClientId id) {
  switch (id) {
    case ClientId::Claude:
      return env.home / ".claude.json";
    case ClientId::Codex:
      return env.codexHome / "config.toml";
    case ClientId::Cursor:
      return env.home / ".cursor" / "mcp.json";
  }
  return {};
}

bool present(const ClientEnv& env, ClientId id) {
  switch (id) {
    case ClientId::Claude:
      return env.claude || anythingAt(env.home / ".claude.json") || isFolder(env.home / ".claude");
    case ClientId::Codex:
      return isFolder(env.codexHome);
    case ClientId::Cursor:
      return isFolder(env.home / ".cursor");
  }
  return false;
}

// The two parts of an entry that decide whose it is.
struct EntryShape {
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
};

EntryShape shapeOf(const jsval::Value& e) {
  EntryShape s;
  if (e.Kind() != jsval::kObject) return s;
  if (const auto* c = e.Member("command"); c && c->Kind() == jsval::kString) s.command = c->Str();
  if (const auto* a = e.Member("args"); a && a->Kind() == jsval::kArray) {
    std::vector<std::string> all;
    for (const auto& item : a->Items()) {
      if (item.Kind() != jsval::kString) return s;
      all.push_back(item.Str());
    }
    s.args = std::move(all);
  }
  return s;
}

EntryShape shapeOf(const TomlValue& e) {
  EntryShape s;
  if (!e.IsTable()) return s;
  if (const auto* c = e.Find("command"); c && c->kind == TomlValue::Kind::String) s.command = c->text;
  if (const auto* a = e.Find("args"); a && a->kind == TomlValue::Kind::Array) {
    std::vector<std::string> all;
    for (const auto& item : a->items) {
      if (item.kind != TomlValue::Kind::String) return s;
      all.push_back(item.text);
    }
    s.args = std::move(all);
  }
  return s;
}

std::string judge(const EntryShape& e, const fs::path& engine) {
  if (!e.command || !e.args || *e.args != std::vector<std::string>{"mcp"}) return "other";
  fs::path cmd(*e.command);
  if (cmd == engine) return "connected";
  std::error_code a, b;
  auto realCmd = fs::canonical(cmd, a);
  auto realEngine = fs::canonical(engine, b);
  if (!a && !b && realCmd == realEngine) return "connected";
  std::string last = cmd.filename().string();
  if (last == kEntryName || AsciiEqualFold(last, "frindlewick.exe"))
    return anythingAt(cmd) ? "other" : "stale";
  return "other";
}

// What reading a client's configuration found, with the document a connect goes on from.
struct Reading {
  std::string state;
  std::optional<std::string> detail;
  jsval::Value json;
  TomlConfig toml;
};

Reading failed(std::string message) { return Reading{"error", std::move(message), {}, {}}; }

Reading readJsonClient(const ClientEnv& env, ClientId id) {
  auto doc = ReadJsonConfig(configFile(env, id));
  if (!doc) return failed(doc.error().text());
  Reading r{"ready", std::nullopt, *doc, {}};
  const jsval::Value* table = doc->Member("mcpServers");
  if (!table) return r;
  if (table->Kind() != jsval::kObject) return failed("mcpServers 不是 JSON 对象");
  const jsval::Value* entry = table->Member(kEntryName);
  if (!entry) return r;
  r.state = judge(shapeOf(*entry), env.engine);
  if (r.state != "connected") r.detail = CompactJson(*entry);
  return r;
}

// The state of a TOML document's entry: ready, connected, stale, other, or error with its message.
std::pair<std::string, std::optional<std::string>> judgeToml(const TomlValue& doc, const fs::path& engine) {
  const TomlValue* table = doc.Find("mcp_servers");
  if (!table) return {"ready", std::nullopt};
  if (!table->IsTable()) return {"error", "mcp_servers 不是 TOML 表"};
  const TomlValue* entry = table->Find(kEntryName);
  if (!entry) return {"ready", std::nullopt};
  std::string state = judge(shapeOf(*entry), engine);
  if (state == "connected") return {state, std::nullopt};
  return {state, TomlInline(*entry)};
}

Reading readCodex(const ClientEnv& env) {
  auto doc = ReadTomlConfig(configFile(env, ClientId::Codex));
  if (!doc) return failed(doc.error().text());
  auto [state, detail] = judgeToml(doc->table, env.engine);
  return Reading{state, detail, {}, std::move(*doc)};
}

// Steps up to the judgement of the entry, which a connect takes again before it edits.
Reading readClient(const ClientEnv& env, ClientId id) {
  if (!present(env, id)) return Reading{"missing", std::nullopt, {}, {}};
  if (auto note = TransientNote(EnginePathText(env.engine))) return Reading{"transient", note, {}, {}};
  return id == ClientId::Codex ? readCodex(env) : readJsonClient(env, id);
}

std::string claudeCommandLine(const ClientEnv& env, bool stale) {
  std::string engine = EnginePathText(env.engine);
  if (engine.find(' ') != std::string::npos) engine = "'" + engine + "'";
  std::string add = Sprintf("claude mcp add --scope user %s -- %s mcp", kEntryName, engine);
  if (!stale) return add;
  return Sprintf("claude mcp remove --scope user %s\n%s", kEntryName, add);
}

}  // namespace

McpClient ClientStatus(const ClientEnv& env, ClientId id) {
  Reading r = readClient(env, id);
  McpClient c{id, std::string(ClientName(id)), configFile(env, id).string(), r.state, "file", "", r.detail};
  std::string engine = EnginePathText(env.engine);
  if (id == ClientId::Codex) {
    c.preview = TomlSection(engine);
  } else if (id == ClientId::Cursor) {
    c.preview = JsonFragment(PlainEntry(engine));
  } else if (env.claude) {
    c.how = "command";
    c.preview = claudeCommandLine(env, r.state == "stale");
  } else {
    c.preview = JsonFragment(ClaudeEntry(engine));
  }
  return c;
}

std::vector<McpClient> ListClients(const ClientEnv& env) {
  std::vector<McpClient> all;
  for (ClientId id : kClientIds) all.push_back(ClientStatus(env, id));
  return all;
}

std::string ConfigText(const fs::path& engine) {
  jsval::Value servers = jsval::Value::NewObject();
  servers.Set(kEntryName, PlainEntry(EnginePathText(engine)));
  jsval::Value doc = jsval::Value::NewObject();
  doc.Set("mcpServers", servers);
  return PrettyJson(doc);
}

namespace {

std::string exitText(int code) {
  if (code < 0) return Sprintf("exit code: 0x%08x", static_cast<unsigned>(code));
  return Sprintf("exit code: %d", code);
}

}  // namespace

std::expected<void, McpFailure> RunClaude(const ClientEnv& env, const std::vector<std::string>& args) {
  std::string label = "claude";
  for (std::size_t i = 0; i < 2 && i < args.size(); ++i) label += " " + args[i];
  auto fail = [](std::string m) { return std::unexpected(McpFailure{"failed", std::move(m)}); };
  if (!env.claude) return fail(Sprintf("运行 %s 失败:没有找到 claude", label));
  ProcessOptions opts;
  opts.argv.push_back(env.claude->string());
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = {{"HOME", env.home.string()}, {"USERPROFILE", env.home.string()}};
  // A folder holding the separator cannot be put in front of PATH: PATH stays as it is then.
  std::string folder = env.claude->parent_path().string();
  if (folder.find(kPathListSeparator) == std::string::npos)
    opts.env.emplace_back("PATH", folder + kPathListSeparator + env.searchPath);
  opts.in = Stdio::Null;
  std::string out, err;
  RunHooks hooks{.out = [&](std::string_view piece) { return out.append(piece), true; },
                 .err = [&](std::string_view piece) { err.append(piece); },
                 .stop = &env.stop};
  auto run = RunWith(opts, {}, env.commandTimeout, hooks);
  if (!run) return fail(Sprintf("运行 %s 失败:%s", label, run.error().text()));
  if (env.stop.Done() && run->code != 0) return fail(Sprintf("%s 没有做完:程序正在退出", label));
  if (run->timedOut) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(env.commandTimeout).count();
    return fail(Sprintf("%s 超时(%d 秒),已结束它", label, secs));
  }
  if (run->code == 0) return {};
  std::string why = JSTrim(RepairUtf8(err));
  if (why.empty()) why = JSTrim(RepairUtf8(out));
  if (why.empty()) why = Sprintf("%s 失败(%s)", label, exitText(run->code));
  return fail(why);
}

namespace {

// The header a line opens, with blanks and quotes taken out, or empty for a line that opens none.
std::string tomlHeaderOf(std::string_view line) {
  std::string_view t = JSTrimView(line.substr(0, line.find('#')));
  if (t.empty() || t[0] != '[' || t.starts_with("[[")) return {};
  std::string out;
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '"') out += c;
  return out;
}

std::vector<std::string_view> linesKeepingBreaks(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// The text with the entry's one section replaced, or nothing when that section cannot be told apart.
std::optional<std::string> replaceSection(std::string_view text, std::string_view section) {
  const std::string header = Sprintf("[mcp_servers.%s]", kEntryName);
  const std::string sub = Sprintf("[mcp_servers.%s.", kEntryName);
  auto lines = linesKeepingBreaks(text);
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (tomlHeaderOf(lines[i]) != header) continue;
    if (start) return std::nullopt;
    start = i;
  }
  if (!start) return std::nullopt;
  std::size_t end = *start + 1;
  for (; end < lines.size(); ++end) {
    std::string h = tomlHeaderOf(lines[end]);
    if (!h.empty() && !h.starts_with(sub)) break;
  }
  while (end > *start + 1) {
    std::string_view t = JSTrimView(lines[end - 1]);
    if (!t.empty() && !t.starts_with("#")) break;
    --end;
  }
  std::string out;
  for (std::size_t i = 0; i < *start; ++i) out += lines[i];
  out += section;
  std::string rest;
  for (std::size_t i = end; i < lines.size(); ++i) rest += lines[i];
  if (!rest.empty() && rest[0] != '\n' && rest[0] != '\r') out += '\n';
  return out + rest;
}

// The document without the engine's entry, for checking that a replace changed nothing else.
TomlValue withoutEntry(TomlValue doc) {
  if (TomlValue* t = doc.Find("mcp_servers"); t && t->IsTable()) t->Remove(kEntryName);
  return doc;
}

// Whether the replaced text parses, holds exactly the section's entry and differs nowhere else.
bool replaceHolds(std::string_view oldText, const std::string& newText, std::string_view section) {
  auto before = ParseToml(oldText);
  auto after = ParseToml(newText);
  auto alone = ParseToml(section);
  if (!before || !after || !alone) return false;
  const TomlValue* want = alone->Find("mcp_servers")->Find(kEntryName);
  const TomlValue* servers = after->Find("mcp_servers");
  const TomlValue* got = servers ? servers->Find(kEntryName) : nullptr;
  if (!got || !(*got == *want)) return false;
  return withoutEntry(*before) == withoutEntry(*after);
}

}  // namespace

std::expected<std::string, McpFailure> EditCodexConfig(std::string_view text, std::string_view path,
                                                       std::string_view engineText, bool stale) {
  std::string section = TomlSection(engineText);
  std::string next;
  if (!stale) {
    next = std::string(text);
    if (!next.empty()) {
      if (!next.ends_with('\n')) next += '\n';
      if (!next.ends_with("\n\n")) next += '\n';
    }
    next += section;
  } else {
    auto replaced = replaceSection(text, section);
    if (!replaced || !replaceHolds(text, *replaced, section))
      return std::unexpected(McpFailure{
          "error",
          Sprintf("没能在 %s 里只替换 [mcp_servers.frindlewick] 这一段,未写入;请手动删掉它后再连接", path)});
    next = std::move(*replaced);
  }
  auto parsed = ParseToml(next);
  if (!parsed)
    return std::unexpected(
        McpFailure{"error", Sprintf("追加后 %s 无法解析,未写入:%s", path, parsed.error().text())});
  if (judgeToml(*parsed, fs::path(std::string(engineText))).first != "connected")
    return std::unexpected(McpFailure{"error", Sprintf("追加后在 %s 里读不到本程序的条目,未写入", path)});
  return next;
}

namespace {

std::unexpected<McpFailure> refuse(std::string code, std::string message) {
  return std::unexpected(McpFailure{std::move(code), std::move(message)});
}

// Step one and two of a connect: what stops it for a state, or nothing when it may go on.
std::optional<McpFailure> stopFor(const std::string& state, const std::optional<std::string>& detail,
                                  std::string connected, std::string missing) {
  if (state == "connected") return McpFailure{"exists", std::move(connected)};
  if (state == "missing") return McpFailure{"missing", std::move(missing)};
  if (state == "transient") return McpFailure{"unsupported", detail.value_or("")};
  if (state == "other")
    return McpFailure{"exists",
                      Sprintf("已有名为 %s 的条目,不是本程序,不覆盖:%s", kEntryName, detail.value_or(""))};
  if (state == "error") return McpFailure{"error", detail.value_or("")};
  return std::nullopt;
}

std::expected<void, McpFailure> writeJsonClient(const ClientEnv& env, ClientId id, const Reading& r) {
  jsval::Value doc = r.json;
  if (!doc.Has("mcpServers")) doc.Set("mcpServers", jsval::Value::NewObject());
  jsval::Value servers = doc.Get("mcpServers");
  if (servers.Kind() != jsval::kObject) return refuse("error", "mcpServers 不是 JSON 对象");
  std::string engine = EnginePathText(env.engine);
  servers.Set(kEntryName, id == ClientId::Claude ? ClaudeEntry(engine) : PlainEntry(engine));
  fs::path file = configFile(env, id);
  if (auto s = WriteConfigAtomically(file, PrettyJson(doc) + "\n"); !s)
    return refuse("failed", Sprintf("写入 %s 失败:%s", file.string(), s.error().text()));
  return {};
}

std::expected<void, McpFailure> writeCodex(const ClientEnv& env, const Reading& r) {
  fs::path file = configFile(env, ClientId::Codex);
  auto next = EditCodexConfig(r.toml.text, file.string(), EnginePathText(env.engine), r.state == "stale");
  if (!next) return std::unexpected(next.error());
  if (auto s = WriteConfigAtomically(file, *next); !s)
    return refuse("failed", Sprintf("写入 %s 失败:%s", file.string(), s.error().text()));
  return {};
}

std::expected<void, McpFailure> runClaudeConnect(const ClientEnv& env, const std::string& first,
                                                 const std::string& second) {
  std::string name(kEntryName);
  if (first != "ready" || second == "stale") {
    if (auto s = RunClaude(env, {"mcp", "remove", "--scope", "user", name}); !s) return s;
  }
  return RunClaude(env, {"mcp", "add", "--scope", "user", name, "--", EnginePathText(env.engine), "mcp"});
}

}  // namespace

std::expected<McpClient, McpFailure> ConnectClient(const ClientEnv& env, ClientId id) {
  std::string name(ClientName(id));
  McpClient first = ClientStatus(env, id);
  if (auto stop = stopFor(first.state, first.detail, Sprintf("%s 已经连接了本程序", name),
                          Sprintf("没有找到 %s", name)))
    return std::unexpected(*stop);
  // The file may have changed since the status was taken.
  Reading again = readClient(env, id);
  if (auto stop = stopFor(again.state, again.detail, "已经连接了本程序", "客户端不见了"))
    return std::unexpected(*stop);
  std::expected<void, McpFailure> done;
  if (id == ClientId::Codex)
    done = writeCodex(env, again);
  else if (id == ClientId::Claude && env.claude)
    done = runClaudeConnect(env, first.state, again.state);
  else
    done = writeJsonClient(env, id, again);
  if (!done) return std::unexpected(done.error());
  McpClient after = ClientStatus(env, id);
  if (after.state != "connected")
    return refuse("failed", Sprintf("写入后没有在 %s 里读到本程序的条目(状态 %s)", after.file, after.state));
  return after;
}

namespace {

std::string connectError(const McpFailure& f) {
  jsval::Value o = jsval::Value::NewObject();
  o.Set("code", jsval::Value::NewString(f.code));
  o.Set("error", jsval::Value::NewString(f.message));
  return jsval::Stringify(o);
}

Result<std::string> clientsAnswer(const Result<fs::path>& engine, const ClientFacts& facts) {
  if (!engine) return Fail(engine.error());
  auto env = DetectClientEnv(*engine, facts);
  if (!env) return Fail(env.error());
  jsval::Value list = jsval::Value::NewArray();
  for (const auto& c : ListClients(*env)) list.Append(c.ToJson());
  return jsval::Stringify(list);
}

Result<std::string> connectAnswer(ClientId id, const Result<fs::path>& engine, const ClientFacts& facts,
                                  std::mutex& editLock, Log& log, const Context& stop) {
  std::expected<McpClient, McpFailure> done;
  auto env = engine ? DetectClientEnv(*engine, facts) : Result<ClientEnv>(Fail(engine.error()));
  if (!env) {
    done = std::unexpected(McpFailure{"failed", env.error().text()});
  } else {
    env->stop = stop;
    std::lock_guard hold(editLock);
    done = ConnectClient(*env, id);
  }
  if (!done) {
    log.Warn(kAgentsTarget, Sprintf("没有写入 %s 的 MCP 配置:%s", shortName(id), done.error().code));
    return Fail(connectError(done.error()));
  }
  log.Info(kAgentsTarget, Sprintf("已把本程序写进 %s 的 MCP 配置", done->name));
  return jsval::Stringify(done->ToJson());
}

}  // namespace

namespace {

Result<std::string> agentWork(std::string_view command, ClientId id, const Result<fs::path>& engine,
                              const ClientFacts& facts, std::mutex& editLock, Log& log, const Context& stop) {
  if (command == "mcp_clients") return clientsAnswer(engine, facts);
  if (command == "mcp_config_text") {
    if (!engine) return Fail(engine.error());
    return jsval::Stringify(jsval::Value::NewString(ConfigText(*engine)));
  }
  return connectAnswer(id, engine, facts, editLock, log, stop);
}

}  // namespace

std::optional<Result<std::string>> AgentCommand(std::string_view command, const jsval::Value& args,
                                                const Result<fs::path>& engine, const ClientFacts& facts,
                                                std::mutex& editLock, Log& log, const Context& stop) {
  if (command != "mcp_clients" && command != "mcp_config_text" && command != "mcp_connect")
    return std::nullopt;
  auto id = command == "mcp_connect" ? ParseClientId(args.Get("id").Str()) : ClientId::Claude;
  if (!id) return Result<std::string>(Fail("invalid args `id` for command `mcp_connect`"));
  // A task that breaks still answers the page, a connect in its own form.
  try {
    return agentWork(command, *id, engine, facts, editLock, log, stop);
  } catch (const std::exception& e) {
    std::string broken = Sprintf("后台任务失败:%s", e.what());
    if (command != "mcp_connect") return Result<std::string>(Fail(broken));
    log.Warn(kAgentsTarget, Sprintf("写入 %s 的 MCP 配置失败:后台任务出错", shortName(*id)));
    return Result<std::string>(Fail(connectError({"failed", broken})));
  }
}

}  // namespace fw::desktop
