// The five generation verbs (voice, tts, asr, image, video), their options and the checks a request
// passes before anything is spent. The table is made once and only read afterwards.
//   auto clean = gen::CheckArgs(root, "image", args);   // args: a JSON object of option values
//   if (!clean) return Fail(clean.error());              // a code 2 GetError with the sentence
//   clean->Get("ratio").Str();                           // "3:2" unless given
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::gen {

// One option of a verb.
struct Option {
  std::string Name;   // written with two hyphens in front
  std::string Value;  // what its value is called in usage lines
  bool Required = false;
  bool Repeat = false;
  bool Switch = false;
  std::vector<std::string> Choices;  // when not empty, the value is one of these exactly
  std::optional<double> Min, Max;    // both present for a numeric option
  bool Integer = false;
  jsval::Value Default;  // undefined: none
  std::string Alias;
  std::string Path;  // "picture" or "speech": the value names a project file of that kind
};

// One verb: its landing folder, time limit, help and options in display order.
struct VerbDef {
  std::string Name;
  std::string Dir;
  int TimeoutSec = 0;
  std::string Help;
  std::vector<Option> Options;
};

// The verbs in table order.
const std::vector<VerbDef>& Verbs();
// The row of `verb` (exact match), or null.
const VerbDef* DefOf(std::string_view verb);

// The checked arguments of `verb` for the project at `root` (absolute): an object holding each
// given option under its own name (text and choices as given, numbers as numbers, switches true,
// repeatable ones as lists) and the defaults of the others. `args` is an object or undefined.
// Errors: a code 2 GetError naming the first problem.
Result<jsval::Value> CheckArgs(const std::filesystem::path& root, std::string_view verb,
                               const jsval::Value& args);

}  // namespace fw::gen
