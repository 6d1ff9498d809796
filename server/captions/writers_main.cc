// captions-writers: reads a JSON list of cues ({startMs, durMs, text, speaker}) on standard input and
// prints a JSON object of what the subtitle writers make of them: {"srt", "vtt", "txt"}. The film
// runtime's tests compare its own writers with these, byte for byte.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "captions/subtitles.h"
#include "jsval/value.h"

int main() {
  using fw::jsval::Value;
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto list = fw::jsval::Parse(in);
  if (!list || list->Kind() != fw::jsval::kArray) {
    std::fprintf(stderr, "captions-writers: want a JSON list of cues\n");
    return 2;
  }
  std::vector<fw::captions::Cue> cues;
  for (std::size_t i = 0; i < list->Len(); ++i) {
    Value c = list->Index(static_cast<std::int64_t>(i));
    cues.push_back({.StartMs = c.Get("startMs").Num(),
                    .DurMs = c.Get("durMs").Num(),
                    .Text = c.Get("text").Str(),
                    .Speaker = c.Get("speaker").Str()});
  }
  Value out = Value::NewObject();
  out.Set("srt", Value::NewString(fw::captions::SubtitleSrt(cues)));
  out.Set("vtt", Value::NewString(fw::captions::SubtitleVtt(cues)));
  out.Set("txt", Value::NewString(fw::captions::SubtitleTranscript(cues)));
  std::string text = fw::jsval::Stringify(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
