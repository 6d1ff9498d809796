// What stands behind the film's captions: the speech of a recording cut out and compressed by
// ffmpeg (one channel, 16 kHz) for the recogniser, and subtitle lines translated by the gateway's
// chat model, which must give back exactly one line for each line asked.
//   auto speech = gen::SpeechOf(ctx, "/film/assets/video/talk.mov");   // AAC in MP4
//   auto lines = gen::TranslateLines(ctx, {.Run = rc, .Language = "en", .Lines = {"你好"}});
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"

namespace fw::gen {

// What SpeechOf runs.
struct SpeechTools {
  std::string Ffmpeg = "ffmpeg";  // looked up on the search path
  std::filesystem::path TempDir;  // where the temporary folder is made; empty: the system's
};

// The speech of the recording at the absolute `path`, from its first sound stream, in the encoding
// its extension picks. A temporary folder holds the output and is gone when this returns. Errors:
// code 1 "Transcribing needs ffmpeg (...)." and "Could not read a sound track from <name> to
// transcribe it (<ffmpeg's last line>). Check that the file has sound."; the context's error when it
// ended; the temporary folder's and the read's own.
Result<std::string> SpeechOf(const Context& ctx, const std::string& path, const SpeechTools& tools = {});

// One translation of subtitle lines; Src and Times serve the caller.
struct TranslationRequest {
  RunContext Run;
  std::string Src;
  std::string Language;
  std::vector<std::string> Lines;
  std::vector<std::pair<double, double>> Times;
};

// A translation whose answer has no lines, or not one line for each line asked.
inline constexpr ErrorId ErrWrongLineCount{"the translation came back with the wrong number of lines"};

// The lines translated into the language, one for each line asked, trimmed, in order. Errors: code
// 1 "translate needs a language.", "translate needs lines.", the answer's sentences (see
// translatedLines; a wrong count of lines is ErrWrongLineCount), mapHomeErr's and the context's own.
Result<std::vector<std::string>> TranslateLines(const Context& ctx, const TranslationRequest& req);

}  // namespace fw::gen
