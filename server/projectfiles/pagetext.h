// The text of a project's pages (.html files other than the film) as the editor reads, writes and
// deletes it: every write names the revision the writer saw, so a page changed by an agent or
// another window meanwhile is refused rather than overwritten.
//   auto page = ReadPage(root, "shots/intro.html");              // {text, rev}
//   auto rev = WritePage(writes, root, "shots/intro.html", "<p>hi</p>", page->rev);
//   WritePage(writes, root, "shots/intro.html", std::nullopt, *rev);      // to the trash
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filmwrite/filmwrite.h"
#include "trash/trash.h"

namespace fw::projectfiles {

struct PageText {
  std::string text;
  std::string rev;
};
// Reads a page without a lock. Errors: those of pageAbs, 404 "<path> is not there", the system's.
Result<PageText> ReadPage(const std::filesystem::path& root, std::string_view path);
// Writes the text (none deletes the page, to the trash) while the page is still the one of
// `expect` (none: no page), under the project's file lock; a page read as ISO 8859-1 stays so.
// Gives the new revision (none after a deletion). Errors: those of pageAbs; 409 "<path> was changed
// since (by the agent, or in another window)" or "<path> is there already"; 415 for characters an
// ISO 8859-1 page cannot hold; the trash's refusal; the system's. A deleted page goes to the trash
// of `trash`.
Result<std::optional<std::string>> WritePage(filmwrite::Pipeline& w, const std::filesystem::path& root,
                                             std::string_view path, const std::optional<std::string>& text,
                                             const std::optional<std::string>& expect,
                                             const trash::Places& trash);

}  // namespace fw::projectfiles
