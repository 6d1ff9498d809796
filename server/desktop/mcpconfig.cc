/*
 * Reads JSON and TOML configuration files, renders the entry that starts the engine with the
 * argument "mcp", and replaces a file with new bytes. Both readers share readConfigText, so a
 * missing file counts as an empty configuration while an unreadable one is an error. PrettyJson,
 * CompactJson and JsonFragment all go through writeJson. WriteConfigAtomically does not look at
 * what it writes: it resolves a link, makes the backup, then hands over to WriteFileAtomic.
 */
#include "desktop/mcpconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"

namespace fw::desktop {
namespace fs = std::filesystem;

// A Linux path is raw bytes and need not be UTF-8, which JSON and TOML text must be.
std::string EnginePathText(const fs::path& engine) { return RepairUtf8(engine.native()); }

jsval::Value PlainEntry(std::string_view engineText) {
  jsval::Value e = jsval::Value::NewObject();
  e.Set("command", jsval::Value::NewString(std::string(engineText)));
  e.Set("args", jsval::Value::NewArray({jsval::Value::NewString("mcp")}));
  return e;
}

// Differs from PlainEntry by "type" and an empty "env"; a change to how the engine is started has
// to be made in both.
jsval::Value ClaudeEntry(std::string_view engineText) {
  jsval::Value e = jsval::Value::NewObject();
  e.Set("type", jsval::Value::NewString("stdio"));
  e.Set("command", jsval::Value::NewString(std::string(engineText)));
  e.Set("args", jsval::Value::NewArray({jsval::Value::NewString("mcp")}));
  e.Set("env", jsval::Value::NewObject());
  return e;
}

namespace {

// The file's text, or nothing when no file is there; other failures are "读不了 <path>:<why>".
Result<std::optional<std::string>> readConfigText(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // Tested before ec, because a missing file may set ec as well. The status follows links, so a
  // link to nothing also counts as no file.
  if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return Fail(Sprintf("读不了 %s:%s", path.string(), ec.message()));
  auto text = ReadFile(path);
  if (!text) return Fail(Sprintf("读不了 %s:%s", path.string(), text.error().text()));
  if (!IsUtf8(*text)) return Fail(Sprintf("读不了 %s:不是有效的 UTF-8", path.string()));
  return std::optional<std::string>(std::move(*text));
}

// The depth is that of v itself: its children go on lines indented by depth + 1 steps of two
// blanks, its closing bracket by depth. Values other than arrays and objects are left to
// StringifyTo.
void writeJson(const jsval::Value& v, int depth, bool pretty, std::string& out) {
  auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  if (v.Kind() == jsval::kArray) {
    const auto& items = v.Items();
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      writeJson(items[i], depth + 1, pretty, out);
    }
    newline(depth);
    out += ']';
    return;
  }
  if (v.Kind() != jsval::kObject) {
    jsval::StringifyTo(v, out);
    return;
  }
  // Tells whether a member has been written. The position would not do for the comma: if the first
  // member is undefined and skipped, the second would start with one. With nothing written the
  // result is "{}", on one line.
  bool any = false;
  out += '{';
  for (const auto& m : v.Members()) {
    if (m.val.IsUndefined()) continue;
    if (any) out += ',';
    any = true;
    newline(depth + 1);
    jsval::StringifyTo(jsval::Value::NewString(m.key), out);
    out += pretty ? ": " : ":";
    writeJson(m.val, depth + 1, pretty, out);
  }
  if (any) newline(depth);
  out += '}';
}

}  // namespace

Result<jsval::Value> ReadJsonConfig(const fs::path& path) {
  auto text = readConfigText(path);
  if (!text) return Fail(text.error());
  // The outer optional check covers a missing file, JSBlank one with only white space. Both give
  // an empty object, so a caller can add its entry without a special case.
  if (!*text || JSBlank(**text)) return jsval::Value::NewObject();
  auto doc = jsval::Parse(**text);
  if (!doc) return Fail(Sprintf("%s 不是有效的 JSON:%s", path.string(), doc.error().text()));
  if (doc->Kind() != jsval::kObject) return Fail(Sprintf("%s 的顶层不是 JSON 对象", path.string()));
  return *doc;
}

Result<TomlConfig> ReadTomlConfig(const fs::path& path) {
  auto text = readConfigText(path);
  if (!text) return Fail(text.error());
  TomlConfig out;
  if (!*text) return out;
  // The source text is returned beside the table parsed from it. Blank text needs no test of its
  // own, as an empty document is valid TOML.
  out.text = std::move(**text);
  auto table = ParseToml(out.text);
  if (!table) return Fail(Sprintf("%s 不是有效的 TOML:%s", path.string(), table.error().text()));
  out.table = std::move(*table);
  return out;
}

std::string PrettyJson(const jsval::Value& v) {
  std::string out;
  writeJson(v, 0, true, out);
  return out;
}

std::string CompactJson(const jsval::Value& v) {
  std::string out;
  writeJson(v, 0, false, out);
  return out;
}

// Renders the entry as a named member without the enclosing braces, ready to go inside an existing
// object. It prints a one-member object, drops the first and last lines, which are "{" and "}",
// and moves the rest one step left. Splitting at line feeds is sound because JSON escapes those
// inside strings.
std::string JsonFragment(const jsval::Value& entry) {
  jsval::Value wrap = jsval::Value::NewObject();
  wrap.Set(kEntryName, entry);
  std::string text = PrettyJson(wrap);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view l = lines[i];
    // One step of two blanks goes, so a line indented by four keeps two and the nesting stays
    // visible.
    if (l.size() > 1 && l.starts_with("  ")) l.remove_prefix(2);
    if (i > 1) out += '\n';
    out += l;
  }
  return out;
}

std::string TomlSection(std::string_view engineText) {
  // The entry name stands unquoted in the table header, so it has to be a valid bare TOML key. The
  // path goes through TomlString.
  return Sprintf("[mcp_servers.%s]\ncommand = %s\nargs = [\"mcp\"]\n", kEntryName, TomlString(engineText));
}

std::string TempConfigName(std::string_view name, long pid, unsigned long counter) {
  // For "config.json", process 12 and counter 0 this gives ".config.json.frindlewick.12.0.tmp".
  return Sprintf(".%s.frindlewick.%d.%d.tmp", name, pid, counter);
}

namespace {

// Keeps the temporary names of one process apart when several writes run at once; the process id
// separates processes.
std::atomic<unsigned long> tempCounter{0};

// Takes the error number by value, so that building the message cannot change it.
std::unexpected<Error> systemError(std::string_view step, const fs::path& p, int e) {
  return Fail(Sprintf("%s %s: %s", step, p.string(), std::strerror(e)));
}

// Copies the existing file to its backup with the file's own mode; the mode, when it exists.
Result<std::optional<mode_t>> backUp(const fs::path& path, const fs::path& backup) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<mode_t>();
    return systemError("stat", path, errno);
  }
  // Keeps the permission, set-id and sticky bits and drops the file type.
  mode_t mode = st.st_mode & 07777;
  auto old = ReadFile(path);
  if (!old) return Fail(old.error());
  // The backup has one fixed name, so it holds the contents from before the latest write only.
  if (auto s = WriteFileAtomic(backup, *old, AtomicWrite{.Mode = mode}); !s) return Fail(s.error());
  return std::optional<mode_t>(mode);
}

}  // namespace

Status WriteConfigAtomically(const fs::path& given, std::string_view bytes) {
  fs::path path = given;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(given, ec))) {
    // The file behind the link is replaced, so the link itself stays. A link to nothing fails
    // here.
    path = fs::canonical(given, ec);
    if (ec) return Fail(Sprintf("canonical %s: %s", given.string(), ec.message()));
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) return Fail("配置文件没有所在目录");
  std::string name = path.filename().string();
  if (name.empty()) return Fail("配置文件没有文件名");
  // Comes before any change to the file; if the backup fails, the configuration is left as it was.
  auto mode = backUp(path, folder / (name + ".frindlewick.bak"));
  if (!mode) return Fail(mode.error());
  // In the target's own folder, because a rename is atomic only within one file system.
  fs::path tmp = folder / TempConfigName(name, static_cast<long>(::getpid()), tempCounter.fetch_add(1));
  // A process that ended early may have left this name behind, and process ids come round again.
  // That nothing is there is the normal case.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return systemError("remove", tmp, errno);
  // Without an earlier file there is no mode to keep, and 0644 is used.
  return WriteFileAtomic(path, bytes, AtomicWrite{.Mode = mode->value_or(0644), .Temp = tmp});
}

}  // namespace fw::desktop
