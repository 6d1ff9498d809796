// The one way fetching runs git: fixed safety switches and environment, standard output capped,
// standard error split into lines for the caller, failures explained as coded fetch failures; and the
// small git helpers of the fetch engine (remote names, branch and folder of an address, progress).
//   auto out = fetch::runGit(tools.Git, ctx, {"ls-remote", "--heads", "--", url}, {});
//   if (!out) return fetch::explain(out.error(), "GitHub");   // "access", "network", ...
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

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace fw::fetch {

// The options of one git run.
struct GitCall {
  std::filesystem::path Dir;  // working folder; empty: the engine's own
  // Each line of git's standard error, trimmed, as it comes; called on the task that runs git (the
  // caller's), so it must guard what it shares with other tasks. May be null.
  std::function<void(const std::string& line)> OnLine;
  std::string Input;        // standard input; empty gives git an immediate end of input
  std::int64_t MaxOut = 0;  // cap on standard output in bytes; 0 or less: none
};

// Runs git with the arguments (after the fixed switches) and gives its standard output. The real
// one is GitRunnerOf the program's git; tests and the skill adder wrap it.
using GitRunner =
    std::function<Result<std::string>(const Context& ctx, const std::vector<std::string>& args, const GitCall& call)>;

// Standard output passed its cap: git was stopped.
inline constexpr ErrorId ErrGitTooMuch{"git wrote more than expected"};
// The context had ended before git could start.
inline constexpr ErrorId ErrGitStopped{"stopped"};
// A failed git run; its record is a GitError.
inline constexpr ErrorId ErrGit{"git failed"};

// What a failed git run left: its error text and the tail of its standard error as it came.
struct GitError {
  std::string msg;
  std::string output;
};

// The prepared process of one run of the git `program` (fixed switches, arguments, folder,
// environment).
ProcessOptions gitCommand(const std::string& program, const std::vector<std::string>& args,
                          const GitCall& call);

// Runs the git `program` (a path, or a name looked up on PATH) bound to the context (its ending
// stops git). Errors: fetch failure "git" (500) when the program is not there; ErrGitTooMuch when
// standard output passed MaxOut; ErrGitStopped when the context had already ended; an ErrGit error
// with its GitError (the trimmed standard-error tail, or "git exited with N") for a non-zero exit; a
// start failure as it came.
Result<std::string> runGit(const std::string& program, const Context& ctx,
                           const std::vector<std::string>& args, const GitCall& call);
// The real runner: runGit with the git `program`.
GitRunner GitRunnerOf(std::string program);

// A fetch failure for any failure of the git road: a fetch failure unchanged; else by git's words
// "ref" (404), "access" (404), "network" (502, naming the host label "GitHub" or "GitLab") or
// "failed" (502, git's last line).
Error explain(const Error& err, std::string_view hostLabel);

// The remote's branch and tag names. Errors: the run's, as they came.
Result<std::set<std::string>> remoteRefs(const Context& ctx, const GitRunner& git, const std::string& cloneURL);

// The branch or tag that the longest leading run of the segments names, and the folder after it
// (without its last segment when `blob`). Errors: fetch failure 404 "ref" (a commit id gets its own
// message).
Result<std::pair<std::string, std::vector<std::string>>> splitTree(const std::vector<std::string>& tree,
                                                                    const std::set<std::string>& names, bool blob);

// The arguments that choose the branch ({} without one, else {"--branch=<name>"}). Errors:
// fetch failure 400 "ref" for a name git could take as something else.
Result<std::vector<std::string>> branchArgs(const std::optional<std::string>& branch);

// The bytes a "Receiving objects" line reports, truncated to whole bytes; none for other lines.
std::optional<std::int64_t> receivedBytes(std::string_view line);

// A progress line's phase ("download" or "checkout") and whole percent.
struct GitPhase {
  std::string Phase;
  int Percent = 0;
};
std::optional<GitPhase> phaseLine(std::string_view line);

// The total size of everything under the folder that is not a folder; links count with their own
// size and are not followed; what cannot be read counts 0.
std::int64_t folderSize(const std::filesystem::path& folder);

// git's standard error as runGit takes it: the last 8000 bytes kept, complete lines (at CR or LF)
// trimmed and handed on. Not safe for two writers at once.
class GitLines {
 public:
  explicit GitLines(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
  void write(std::string_view bytes);
  const std::string& tail() const { return tail_; }

 private:
  std::string tail_;
  std::string partial_;
  std::function<void(const std::string&)> onLine_;
};

}  // namespace fw::fetch
