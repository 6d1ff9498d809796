// The fonts a project brings itself: the families its stylesheets and pages declare with
// @font-face (weights, italics, variable range, faces, sources, whether their files are missing),
// and for one page the families that it and the stylesheets it reaches declare and use. Each file's
// facts are kept between calls while its modification time and size stay the same.
//
//   fonts::ProjectFontsCache cache;                       // one per studio
//   auto p = cache.ProjectFonts(root, "shots/intro.html");
//   fonts::ProjectJSON(p);                                // {"fonts":[...],"page":{"path",...}}
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/rules.h"

namespace fw::fonts {

// One family of the project.
struct ProjectFont {
  std::string Family;           // as its first face writes it
  std::vector<double> Weights;  // ascending; the italic weights when there are only italic faces
  std::vector<double> Italics;  // ascending
  std::optional<std::pair<double, double>> Variable;
  std::vector<FontFace> Faces;  // in the order found
  bool Missing = false;         // its fonts are project files and none of them exists
};

// The fonts of one page.
struct PageFonts {
  std::string Path;                   // as the caller passed it
  std::vector<std::string> Declared;  // families declared in the files the page reaches, each once
  std::vector<std::string> Used;      // families those files use, each once
};

struct Project {
  std::vector<ProjectFont> Fonts;
  std::optional<PageFonts> Page;
};

// The families of the faces, grouped by their lower-case family, sorted by localeCompare. `exists`
// tells whether something is at a project-relative path; without one every path exists.
std::vector<ProjectFont> ProjectFamilies(const std::vector<FontFace>& faces,
                                         const std::function<bool(const std::string&)>& exists = nullptr);

// {"fonts":[...],"page"?:{...}}, keys in the editor's order.
std::string ProjectJSON(const Project& p);

// The per-file facts of every project asked about, for the life of the studio.
class ProjectFontsCache {
 public:
  ProjectFontsCache() = default;
  ProjectFontsCache(const ProjectFontsCache&) = delete;
  ProjectFontsCache& operator=(const ProjectFontsCache&) = delete;

  // The families the project's style files declare and, for a non-empty page path, that page's
  // fonts. Never fails: unreadable files and folders count as absent. Calls take turns.
  Project ProjectFonts(const std::filesystem::path& root, std::string_view page = {});

 private:
  struct FileFacts {
    std::int64_t mtimeNs = 0, size = 0;
    std::vector<FontFace> faces;
    std::vector<std::string> used, links;
  };
  using FactsMap = std::map<std::string, FileFacts>;
  static const FileFacts* factsOf(const std::filesystem::path& root, FactsMap& facts, const std::string& rel);
  static PageFonts pageFonts(const std::filesystem::path& root, FactsMap& facts,
                             const std::vector<FontFace>& faces, std::string_view page);

  std::mutex mu_;  // guards byRoot_; held for a whole call
  // Keyed by the folder's path text as the caller gives it.
  std::map<std::string, FactsMap> byRoot_;
};

}  // namespace fw::fonts
