// The runners of the spoken word: voice lists the voices tts may use, tts has the gateway speak a
// text and hands back the sound file, asr sends a recording's compressed speech to the gateway's
// recogniser (one multipart upload) and hands back the timed words its transcript is written from.
//   auto r = gen::runTTS(ctx, clean, rc);   // r->Files[0]: assets/audio/vo/<out>.wav; r->Rows[0].Dur
//   auto t = gen::runASR(ctx, clean, rc);   // t->Rows[0]: {Src, Text, Dur, Words}; Land writes the .vtt
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "jsval/value.h"

namespace fw::gen {

// The most speech asr takes in one go, and the most one request may carry.
inline constexpr std::size_t kSpeechMax = 50331648;
inline constexpr std::size_t kUploadMax = 26214400;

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

// A multipart form body and its content type, with one file part among the text fields.
struct Multipart {
  std::string Body, ContentType;
};
// The fields before the file, the file part (its name escaped and any control character
// replaced by "_", so that it cannot add header lines), then the fields after it.
Multipart multipartForm(const std::vector<std::pair<std::string, std::string>>& before,
                        std::string_view fileName, std::string_view fileType, std::string_view bytes,
                        const std::vector<std::pair<std::string, std::string>>& after);

}  // namespace fw::gen
