/*
 * Writes a film's subtitles as a file of their own, in SRT unless the ask names another format.
 * The sink's cues are cut to the asked stretch, turned into text and written under the first free
 * name. Nothing is rendered, so the context is not used.
 */
#include <array>
#include <filesystem>

#include "base/files.h"
#include "exports/names.h"
#include "exports/project.h"

namespace fw::exports {
namespace fs = std::filesystem;

namespace {

std::vector<captions::Cue> cuesOf(const Ask& ask, const std::vector<captions::Cue>& cues) {
  // Several ranges win over the single one, and with neither the cues pass unchanged. The ask
  // counts in seconds and the cues in milliseconds, so 1.5 becomes 1500.
  if (!ask.Ranges.empty()) {
    std::vector<std::array<double, 2>> ms;
    for (const auto& [from, to] : ask.Ranges) ms.push_back({from * 1000, to * 1000});
    return captions::CuesInRanges(cues, ms);
  }
  if (ask.Range) return captions::CuesInRange(cues, ask.Range->first * 1000, ask.Range->second * 1000);
  return cues;
}

}  // namespace

Status ExportSubtitles(const Context&, const Job& job, const Sink& sink) {
  auto subs = sink.Subtitles();
  if (!subs) return Fail(subs.error());
  const Ask ask = job.Parsed ? *job.Parsed : Ask{};
  std::vector<captions::Cue> cues = cuesOf(ask, subs->Cues);
  const std::string format = ask.Format.empty() ? "srt" : ask.Format;
  std::string text = format == "txt"   ? captions::SubtitleTranscript(cues)
                     : format == "vtt" ? captions::SubtitleVtt(cues)
                                       : captions::SubtitleSrt(cues);
  if (text.empty()) return Fail(Error("this film has no subtitles", ErrExport, 400));
  sink.Encoder(format);
  const std::string base = BaseName(job.Name, ask), ext = "." + format;
  // A file is listed before it is made, and never replaces one that appeared since the look.
  for (int tries = 0; tries < kFreeNameTries; ++tries) {
    auto path = FreeFile(sink.Folder, base, ext);
    if (!path) return Fail(path.error());
    sink.Outputs({path->string()});
    // A false result means that another file took the name since FreeFile looked, so the loop
    // picks a new one. A real error ends the export at once.
    auto made = CreateFileExclusive(*path, text, 0644);
    if (!made) return Fail(made.error());
    if (*made) return {};
  }
  return Fail(NoFreeName(sink.Folder, base, ext));
}

}  // namespace fw::exports
