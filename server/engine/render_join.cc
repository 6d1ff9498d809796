// The end of a render: the parts folder in the film's cache, the sound mixed for the stretch drawn,
// and the parts and sound joined into the output without encoding again.
#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "base/leftovers.h"
#include "base/random.h"
#include "engine/render_internal.h"
#include "engine/segments_internal.h"
#include "ffmpeg/child.h"
#include "ffmpeg/encode.h"
#include "ffmpeg/loudness.h"
#include "ffmpeg/mix.h"

namespace fw::engine {

namespace fs = std::filesystem;

void sweepDeadParts(const fs::path& cacheDir) {
  // The captured digits are the process id that makePartsDir writes into each folder's name, so
  // the two name patterns must change together.
  static const std::regex dead(R"(^\.parts-(\d+)-)");
  SweepLeftovers(cacheDir, dead);
}

std::string joinList(const std::vector<std::pair<std::string, std::int64_t>>& parts, rate::Rate r) {
  std::string list;
  // A frame lasts Den/Num seconds: 100 frames at 30000/1001 give 100 * 1001 / 30000, written as
  // "duration 3.336666667".
  for (const auto& [name, frames] : parts)
    list += "file '" + name + "'\n" +
            Sprintf("duration %.9f\n",
                    static_cast<double>(frames) * static_cast<double>(r.Den) / static_cast<double>(r.Num));
  return list;
}

namespace {

std::vector<std::string> assembleArgs(const ToolPaths& tools, const std::vector<Part>& parts,
                                      const fs::path& list, const std::optional<fs::path>& sound,
                                      const std::vector<std::string>& trailing, const fs::path& out) {
  std::vector<std::string> args = {tools.Ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  // A single part is read directly, because runAssemble writes the list only for two or more.
  if (parts.size() == 1)
    args.insert(args.end(), {"-i", parts[0].file.string()});
  else
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string()});
  // With two inputs the streams are named outright: the picture from the parts, the sound from the
  // mixed file.
  if (sound) args.insert(args.end(), {"-i", sound->string(), "-map", "0:v", "-map", "1:a"});
  // ffmpeg applies options to the next file named, so these and the trailing ones must stand after
  // the inputs and before the output path.
  args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), trailing.begin(), trailing.end());
  args.push_back(out.string());
  return args;
}

Status runJoin(const Context& ctx, const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = args;
  auto r = ffmpeg::RunCtx(ctx, o);
  // No result means ffmpeg could not be run to its end; a non-zero exit code is told apart below
  // and carries ffmpeg's own error text.
  if (!r) return Fail(Errorf("ffmpeg 封装: %w\n%s", r.error(), ""));
  if (r->code != 0)
    return Fail(Errorf("ffmpeg 封装: %w\n%s", Error(ffmpeg::ExitText(r->code)),
                       std::string(ffmpeg::TrimSpace(r->err))));
  return {};
}

}  // namespace

Status runAssemble(const Context& ctx, const ToolPaths& tools, const std::vector<Part>& parts,
                   const std::optional<fs::path>& sound, const fs::path& out, const std::string& ext,
                   const ffmpeg::Format& f, const fs::path& partsDir, rate::Rate r) {
  std::vector<std::string> trailing = f.Tag;
  if (ext == ".mp4") trailing.insert(trailing.end(), {"-movflags", "+faststart"});
  std::error_code ec;
  // A lone silent part with no trailing options already is the output, so it is only moved. An
  // .mp4 never takes this way, since faststart is added above. When the move fails, as across file
  // systems, the ordinary join below runs instead.
  if (parts.size() == 1 && !sound && trailing.empty()) {
    fs::rename(parts[0].file, out, ec);
    if (!ec) return {};
  }
  fs::path listPath = partsDir / "list.txt";
  if (parts.size() > 1) {
    std::vector<std::pair<std::string, std::int64_t>> each;
    // Bare file names are enough because the concat reader resolves them against the folder of the
    // list, which must therefore lie beside the parts.
    for (const Part& p : parts) each.emplace_back(p.file.filename().string(), p.b - p.a);
    if (auto w = WriteFileAtomic(listPath, joinList(each, r), 0644); !w) return Fail(w.error());
  }
  // The sibling keeps the output's extension: ffmpeg picks the container by it.
  fs::path partial =
      out.parent_path() / ("." + out.filename().string() + "." + RandomHex(6) + ".partial" + ext);
  Status joined = runJoin(ctx, assembleArgs(tools, parts, listPath, sound, trailing, partial));
  if (joined) {
    // Both names are in the same folder, so the rename swaps the whole file in without copying
    // across file systems.
    fs::rename(partial, out, ec);
    if (ec) joined = Fail(Errorf("ffmpeg 封装: %w\n%s", Error(ec.message()), ""));
  }
  // This covers a failed join and a failed rename alike; an error in removing is dropped so that
  // the first failure is the one returned.
  if (!joined) fs::remove(partial, ec);
  return joined;
}

Result<fs::path> makePartsDir(Owned& own, const fs::path& dir) {
  std::error_code ec;
  fs::path cacheDir = dir / ".film" / "cache" / "render";
  fs::create_directories(cacheDir, ec);
  if (ec) return Fail(Errorf("render: 建缓存目录失败: %w", Error(ec.message())));
  fs::permissions(cacheDir, fs::perms(0755), ec);
  sweepDeadParts(cacheDir);
  fs::path partsDir = cacheDir / Sprintf(".parts-%d-%s", static_cast<std::int64_t>(getpid()), RandomHex(6));
  // create_directory returns false without an error when the folder exists, so a name already
  // taken is refused rather than shared with its other user.
  if (!fs::create_directory(partsDir, ec) || ec)
    return Fail(Errorf("render: 建 parts 目录失败: %w", Error(ec ? ec.message() : "exists")));
  // Set only after the folder was created here, so a refused name never becomes this render's to
  // clean up.
  own.partsDir = partsDir;
  return partsDir;
}

Result<std::optional<fs::path>> mixSound(const Context& ctx, const RenderOpts& o, const Place& pl,
                                         const browser::Meta& meta, const Extent& st, const ffmpeg::Format& f,
                                         const fs::path& partsDir) {
  std::vector<ffmpeg::Sound> sounds;
  for (const auto& s : meta.Sounds)
    sounds.push_back(ffmpeg::Sound{s.Clip, s.Src, s.At, s.From, s.To, s.Volume, s.Speed, s.Fade});
  // Without ranges the clips are taken from the stretch's start, such as 10 for a stretch from 10
  // s. With ranges they are taken from 0, and SelectionClips then fits them to the spans.
  std::vector<ffmpeg::Clip> clips = ffmpeg::Clips(o.Tools, pl.root, sounds, o.Ranges.empty() ? st.from : 0);
  if (!o.Ranges.empty()) clips = SelectionClips(clips, st.spans);
  if (ctx.Done()) return Fail(cancelled());
  // An empty value is a success: runAssemble then adds no sound input.
  if (clips.empty()) return std::optional<fs::path>();
  fs::path sf = partsDir / (pl.ext == ".mp4" ? "sound.m4a" : pl.ext == ".webm" ? "sound.webm" : "sound.wav");
  double length = st.to - st.from;
  if (!o.Loudness) {
    if (auto m = ffmpeg::MixClips(o.Tools, clips, sf, f.Audio, length); !m)
      return Fail(Errorf("render: 混音失败: %w", m.error()));
    return std::optional<fs::path>(sf);
  }
  // The loudness step reads this mix, so it is kept as 32-bit float, which holds peaks above full
  // scale unclipped; the format's own audio encoding is applied only once, after it.
  fs::path mix = partsDir / "mix.wav";
  if (auto m = ffmpeg::MixClips(o.Tools, clips, mix, {"-c:a", "pcm_f32le"}, length); !m)
    return Fail(Errorf("render: 混音失败: %w", m.error()));
  if (auto l = ffmpeg::ToLoudness(ctx, o.Tools, mix, sf, f.Audio, *o.Loudness); !l) {
    // Cancellation is looked at first, so that a stopped render is not reported as a loudness
    // failure.
    if (ctx.Done()) return Fail(cancelled());
    return Fail(Errorf("render: 调响度失败: %w", l.error()));
  }
  return std::optional<fs::path>(sf);
}

}  // namespace fw::engine
