// The doctor report: the studio's own rows, the engine's checks, the hardware encoders, the two
// folders, the update source, then the recent problems and the studio log's errors.
#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <chrono>

#include "base/ascii.h"
#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "diagnostics/diagnostics.h"
#include "httpclient/http.h"
#include "library/library.h"
#include "problems/problems.h"

namespace fw::diagnostics {
namespace fs = std::filesystem;

namespace {

// A hint matches when an environment variable's upper-cased name starts with `prefix`, so prefixes
// must be written in upper case. The table's order is also the order in which RunBy names the
// agents.
struct AgentHint {
  std::string_view prefix, agent;
};
constexpr AgentHint kAgentHints[] = {
    {"CLAUDE", "Claude Code"},     {"CODEX", "Codex"},       {"CURSOR", "Cursor"},
    {"COPILOT", "GitHub Copilot"}, {"OPENCODE", "OpenCode"}, {"CODEBUDDY", "CodeBuddy"},
    {"QWEN", "Qwen Code"},         {"KIMI", "Kimi"},
};
constexpr std::string_view kCodecs[] = {"h264", "hevc", "prores"};
// Compared with the end of an encoder's name. The leading underscore matters: without it "mf"
// would also match a name ending in "_amf".
constexpr std::string_view kHardware[] = {"_videotoolbox", "_nvenc", "_qsv", "_amf", "_vaapi", "_mf"};

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F become where char is signed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Where `what` begins in `text` at or after `from`, letter case ignored; npos when nowhere.
std::size_t indexFold(std::string_view text, std::string_view what, std::size_t from) {
  // An empty `what` is refused here because the loop below would otherwise report a match at
  // `from` straight away.
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && AsciiLower(text[i + k]) == AsciiLower(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// Whether a file can be made in the folder and removed again.
bool writable(const fs::path& folder) {
  // A name that is already taken is no verdict on the folder, so another random one is tried, up
  // to ten times. Any other error from open means not writable.
  for (int attempt = 0; attempt < 10; ++attempt) {
    fs::path probe = folder / (".doctor-" + RandomHex(6) + ".probe");
    // O_EXCL makes the call fail on an existing file, so the unlink below can only remove a file
    // this call has just made.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    // A folder that lets files be made but not removed counts as not writable.
    return ::unlink(probe.c_str()) == 0;
  }
  return false;
}

engine::DoctorCheck folderCheck(std::string label, const fs::path& folder, const std::string& home,
                                std::string_view remedy, bool withFree) {
  std::string shown = Tidy(folder.string(), home);
  std::string text = shown;
  std::error_code ec;
  // A folder that is not there yet stays `ok`: only a failed write probe fills in Problem, and a
  // filled Problem is what turns the whole report's flag to false.
  bool ok = true;
  if (!fs::exists(folder, ec)) {
    text += " (not made yet)";
  } else if (!writable(folder)) {
    text += " (not writable)";
    ok = false;
  }
  if (withFree) text += GBText(library::freeSpace(folder));
  engine::DoctorCheck row{std::move(label), std::move(text), ""};
  if (!ok) row.Problem = "Frindlewick cannot write to " + shown + ": " + std::string(remedy);
  return row;
}

// Any answer at all within 5 s, whatever its status.
Status headOK(const std::string& url) {
  TimeLimit tl(Context(), std::chrono::seconds(5));
  auto head = httpclient::HttpHeadOf(tl.Ctx(), httpclient::HttpClient{}, url);
  if (!head) return Fail(head.error());
  return {};
}

std::string hostOf(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  // A URL that does not parse is shown whole, so the message still names something.
  return u ? std::string(u->host()) : url;
}

// The Hardware row goes after the last ffmpeg or ffprobe row, when ffmpeg itself is fine.
void addHardware(std::vector<engine::DoctorCheck>& rows, std::size_t from,
                 const std::set<std::string>& encoders) {
  // Starts at the end, so with no ffmpeg or ffprobe row the new row goes last. With ffmpeg at 5
  // and ffprobe at 6, `at` becomes 7, right behind both.
  std::size_t at = rows.size();
  for (std::size_t i = from; i < rows.size(); ++i) {
    if (rows[i].Label == "ffmpeg" && !rows[i].Problem.empty()) return;
    if (rows[i].Label == "ffmpeg" || rows[i].Label == "ffprobe") at = i + 1;
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), {"Hardware", HardwareText(encoders), ""});
}

}  // namespace

// Works from variable names alone; their values are never passed in. For example, {"CODEX_B",
// "CODEX_A"} with terminal "xterm" gives "Codex (CODEX_A, CODEX_B); terminal xterm".
std::string RunBy(const std::vector<std::string>& envNames, std::string_view termProgram) {
  std::vector<std::string> hints;
  for (const auto& name : envNames) {
    std::string up = upper(name);
    if (std::any_of(std::begin(kAgentHints), std::end(kAgentHints),
                    [&](const AgentHint& h) { return up.starts_with(h.prefix); }))
      hints.push_back(name);
  }
  // Sorting keeps the text the same whatever order the environment lists its variables in.
  std::sort(hints.begin(), hints.end());
  std::vector<std::string> agents;
  // Walks the table rather than the hints, so an agent with several matching variables is named
  // once.
  for (const auto& h : kAgentHints)
    if (std::any_of(hints.begin(), hints.end(),
                    [&](const std::string& n) { return upper(n).starts_with(h.prefix); }))
      agents.emplace_back(h.agent);
  std::string terminal = termProgram.empty() ? "" : "; terminal " + std::string(termProgram);
  if (agents.empty()) return "no agent's variables" + terminal;
  std::string names;
  // Beyond four names the rest are only counted: six hints show four names and "and 2 more". The
  // size check also keeps begin() + 4 within the vector.
  if (hints.size() >= 5) {
    names = joined({hints.begin(), hints.begin() + 4}, ", ") + " and " + std::to_string(hints.size() - 4) +
            " more";
  } else {
    names = joined(hints, ", ");
  }
  return joined(agents, ", ") + " (" + names + ")" + terminal;
}

// Takes at most one encoder per codec, the first in the set's sorted order: with h264_nvenc and
// h264_qsv both present, only h264_nvenc is named. Codecs without a hardware encoder are left out.
std::string HardwareText(const std::set<std::string>& encoders) {
  std::vector<std::string> taken;
  for (std::string_view codec : kCodecs) {
    for (const std::string& name : encoders) {
      bool hardware = std::any_of(std::begin(kHardware), std::end(kHardware),
                                  [&](std::string_view s) { return name.ends_with(s); });
      if (name.starts_with(std::string(codec) + "_") && hardware) {
        taken.push_back(name);
        break;
      }
    }
  }
  if (taken.empty()) return "ffmpeg encodes on the processor";
  return "ffmpeg encodes with " + joined(taken, ", ");
}

std::string GBText(std::optional<double> freeBytes) {
  // An unknown amount adds nothing, so the folder's row simply ends after its path.
  if (!freeBytes) return "";
  double gb = *freeBytes / 1e9;
  // Gigabytes are decimal here. Below 10 GB one decimal is kept: 3.4e9 bytes give ", 3.4 GB free",
  // while 123.4e9 give ", 123 GB free".
  return *freeBytes < 1e10 ? Sprintf(", %.1f GB free", gb) : Sprintf(", %.0f GB free", gb);
}

std::string Tidy(std::string_view path, std::string_view home) {
  // Only the first home.size() bytes are searched, so a match can only be at the start. A home of
  // "" or "/" is left alone, since "/" would turn every absolute path into one beginning with "~".
  if (home.size() > 1 && indexFold(path.substr(0, home.size()), home, 0) == 0)
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

std::string TidyIn(std::string_view text, std::string_view home) {
  // The same limit as in Tidy: a one-character home such as "/" would replace every slash in the
  // text.
  if (home.size() < 2) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t i = indexFold(text, home, at);
    if (i == std::string_view::npos) break;
    out.append(text.substr(at, i - at));
    out += "~";
    // Continues behind the match, so each pass moves forward. With home "/home/a", "in /home/a/x
    // and /HOME/A/y" becomes "in ~/x and ~/y".
    at = i + home.size();
  }
  out.append(text.substr(at));
  return out;
}

std::vector<std::string> LogTrouble(std::string_view log, std::size_t most) {
  // Static, so the pattern is compiled once. The (?i) covers all the alternatives, including the
  // errno names.
  static const RE2 trouble(R"((?i)error|fail|uncaught|cannot|EACCES|EPERM|ENOENT|EADDRINUSE)");
  struct Kept {
    std::string line;
    int times;
  };
  std::vector<Kept> kept;
  while (!log.empty()) {
    std::size_t nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    // A last line without a newline uses up the rest of the log, which ends the loop.
    log.remove_prefix(nl == std::string_view::npos ? log.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!RE2::PartialMatch(line, trouble)) continue;
    std::string cut(line);
    // Lengths are in UTF-16 units: up to 300 stay whole, and longer lines keep at most 299 plus
    // the ellipsis.
    if (Utf16Len(cut) > 300) cut = std::string(line.substr(0, Utf16PrefixBytes(line, 299))) + "…";
    // Lines are compared after the cut and only with the last kept one. Since unmatched lines were
    // skipped above, "error A", "ready", "error A" still folds into "error A (×2)".
    if (!kept.empty() && kept.back().line == cut) {
      kept.back().times++;
    } else {
      kept.push_back({std::move(cut), 1});
    }
  }
  std::vector<std::string> out;
  // Keeps the newest `most` entries: 14 kept with a limit of 10 start at index 4. The comparison
  // comes first because the unsigned subtraction would wrap around.
  for (std::size_t i = kept.size() > most ? kept.size() - most : 0; i < kept.size(); ++i)
    out.push_back(kept[i].times > 1 ? kept[i].line + " (×" + std::to_string(kept[i].times) + ")"
                                    : kept[i].line);
  return out;
}

std::vector<engine::DoctorCheck> Diagnostics::rows(const std::string& origin) const {
  std::string home = d_.UserHome.string();
  std::vector<engine::DoctorCheck> rows{
      {"Frindlewick", d_.Version + "(Studio 内嵌;run as frindlewick)", ""},
      {"System", engine::SystemText(), ""},
      {"Run by", RunBy(d_.EnvNames, d_.TermProgram), ""},
      {"Studio", d_.Version + " at " + origin, ""},
  };
  // Marks where the engine's checks begin, so addHardware does not look at the studio's own rows.
  std::size_t first = rows.size();
  for (auto& r : d_.Checks
                     ? d_.Checks()
                     : engine::DoctorChecks(engine::MachineProbes(d_.Tools, "", d_.UserHome.string()))) {
    r.Text = TidyIn(r.Text, home);
    r.Problem = TidyIn(r.Problem, home);
    rows.push_back(std::move(r));
  }
  // Must run before the folder rows are added: without an ffmpeg row, Hardware goes to the end of
  // what is there now, still among the engine's checks.
  addHardware(rows, first, d_.Encoders ? d_.Encoders() : std::set<std::string>{});
  rows.push_back(folderCheck("Studio data", d_.Data, home, "give your account write access to it", false));
  rows.push_back(folderCheck("Projects", d_.LibraryRoot ? d_.LibraryRoot() : fs::path(), home,
                             "choose another folder in Studio's Settings → General", true));
  // With no update source set, the report has no Network row at all.
  if (!d_.UpdateSource.empty()) {
    Status reached = d_.Reachable ? d_.Reachable(d_.UpdateSource) : headOK(d_.UpdateSource);
    if (reached) {
      rows.push_back({"Network", "update source reachable", ""});
    } else {
      rows.push_back({"Network", "update source not reachable",
                      "updates need " + hostOf(d_.UpdateSource) +
                          ": check the network, a proxy, or the agent's sandbox"});
    }
  }
  return rows;
}

std::vector<std::string> Diagnostics::extraLines() const {
  std::vector<std::string> lines = problems::Lines(problems::File(d_.Data), 7, 10, now());
  fs::path log = d_.Data / "logs" / "studio.log";
  auto text = ReadFile(log);
  // A log that cannot be read counts as one without trouble, so the report is still made.
  std::vector<std::string> trouble = text ? LogTrouble(*text, 10) : std::vector<std::string>{};
  if (trouble.empty()) return lines;
  if (!lines.empty()) lines.push_back("");
  lines.push_back("Last errors in " + Tidy(log.string(), d_.UserHome.string()) + ":");
  // Fetched once for all the lines below, and only when there is log trouble to show.
  const std::vector<std::string> hidden = secrets();
  for (const auto& t : trouble) lines.push_back("  " + mask(t, hidden));
  return lines;
}

std::pair<std::string, bool> Diagnostics::Report(const std::string& origin) const {
  std::vector<engine::DoctorCheck> all = rows(origin);
  // Only the rows decide the flag. Recent problems and log errors are printed but do not make it
  // false.
  bool ok =
      std::none_of(all.begin(), all.end(), [](const engine::DoctorCheck& r) { return !r.Problem.empty(); });
  return {engine::FormatDoctor(all, extraLines()), ok};
}

std::int64_t Diagnostics::now() const {
  if (d_.Now) return d_.Now();
  return problems::NowMs();
}

std::vector<std::string> Diagnostics::secrets() const {
  return d_.Secrets ? d_.Secrets() : std::vector<std::string>{};
}

std::string Diagnostics::mask(std::string_view text, const std::vector<std::string>& secrets) const {
  return problems::Redact(text, d_.UserHome.string(), d_.Key, secrets);
}

}  // namespace fw::diagnostics
