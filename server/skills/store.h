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

// Where a personal skill came from.
struct SkillOrigin {
  std::string From;     // "link" or "folder"
  std::string Address;  // the address or folder it was added from
  std::string Added;    // UTC "2026-01-02T03:04:05.678Z", or empty
};
jsval::Value OriginValue(const SkillOrigin& o);

// The valid entries of .origins.json in the skills folder, by folder name; none when it is missing
// or broken. The keys keep the file's order.
std::vector<std::pair<std::string, SkillOrigin>> skillOrigins(const fs::path& skillsDir);
// Applies changes (a folder name to an origin, or to none to forget it) to .origins.json under the
// library's skill files lock, replacing the file atomically. Errors: the write's error (the old file
// stays).
Status skillNoteOrigins(const library::Library& lib, const fs::path& skillsDir,
                        const std::map<std::string, std::optional<SkillOrigin>>& changes);

// What a removal of a personal skill did: whether its folder went to the trash, and the failure.
struct Removed {
  bool removed = false;
  Status status;
};

// A cover picture of a data address: its bytes and "png", "jpg" or "webp". Errors: "Skill cover
// exceeds 5 MB." and "Skill cover must be a PNG, JPEG or WebP image.".
struct Picture {
  std::string bytes;
  std::string ext;
};
Result<Picture> skillCoverPicture(std::string_view dataAddress);

// Sets (picture given) or removes the cover of the skill in the folder: a new store-made picture is
// written, the manifest rewritten through a rename, and the old store-made picture moved to the
// trash of `trash` (deleted where the trash will not keep it); a skill's own picture is left alone.
// Errors: "Cannot update the skill's frindlewick.json." for a manifest that is there but not a JSON
// object; the file system's errors. After an error the manifest and the old cover are as they were.
Status skillWriteCover(const fs::path& skillDir, const std::optional<Picture>& picture,
                       const trash::Places& trash);

}  // namespace fw::skills
