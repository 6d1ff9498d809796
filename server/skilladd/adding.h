// Adding skills to the person's skills folder in two steps: a preview stages a copy of a skill from a
// repository link or a folder on this computer and tells what is in it; a commit moves the staged
// skills into the skills folder (replaced ones to the trash) and records where they came from, a
// discard throws the stage away. The routes keep nothing in memory: a stage is its staging folder.
//
//   auto adds = std::make_shared<skilladd::SkillAdds>();
//   adds->timeout = std::chrono::seconds(60);
//   skilladd::AddRoutes(api, {.Adds = adds});   // POST /api/skills/preview {"url"} or {"folder"}, ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skills/store.h"

namespace fw::skilladd {

// A cover picture per skill name, as given to a commit.
using SkillCovers = std::map<std::string, skills::Picture>;

// The skills moved by a commit so far, and its failure when it stopped.
struct Committed {
  std::vector<skills::Skill> skills;
  std::optional<Error> failure;
};

}  // namespace fw::skilladd
