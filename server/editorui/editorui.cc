/*
 * Looks up the editor's built-in files by handing each name to the embedded table, and supplies a
 * fallback page as an owned string.
 */
#include "editorui/editorui.h"

#include "editorui/embedded.h"

namespace fw::editorui {

std::string_view Find(std::string_view name, bool* found) { return embedded::Find(name, found); }

std::string Placeholder() {
  bool found = false;
  std::string_view page = embedded::Find("placeholder.html", &found);
  if (found) return std::string(page);
  return "<!doctype html><meta charset=\"utf-8\"><title>Studio</title>";
}

}  // namespace fw::editorui
