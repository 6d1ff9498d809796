/*
 * Reads the environment into one `Dirs` value and works out the folders that have fallbacks. An
 * unset variable and an empty one both become "", except for LOCALAPPDATA, where the difference is
 * kept.
 */
#include "runinfo/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "runinfo/internal.h"
#include "runinfo/runinfo.h"

namespace fw::runinfo {

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string userHome() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  // The password entry lies in storage that a later lookup may overwrite; returning a string
  // copies the folder out at once.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string ExportsRoot(std::string_view exportsVar, std::string_view dataVar, std::string_view home) {
  if (!exportsVar.empty()) return std::string(exportsVar);
  // A `dataVar` of "/d" gives "/d/exports"; with only a `home` of "/h" the result is "/h/Desktop".
  if (!dataVar.empty()) return (std::filesystem::path(dataVar) / "exports").string();
  if (!home.empty()) return (std::filesystem::path(home) / "Desktop").string();
  return "Desktop";
}

Dirs DirsFromEnvironment() {
  Dirs d;
  d.Data = Home().value_or(std::filesystem::path());
  d.DataVar = envOr("FRINDLEWICK_HOME");
  d.HomeVar = envOr("HOME");
  // Can differ from `HomeVar`: with HOME empty, that stays "" while this holds the account's
  // folder.
  d.UserHome = userHome();
  d.Library = envOr("FRINDLEWICK_LIBRARY");
  d.Skills = envOr("FRINDLEWICK_SKILLS");
  d.Saved = envOr("FRINDLEWICK_SAVED");
  d.Exports = envOr("FRINDLEWICK_EXPORTS");
  d.Trash = envOr("FRINDLEWICK_TRASH_DIR");
  d.XdgDataHome = envOr("XDG_DATA_HOME");
  d.XdgCacheHome = envOr("XDG_CACHE_HOME");
  d.ExamplesIndex = envOr("FRINDLEWICK_EXAMPLES_INDEX");
  if (const char* local = std::getenv("LOCALAPPDATA")) d.LocalAppData = local;
  return d;
}

}  // namespace fw::runinfo
