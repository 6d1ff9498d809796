// What the person decided about skills and what the program knows of the person's own skill folders:
// the official skills installed and the skills turned off (keys of prefs.json), where each added
// skill came from (.origins.json in the skills folder) and each personal skill's cover. The usable
// skills, the only ones agents see, follow from the first two. Nothing is kept in memory; the
// library object of the data folder holds prefs.json's path and the locks of both files.
//
//   for (const Skill& s : skills::UsableSkills(lib, root)) offer(s);
//   if (auto st = skills::skillSetInstalled(lib, "keynote", true); !st) return fail(st.error());
//   auto s = skills::skillSetCover(lib, "my-style", "data:image/png;base64,iVBOR...");  // the skill now
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "library/library.h"
#include "skills/skills.h"

namespace fw::skills {

inline constexpr std::string_view kInstalledKey = "skillsInstalled";
inline constexpr std::string_view kOffKey = "skillsOff";

// The listed skills of a project that agents may use: not official or installed, and not off; in
// the order of List. Reads prefs.json on every call.
std::vector<Skill> UsableSkills(const library::Library& lib, const fs::path& projectRoot);

// The names of a preference key's list: strings that match NamePattern, once each, sorted
// byte-wise; anything else reads as none.
std::vector<std::string> skillNames(const jsval::Value& prefs, std::string_view key);
std::vector<std::string> skillsInstalled(const library::Library& lib);
std::vector<std::string> skillsOff(const library::Library& lib);

// Adds the name to (keep) or removes it from the key's list in prefs.json under the prefs lock.
// Errors: "\"<name>\" is not a skill's name." for a name outside NamePattern; the write's error.
Status skillKeepName(const library::Library& lib, std::string_view key, std::string_view name, bool keep);
// Records an official skill as installed or not; installing also turns it on. Errors as
// skillKeepName.
Status skillSetInstalled(const library::Library& lib, std::string_view name, bool installed);

// Where a personal skill came from.
struct SkillOrigin {
  std::string From;     // "link" or "folder"
  std::string Address;  // the address or folder it was added from
  std::string Added;    // UTC "2026-01-02T03:04:05.678Z", or empty
};
jsval::Value originValue(const SkillOrigin& o);

// The valid entries of .origins.json in the skills folder, by folder name; none when it is missing
// or broken. The keys keep the file's order.
std::vector<std::pair<std::string, SkillOrigin>> skillOrigins(const fs::path& skillsDir);
// Applies changes (a folder name to an origin, or to none to forget it) to .origins.json under the
// library's skill files lock, replacing the file atomically. Errors: the write's error (the old file
// stays).
Status skillNoteOrigins(const library::Library& lib, const fs::path& skillsDir,
                        const std::map<std::string, std::optional<SkillOrigin>>& changes);

// The skill of that name directly in the folder, or none.
std::optional<Skill> skillMineNamed(const fs::path& skillsDir, std::string_view name);

// Moves a personal skill's folder to the trash and forgets its origin; false and no error when the
// person has no such skill kept in the skills folder itself. Errors: the trash's (a refusal among
// them; nothing then changed); after a move, the failure to forget the origin, with true.
struct Removed {
  bool removed = false;
  Status status;
};
Removed skillRemove(const library::Library& lib, std::string_view name);

// A cover picture of a data address: its bytes and "png", "jpg" or "webp". Errors: "Skill cover
// exceeds 5 MB." and "Skill cover must be a PNG, JPEG or WebP image.".
struct Picture {
  std::string bytes;
  std::string ext;
};
Result<Picture> skillCoverPicture(std::string_view dataAddress);

// A new random version-4 UUID in lower-case text.
std::string skillUUID();
// Writes a new file that must not exist yet (0644). Errors: the file exists; the write or close
// error (a file that failed half-way is left for the caller).
Status skillWriteExcl(const fs::path& path, std::string_view bytes);
// Whether a cover file name is one the store made (and so may delete).
bool storeCover(std::string_view name);
// Sets (picture given) or removes the cover of the skill in the folder: a new store-made picture is
// written, the manifest rewritten through a rename, and the old store-made picture moved to the
// trash of `trash` (deleted where the trash will not keep it); a skill's own picture is left alone.
// Errors: "Cannot update the skill's frindlewick.json." for a manifest that is there but not a JSON
// object; the file system's errors. After an error the manifest and the old cover are as they were.
Status skillWriteCover(const fs::path& skillDir, const std::optional<Picture>& picture, const trash::Places& trash);
// Sets or removes (none) the cover of the person's skill of that name and gives the skill as read
// afterwards. Errors: "No personal skill with that name.", "The skill must be kept inside your
// skills folder.", the cover picture's and skillWriteCover's errors.
Result<Skill> skillSetCover(const library::Library& lib, std::string_view name,
                            const std::optional<std::string>& dataAddress);

}  // namespace fw::skills
