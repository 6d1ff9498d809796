// Staging of skills being added: nothing lands in the person's skills folder directly. What a link
// fetch brought or a picked folder holds is first copied, under fixed limits, into a hidden staging
// folder `.adding-<id>` inside the skills folder; the copy is checked for skills and their names, and
// each staged skill is described (files that may run code, size, what it would replace). A commit
// later moves the staged skills into place, a discard drops the staging folder (adding.h). The
// staging folder on disk is the whole state of a stage: nothing is kept in memory.
//
//   SkillAdds adds;                                    // one for the studio
//   auto mine = skillMine(skills::MyDir(lib));         // the skills folder, made when missing
//   auto got = adds.stage(*mine, "folder", "/home/me/my-skill",
//                         [](const fs::path&) -> Result<fs::path> { return fs::path("/home/me/my-skill"); });
//   if (got) preview(got->id, got->skills, got->skipped);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fetch/fetch.h"
#include "library/library.h"
#include "skills/skills.h"

namespace fw::skilladd {

namespace fs = std::filesystem;

// The limits of one staging; a link fetch applies the same numbers.
inline constexpr int kMaxFiles = 500;
inline constexpr int kMaxEntries = 500;
inline constexpr std::uint64_t kMaxFileBytes = 5242880;
inline constexpr std::uint64_t kMaxBytes = 20971520;
inline constexpr int kMaxScripts = 200;
inline constexpr std::string_view kStagePrefix = ".adding-";

// What the preview tells of one staged skill.
struct SkillLooked {
  std::string Name;
  std::string Description;
  std::vector<std::string> Scripts;  // files that are not plainly harmless, "/"-separated, sorted
  bool ScriptsTruncated = false;     // more than kMaxScripts of them
  std::int64_t Files = 0;            // regular files
  std::int64_t Size = 0;             // bytes of its files
  bool Replaces = false;             // it would replace something in the skills folder
};

// One skill found in a staged copy: its folder and its record read as the person's.
struct StagedSkill {
  fs::path dir;
  skills::Skill skill;
};

struct Scripts {
  std::vector<std::string> paths;  // sorted byte-wise, at most kMaxScripts
  std::int64_t files = 0;
  bool truncated = false;
};

// Gives the folder to copy for a staging folder: a link fetch fetches into its `.raw`, a folder
// pick gives the folder itself.
using StageFetch = std::function<Result<fs::path>(const fs::path& stagingFolder)>;

struct Staged {
  std::string id;
  std::vector<SkillLooked> skills;
  std::int64_t skipped = 0;  // links and special files left out of the copy
};

// The studio's one skill adder: stages, commits and discards (adding.h).
struct SkillAdds {
  fetch::GithubHosts hosts;                // where GitHub requests go; empty for GitHub itself
  fetch::GitRunner git;                    // null: git on the search path (fetch::GitRunnerOf)
  std::chrono::milliseconds retryWait{0};  // the fetch engine's retry unit; 0 for its default
  std::chrono::milliseconds timeout{0};    // the time limit of one staging; limit() when unset
  std::mutex mu;                           // serialises sweeping, commits and discards
  // The studio's project library, whose skill files lock guards .origins.json and whose folders
  // name the person's skills folder; null: one of the adder's own over no data folder.
  std::shared_ptr<const library::Library> library;

  // The time limit of one staging: timeout, or 60 s when it is zero or less.
  std::chrono::milliseconds limit() const;
  // sweep under mu.
  void sweepNow(const fs::path& skillsDir);
  // Stages what `fetch` gives into a new staging folder and describes its skills; `from` and
  // `address` are the origin recorded for a later commit. On failure the staging folder is removed.
  // Errors: fetch's failure unchanged; 422 "failed" when it gave no real folder; the copy's limit,
  // name and time failures; those of skillsStaged; the file system's.
  Result<Staged> stage(const fs::path& skillsDir, std::string_view from, std::string_view address,
                       const StageFetch& fetch);
};

}  // namespace fw::skilladd
