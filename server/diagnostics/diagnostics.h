// The studio's diagnostics: the doctor report (the environment, the folders, the update source, the
// recent problems and errors, as one text table), the recent problem log entries, and a masked ZIP
// archive for reporting a problem (the report, the problem log, the logs and the latest agent turn
// logs) written to the exports folder. No launch key, credential or home path leaves in them.
//
//   diagnostics::Diagnostics diag(deps);
//   auto [text, ok] = diag.Report("http://127.0.0.1:4747");
//   auto bundle = diag.Export(text, /*conversations=*/false);  // bundle->Path, bundle->Files
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "engine/doctor.h"
#include "jsval/value.h"
#include "zip/zip.h"

namespace fw::diagnostics {

// What the diagnostics know of the machine and the studio; the command line fills it once.
struct DiagnosticsDeps {
  std::filesystem::path Data;      // the data folder: logs/problems.jsonl, logs/*.log
  std::filesystem::path UserHome;  // the account's home folder, shown as "~"; "" when none
  std::string Key;                 // the launch key, which nothing the diagnostics give shows
  // Other values nothing the diagnostics give shows, wherever they stand: the signed-in session's
  // token and phone number, as they are at the call; null: none. Called on the request's task.
  std::function<std::vector<std::string>()> Secrets;
  std::string Version;  // the program's version
  // The names of the process's environment variables and TERM_PROGRAM's value (the "Run by" row).
  std::vector<std::string> EnvNames;
  std::string TermProgram;
  // FRINDLEWICK_APP_LOGS: an application log folder whose ".log" files the archive takes in; "" none.
  std::filesystem::path AppLogs;
  // The update service's address that counts (update::SourceURL); "" when none is set.
  std::string UpdateSource;
  // The folder the archive goes to, and the projects library's folder, as they are at the call.
  // Called on the request's task.
  std::function<std::filesystem::path()> ExportsRoot;
  std::function<std::filesystem::path()> LibraryRoot;
  // The engine's environment rows; null: engine::DoctorChecks of the machine's probes with `Tools`
  // and the engine's folder below UserHome. Called on the request's task.
  std::function<std::vector<engine::DoctorCheck>()> Checks;
  ToolPaths Tools;
  // The encoders the local ffmpeg offers; null: none known. Called on the request's task.
  std::function<std::set<std::string>()> Encoders;
  // Whether the address answers at all (a HEAD within 5 s); null: a real HEAD request. Called on
  // the request's task.
  std::function<Status(const std::string& url)> Reachable;
  // Shows the finished archive selected in the file manager, without waiting; null: nothing.
  // Called on the request's task.
  std::function<void(const std::filesystem::path& file)> Reveal;
  // Milliseconds since 1970 UTC; null: the system clock.
  std::function<std::int64_t()> Now;
};

// The finished archive: its full path, its entry names in order, and whether conversations were kept.
struct Bundle {
  std::string Path;
  std::vector<std::string> Files;
  bool Conversations = false;
};

// The diagnostics of one studio. Safe to use from several tasks at once; it keeps no state.
class Diagnostics {
 public:
  explicit Diagnostics(DiagnosticsDeps d) : d_(std::move(d)) {}
  const DiagnosticsDeps& deps() const { return d_; }

  // The doctor report for the editor origin, and whether no row has a problem. Never fails: what
  // cannot be found is a row's problem or is left out.
  std::pair<std::string, bool> Report(const std::string& origin) const;

  // The problem log's entries of the last 14 days, at most 500, oldest first, masked again.
  std::vector<jsval::Value> Problems() const;

  // Writes "Frindlewick diagnostics YYYY-MM-DD HHMM.zip" (local time) into the exports folder, or
  // "… HHMM 2.zip", "… HHMM 3.zip" … when that name is taken (an archive is never replaced): the
  // report, the problem log, the studio's and the application's logs, the five latest agent turn logs
  // that lie in a project's chat logs (their words left out unless `conversations`), every text
  // masked. Errors: the exports folder cannot be made, no name is free, or the archive not written.
  Result<Bundle> Export(const std::string& report, bool conversations) const;

 private:
  std::int64_t now() const;
  // The values of Secrets, read once for a call's many masks.
  std::vector<std::string> secrets() const;
  // problems::Redact with the user's home folder, the launch key and `secrets`.
  std::string mask(std::string_view text, const std::vector<std::string>& secrets) const;
  std::vector<engine::DoctorCheck> rows(const std::string& origin) const;
  std::vector<std::string> extraLines() const;
  // The ".log" files of a folder as "logs/<source>/<name>" entries; nothing when it cannot be listed.
  void addLogs(const std::string& source, const std::filesystem::path& folder,
               const std::vector<std::string>& secrets, std::vector<zip::ZipEntry>& out) const;
  // The last five turn logs that agent entries of the problem log name, as "turns/<name>" entries;
  // a named file that does not resolve into a project's .film/logs folder as a .jsonl is left out.
  void addTurns(const std::vector<jsval::Value>& entries, bool conversations,
                const std::vector<std::string>& secrets, std::vector<zip::ZipEntry>& out) const;

  DiagnosticsDeps d_;
};

// Pieces of the report and the archive, each as its row or entry needs it.

// "Claude Code, Codex (CLAUDE_X, CODEX_Y); terminal vscode", or "no agent's variables" and the
// terminal part: the agents whose variables are set, by the names' prefixes.
std::string RunBy(const std::vector<std::string>& envNames, std::string_view termProgram);
// "ffmpeg encodes with h264_nvenc, hevc_mf": for h264, hevc and prores the first hardware encoder
// of the sorted names; "ffmpeg encodes on the processor" when there is none.
std::string HardwareText(const std::set<std::string>& encoders);
// ", 12 GB free" or ", 10.0 GB free" (one decimal under 10^10 bytes); "" when the space is unknown.
std::string GBText(std::optional<double> freeBytes);
// "~" and the rest when `path` begins with the home folder (letter case ignored, home longer than
// one character); else the path.
std::string Tidy(std::string_view path, std::string_view home);
// Every place of the home folder in the text (letter case ignored) as "~".
std::string TidyIn(std::string_view text, std::string_view home);
// The trouble lines of a log (error, fail, cannot, ...), each at most 300 UTF-16 units, repeats in
// a row counted as " (×N)", the last `most` of them.
std::vector<std::string> LogTrouble(std::string_view log, std::size_t most);
// The end of a text from a line's start, at most `limit` bytes: the whole text when it fits.
std::string TailOf(std::string_view text, std::size_t limit);
// An agent turn log with the words of prompts, answers and questions left out (unless
// `conversations`): one JSON object a line, kinds and tool calls kept.
std::string TurnLog(std::string_view text, bool conversations);
// "Frindlewick diagnostics 2025-03-07 0905.zip" for the local time of `ms`.
std::string ArchiveName(std::int64_t ms);

}  // namespace fw::diagnostics
