// Transcripts: what was said in one sound or video of a project, kept as a WebVTT file beside it
// (clip.mp4 → clip.vtt) with one more file per translation (clip.de.vtt). One cue is one spoken
// line; the times of its words are inline time stamps. The text VttOf writes is part of the
// contract: a file written by one build reads back identically in another.
//
//   captions::WriteTranscript(root, "assets/voice.mp3", "", {lines, "Ana", false});
//   if (auto t = captions::ReadTranscript(root, "assets/voice.mp3", "fr")) show(t->Lines);
//   for (const std::string& lang : captions::TranslationsOf(root, "assets/voice.mp3")) ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::captions {

// The start of one word inside a line: a UTF-16 position in the line's text and a time in ms.
struct Mark {
  long Index = 0;
  double StartMs = 0;
};

// The latest time, in ms, a transcript holds: its times are whole ms, written exactly up to here
// (the largest whole number a double holds without a gap). A time past it is no time of a recording.
inline constexpr double kMaxTimeMs = 9007199254740991.0;

// One cue: its text (white space collapsed and trimmed, not empty), its times in the media file's
// own ms, and the starts of its words in strictly increasing Index (empty when unknown).
struct SpokenLine {
  std::string Text;
  double StartMs = 0, EndMs = 0;
  std::vector<Mark> Marks;
};

// One transcript file: the cues in file order, one speaker for the whole file ("" for none) and
// whether it is hand-cut (each cue is one subtitle as the person cut it; nothing re-cuts it).
struct Transcript {
  std::vector<SpokenLine> Lines;
  std::string Speaker;
  bool Cut = false;
};

// {"index":..,"startMs":..}, and {"text":..,"startMs":..,"endMs":..,"marks":[..]} with "marks" only
// when the line has some: keys in that order, the browser's number text, "<", ">" and "&" as they are.
std::string MarkJSON(const Mark& m);
std::string LineJSON(const SpokenLine& l);

// The project-relative path of the transcript of `src` ("" lang) or of its translation into lang:
// assets/voice.mp3 → assets/voice.vtt, with "fr" assets/voice.fr.vtt. Pure text; "/" is the only
// separator.
std::string TranscriptPath(std::string_view src, std::string_view lang);
// The transcript (or translation) of `src`, or none when lang is no language code, the path is refused, the
// file cannot be read or it holds no readable cue. Cues that are single recognised words (and not hand-cut)
// are joined and cut into spoken lines again in memory; the file is left as it is.
std::optional<Transcript> ReadTranscript(const std::filesystem::path& root, std::string_view src,
                                         std::string_view lang);
// A lang that is no language code ([A-Za-z]{2,3} and hyphen-led parts of 2 to 8 letters or digits).
inline constexpr ErrorId ErrNotLanguage{"not a language code"};

// Writes VttOf of the transcript to its path under the project (atomic replace, mode 0644).
// Errors: ErrNotLanguage (400), the path refusal (tests as project::ErrNotInside) or the file
// system's error.
Status WriteTranscript(const std::filesystem::path& root, std::string_view src, std::string_view lang,
                       const Transcript& t);
// The language codes of the translations beside `src`, in byte order of their file names; empty
// when the path is refused or its folder cannot be listed.
std::vector<std::string> TranslationsOf(const std::filesystem::path& root, std::string_view src);

// The cues of a WebVTT text, its speaker (the first voice tag's name) and its hand-cut note.
// Never fails: cues it cannot read are skipped.
Transcript ParseVtt(std::string_view text);
// The exact WebVTT text of a transcript; a line break in a text or the speaker is written as a blank.
std::string VttOf(const Transcript& t);

}  // namespace fw::captions
