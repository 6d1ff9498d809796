// The runners of the spoken word: voice lists the voices tts may use, tts has the gateway speak a
// text and hands back the sound file, asr sends a recording's compressed speech to the gateway's
// recogniser (one multipart upload) and hands back the timed words its transcript is written from.
//   auto r = gen::runTTS(ctx, clean, rc);   // r->Files[0]: assets/audio/vo/<out>.wav; r->Rows[0].Dur
//   auto t = gen::runASR(ctx, clean, rc);   // t->Rows[0]: {Src, Text, Dur, Words}; Land writes the .vtt
#pragma once

#include <string>

namespace fw::gen {

// The most speech asr takes in one go, and the most one request may carry.
inline constexpr std::size_t kSpeechMax = 50331648;
inline constexpr std::size_t kUploadMax = 26214400;

// A multipart form body and its content type, with one file part among the text fields.
struct Multipart {
  std::string Body, ContentType;
};

}  // namespace fw::gen
