// The subtitles of one media file as the person edits them in the editor's subtitles panel: its
// transcript and translations shown as one list of cues, the edited list written back as a hand-cut
// transcript with its translations beside it, and the undo and redo of such a write, which puts one
// snapshot of those files in place of another only while they still hold what the person last saw.
//
//   auto [before, after] = *captions::WriteSourceSubtitles(root, "assets/vo.mp3", onWritten, cues);
//   captions::RestoreSourceFiles(root, "assets/vo.mp3", onWritten, afterValue, beforeValue);  // undo
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "captions/film.h"
#include "captions/transcript.h"
#include "jsval/value.h"

namespace fw::captions {

// One subtitle as the editor shows and edits it, in the media file's own ms.
struct SourceCue {
  double StartMs = 0, EndMs = 0;
  std::string Text;
  std::vector<Mark> Marks;
  captions::Alt Alt;
  std::optional<double> Line;  // the start of the transcript line it shows
  std::optional<int> Part;     // its piece of that line, when the line has two or more
};

struct SourceSubtitles {
  std::string Src;
  bool Cut = false;
  std::string Speaker;
  std::vector<SourceCue> Cues;
};

// A transcript path to the file's whole text, none for an absent or unreadable file.
using Snapshot = std::map<std::string, std::optional<std::string>>;

// The editor's JSON of the records: fixed key order, numbers as the browser prints them.
jsval::Value SourceCueValue(const SourceCue& c);
std::string SourceSubtitlesJSON(const SourceSubtitles& s);
std::string SnapshotJSON(const Snapshot& s);

// The identity of the errors that carry their own answer (status, message and code word).
inline constexpr ErrorId ErrEdit{"subtitle edit refused"};
// "changed" (409): the transcript files no longer hold what the person last saw.
inline constexpr std::string_view kChangedMessage =
    "These subtitles were changed since, elsewhere: they are left as they are now.";

// The transcript of src and its translations as cues: one per line of a hand-cut transcript, else
// one per piece. No transcript gives no cues. Never fails.
SourceSubtitles SourceSubtitlesOf(const std::filesystem::path& root, std::string_view src);

// The editor's cues validated, cleaned, sorted and made not to overlap. Errors (ErrEdit, 400): "which
// subtitles? …" for a missing or too long list, "a subtitle is { startMs, endMs, text }" and "a
// subtitle's times are milliseconds". Unusable cues are dropped without a word.
Result<std::vector<SourceCue>> CleanCues(const jsval::Value& cues);

// Hears the person's write: the files before and after, by project-relative path.
using OnWritten = std::function<void(const Snapshot& before, const Snapshot& after)>;

// Rewrites the transcript of src as a hand-cut one from the cues and every translation beside it,
// keeping the translation lines that no cue can carry; gives the snapshots before and after.
// onWritten (may be empty) hears a write that succeeded. Errors: ErrEdit 400s (src outside the
// project, CleanCues'); a write failure, after which the files are put back as they were.
Result<std::pair<Snapshot, Snapshot>> WriteSourceSubtitles(const std::filesystem::path& root,
                                                           std::string_view src, const OnWritten& onWritten,
                                                           const jsval::Value& cues);

// Puts snapshot `to` in place of `from` (both in their JSON form) for the transcript files of src.
// Errors: ErrEdit 400s for a src outside the project or a snapshot that is malformed or names
// another file; ErrEdit 409 "changed", nothing written, when the files no longer hold `from`; a
// write or removal failure.
Status RestoreSourceFiles(const std::filesystem::path& root, std::string_view src, const OnWritten& onWritten,
                          const jsval::Value& from, const jsval::Value& to);

// The text of a project-relative file; none when it is outside the project, no regular file or
// unreadable.
std::optional<std::string> readIfInside(const std::filesystem::path& root, const std::string& path);

}  // namespace fw::captions
