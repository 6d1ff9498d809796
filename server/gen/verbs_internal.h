// The inner steps behind gen's `verbs.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "gen/verbs.h"

namespace fw::gen {

// "voice, tts, asr, image, video".
const std::string& verbNames();
// An option's usage form: "--transparent", "--out <name>", "[--ratio <16:9|...>]".
std::string flagHelp(const Option& o);
// A verb's usage line: every option's flagHelp joined by blanks.
std::string usageLine(const VerbDef& v);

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
