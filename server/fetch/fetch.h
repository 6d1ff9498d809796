// Bringing one folder of a GitHub or GitLab repository (or the whole repository) onto this computer
// as a new folder with a free name: GitHub through its API and raw files first, git otherwise (a
// shallow, sparse clone for a film; the listed objects read out of git for a skill). Progress is
// reported as data arrives, the size cap and an idle time are enforced while it arrives, and the
// temporary folder is removed on every way out.
//   auto src = fetch::parseRepoURL(address);                       // fetch/source.h
//   auto folder = fetch::fetchFilm(ctx, *src, {.Library = lib, .OnProgress = show});
//   if (!folder) answer(folder.error());    // its HttpStatus(), Code() and AnswerText()
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "fetch/git.h"
#include "fetch/github.h"
#include "fetch/source.h"
#include "httpclient/http.h"

namespace fw::fetch {

// Where a fetch stands.
struct FetchProgress {
  std::string Phase = "lookup";  // "lookup", "download", "checkout" or "copy"
  std::optional<int> Percent;    // whole percent, when known
  std::int64_t Bytes = 0;        // received so far; never decreases within a fetch
  std::optional<std::int64_t> Total;  // expected bytes; known on GitHub's API road only
};

struct FetchOptions {
  std::filesystem::path Library;  // the target folder, made with its parents when missing
  // Called under the fetch's progress lock with each new state, never by two tasks at once, from
  // the fetching task or its workers; it must not call back into the fetch. May be null.
  std::function<void(const FetchProgress&)> OnProgress;
  std::int64_t MaxBytes = 0;               // 0: maxFetchBytes()
  std::chrono::milliseconds Timeout{0};    // nothing arriving for this long stops it; 0 or less: 2 min
  GithubHosts Hosts;                       // empty: GitHub's own origins
  GitRunner Git;                           // null: GitRunnerOf("git"), git on the search path
  std::chrono::milliseconds RetryWait{0};  // GitHub's retry unit; 0 or less: 500 ms
  std::shared_ptr<const httpclient::HttpClient> Client;  // null: the default client
  bool Skill = false;                      // a skill (SKILL.md) instead of a film (film.html)
  int MaxFiles = 0;                        // 0: none on the API road, 500 in skillClone
  std::int64_t MaxFileBytes = 0;           // 0: none on the API road, 5 MiB in skillClone
  // Whether a cloned folder holds a skill; called on the fetching task. Null: a SKILL.md at its
  // top or anywhere below it.
  std::function<bool(const std::filesystem::path& folder)> SkillsHeld;
};

// Fetches the source into a new folder directly inside Library and gives its path; for a film it
// holds film.html at its top, for a skill a SKILL.md. Errors: a fetch failure in every case (its Code
// and Status are what callers pass on: "cancelled" 499 when ctx ended, "timeout" 504, "too-big"
// 413, "no-film"/"no-skill" 422, and those of the roads), except a failure to create Library, which
// comes as it came. A failed fetch leaves nothing in Library.
Result<std::filesystem::path> fetchFilm(const Context& ctx, const RepoSource& src, const FetchOptions& opts);

// Limits of skillClone; values of 0 or less stand for 500 files, 5 MiB a file, 20 MiB in all.
struct SkillLimits {
  int MaxFiles = 0;
  std::int64_t MaxFileBytes = 0;
  std::int64_t MaxBytes = 0;
};

}  // namespace fw::fetch
