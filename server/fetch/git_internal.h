// The inner steps behind fetch's `git.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <optional>
#include <set>

#include "fetch/git.h"

namespace fw::fetch {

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

// A fetch failure for any failure of the git road: a fetch failure unchanged; else by git's words
// "ref" (404), "access" (404), "network" (502, naming the host label "GitHub" or "GitLab") or
// "failed" (502, git's last line).
Error explain(const Error& err, std::string_view hostLabel);

// The remote's branch and tag names. Errors: the run's, as they came.
Result<std::set<std::string>> remoteRefs(const Context& ctx, const GitRunner& git,
                                         const std::string& cloneURL);

// The branch or tag that the longest leading run of the segments names, and the folder after it
// (without its last segment when `blob`). Errors: fetch failure 404 "ref" (a commit id gets its own
// message).
Result<std::pair<std::string, std::vector<std::string>>> splitTree(const std::vector<std::string>& tree,
                                                                   const std::set<std::string>& names,
                                                                   bool blob);

// The arguments that choose the branch ({} without one, else {"--branch=<name>"}). Errors:
// fetch failure 400 "ref" for a name git could take as something else.
Result<std::vector<std::string>> branchArgs(const std::optional<std::string>& branch);

// The bytes a "Receiving objects" line reports, truncated to whole bytes; none for other lines.
std::optional<std::int64_t> receivedBytes(std::string_view line);

// The phase and percent of a git progress line: "download" for Receiving objects, "checkout" for
// Updating or Checking out files; none for any other line.
std::optional<GitPhase> phaseLine(std::string_view line);

}  // namespace fw::fetch
