// The editor's own files on the editor origin: the page (where a browser receives the launch key),
// the hashed files of assets/ and a few top-level static files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::studio {

// The editor file tree: the built-in bundle, or a folder on disk that takes its place. Names are
// slash-separated and relative to the tree.
class UITree {
 public:
  static UITree BuiltIn();
  static UITree Folder(std::filesystem::path dir);
  // The bytes of the regular file of that name; false for a name the tree lacks, a folder, a link,
  // a device or a file that cannot be read.
  bool Read(std::string_view name, std::string* out) const;

 private:
  std::filesystem::path dir_;
  bool builtIn_ = true;
};

}  // namespace fw::studio
