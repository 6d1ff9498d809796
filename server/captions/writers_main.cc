// captions-writers: reads one JSON object on standard input, {"cues": [...], "style": any,
// "styles": [...], "texts": [...]}, and prints a JSON object of what the engine's captions make of
// it: "srt", "vtt" and "txt" of the cues, "shown" (the cues as the style shows them), "styles" (each
// stored value read as a style) and "languages" (the language of each text, or null). The film
// runtime's tests compare its own builders with these, byte for byte.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "captions/style.h"
#include "captions/subtitles.h"
#include "jsval/value.h"

namespace {

using fw::jsval::Value;

fw::captions::Cue cueOf(const Value& c) {
  fw::captions::Cue cue{.StartMs = c.Get("startMs").Num(),
                        .DurMs = c.Get("durMs").Num(),
                        .Text = c.Get("text").Str(),
                        .Speaker = c.Get("speaker").Str()};
  Value words = c.Get("words");
  for (std::size_t i = 0; i < words.Len(); ++i) {
    Value w = words.Index(static_cast<std::int64_t>(i));
    cue.Words.push_back({w.Get("text").Str(), w.Get("startMs").Num(), w.Get("durMs").Num()});
  }
  Value alt = c.Get("alt");
  if (alt.Kind() == fw::jsval::kObject)
    for (const std::string& lang : alt.Keys()) cue.Alt.set(lang, alt.Get(lang).Str());
  cue.Clip = c.Get("clip").Str();
  cue.Src = c.Get("src").Str();
  if (c.Get("line").Kind() == fw::jsval::kNumber) cue.Line = c.Get("line").Num();
  if (c.Get("part").Kind() == fw::jsval::kNumber) cue.Part = static_cast<int>(c.Get("part").Num());
  return cue;
}

}  // namespace

int main() {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto given = fw::jsval::Parse(in);
  if (!given || given->Kind() != fw::jsval::kObject) {
    std::fprintf(stderr, "captions-writers: want a JSON object\n");
    return 2;
  }
  std::vector<fw::captions::Cue> cues;
  Value list = given->Get("cues");
  for (std::size_t i = 0; i < list.Len(); ++i)
    cues.push_back(cueOf(list.Index(static_cast<std::int64_t>(i))));

  Value out = Value::NewObject();
  out.Set("srt", Value::NewString(fw::captions::SubtitleSrt(cues)));
  out.Set("vtt", Value::NewString(fw::captions::SubtitleVtt(cues)));
  out.Set("txt", Value::NewString(fw::captions::SubtitleTranscript(cues)));
  Value shown = Value::NewArray();
  for (const auto& c : fw::captions::SubtitleShown(cues, fw::captions::ParseStyle(given->Get("style"))))
    shown.Append(fw::captions::CueValue(c));
  out.Set("shown", shown);
  Value styles = Value::NewArray(), stored = given->Get("styles");
  for (std::size_t i = 0; i < stored.Len(); ++i)
    styles.Append(
        fw::captions::StyleValue(fw::captions::ParseStyle(stored.Index(static_cast<std::int64_t>(i)))));
  out.Set("styles", styles);
  Value languages = Value::NewArray(), texts = given->Get("texts");
  for (std::size_t i = 0; i < texts.Len(); ++i) {
    auto lang = fw::captions::LanguageOf(texts.Index(static_cast<std::int64_t>(i)).Str());
    languages.Append(lang ? Value::NewString(*lang) : Value::NewNull());
  }
  out.Set("languages", languages);
  std::string text = fw::jsval::Stringify(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
