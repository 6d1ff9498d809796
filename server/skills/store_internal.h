// The inner steps behind skills's `store.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "skills/store.h"

namespace fw::skills {

// The names of a preference key's list: strings that match NamePattern, once each, sorted
// byte-wise; anything else reads as none.
std::vector<std::string> skillNames(const jsval::Value& prefs, std::string_view key);
// The names of the installed official skills, from prefs.json.
std::vector<std::string> skillsInstalled(const library::Library& lib);
// The names of the skills turned off, from prefs.json.
std::vector<std::string> skillsOff(const library::Library& lib);

// Adds the name to (keep) or removes it from the key's list in prefs.json under the prefs lock.
// Errors: "\"<name>\" is not a skill's name." for a name outside NamePattern; the write's error.
Status skillKeepName(const library::Library& lib, std::string_view key, std::string_view name, bool keep);
// Records an official skill as installed or not; installing also turns it on. Errors as
// skillKeepName.
Status skillSetInstalled(const library::Library& lib, std::string_view name, bool installed);

// The skill of that name directly in the folder, or none.
std::optional<Skill> skillMineNamed(const fs::path& skillsDir, std::string_view name);

// Moves a personal skill's folder to the trash and forgets its origin; false and no error when the
// person has no such skill kept in the skills folder itself. Errors: the trash's (a refusal among
// them; nothing then changed). A failure to forget the origin is none: the skill went to the trash
// all the same.
Removed skillRemove(const library::Library& lib, std::string_view name);

// A new random version-4 UUID in lower-case text.
std::string skillUUID();
// Writes a new file that must not exist yet (0644). Errors: the file exists; the write or close
// error (a file that failed half-way is left for the caller).
Status skillWriteExcl(const fs::path& path, std::string_view bytes);
// Whether a cover file name is one the store made (and so may delete).
bool storeCover(std::string_view name);
// Sets or removes (none) the cover of the person's skill of that name and gives the skill as read
// afterwards. Errors: "No personal skill with that name.", "The skill must be kept inside your
// skills folder.", the cover picture's and skillWriteCover's errors.
Result<Skill> skillSetCover(const library::Library& lib, std::string_view name,
                            const std::optional<std::string>& dataAddress);

}  // namespace fw::skills
