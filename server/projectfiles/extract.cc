/*
 * Makes a sound file or a PNG still from a project's video with ffmpeg and gives back the new
 * file's path relative to the project. Both jobs take the same road: videoHere vets the source,
 * reserve claims a free name by creating an empty file, and produce lets ffmpeg fill a hidden file
 * that is then renamed over the claim. The claim is on disk from reserve onward, so a later
 * failure has to go through Output::drop or an empty file stays behind. No lock is held: the
 * exclusive create in freeOut keeps parallel requests apart.
 */
#include "projectfiles/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/process.h"
#include "filmdoc/markup.h"
#include "filmwrite/paths.h"
#include "jsval/value.h"
#include "projectfiles/imports.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/internal.h"
#include "projectfiles/listing.h"
#include "projectfiles/moves.h"
#include "projectfiles/moves_internal.h"
#include "projectfiles/outside.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProbeLimit{30}, kSoundLimit{600}, kFrameLimit{60};

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // Blank input has to leave here, because substr throws when its start is npos.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// The codec of the first sound stream; "" when there is none or ffprobe cannot tell.
std::string soundCodec(const ToolPaths& tools, const fs::path& video) {
  // A missing ffprobe, a timeout and a failed probe give the same empty answer as a silent video,
  // so extractAudio reports them all as "has no sound" with 422.
  if (!LookPath(tools.Ffprobe)) return "";
  auto r = Run({.argv = {tools.Ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=codec_name", "-of", "csv=p=0", video.string()}},
               {}, kProbeLimit);
  if (!r || r->timedOut || r->code != 0) return "";
  // ffprobe ends its answer with a newline, and "aac\n" would match none of the codec names
  // extractAudio compares with.
  return trimmed(r->out);
}

// A reserved output and the hidden file ffmpeg writes first: only a finished run takes the name, and
// neither file survives a failure.
struct Output {
  fs::path at, tmp;
  // The hidden file may not exist yet, so unlink's result is ignored. After a successful rename
  // this must not be called: it would delete the finished result.
  void drop() const {
    ::unlink(tmp.c_str());
    ::unlink(at.c_str());
  }
};

Result<Output> reserve(const fs::path& root, const fs::path& folder, const std::string& stem,
                       const std::string& middle, const std::string& ending) {
  auto at = freeOut(folder, stem, middle, ending);
  if (!at) return Fail(at.error());
  // The ending is repeated last because ffmpeg picks the container by the file name's extension:
  // clip.m4a gets a hidden name of the form .clip.m4a.<pid>.<count>.m4a. Staying in the same
  // folder keeps the later rename within one file system.
  Output o{*at, folder / Sprintf(".%s.%d.%u%s", at->filename().string(), static_cast<int>(::getpid()),
                                 nextCopyCount(), ending)};
  // This check follows the claim, so a refusal must also remove the empty file freeOut has just
  // made.
  if (auto in = filmwrite::fileInside(root, posixRel(root, o.at), {}); !in) {
    o.drop();
    return Fail(in.error());
  }
  return o;
}

// Runs ffmpeg into the output's hidden file and, when that file was written, moves it into place;
// gives false when ffmpeg succeeded without writing anything.
Result<bool> produce(const ToolPaths& tools, const Output& o, std::vector<std::string> args,
                     std::chrono::seconds limit, std::string_view what) {
  // The output goes last, since ffmpeg applies the options before a file name to that file. No -y
  // is given, so the hidden file must not exist beforehand.
  args.push_back(o.tmp.string());
  if (auto st = runFFmpeg(tools, args, limit, what); !st) {
    o.drop();
    return Fail(st.error());
  }
  struct stat st;
  // ffmpeg can exit with 0 and write no frame, for example after a seek past the end, so the exit
  // status alone does not prove a result.
  if (::stat(o.tmp.c_str(), &st) != 0 || st.st_size == 0) {
    o.drop();
    return false;
  }
  // rename replaces the empty claim in one step, so the public name holds either nothing or the
  // whole result.
  if (::rename(o.tmp.c_str(), o.at.c_str()) != 0) {
    // errno is saved first because the unlinks in drop may overwrite it.
    int err = errno;
    o.drop();
    return Fail(SysError("rename", o.tmp, err));
  }
  return true;
}

// The video's subtitle file follows the sound, unless the sound shares the video's stem (and so the
// file) or something already stands at the sound's own name.
void copySubtitles(const fs::path& root, const fs::path& video, const fs::path& sound) {
  fs::path from = video.parent_path() / (stemOf(video.filename().string()) + ".vtt");
  fs::path to = sound.parent_path() / (stemOf(sound.filename().string()) + ".vtt");
  struct stat st;
  // For clip.mp4 the first sound is clip.m4a, and both names lead to clip.vtt, so there is nothing
  // to copy. The next one, clip-2.m4a, gets clip-2.vtt.
  if (from == to || ::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!filmwrite::fileInside(root, posixRel(root, from), {}) ||
      !filmwrite::fileInside(root, posixRel(root, to), {}))
    return;
  // The sound is made already; a subtitle copy that cannot be made (taken meanwhile) leaves it as it is.
  (void)copyPlain(from, to, 0644);
}

}  // namespace

Status runFFmpeg(const ToolPaths& tools, const std::vector<std::string>& args, std::chrono::seconds limit,
                 std::string_view what) {
  if (!LookPath(tools.Ffmpeg)) return Fail(filmwrite::fileError("ffmpeg: not found on the PATH", 500));
  // -nostdin keeps ffmpeg from reading the server's input, and the error log level leaves stderr
  // to failures, so its last line can serve as the message below.
  std::vector<std::string> argv = {tools.Ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = Run({.argv = argv, .out = Stdio::Null}, {}, limit);
  if (!r) return Fail(filmwrite::fileError(Sprintf("ffmpeg: %v", r.error().text()), 500));
  if (r->timedOut)
    return Fail(filmwrite::fileError(
        Sprintf("%s did not finish within %d s", std::string(what), limit.count()), 500));
  if (r->code != 0) {
    std::string line = lastLine(r->err);
    return Fail(filmwrite::fileError(
        line.empty() ? Sprintf("ffmpeg: exit status %d", r->code) : "ffmpeg: " + line, 500));
  }
  return {};
}

Result<fs::path> videoHere(const fs::path& root, std::string_view path) {
  auto abs = filmwrite::fileInside(root, path, {});
  if (!abs) return Fail(abs.error());
  struct stat st;
  // The kind is judged from the path alone, so a text file named clip.mp4 passes here and fails
  // later in ffprobe or ffmpeg. A folder with such a name is stopped by S_ISREG.
  if (filmdoc::ClipKind(path) != "video" || ::stat(abs->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(filmwrite::fileError(std::string(path) + " is not a video here", 404));
  return *abs;
}

Result<fs::path> freeOut(const fs::path& folder, std::string_view stem, std::string_view middle,
                         std::string_view ending) {
  for (int n = 1;; n++) {
    // The count starts at 2 and goes before the ending: clip-frame-1_5s.png, then
    // clip-frame-1_5s-2.png.
    std::string name =
        n == 1 ? std::string(stem) + std::string(middle) + std::string(ending)
               : Sprintf("%s%s-%d%s", std::string(stem), std::string(middle), n, std::string(ending));
    fs::path at = folder / name;
    // O_EXCL makes the test for a free name and its creation one step; a separate existence check
    // would let two requests pick the same name.
    int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return at;
    }
    // Just a taken name moves on to the next number. Going on after another error, such as a
    // folder that cannot be written, would loop without end.
    if (errno != EEXIST) return Fail(SysError("create", at, errno));
  }
}

Result<std::string> extractAudio(const ToolPaths& tools, const fs::path& rootIn, std::string_view path) {
  fs::path root = fs::absolute(rootIn).lexically_normal();
  auto video = videoHere(root, path);
  if (!video) return Fail(video.error());
  std::string codec = soundCodec(tools, *video);
  if (codec.empty()) return Fail(filmwrite::fileError(video->filename().string() + " has no sound", 422));
  // AAC and MP3 streams are copied untouched into a container that suits them; other codecs are
  // decoded to 16-bit PCM in a WAV. This flag and the ending must agree.
  bool copy = codec == "aac" || codec == "mp3";
  std::string ending = codec == "aac" ? ".m4a" : codec == "mp3" ? ".mp3" : ".wav";
  auto out = reserve(root, video->parent_path(), stemOf(video->filename().string()), "", ending);
  if (!out) return Fail(out.error());
  // 0:a:0 is the same stream soundCodec probed, so the choice between copying and decoding holds
  // for it.
  auto made = produce(tools, *out,
                      {"-i", video->string(), "-map", "0:a:0", "-vn", "-c:a", copy ? "copy" : "pcm_s16le"},
                      kSoundLimit, "extracting the sound");
  if (!made) return Fail(made.error());
  if (!*made) return Fail(filmwrite::fileError("ffmpeg: the sound came out empty", 500));
  copySubtitles(root, *video, out->at);
  return posixRel(root, out->at);
}

Result<std::string> freezeFrame(const ToolPaths& tools, const fs::path& rootIn, std::string_view path,
                                double ms) {
  fs::path root = fs::absolute(rootIn).lexically_normal();
  auto video = videoHere(root, path);
  if (!video) return Fail(video.error());
  // NaN is not less than 0, so the sign test alone would let it through.
  if (!std::isfinite(ms) || ms < 0) return Fail(filmwrite::fileError("which moment? ms from 0"));
  // The name and message use whole milliseconds while the seek below keeps the exact value: 1234.6
  // gives the label 1_235, but ffmpeg seeks to 1.2346.
  std::string seconds = jsval::FormatNumber(std::round(ms) / 1000);
  std::string label = seconds;
  if (auto dot = label.find('.'); dot != std::string::npos) label[dot] = '_';
  auto out = reserve(root, video->parent_path(), stemOf(video->filename().string()), "-frame-" + label + "s",
                     ".png");
  if (!out) return Fail(out.error());
  // -ss ahead of -i seeks in the input instead of decoding everything before the moment, and
  // -update 1 lets the image writer take a name without a number pattern.
  auto made = produce(
      tools, *out,
      {"-ss", jsval::FormatNumber(ms / 1000), "-i", video->string(), "-frames:v", "1", "-an", "-update", "1"},
      kFrameLimit, "taking the frame");
  if (!made) return Fail(made.error());
  if (!*made)
    return Fail(
        filmwrite::fileError(Sprintf("%s has no frame at %s s", video->filename().string(), seconds), 422));
  return posixRel(root, out->at);
}

}  // namespace fw::projectfiles
