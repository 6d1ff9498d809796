/*
 * Puts the engine's folder on the search path of login shells, and takes it off again, by editing
 * one marked line of the login profile. An edit runs readProfile, then PathWithEntry or
 * PathWithoutEntry on the value found, then writeProfile; none from the middle step means nothing
 * has to change and the write is skipped. Results carry a status read from disk after the attempt,
 * and nothing is remembered between calls. CliCommand alone takes the lock, so a direct caller of
 * InstallCli or UninstallCli has to keep edits apart itself.
 */
#include "desktop/cli.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kSep = ':';
// writeProfile builds the line from these texts and readProfile recognises it by them. If one
// changes, lines already in people's profiles are refused as edited by hand.
constexpr std::string_view kLinePrefix = "export PATH=\"$PATH:";
constexpr std::string_view kLineSuffix = "\"";  // then kProfileMark
constexpr std::string_view kTransientNote =
    "Frindlewick 正从临时位置(AppImage 的挂载点)运行,请先把它放到固定的文件夹再打开";

std::vector<std::string_view> split(std::string_view value) {
  std::vector<std::string_view> out;
  // An empty value still gives one empty piece, and a::b gives a, an empty piece and b. The pieces
  // are views into the value, which has to outlive them.
  for (std::size_t at = 0;;) {
    std::size_t next = value.find(kSep, at);
    out.push_back(value.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

// Full lower-casing of each character where the C library knows it (its UTF-8 locale), else ASCII.
std::string lower(std::string_view s) {
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!loc) return AsciiLower(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    AppendRune(out, static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(r), loc)));
    // A length of zero still moves on by one byte, so the loop ends.
    i += len ? len : 1;
  }
  freelocale(loc);
  return out;
}

std::string folderOf(const CliEnv& env) { return env.Program.parent_path().string(); }

// The profile's text and the value of our line in it (none when there is no line yet).
struct Profile {
  fs::path File;  // where it is written: a linked profile is written at its target
  std::string Text;
  std::optional<std::string> Value;
  std::size_t LineStart = 0, LineEnd = 0;  // the line's bytes, its newline excluded
  unsigned Mode = 0644;
};

Result<Profile> readProfile(const CliEnv& env) {
  Profile p;
  p.File = ProfileFile(env.Home, env.LoginShell);
  std::error_code ec;
  if (fs::is_symlink(p.File, ec)) {
    auto target = fs::weakly_canonical(p.File, ec);
    if (ec) return Fail(Sprintf("读 %s 失败:%s", p.File.string(), ec.message()));
    p.File = target;
  }
  struct stat st {};
  if (::stat(p.File.c_str(), &st) != 0) {
    // A missing profile is no failure: text and value stay empty, and an install then creates the
    // file with the default mode.
    if (errno == ENOENT) return p;
    return Fail(Sprintf("读 %s 失败:%s", p.File.string(), std::strerror(errno)));
  }
  // stat succeeds for a folder too, so it is turned away here, before ReadFile.
  if (!S_ISREG(st.st_mode)) return Fail(Sprintf("读 %s 失败:不是普通文件", p.File.string()));
  p.Mode = st.st_mode & 07777;
  auto text = ReadFile(p.File);
  if (!text) return Fail(Sprintf("读 %s 失败:%s", p.File.string(), text.error().text()));
  p.Text = std::move(*text);
  for (std::size_t at = 0; at < p.Text.size();) {
    std::size_t end = p.Text.find('\n', at);
    if (end == std::string::npos) end = p.Text.size();
    std::string_view line = std::string_view(p.Text).substr(at, end - at);
    // The first line that ends with the mark decides. If the rest of it has lost the shape
    // writeProfile gives it, the whole read fails, so neither install nor uninstall overwrites a
    // hand edit.
    if (line.ends_with(kProfileMark)) {
      std::string_view body = line.substr(0, line.size() - kProfileMark.size());
      if (!body.starts_with(kLinePrefix) || !body.ends_with(kLineSuffix) ||
          body.size() < kLinePrefix.size() + kLineSuffix.size())
        return Fail(Sprintf("%s 里 Frindlewick 的那一行被改过,没有动它", p.File.string()));
      p.Value =
          std::string(body.substr(kLinePrefix.size(), body.size() - kLinePrefix.size() - kLineSuffix.size()));
      p.LineStart = at;
      p.LineEnd = end;
      return p;
    }
    at = end + 1;
  }
  return p;
}

// Inside the line's double quotes these would end the quotes or run something in every login shell.
bool quotable(std::string_view folder) {
  // A colon would split the folder into two entries, and a line break would cut our line in two,
  // which readProfile, going line by line, could not recognise.
  return folder.find_first_of("\"\\$`\n\r:") == std::string_view::npos;
}

Status writeProfile(const Profile& p, const std::string& value) {
  std::string text = p.Text;
  std::string line = JSBlank(value) ? ""
                                    : std::string(kLinePrefix) + value + std::string(kLineSuffix) +
                                          std::string(kProfileMark);
  // An existing line is replaced where it stands, so what surrounds it keeps its bytes and order.
  // A blank value removes it: in "a", our line, "b", the cut runs from offset 2 through the line's
  // newline and leaves "a" and "b".
  if (p.Value) {
    std::size_t end = p.LineEnd;
    if (line.empty() && end < text.size()) ++end;  // the line goes with its newline
    text.replace(p.LineStart, end - p.LineStart, line);
  } else if (!line.empty()) {
    // Without this newline our text would be glued to an unfinished last line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line + "\n";
  }
  return WriteFileAtomic(p.File, text, p.Mode);
}

CliResult cliFailure(const CliEnv& env, std::string code, std::string error, Log& log) {
  // Logged first, because the return below moves both strings away.
  log.Warn(kCliTarget, Sprintf("命令行工具操作失败(%s):%s", code, error));
  return CliResult{
      .Ok = false, .Code = std::move(code), .Error = std::move(error), .Status = ReadCliStatus(env, log)};
}

// The one path of both edits. A profile without our line counts as an empty value: adding to it
// gives the folder alone, removing from it gives none. None is still a success.
template <typename Edit>
CliResult editUserPath(const CliEnv& env, Edit edit, bool adds, Log& log) {
  auto p = readProfile(env);
  if (!p) return cliFailure(env, "failed", p.error().text(), log);
  std::string folder = folderOf(env);
  auto next = edit(p->Value.value_or(""), folder);
  if (next) {
    // Only adding is held to this, so a removal is not refused for the folder's characters.
    if (adds && !quotable(folder))
      return cliFailure(env, "failed", Sprintf("文件夹 %s 里有写不进 shell 配置的字符", folder), log);
    if (auto st = writeProfile(*p, *next); !st)
      return cliFailure(env, "failed", Sprintf("写 %s 失败:%s", p->File.string(), st.error().text()), log);
  }
  return CliResult{.Ok = true, .Status = ReadCliStatus(env, log)};
}

// An absent value becomes an explicit null, so the key is present either way.
void put(jsval::Value& o, std::string_view k, const std::optional<std::string>& v) {
  o.Set(k, v ? jsval::Value::NewString(*v) : jsval::Value::NewNull());
}

jsval::Value statusValue(const CliStatus& s) {
  jsval::Value o = jsval::Value::NewObject();
  o.Set("program", jsval::Value::NewString(s.Program));
  put(o, "installed", s.Installed);
  o.Set("target", jsval::Value::NewString(s.Target));
  o.Set("onPath", jsval::Value::NewBool(s.OnPath));
  put(o, "conflict", s.Conflict);
  o.Set("supported", jsval::Value::NewBool(s.Supported));
  o.Set("removable", jsval::Value::NewBool(s.Removable));
  o.Set("transient", jsval::Value::NewBool(s.Transient));
  put(o, "note", s.Note);
  return o;
}

// A failed edit is logged here by action, in addition to the line cliFailure wrote with its code.
void logOutcome(std::string_view action, const CliResult& r, Log& log) {
  if (r.Ok)
    log.Info(kCliTarget, Sprintf("命令行工具%s成功", action));
  else
    log.Warn(kCliTarget, Sprintf("命令行工具%s未成功:%s", action, r.Error.value_or("failed")));
}

}  // namespace

Result<fs::path> EngineProgramPath(const Result<fs::path>& programFolder) {
  if (!programFolder) return Fail(programFolder.error());
  if (programFolder->empty()) return Fail(std::string(kNoParent));
  return *programFolder / "frindlewick";
}

Result<CliEnv> DetectCliEnv(const CliFacts& facts) {
  // The folder is checked before the home, so its error wins when both are missing.
  auto program = EngineProgramPath(facts.ProgramFolder);
  if (!program) return Fail(program.error());
  if (!facts.Home || facts.Home->empty()) return Fail(std::string(kNoHome));
  return CliEnv{.Program = *program, .Home = *facts.Home, .LoginShell = facts.LoginShell};
}

std::optional<std::string> TransientNote(std::string_view program) {
  // The leading slash ties the match to the start of a folder name.
  if (program.find("/.mount_") == std::string_view::npos) return std::nullopt;
  return std::string(kTransientNote);
}

std::string PathEntryKey(std::string_view entry) {
  // Blanks go before quotes and quotes before slashes, since each layer hides the next: a slash
  // before a closing quote is reached only once the quote is gone. The entry / ends up with an
  // empty key.
  std::string_view s = JSTrimView(entry);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return lower(s);
}

std::optional<std::string> PathWithEntry(std::string_view value, std::string_view folder) {
  std::string key = PathEntryKey(folder);
  for (auto piece : split(value)) {
    std::string k = PathEntryKey(piece);
    // An empty piece has an empty key and must not count as the folder.
    if (!k.empty() && k == key) return std::nullopt;
  }
  while (!value.empty() && value.back() == kSep) value.remove_suffix(1);
  if (JSBlank(value)) return std::string(folder);
  // The folder goes in as given; the lower-cased key serves the comparison only.
  return std::string(value) + kSep + std::string(folder);
}

std::optional<std::string> PathWithoutEntry(std::string_view value, std::string_view folder) {
  std::string key = PathEntryKey(folder);
  std::string out;
  bool dropped = false, first = true;
  for (auto piece : split(value)) {
    if (PathEntryKey(piece) == key) {
      dropped = true;
      continue;
    }
    // A flag is needed because out may still be empty after a kept empty piece: removing /opt/fw
    // from :/opt/fw:/b has to give :/b, with its leading colon.
    if (!first) out += kSep;
    out += piece;
    first = false;
  }
  // None says that nothing matched. An empty text says the last entry went, and writeProfile then
  // drops the line.
  if (!dropped) return std::nullopt;
  return out;
}

fs::path ProfileFile(const fs::path& home, std::string_view loginShell) {
  if (fs::path(loginShell).filename() == "zsh") return home / ".zprofile";
  std::error_code ec;
  // The link itself is asked about, not its target, so a dangling link also counts as existing.
  for (const char* name : {".bash_profile", ".bash_login"})
    if (fs::exists(fs::symlink_status(home / name, ec))) return home / name;
  return home / ".profile";
}

CliStatus ReadCliStatus(const CliEnv& env, Log& log) {
  CliStatus s;
  std::string folder = folderOf(env);
  auto p = readProfile(env);
  if (!p)
    log.Warn(kCliTarget, p.error().text());
  else
    s.OnPath = !PathWithEntry(p->Value.value_or(""), folder).has_value();
  s.Program = env.Program.string();
  if (s.OnPath) s.Installed = folder;
  s.Target = folder;
  // Names the profile under the home folder, even where a link sends the write elsewhere.
  s.Note =
      Sprintf("写在 %s 里,重新登录或新开的登录终端才能用", ProfileFile(env.Home, env.LoginShell).string());
  if (auto note = TransientNote(s.Program)) {
    s.Supported = false;
    s.Transient = true;
    s.Note = *note;
  }
  return s;
}

CliResult InstallCli(const CliEnv& env, bool user, Log& log) {
  (void)user;  // there is only the person's own profile to write
  // Checked before the profile is read, so a refused install touches nothing. UninstallCli has no
  // such check, and an old entry can be removed from a transient place too.
  if (auto note = TransientNote(env.Program.string())) return cliFailure(env, "unsupported", *note, log);
  return editUserPath(env, PathWithEntry, true, log);
}

CliResult UninstallCli(const CliEnv& env, Log& log) {
  return editUserPath(env, PathWithoutEntry, false, log);
}

std::string CliStatusJson(const CliStatus& s) { return jsval::Stringify(statusValue(s)); }

std::string CliResultJson(const CliResult& r) {
  jsval::Value o = jsval::Value::NewObject();
  o.Set("ok", jsval::Value::NewBool(r.Ok));
  put(o, "code", r.Code);
  put(o, "error", r.Error);
  o.Set("status", statusValue(r.Status));
  return jsval::Stringify(o);
}

std::optional<Result<std::string>> CliCommand(std::string_view command, const jsval::Value& args,
                                              const CliFacts& facts, std::mutex& editLock, Log& log) {
  bool install = command == "cli_install";
  if (command != "cli_status" && !install && command != "cli_uninstall") return std::nullopt;
  auto env = DetectCliEnv(facts);
  if (!env) return Result<std::string>(Fail(env.error()));
  // Status only reads and does not wait for the lock.
  if (command == "cli_status") return Result<std::string>(CliStatusJson(ReadCliStatus(*env, log)));
  CliResult r;
  {
    // Reading, editing and writing are one step under the lock; otherwise a write could undo an
    // edit made since its read.
    std::lock_guard lock(editLock);
    // Anything but an object with a boolean user counts as false.
    const jsval::Value* user = args.Kind() == jsval::kObject ? args.Member("user") : nullptr;
    r = install ? InstallCli(*env, user && user->Kind() == jsval::kBoolean && user->Bool(), log)
                : UninstallCli(*env, log);
  }
  logOutcome(install ? "安装" : "卸载", r, log);
  // A failed edit is still an answer, with ok false in its JSON. Only an environment that cannot
  // be built comes back as a failed Result.
  return Result<std::string>(CliResultJson(r));
}

}  // namespace fw::desktop
