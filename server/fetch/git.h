// The one way fetching runs git: fixed safety switches and environment, standard output capped,
// standard error split into lines for the caller, failures explained as coded fetch failures; and the
// small git helpers of the fetch engine (remote names, branch and folder of an address, progress).
//   auto out = fetch::runGit(tools.Git, ctx, {"ls-remote", "--heads", "--", url}, {});
//   if (!out) return fetch::explain(out.error(), "GitHub");   // "access", "network", ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// The total size of everything under the folder that is not a folder; links count with their own
// size and are not followed; what cannot be read counts 0.
std::int64_t folderSize(const std::filesystem::path& folder);

// Runs git with the arguments (after the fixed switches) and gives its standard output. The real
// one is GitRunnerOf the program's git; tests and the skill adder wrap it.
using GitRunner = std::function<Result<std::string>(const Context& ctx, const std::vector<std::string>& args,
                                                    const GitCall& call)>;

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

// The real runner: runGit with the git `program`.
GitRunner GitRunnerOf(std::string program);

// A progress line's phase ("download" or "checkout") and whole percent.
struct GitPhase {
  std::string Phase;
  int Percent = 0;
};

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
