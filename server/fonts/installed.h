// The font families installed on the computer, as the editor offers them in its font choices: each
// family's weights and italics, its variable weight range, its script and a sample character of that
// script it can draw. The list is read once from the font files of the system's font folders
// (fontconfig's, by default) with the sfnt reader, and kept.
//
//   fonts::InstalledFonts installed;                   // one per studio
//   const auto& list = installed.Installed();          // first call scans, later ones share it
//   fonts::OptionsJSON(list);                          // [{"family":"DejaVu Sans","locale":"latin",...}]
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fonts/sfnt.h"

namespace fw::fonts {

// One installed family as the editor receives it.
struct Option {
  std::string Family;
  std::string Locale;
  std::string Role;                  // always written, always empty here
  std::vector<std::string> Aliases;  // the family's other names
  std::vector<int> Weights;          // ascending, never empty
  std::vector<int> Italics;          // ascending: the weights that exist in italic
  std::optional<std::pair<int, int>> Variable;
  std::string Sample;
};

// The faces grouped into families by their exact family text, ordered by localeCompare of the
// names (first appearance among equals); families named "" or beginning with "." are left out.
std::vector<Option> FamiliesOf(const std::vector<Face>& faces);

// The families as a JSON list, keys in the editor's order, empty lists and texts left out.
std::string OptionsJSON(const std::vector<Option>& options);

// The font folders fontconfig is configured with (the system's and the person's, in its order),
// without their subfolders; none when fontconfig cannot load its configuration.
std::vector<std::filesystem::path> FontconfigFolders();

struct InstalledDeps {
  // The folders to scan, in order; called once, on the task of the first Installed call.
  std::function<std::vector<std::filesystem::path>()> Folders = FontconfigFolders;
};

// The computer's installed families, scanned once.
class InstalledFonts {
 public:
  explicit InstalledFonts(InstalledDeps d = {}) : d_(std::move(d)) {}
  InstalledFonts(const InstalledFonts&) = delete;
  InstalledFonts& operator=(const InstalledFonts&) = delete;

  // The families of every font file in the folders (three levels of subfolders deep). The first call
  // scans while later callers wait for it; all then share the one list, never refreshed. A scan that
  // fails part-way leaves the list empty.
  const std::vector<Option>& Installed();
  // The same as the JSON list, written once.
  const std::string& InstalledJSON();

 private:
  InstalledDeps d_;
  std::once_flag once_;  // guards the scan; list_ and json_ are only read after it
  std::vector<Option> list_;
  std::string json_;
};

}  // namespace fw::fonts
