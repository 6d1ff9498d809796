/*
 * Mixes the timeline's sounds into one WAV per role and later puts the planned media files on
 * disk. MixStems collects a role's sounds with stemClips and records each finished mix by role,
 * and ProduceMedia hands that record to produceOne, which picks the work by job kind. Files are
 * made one after another, so one browser pointer owned by ProduceMedia can be passed along by
 * reference and reused. A "stem" job only succeeds if its role was mixed beforehand.
 */
#include "nle/mediafiles.h"

#include <cmath>
#include <system_error>

#include "base/files.h"
#include "browser/browser.h"
#include "nle/internal.h"
#include "nle/prepare.h"
#include "nle/prepare_internal.h"
#include "nle/probe.h"

namespace fw::nle {
namespace fs = std::filesystem;
namespace {

Status cancelled() { return Fail(Error("cancelled", ErrCancelled)); }

Status copyInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // An existing directory is no error here, so every file can ask for the same one.
  fs::create_directories(to.parent_path(), ec);
  if (ec) return Fail(Error("mkdir " + to.parent_path().string() + ": " + ec.message()));
  return CopyFile(from, to);
}

// Makes one file; the browser is started on the first raster file and kept for the others.
Status produceOne(const Context& ctx, NleFile& file, const fs::path& dest, const Stems& stems,
                  std::string_view writer, std::unique_ptr<browser::Browser>& browser, const ToolPaths& tools,
                  const MediaDeps& deps) {
  const NleMediaJob& job = file.Job;
  if (job.Kind == "copy") return copyInto(job.From, dest);
  if (job.Kind == "stem") {
    // MixStems leaves out roles without enabled sounds, so a job naming such a role fails here.
    auto it = stems.Paths.find(job.Role);
    if (it == stems.Paths.end()) return Fail(Error("no mixed stem for " + job.Role));
    return copyInto(it->second, dest);
  }
  if (job.Kind == "raster") {
    if (!browser) {
      auto b = deps.Launch ? deps.Launch() : browser::Launch(tools);
      if (!b) return Fail(b.error());
      browser = std::move(*b);
    }
    return rasterize(*browser, job.From, dest, job.W, job.H);
  }
  if (job.Kind == "transcode") {
    if (auto st = transcode(ctx, tools, dest, file.Video, job); !st) return st;
    // The assignment below is unconditional: a new file that probes without a timecode clears the
    // one in the plan.
    if (writer == "xmeml" && file.Video && !job.Segment) {
      SourceFacts f =
          deps.Probe ? deps.Probe(ctx, dest.string()) : ProbeSourceContext(ctx, tools, dest.string());
      file.Timecode = f.Timecode;
    }
  }
  return {};
}

}  // namespace

std::vector<ffmpeg::Clip> stemClips(const std::vector<NleSound>& sounds, std::string_view role) {
  std::vector<ffmpeg::Clip> out;
  for (const NleSound& s : sounds) {
    if (!s.Enabled || s.Role != role) continue;
    ffmpeg::Clip c{
        .File = s.Path, .At = s.At, .From = s.From, .To = s.To, .Volume = s.Volume, .Speed = s.Speed};
    // The third value is the played length, not the source length: From 2, To 6 at speed 2 gives
    // (6 - 2) / 2 = 2 seconds.
    if (s.Fade) c.Fade = ffmpeg::FadeSpec{(*s.Fade)[0], (*s.Fade)[1], (s.To - s.From) / s.Speed, 0};
    if (s.Facts && s.Facts->Channels) c.Channels = static_cast<int>(*s.Facts->Channels);
    out.push_back(std::move(c));
  }
  return out;
}

Result<Stems> MixStems(const Context& ctx, const ToolPaths& tools, const std::vector<NleSound>& sounds,
                       double duration, const fs::path& scratch, const MixFunc& mix) {
  Stems out;
  for (std::string_view role : kStemRoles) {
    std::vector<ffmpeg::Clip> clips = stemClips(sounds, role);
    if (clips.empty()) continue;
    if (ctx.Done()) return Fail(Error("cancelled", ErrCancelled));
    fs::path file = scratch / (std::string(role) + ".wav");
    Status st = mix ? mix(ctx, clips, file, {"-c:a", "pcm_s16le"}, duration)
                    : ffmpeg::MixClipsContext(ctx, tools, clips, file, {"-c:a", "pcm_s16le"}, duration);
    if (!st) return Fail(st.error());
    out.Paths[std::string(role)] = file;
    out.Roles.emplace_back(role);
  }
  return out;
}

Status ProduceMedia(const Context& ctx, NleTimeline& timeline, const fs::path& mediaDir, const Stems& stems,
                    std::string_view writer, const exports::Sink& sink, const MediaDeps& deps) {
  // Indices of the files to make, gathered first so that progress is divided by real work and not
  // by all files.
  std::vector<std::size_t> work;
  for (std::size_t i = 0; i < timeline.Files.size(); ++i)
    if (timeline.Files[i].Job.Kind != "render" && timeline.Files[i].Job.Kind != "link") work.push_back(i);
  std::unique_ptr<browser::Browser> browser;
  // Holds a reference because the pointer is still null here and is filled later; the destructor
  // covers the early returns too.
  struct CloseBrowser {
    std::unique_ptr<browser::Browser>& b;
    ~CloseBrowser() {
      if (b) (void)b->Close();  // a browser that will not close is killed by its handle
    }
  } closer{browser};
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (ctx.Done()) return cancelled();
    NleFile& file = timeline.Files[work[i]];
    // Only the file name of Path counts, so names must differ within one timeline.
    fs::path dest = mediaDir / fs::path(file.Path).filename();
    if (auto st = produceOne(ctx, file, dest, stems, writer, browser, sink.Tools, deps); !st)
      return ctx.Done() ? cancelled() : st;
    // Rounded down to hundredths: three files report 0.92 (from 0.9267), 0.95 (from 0.9533) and
    // 0.98.
    if (sink.Share)
      sink.Share(
          std::floor((static_cast<double>(i + 1) / static_cast<double>(work.size()) * 0.08 + 0.9) * 100) /
          100);
  }
  return {};
}

}  // namespace fw::nle
