// The inner steps behind skilladd's `staging.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "skilladd/staging.h"

namespace fw::skilladd {

// The failure of adding: a fetch error with the given status, code word and message.
Error skillAddErr(int status, std::string_view code, std::string message);
// The time-limit failure: 504 "timeout", the limit in whole seconds (at least 1).
Error timeoutErr(std::chrono::milliseconds limit);

// Whether the cleaned path lies strictly inside the cleaned root.
bool skillInside(const fs::path& root, const fs::path& path);
// The person's skills folder `mine` (skills::MyDir's) cleaned, created with its parents when missing.
// Errors: 500 "mine" when it is not a full path or is not a real folder; the creation's error.
Result<fs::path> skillMine(const fs::path& mine);

// The skills of a staged `content` folder in order, with their names checked. Errors: 422
// "no-skill" when there is none or one does not read as a skill; 422 "name" for a missing, malformed,
// device or repeated name; the read error of a SKILL.md.
Result<std::vector<StagedSkill>> skillsStaged(const fs::path& content);

// The files of a skill folder that may run code (every extension but text, data and pictures) and
// the count of its regular files. Links are not followed; unreadable entries are skipped.
Scripts skillScriptsIn(const fs::path& skillDir);

// The paths in the skills folder that a skill of that name would replace: the path of that name
// when anything is there, then the folders directly in it whose skill has that name.
std::vector<fs::path> mineNamed(const fs::path& skillsDir, std::string_view name);

// Removes the staging folders of the skills folder last changed more than an hour ago; failures
// are ignored.
void sweep(const fs::path& skillsDir);

// Makes a new staging folder in the skills folder: (stage id, its path). Errors: the random
// source's, 400 "id" when the path would leave the skills folder, the creation's.
Result<std::pair<std::string, fs::path>> newStage(const fs::path& skillsDir);

// Copies the folder `from` into the existing folder `content` under the staging limits, until
// `deadline`; gives the number of links and special entries left out. Errors: as SkillAdds::stage.
Result<std::int64_t> copySkillTree(const fs::path& from, const fs::path& content,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::chrono::milliseconds limit);

}  // namespace fw::skilladd
