// What the exports make of the film's cues: the cues as a style shows them (a translation in place
// of the spoken text, or under it), a sequence without overlaps, SubRip, WebVTT and a plain
// transcript, and the cues of the film ranges an export asks for. Cue times are film ms.
//
// The rest of the captions: transcript files (`captions/transcript.h`), spoken lines cut from
// recognised words, subtitle pieces, translations split along the pieces and piece replacement
// (`captions/align.h`), the text cleanup (`captions/cleanup.h`), the film's captions
// (`captions/film.h`), a retyped subtitle written back (`captions/lines.h`) and one media file's
// subtitles with their clean-up, write and undo (`captions/source.h`). The caption routes, with
// transcribe and translate through the account, are `captionroutes/`; the film runtime's subtitle
// module (`jsassets/js/film-subtitle.mjs`) draws a frame's subtitle layer and writes the same SRT,
// WebVTT and transcripts as these writers (`captions-writers` prints this side's, for that
// comparison). The burn-in wrapper page is `exports/burn.h`.
//
//   auto subs = captions::SubtitlesForExport(tools, root);
//   std::string srt = captions::SubtitleSrt(captions::SubtitleShown(subs->Cues, subs->Style));
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "captions/film.h"
#include "captions/style.h"

namespace fw::captions {

struct ExportSubtitles {
  std::vector<Cue> Cues;
  captions::Style Style;
};
// The film's cues and the project's stored style (the default when it has none readable).
// Errors: FilmCaptions's read error.
Result<ExportSubtitles> SubtitlesForExport(const ToolPaths& tools, const std::filesystem::path& root);

// The cues as the style shows them: with a style language, each cue that has that translation shows
// it (under its spoken text when bilingual) without word times, and pieces of one line showing the
// same translation merge into one cue.
std::vector<Cue> SubtitleShown(const std::vector<Cue>& cues, const Style& style);

// A cue placed in a sequence: it ends at its own end or the next cue's start, whichever comes
// first.
struct SeqCue {
  captions::Cue Cue;
  double End = 0;
};
// The cues with text and a length, sorted by start (stable), each cut back to the next one's start;
// of cues starting together only the last stays.
std::vector<SeqCue> SubtitleSequence(const std::vector<Cue>& cues);

// SubRip: numbered blocks, "Speaker:text" when the cue has a speaker; "" for no cues.
std::string SubtitleSrt(const std::vector<Cue>& cues);
// WebVTT: "<v Speaker>" before the text, "&", "<" and ">" escaped; "" for no cues.
std::string SubtitleVtt(const std::vector<Cue>& cues);
// One line per cue, "Speaker:" when the speaker changes, with an empty line between speakers.
std::string SubtitleTranscript(const std::vector<Cue>& cues);

// The cues of from..to ms, moved to start at 0 and cut to the stretch.
std::vector<Cue> CuesInRange(const std::vector<Cue>& cues, double from, double to);
// The cues of the ranges played one after another, in the list's order.
std::vector<Cue> CuesInRanges(const std::vector<Cue>& cues, const std::vector<std::array<double, 2>>& ranges);

}  // namespace fw::captions
