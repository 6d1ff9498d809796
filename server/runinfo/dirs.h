// The folders this process's environment names, read once where a program starts and handed down
// as a value: no code below a program's entry reads the environment for them, and a test aims the
// code at temporary folders by filling the members it needs.
//   runinfo::Dirs dirs = runinfo::DirsFromEnvironment();  // in main, before other threads start
//   library::Library lib(library::FromDirs(dirs));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::runinfo {

struct Dirs {
  std::filesystem::path Data;      // the data folder (Home's); "" when there is none
  std::string DataVar;             // FRINDLEWICK_HOME as set; "" when unset
  std::string HomeVar;             // HOME as set; "" when unset
  std::filesystem::path UserHome;  // HOME when not empty, else the account's home folder; "" when unknown
  std::string Library;             // FRINDLEWICK_LIBRARY: the library folder chosen outside; "" when unset
  std::string Skills;              // FRINDLEWICK_SKILLS: the person's skills folder; "" when unset
  std::string Saved;               // FRINDLEWICK_SAVED: the Saved library's folder; "" when unset
  std::string Exports;             // FRINDLEWICK_EXPORTS: the exports' default folder; "" when unset
  std::string Trash;               // FRINDLEWICK_TRASH_DIR: a folder in place of the desktop trash
  std::string XdgDataHome;         // XDG_DATA_HOME as set
  std::string XdgCacheHome;        // XDG_CACHE_HOME as set
  std::string ExamplesIndex;       // FRINDLEWICK_EXAMPLES_INDEX: the examples index's file or address
  std::optional<std::string> LocalAppData;  // LOCALAPPDATA; set to "" still counts as set
};

// The default output folder of exports: `exportsVar` (FRINDLEWICK_EXPORTS) as it stands, else
// "exports" in `dataVar` (FRINDLEWICK_HOME), else the Desktop folder of `home` (HOME), else
// "Desktop"; an empty one counts as unset.
std::string ExportsRoot(std::string_view exportsVar, std::string_view dataVar, std::string_view home);

// The folders as this process's environment names them now. Reads the environment: call it once
// where a program starts.
Dirs DirsFromEnvironment();

}  // namespace fw::runinfo
