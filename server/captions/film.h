// The film's subtitles, worked out from film.html and the transcripts every time they are asked for:
// the clips that are heard, the spoken lines inside each clip's part of its file mapped to film time
// through the clip's placement, trim and speed, cut into pieces, their translations split to match
// and their text cleaned; with the voices' language, the translations' languages and the heard files
// that still want a transcript. Times are ms, text positions UTF-16 units.
//
//   auto caps = captions::FilmCaptions(tools, root);
//   if (caps) reply(captions::CaptionsJSON(*caps));  // {"cues":[...],"sourceLanguage":...}
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tools.h"
#include "captions/transcript.h"
#include "jsval/value.h"

namespace fw::captions {

struct CueWord {
  std::string Text;
  double StartMs = 0, DurMs = 0;  // whole ms on the film
};

struct AltText {
  std::string Lang, Text;
};
// A piece's translations, at most one per language, in the order they were set.
struct Alt {
  std::vector<AltText> List;
  // Replaces the text of a language that is there or appends it.
  void set(std::string_view lang, std::string_view text);
  // The text of a language, or none.
  std::optional<std::string> get(std::string_view lang) const;
  bool empty() const { return List.empty(); }
};
// The translations of a transcript's lines, keyed by the line's start (exact).
using AltLines = std::map<double, Alt>;

// One subtitle on the film's timeline.
struct Cue {
  double StartMs = 0, DurMs = 0;  // whole ms
  std::string Text;               // the cleaned text shown
  std::vector<CueWord> Words;     // only when the cue has two or more
  std::string Speaker;            // only when the film has two or more speakers
  captions::Alt Alt;
  std::string Clip;            // the clip's id, "" when it has none
  std::string Src;             // the heard file, project-relative
  std::optional<double> Line;  // the spoken line's start in the file: the key its edits use
  std::optional<int> Part;     // the piece's index when the line was cut into two or more
};

struct Captions {
  std::vector<Cue> Cues;  // sorted by start
  std::optional<std::string> SourceLanguage;
  std::vector<std::string> Languages;      // of any cue's translation, in order of first appearance
  std::vector<std::string> Untranscribed;  // heard files that want a (new) transcript
};

// The records as the browser's JSON.stringify prints them: fixed key order, empty optional members
// left out, the three lists always there.
jsval::Value CueValue(const Cue& c);
jsval::Value CaptionsValue(const Captions& c);
std::string CaptionsJSON(const Captions& c);
// An Alt from its JSON text: the string members of an object in key order; another value gives none.
// Errors: the reader's parse error.
Result<Alt> AltFromJSON(std::string_view text);

// The film's captions. No film.html, a blank one or one with problems gives empty captions; the
// only error is another failure to read film.html.
Result<Captions> FilmCaptions(const ToolPaths& tools, const std::filesystem::path& root);
// The distinct files of the heard clips (sound and video on tracks neither muted nor hidden, with a
// volume above 0, inside the project), in film order; the same read error as FilmCaptions.
Result<std::vector<std::string>> HeardSources(const std::filesystem::path& root);

// What of a file a clip plays: from..to in seconds of the file, the speed and its length on the film.
struct ClipWindow {
  double From = 0, To = 0, Speed = 1, FilmSec = 0;
};
// The window of a sound or video clip of the normalised film, against the file's length (NaN when
// unknown). Errors: no length to trim against, a start below 0 or after the end, an end past the file.
Result<ClipWindow> ClipSpan(const jsval::Value& clip, double fileSec);

// What ClipCues needs of the clip and its file besides the lines.
struct ClipSource {
  double WinStartMs = 0;  // the clip's window start in the file
  double AtMs = 0;        // the clip's start on the film
  double FilmMs = 0;      // its length on the film
  double Speed = 1;
  const AltLines* Alts = nullptr;
  std::string Speaker, Clip, Src;
  bool WholeLines = false;  // the transcript is hand-cut: each line is one piece
  bool UmIsWord = false;
};
// The cues a clip makes of its file's spoken lines, in line and piece order.
std::vector<Cue> ClipCues(const std::vector<SpokenLine>& lines, const ClipSource& src);
// The part of a piece's text spoken inside the window, edge punctuation stripped when it was cut
// (60 ms of tolerance at both edges); marks count from the piece's start.
std::string TrimToWindow(std::string_view text, const std::vector<Mark>& marks, double startMs, double endMs,
                         double winStart, double winEnd);

// A sound file's role by its folders and name: "sfx", "music" or "voice".
std::string SoundRole(std::string_view path);

// What ffprobe tells of a project file: whether it has a sound stream, whether the probe worked and
// its duration in seconds (0 for a picture or when unknown).
struct Probe {
  bool Sound = false, Worked = false;
  double DurationSec = 0;
};
// Runs ffprobe (30 s at most) on a regular file inside the project; a refused path, a missing
// program, a failed run or unreadable output gives the failed answer.
Probe ffprobe(const ToolPaths& tools, const std::filesystem::path& root, std::string_view rel);
// Whether the lines run on more than 1 s past a known length of their file.
bool TranscriptOutlasts(const std::vector<SpokenLine>& lines, bool known, double lengthSec);

}  // namespace fw::captions
