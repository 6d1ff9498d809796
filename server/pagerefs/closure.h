// The film closure: the project files, with their sizes, that a film needs to play: film.html, the
// studio state files, what the clips name and everything these reach through pages, style sheets,
// scripts, import maps and file-name templates, with caption files beside media and the small files
// beside each page. The walk reads the project only through a View.
//
//   auto view = pagerefs::FolderView(root);
//   std::map<std::string, std::int64_t> files = pagerefs::FilmClosure(*view);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::pagerefs {

// A read-only look at a project folder by project path ("/"-separated; "" or "." is the folder).
// Nothing means not there or not readable; the walk never sees an error. Implementations may throw:
// the walk counts a throw as not there.
class View {
 public:
  virtual ~View() = default;
  // The names of the files in a folder (no sub-folders).
  virtual std::optional<std::vector<std::string>> List(std::string_view dir) const = 0;
  // The size of a regular file.
  virtual std::optional<std::int64_t> Size(std::string_view path) const = 0;
  // The content of a file as UTF-8 text (ill-formed bytes repaired as RepairUtf8 does).
  virtual std::optional<std::string> Text(std::string_view path) const = 0;
};

// The project folder on disk, under the project's path rules (no way out, no .film but the studio
// state files, no .git).
std::unique_ptr<View> FolderView(const std::filesystem::path& root);

// Whether the path is one of .film/settings.json, .film/markers.json, .film/subtitles.json.
bool isStudioState(std::string_view path);

// The files the film of the view needs, by project path, with their sizes; empty when film.html
// cannot be read.
std::map<std::string, std::int64_t> FilmClosure(const View& view);

// Every regular file of the folder (not under .git, node_modules or .film, no links), with its size
// when `sizes` is set, else 0.
std::map<std::string, std::int64_t> ProjectFiles(const std::filesystem::path& root, bool sizes);

}  // namespace fw::pagerefs
