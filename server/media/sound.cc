// Sound copies (what the editor's sound player decodes) and playable copies (WAV for sounds the
// browser cannot play), each made once per state of a source file for all who ask at the same time.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filmorigin/media.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "media/internal.h"
#include "media/media.h"

namespace fw::media {

namespace fs = std::filesystem;

namespace {

// The coding arguments for the first sound stream as ffprobe describes it.
Result<std::vector<std::string>> codingOf(std::string_view probeOut) {
  // Decides between copying and encoding from ffprobe's JSON. AAC with one or two channels is
  // copied as it is, which costs little time and loses no quality; everything else is encoded.
  auto v = jsval::Parse(probeOut);
  if (!v) return Fail(v.error());
  jsval::Value stream = v->Get("streams").Index(0);
  double channels = jsval::ToNumber(stream.Get("channels"));
  // A missing, unreadable or zero channel count is taken as stereo, so the number passed to "-ac"
  // below stays usable.
  if (channels == 0 || std::isnan(channels)) channels = 2;
  jsval::Value codec = stream.Get("codec_name");
  if (codec.Kind() == jsval::kString && codec.Str() == "aac" && channels <= 2)
    return std::vector<std::string>{"-c:a", "copy"};
  // The count is capped at two but not raised: a mono source stays at "-ac 1", and a six-channel
  // one is mixed down to "-ac 2".
  return std::vector<std::string>{"-c:a", "aac", "-b:a",
                                  "128k", "-ac", jsval::FormatNumber(std::min(2.0, channels))};
}

std::optional<fs::path> realPath(const fs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

// Compares text only, so both paths must be normalized or resolved beforehand. The added slash
// keeps "/a/proj" from matching "/a/project2/x"; the root folder already ends in one and is used
// alone.
bool under(const fs::path& folder, const fs::path& p) {
  std::string f = folder.string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return p.string().starts_with(f == "/" ? f : f + "/");
}

// The error_code form does not throw; a path that cannot be examined counts as absent.
bool there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The key of a playable copy: as the source key, but with the modification time to its fraction.
std::string playableKey(std::string_view rel, const struct stat& st) {
  // The zero bytes keep the fields apart, since a path cannot contain one. Size and time come from
  // stat, which follows links, so a change in a link's target changes the key too.
  std::string text(rel);
  text += '\0';
  text += jsval::FormatNumber(static_cast<double>(st.st_size));
  text += '\0';
  text += jsval::FormatNumber(mtimeMsOf(st));
  return sha1Hex(text, 20);
}

}  // namespace

Result<std::string> Media::SoundOf(const fs::path& base, std::string_view rel) {
  auto src = source(base, rel, links_);
  if (!src) return Fail(src.error());
  // The first call, with size 0, asks whether the name could qualify at all, so other files skip
  // the stat. The second decides with the real size.
  if (filmorigin::SmallSound(rel, 0)) {
    struct stat st;
    if (::stat(src->Abs.c_str(), &st) != 0)
      return Fail("stat " + src->Abs.string() + ": " + std::strerror(errno));
    if (filmorigin::SmallSound(rel, st.st_size)) return src->Abs.string();
  }
  fs::path copy = CacheDir(base) / "audio" / (src->Key + ".m4a");
  if (there(copy)) return copy.string();
  return sounds_.Do(copy.string(),
                    [&]() -> Result<std::string> { return makeSoundCopy(base, rel, *src, copy); });
}

Result<std::string> Media::makeSoundCopy(const fs::path& base, std::string_view rel, const Source& src,
                                         const fs::path& copy) {
  // Another caller may have made it between the look and this flight.
  if (there(copy)) return copy.string();
  auto facts = ProbeFacts(base, rel);
  if (!facts) return Fail(facts.error());
  // Silence is a success with an empty string, not an error, and is settled before the cache
  // folder is made.
  if (!facts->Audio) return std::string();
  auto channels = tools_.Run("ffprobe",
                             {"-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,channels", "-of", "json", src.Abs.string()},
                             tools_.General, false);
  if (!channels) return Fail(channels.error());
  auto coding = codingOf(*channels);
  if (!coding) return Fail(coding.error());
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return Fail("media: make " + copy.parent_path().string() + ": " + ec.message());
  // ffmpeg writes under a temporary name and the finished file is renamed, so the checks for an
  // existing copy do not find a half-written one. The ending ".part" names no container, hence the
  // explicit "-f mp4".
  std::string part = copy.string() + ".part";
  std::vector<std::string> args{"-v",   "error", "-nostdin", "-y",  "-i", src.Abs.string(),
                                "-map", "0:a:0", "-vn",      "-sn", "-dn"};
  args.insert(args.end(), coding->begin(), coding->end());
  args.insert(args.end(), {"-f", "mp4", part});
  // Encodings draw on their own slots, so long ones do not hold up the probes that use the general
  // slots.
  auto encoded = tools_.Run("ffmpeg", args, tools_.SoundCopies, false);
  if (!encoded) {
    fs::remove(part, ec);
    return Fail(encoded.error());
  }
  if (std::rename(part.c_str(), copy.c_str()) != 0) {
    // errno is saved first because the removal may overwrite it.
    int err = errno;
    fs::remove(part, ec);
    return Fail("rename " + part + " " + copy.string() + ": " + std::strerror(err));
  }
  return copy.string();
}

std::optional<std::string> Media::PlayableCopy(const fs::path& base, std::string_view rel) {
  fs::path baseClean = base.lexically_normal();
  fs::path file = (base / fs::path(rel)).lexically_normal();
  struct stat st;
  // The path is checked as text before the disk is touched, so one that climbs out with ".." is
  // refused even if links_ would allow its target.
  if (!under(baseClean, file) || ::stat(file.c_str(), &st) != 0) return std::nullopt;
  // The second check resolves symbolic links on both sides, as the project folder may itself be
  // reached through one. A file that really lies outside passes only with the consent of links_.
  auto realFile = realPath(file), realBase = realPath(base);
  if (!realFile || !realBase || (!under(*realBase, *realFile) && !(links_ && links_(base, file))))
    return std::nullopt;
  std::string name = playableKey(rel, st) + ".wav";
  fs::path copy = CacheDir(base) / "playable" / name;
  if (there(copy)) return name;
  auto made = playables_.Do(copy.string(), [&]() -> Result<bool> { return makePlayable(file, copy); });
  // An error and a plain false both end as no copy; the caller learns no reason.
  if (!made || !*made) return std::nullopt;
  return name;
}

bool Media::makePlayable(const fs::path& file, const fs::path& copy) {
  if (there(copy)) return true;
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return false;
  // The ending of the temporary name tells ffmpeg the container. A failed try leaves it for the next
  // to overwrite.
  std::string part = copy.string() + ".part.wav";
  if (!tools_.RunFree({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", file.string(), "-vn",
                       "-c:a", "pcm_s16le", part}))
    return false;
  return std::rename(part.c_str(), copy.c_str()) == 0;
}

}  // namespace fw::media
