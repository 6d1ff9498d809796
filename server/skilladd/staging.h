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

// The failure of adding: a fetch error with the given status, code word and message.
Error skillAddErr(int status, std::string_view code, std::string message);
// The time-limit failure: 504 "timeout", the limit in whole seconds (at least 1).
Error timeoutErr(std::chrono::milliseconds limit);

// Whether the cleaned path lies strictly inside the cleaned root.
bool skillInside(const fs::path& root, const fs::path& path);
// The person's skills folder `mine` (skills::MyDir's) cleaned, created with its parents when missing.
// Errors: 500 "mine" when it is not a full path or is not a real folder; the creation's error.
Result<fs::path> skillMine(const fs::path& mine);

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

// The skills of a staged `content` folder in order, with their names checked. Errors: 422
// "no-skill" when there is none or one does not read as a skill; 422 "name" for a missing, malformed,
// device or repeated name; the read error of a SKILL.md.
Result<std::vector<StagedSkill>> skillsStaged(const fs::path& content);

struct Scripts {
  std::vector<std::string> paths;  // sorted byte-wise, at most kMaxScripts
  std::int64_t files = 0;
  bool truncated = false;
};
// The files of a skill folder that may run code (every extension but text, data and pictures) and
// the count of its regular files. Links are not followed; unreadable entries are skipped.
Scripts skillScriptsIn(const fs::path& skillDir);

// The paths in the skills folder that a skill of that name would replace: the path of that name
// when anything is there, then the folders directly in it whose skill has that name.
std::vector<fs::path> mineNamed(const fs::path& skillsDir, std::string_view name);

// Gives the folder to copy for a staging folder: a link fetch fetches into its `.raw`, a folder
// pick gives the folder itself.
using StageFetch = std::function<Result<fs::path>(const fs::path& stagingFolder)>;

struct Staged {
  std::string id;
  std::vector<SkillLooked> skills;
  std::int64_t skipped = 0;  // links and special files left out of the copy
};

// Removes the staging folders of the skills folder last changed more than an hour ago; failures
// are ignored.
void sweep(const fs::path& skillsDir);

// The studio's one skill adder: stages, commits and discards (adding.h).
struct SkillAdds {
  fetch::GithubHosts hosts;               // where GitHub requests go; empty for GitHub itself
  fetch::GitRunner git;                   // null: git on the search path (fetch::GitRunnerOf)
  std::chrono::milliseconds retryWait{0};  // the fetch engine's retry unit; 0 for its default
  std::chrono::milliseconds timeout{0};    // the time limit of one staging; limit() when unset
  std::mutex mu;                          // serialises sweeping, commits and discards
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

// Makes a new staging folder in the skills folder: (stage id, its path). Errors: the random
// source's, 400 "id" when the path would leave the skills folder, the creation's.
Result<std::pair<std::string, fs::path>> newStage(const fs::path& skillsDir);

// Copies the folder `from` into the existing folder `content` under the staging limits, until
// `deadline`; gives the number of links and special entries left out. Errors: as SkillAdds::stage.
Result<std::int64_t> copySkillTree(const fs::path& from, const fs::path& content,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::chrono::milliseconds limit);

}  // namespace fw::skilladd
