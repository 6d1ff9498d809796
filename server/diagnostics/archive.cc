// The diagnostics archive: what goes in, each text masked, and the agents' turn logs with their words
// left out unless the person keeps them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "diagnostics/diagnostics.h"
#include "jsval/value.h"
#include "problems/problems.h"
#include "zip/zip.h"

namespace fw::diagnostics {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr std::size_t kLogTail = 1 << 20;
constexpr std::size_t kTurnTail = 2 << 20;
constexpr std::size_t kTurnLogs = 5;

const std::set<std::string, std::less<>> kKeptWhole{
    "start", "done", "exit", "cancel", "set-option", "steer-answer", "permission-answer"};
const std::set<std::string, std::less<>> kKeptUpdates{"notice",
                                                      "session_info_update",
                                                      "usage_update",
                                                      "current_mode_update",
                                                      "config_option_update",
                                                      "available_commands_update"};
const std::set<std::string, std::less<>> kWordsLeftOut{"permission", "question", "question-answer"};

std::string textOf(const Value& v) { return v.Kind() == jsval::kString ? v.Str() : ""; }

// An object of the pairs in order; undefined values are left out when it is written.
Value object(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  Value o = Value::NewObject();
  for (const auto& [k, v] : pairs) o.Set(k, v);
  return o;
}

Value orNull(const Value& v) { return v.Kind() == jsval::kUndefined ? Value::NewNull() : v; }

Value toolCall(const Value& line, const Value& update) {
  Value u = object({{"sessionUpdate", update.Get("sessionUpdate")},
                    {"toolCallId", update.Get("toolCallId")},
                    {"name", update.Get("name")},
                    {"kind", update.Get("kind")},
                    {"status", update.Get("status")}});
  Value raw = update.Get("rawOutput");
  Value code = raw.Get("exit_code");
  if (code.Kind() == jsval::kUndefined || code.Kind() == jsval::kNull) code = raw.Get("exitCode");
  if (code.Kind() == jsval::kNumber && std::isfinite(code.Num()) && std::trunc(code.Num()) == code.Num())
    u.Set("exitCode", code);
  return object({{"t", line.Get("t")}, {"kind", line.Get("kind")}, {"update", u}});
}

// One line of a turn log without its words: the same line, a shorter one, or none.
std::optional<std::string> reducedLine(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = jsval::Parse(text);
  if (!parsed || parsed->Kind() != jsval::kObject) return std::nullopt;
  const Value& line = *parsed;
  std::string kind = textOf(line.Get("kind"));
  Value update = line.Get("update");
  std::string session = textOf(update.Get("sessionUpdate"));
  if (kKeptWhole.contains(kind) || (kind == "update" && kKeptUpdates.contains(session)))
    return std::string(text);
  if (kind == "update" && (session == "tool_call" || session == "tool_call_update"))
    return jsval::Stringify(toolCall(line, update));
  Value words = Value::NewString("(left out)");
  if (kWordsLeftOut.contains(kind))
    return jsval::Stringify(object({{"t", line.Get("t")}, {"kind", line.Get("kind")}, {"words", words}}));
  if (kind == "prompt") {
    Value opened = line.Get("opened");
    return jsval::Stringify(object({{"t", line.Get("t")},
                                    {"kind", line.Get("kind")},
                                    {"agent", line.Get("agent")},
                                    {"model", orNull(line.Get("meta").Get("model"))},
                                    {"agentInfo", orNull(line.Get("session").Get("agentInfo"))},
                                    {"program", orNull(opened.Get("program"))},
                                    {"adapter", orNull(opened.Get("adapter"))},
                                    {"words", words}}));
  }
  return std::nullopt;
}

// TailOf the file, reading no more of it than the tail: none when it cannot be read or is no regular
// file of its own name.
std::optional<std::string> fileTail(const fs::path& path, std::size_t limit) {
  // Never through a link (a log that leads to /etc/passwd is no log), and without waiting on a pipe.
  // A hard link is a link too: a second name of a file kept elsewhere, whatever that file is.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    // One byte more than the limit tells a longer file from one that just fits.
    off_t from = st.st_size > static_cast<off_t>(limit) ? st.st_size - static_cast<off_t>(limit) - 1 : 0;
    std::string buf;
    char piece[65536];
    ssize_t n = 0;
    // A log that grows while it is read is read up to the size it had.
    std::size_t want = static_cast<std::size_t>(st.st_size - from);
    while (buf.size() < want && (n = ::pread(fd, piece, std::min(sizeof piece, want - buf.size()),
                                             from + static_cast<off_t>(buf.size()))) > 0)
      buf.append(piece, n);
    if (n >= 0) out = TailOf(buf, limit);
  }
  ::close(fd);
  return out;
}

// "~/x" as the home folder's x.
fs::path expand(const std::string& path, const fs::path& home) {
  if (path == "~") return home;
  if (path.starts_with("~/")) return home / path.substr(2);
  return path;
}

// "name.jsonl", then "name (2).jsonl" for a second file of that name from another folder.
std::string uniqueName(const std::string& name, std::set<std::string>& taken) {
  std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  std::string out = name;
  for (int n = 2; !taken.insert(out).second; ++n) out = stem + " (" + std::to_string(n) + ")" + ext;
  return out;
}

// The resolved path of a turn log, a regular ".jsonl" file in a project's .film/logs folder; none
// for any other file, or one a link leads elsewhere.
std::optional<fs::path> chatLog(const fs::path& named) {
  std::error_code ec;
  fs::path real = fs::canonical(named, ec);
  if (ec || !fs::is_regular_file(real, ec) || real.extension() != ".jsonl") return std::nullopt;
  fs::path logs = real.parent_path();
  if (logs.filename() != "logs" || logs.parent_path().filename() != ".film") return std::nullopt;
  return real;
}

// Zips the entries beside the folder and moves the archive to the first free of `name`, "stem 2.zip"
// … (never over an archive there). Errors: the zip's; none free of 100 names; the system's.
Result<fs::path> writeNew(const fs::path& folder, const std::string& name,
                          const std::vector<zip::ZipEntry>& entries) {
  fs::path partial = folder / Sprintf(".%s.%d.partial", name, static_cast<int>(::getpid()));
  if (auto st = zip::ZipFiles(Context(), partial, entries); !st) return Fail(st.error());
  std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  for (int n = 1; n <= 100; ++n) {
    fs::path at = folder / (n == 1 ? name : stem + " " + std::to_string(n) + ext);
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) == 0) return at;
    if (errno != EEXIST) {
      int err = errno;
      ::unlink(partial.c_str());
      return Fail(Sprintf("zip: %s: %s", at.string(), std::strerror(err)));
    }
  }
  ::unlink(partial.c_str());
  return Fail(Sprintf("zip: no free name for %s in %s", name, folder.string()));
}

}  // namespace

std::string TailOf(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string_view tail = text.substr(text.size() - limit);
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
  std::size_t nl = tail.find('\n');
  if (nl != std::string_view::npos) tail.remove_prefix(nl + 1);
  return std::string(tail);
}

std::string TurnLog(std::string_view text, bool conversations) {
  if (conversations) return std::string(text);
  std::vector<std::string> kept;
  while (true) {
    std::size_t nl = text.find('\n');
    if (auto line = reducedLine(text.substr(0, nl))) kept.push_back(std::move(*line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + kept[i];
  return out;
}

std::string ArchiveName(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return Sprintf("Frindlewick diagnostics %04d-%02d-%02d %02d%02d.zip", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::vector<Value> Diagnostics::Problems() const {
  std::vector<Value> entries = problems::Recent(problems::File(d_.Data), 14, 500, now());
  // Masked when they were written, by whichever process wrote them: masked again here, so a key or
  // a home folder that process did not know is hidden all the same.
  const std::vector<std::string> hidden = secrets();
  for (Value& e : entries)
    for (const std::string& k : e.Keys())
      if (e.Get(k).Kind() == jsval::kString) e.Set(k, Value::NewString(mask(e.Get(k).Str(), hidden)));
  return entries;
}

Result<Bundle> Diagnostics::Export(const std::string& report, bool conversations) const {
  const std::vector<std::string> hidden = secrets();
  std::vector<zip::ZipEntry> entries;
  entries.push_back({.Name = "report.txt", .Data = mask(report, hidden)});
  std::vector<Value> recent = Problems();
  std::string lines;
  for (const Value& e : recent) lines += jsval::Stringify(e) + "\n";
  entries.push_back({.Name = "problems.jsonl", .Data = std::move(lines)});
  addLogs("studio", d_.Data / "logs", hidden, entries);
  addLogs("app", d_.AppLogs, hidden, entries);
  addTurns(recent, conversations, hidden, entries);

  fs::path folder = d_.ExportsRoot ? d_.ExportsRoot() : fs::path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", folder.string(), ec.message()));
  auto archive = writeNew(folder, ArchiveName(now()), entries);
  if (!archive) return Fail(archive.error());
  Bundle b{.Path = archive->string(), .Conversations = conversations};
  for (const auto& e : entries) b.Files.push_back(e.Name);
  if (d_.Reveal) d_.Reveal(*archive);
  return b;
}

void Diagnostics::addLogs(const std::string& source, const fs::path& folder,
                          const std::vector<std::string>& secrets, std::vector<zip::ZipEntry>& out) const {
  if (folder.empty() || !folder.is_absolute()) return;
  std::error_code ec;
  std::vector<fs::path> logs;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".log")) logs.push_back(it->path());
  if (ec) return;
  std::sort(logs.begin(), logs.end());
  for (const fs::path& p : logs) {
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
    auto tail = fileTail(p, kLogTail);
    if (!tail) continue;
    out.push_back({.Name = "logs/" + source + "/" + p.filename().string(), .Data = mask(*tail, secrets)});
  }
}

void Diagnostics::addTurns(const std::vector<Value>& entries, bool conversations,
                           const std::vector<std::string>& secrets, std::vector<zip::ZipEntry>& out) const {
  std::vector<fs::path> paths;
  for (const Value& e : entries) {
    if (textOf(e.Get("area")) != "agent" || e.Get("log").Kind() != jsval::kString) continue;
    // Anyone who can write the problem log can name a file: only a chat log comes in.
    auto p = chatLog(expand(e.Get("log").Str(), d_.UserHome));
    if (p && std::find(paths.begin(), paths.end(), *p) == paths.end()) paths.push_back(*p);
  }
  std::set<std::string> taken;
  for (std::size_t i = paths.size() > kTurnLogs ? paths.size() - kTurnLogs : 0; i < paths.size(); ++i) {
    auto tail = fileTail(paths[i], kTurnTail);
    if (!tail) continue;
    out.push_back({.Name = "turns/" + uniqueName(paths[i].filename().string(), taken),
                   .Data = mask(TurnLog(*tail, conversations), secrets)});
  }
}

}  // namespace fw::diagnostics
