/*
 * Gives the film origin its default media answers, along with the name checks and cache folders
 * its routes use. Only small sound files get a real answer; the other services report that nothing
 * is ready, which makes the caller fall back to the source file.
 */
#include "filmorigin/media.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include "base/format.h"
#include "filmorigin/internal.h"
#include "library/prefs.h"

namespace fw::filmorigin {
namespace fs = std::filesystem;

MediaServices BuiltInMedia() {
  MediaServices m;
  m.SoundOf = [](const fs::path& root, const std::string& rel) -> Result<std::string> {
    fs::path file = root / rel;
    struct stat st;
    // stat follows links, so a linked sound counts as a file, while a folder gets the same 404 as
    // a missing name.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Fail(Error(rel + " is not there", ErrMedia, 404));
    if (SmallSound(rel, st.st_size)) return file.string();
    // Taking the sound out of a larger file is the media derivation's work.
    return Fail(Error("sound extraction is not available", ErrMedia, 503));
  };
  m.PlayableCopy = [](const fs::path&, const std::string&, std::string*) { return false; };
  m.ReadyProxy = [](const fs::path&, const std::string&, int) { return std::string(); };
  m.Undecodable = [](const fs::path&, const std::string&) { return false; };
  return m;
}

bool SmallSound(std::string_view rel, std::int64_t size) {
  static const RE2 ext(R"((?i)\.(mp3|m4a|aac|ogg|oga|opus)$)");
  // The pattern is tied to the end of the name, so "a.mp3.txt" does not match; a size of exactly
  // 16777216 bytes still passes.
  return size <= 16777216 && RE2::PartialMatch(rel, ext);
}

bool IsPreviewKey(std::string_view s) {
  if (s.size() != 20) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

fs::path PreviewDir(const fs::path& root) { return root / ".film" / "cache" / "preview"; }
fs::path PlayableDir(const fs::path& root) { return root / ".film" / "cache" / "playable"; }

MediaPrefs readMediaPrefs(const fs::path& data) {
  library::Prefs p = library::ReadPrefs(data);
  return MediaPrefs{p.ProxiesOn, p.ProxiesHeight};
}

}  // namespace fw::filmorigin
