// The inner steps behind skills's public headers, shared by its sources and its tests.
#pragma once

#include <string_view>

#include "skills/routes.h"
#include "skills/skills.h"

namespace fw::skills {

// The content type of a lower-case file extension with its dot, or "" when it is not known.
std::string_view mediaType(std::string_view ext);
// Every byte but letters, digits and -_.!~*'() as %XX with upper-case hex.
std::string encodeURIComponent(std::string_view s);

// Whether the folder holds a SKILL.md that is itself a regular file (a link does not count).
bool hasSkillFile(const fs::path& folder);

// Internal pieces, for the store and for tests.
// A skill folder of a tree read as the given source, recording `dirOnDisk` as its Dir.
std::optional<Skill> readSkillFolder(const Tree& tree, std::string_view rel, Source source,
                                     std::string dirOnDisk);
// Whether a manifest file reference is well formed (existence aside).
bool fileRefForm(std::string_view ref);

}  // namespace fw::skills
