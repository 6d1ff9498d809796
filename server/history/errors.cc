/*
 * Builds the history errors that routes answer, and recognises a damaged store. damagedText judges
 * git's error output, damagedStore makes the error to report, and isDamaged finds that error again
 * by its code word.
 */
#include "history/errors.h"

#include "base/format.h"
#include "history/internal.h"
#include "history/store_internal.h"

namespace fw::history {
namespace fs = std::filesystem;

fw::Error HistoryError(int status, std::string code, std::string message) {
  return fw::Error(std::move(message), ErrHistory, status, std::move(code));
}

fw::Error notThere(std::string_view path) {
  return HistoryError(404, "", std::string(path) + " is not there");
}

fw::Error damagedStore() {
  return HistoryError(
      500, "damaged",
      "this project's version store is damaged, so Studio cannot read its versions; the project's "
      "files are untouched");
}

// A case-sensitive search for English phrases, so it needs git's untranslated messages. "error:
// object file x is empty" contains "is empty" and gives true.
bool damagedText(std::string_view gitErr) {
  static constexpr std::string_view kSigns[] = {
      "is corrupt",         "unable to unpack",    "inflate:",        "is empty",
      "not a tree object",  "unable to read tree", "bad object HEAD", "not a git repository",
      "could not parse",    "invalid object",      "missing blob",    "missing tree",
      "Failed to traverse", "broken link",         "packfile",        "bad tree object",
  };
  for (std::string_view sign : kSigns)
    if (gitErr.find(sign) != std::string_view::npos) return true;
  return false;
}

// The identity is checked too, since an error from elsewhere could carry the same code word.
bool isDamaged(const fw::Error& e) { return e.Is(ErrHistory) && e.Code() == "damaged"; }

}  // namespace fw::history
