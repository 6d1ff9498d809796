// Keeps the relative links of pages, style sheets and scripts pointing at the same files when files
// move inside a project. All paths are project-relative with "/" separators; the top is ".".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::pagelinks {

// Maps a target's old project path to its new one; every path that did not move maps to itself.
using PathMap = std::function<std::string(const std::string&)>;

struct Rewritten {
  std::string text;
  int changed = 0;
  // Places where a script builds a link at run time, which no rewrite can follow.
  std::vector<std::string> unseen;
};

// The kind of text a file holds: "css", "html", "js", or "" for files that are not rewritten.
std::string LinkKind(std::string_view path);

Rewritten RewriteLinks(std::string_view text, std::string_view kind, std::string_view oldDir,
                       std::string_view newDir, const PathMap& mapping = nullptr);

}  // namespace fw::pagelinks
