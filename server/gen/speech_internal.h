// The inner steps behind gen's `speech.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "gen/speech.h"
#include "jsval/value.h"

namespace fw::gen {

// The voices (the first `limit` of the thirteen, all without a number) with a note for each of
// language, gender and prompt given, which do not narrow them. Never fails.
RunResult runVoice(const jsval::Value& args);

// The runner of tts. Errors: "--voice is required.", "--text is required.", the landing name's,
// "Frindlewick answered without audio.", mapHomeErr's and the context's own.
Result<RunResult> runTTS(const Context& ctx, const jsval::Value& args, const RunContext& rc);

// The length of WAV bytes in seconds (three decimals), none when the header does not tell it.
std::optional<double> wavSeconds(std::string_view b);

// The runner of asr. Errors: "--src is required.", code 2 "<src> is not a path inside the
// project.", "asr has no way to read <src>.", SpeechOf's and Read's, the two size sentences,
// mapHomeErr's and the context's own.
Result<RunResult> runASR(const Context& ctx, const jsval::Value& args, const RunContext& rc);

// The file name announced for the upload: the base of `src` with the kind the bytes show.
std::string speechName(std::string_view src, std::string_view bytes);
// The content type announced for an uploaded file name.
std::string mimeOfAudio(std::string_view name);

// The fields before the file, the file part (its name escaped and any control character
// replaced by "_", so that it cannot add header lines), then the fields after it.
Multipart multipartForm(const std::vector<std::pair<std::string, std::string>>& before,
                        std::string_view fileName, std::string_view fileType, std::string_view bytes,
                        const std::vector<std::pair<std::string, std::string>>& after);

}  // namespace fw::gen
