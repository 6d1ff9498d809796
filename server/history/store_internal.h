// The inner steps behind history's `store.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <map>

#include "history/store.h"

namespace fw::history {

// The store, created or repaired, ready for git. Errors: 404 "none" when the root is not there, 409
// "foreign" when `.film` is a link, the failures of git (501 without git, 500) and of the file
// system while creating or moving aside a store (unchanged).
Result<Repo> ready(Stores& stores, const std::filesystem::path& root);
// One git command of the stores' program on the project's store, without preparing it. Errors: 409
// "foreign" (`.film` a link), 409 "not made by Studio", and those of gitRun.
Result<std::string> git(const Stores& stores, const std::filesystem::path& root,
                        const std::vector<std::string>& args, const std::string* input = nullptr,
                        const EnvList& env = {});
// The git `program` (a path, or a name looked up on PATH) with the given store. Errors: those of
// checkHistory; 501 when the program is not there; 500 with git's trimmed standard error (or the
// failure's text) for any other failure.
Result<std::string> gitRun(const std::string& program, const std::filesystem::path& root,
                           const std::filesystem::path& store, const std::vector<std::string>& args,
                           const std::string* input, const EnvList& env);
// The prepared child of one run of the git `program` (not started).
ProcessOptions gitCommand(const std::string& program, const std::filesystem::path& root,
                          const std::filesystem::path& store, const std::vector<std::string>& args,
                          const EnvList& env);
// The child's environment built from `base` ("NAME=value" entries): every GIT_* name (any case) is
// dropped but GIT_AUTHOR_DATE and GIT_COMMITTER_DATE, then the store, work tree, identity and
// settings entries and the caller's extra entries follow.
EnvList gitEnv(const std::filesystem::path& root, const std::filesystem::path& store, const EnvList& extra,
               const EnvList& base);
// The process's own environment as "NAME=value" entries.
EnvList processEnv();

// Errors: 409 "foreign" when the store's folder `.film` is a link; 409 "not made by Studio" when the
// store is not of the studio's kind.
Status checkHistory(const std::filesystem::path& store);
// The contents of the objects, by id as git prints it, in one git call; unknown ids are absent; with
// no ids git does not run. Errors: those of checkHistory, 501 without the stores' git program, a
// failure to start it.
Result<std::map<std::string, std::string>> readBlobs(const Repo& repo, const std::vector<std::string>& ids);
// The current version's full commit id, or empty (no version yet, store refused, no git).
std::string headOf(const Stores& stores, const std::filesystem::path& root);

// Whether the project's .film is a symbolic link.
bool filmDirLinked(const std::filesystem::path& root);
// Whether the store's structure and configuration are what the studio makes (see the config rules).
bool ownHistory(const std::filesystem::path& store);
// Whether the configuration text keeps to the studio's rules: sections without subsections, only the
// allowed keys, no continued lines.
bool configOK(std::string_view config);
// Whether the store may be used unchanged: clean, of the studio's kind, and marked or empty.
Result<bool> ours(const std::filesystem::path& store);
// Whether no link, pipe, socket or device lies inside the store.
Result<bool> cleanHistory(const std::filesystem::path& store);
// Whether the folder holds nothing, a missing one included; one that cannot be read is not empty.
bool emptyDir(const std::filesystem::path& path);

// Writes the studio's format mark (frindlewick.json) into the store, atomically. Errors: the
// write's.
Status markFormat(const std::filesystem::path& store);
// Whether the store holds the format mark as a regular file (not through a link).
bool marked(const std::filesystem::path& store);
// "sha256" when the store's config names that object format, else "sha1".
std::string algoOf(const std::filesystem::path& gitDir);
// A Repo sharing the stores' hash table of that root and format.
Repo openRepo(Stores& stores, const std::filesystem::path& root, const std::filesystem::path& gitDir);
// A Repo with a hash table of its own (a version restored into another folder).
Repo openRepoFresh(Stores& stores, const std::filesystem::path& root, const std::filesystem::path& gitDir);

// Runs f under the project's history lock and returns its result.
template <class F>
auto queued(Stores& stores, const std::filesystem::path& root, F&& f) -> decltype(f()) {
  QueueHold hold(stores, root);
  return f();
}

// A callback that passes the first report, every report with done >= total, and others only when
// 100 ms passed since the last one passed; the caller's callback runs on the reporting thread,
// outside the throttle's lock. Empty stays empty. `clock` (milliseconds) is for tests.
Progress throttled(Progress p, std::function<std::int64_t()> clock = nullptr);

}  // namespace fw::history
