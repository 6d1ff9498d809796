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
// "voice, tts, asr, image, video".
const std::string& verbNames();
// An option's usage form: "--transparent", "--out <name>", "[--ratio <16:9|...>]".
std::string flagHelp(const Option& o);
// A verb's usage line: every option's flagHelp joined by blanks.
std::string usageLine(const VerbDef& v);

// The checked arguments of `verb` for the project at `root` (absolute): an object holding each
// given option under its own name (text and choices as given, numbers as numbers, switches true,
// repeatable ones as lists) and the defaults of the others. `args` is an object or undefined.
// Errors: a code 2 GetError naming the first problem.
Result<jsval::Value> CheckArgs(const std::filesystem::path& root, std::string_view verb,
                               const jsval::Value& args);

// 1 to 121 code points, a letter or digit first, then letters, digits, "-", "." or "_".
bool isSimpleName(std::string_view name);
// Whether the text after the last "." is 2 to 4 ASCII letters or digits.
bool hasExt(std::string_view name);
// Whether `segment` is the tool folder (.film, or its short name FILM~n), case and trailing dots
// and blanks aside.
bool isToolDir(std::string_view segment);
// The absolute path of a project-relative path ("/" or "\" separators), or none when it leaves the
// project, names the tool folder or holds a ":" (symbolic links are resolved where they exist).
std::optional<std::filesystem::path> inProject(const std::filesystem::path& root, std::string_view path);
// The code 2 error for a path option's value that is not an existing project file of `kind`
// ("picture" or "speech"), or none.
std::optional<Error> projectFile(const std::filesystem::path& root, std::string_view value,
                                 std::string_view option, std::string_view kind);

// An argument as text: a string trimmed, a number in plain decimal ("5", "2.5"), else "".
std::string text(const jsval::Value& v);
// A finite number, or a string that trimmed parses as one; none otherwise.
std::optional<double> number(const jsval::Value& v);
// The text of the named argument. Errors: code 1 "--<name> is required." when it is empty.
Result<std::string> needed(const jsval::Value& args, std::string_view name);

}  // namespace fw::gen
