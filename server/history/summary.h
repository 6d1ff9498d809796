// What changed in the film since a version: scenes and sounds added, removed and edited, the stage
// size, and whether another file that matters changed. The status shows it, and automatic versions
// are saved only when it counts something.
//
//   auto s = history::summarize(stores, root, head, {"film.html", "shots/a.html"});
//   if (s.empty()) return;  // nothing worth an automatic version
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jsval/value.h"

namespace fw::history {

class Stores;

struct Counts {
  std::int64_t Added = 0, Removed = 0, Edited = 0;
};

struct Summary {
  Counts Scenes;  // clips whose kind is not "sound"
  Counts Sounds;
  bool Stage = false;  // the stage size differs
  bool Other = false;  // a changed file that matters is not one of the clips' files
  bool empty() const;
};

// One clip as the summary compares it.
struct ClipInfo {
  bool sound = false;
  std::string file;  // the clip's project file, or its src text when it names none
  std::string said;  // the clip's JSON text
};
struct FilmClips {
  std::map<std::string, ClipInfo> clips;  // by the JSON text of the clip's id
  std::vector<std::string> order;         // keys in order of first appearance
  std::string stage;                      // "<w>x<h>"; empty for a film that could not be read
};

}  // namespace fw::history
