// Writes a film value back as film.html text over the file's old text, so that only what changed
// changes: the head stays but for the stage, unchanged tracks keep their open tags and unchanged
// clips their bytes and the comments before them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filmdoc/reader.h"
#include "jsval/value.h"

namespace fw::filmdoc {

// The text of the value written over `before` (empty for a film without one). The only error is
// the writer's TypeError ("filmdoc: ..."), raised by a value that fails the checks; the text is
// then empty and nothing of it is to be written.
Result<std::string> FilmHtml(const jsval::Value& value, std::string_view before);
// The same, with the reading of `before` that the caller already has (ReadFilmText of that very
// text), so a read-change-write does not read the old film twice.
Result<std::string> FilmHtmlOver(const jsval::Value& value, std::string_view before, const FilmText& read);

// A text's film revision: the first 16 lowercase hexadecimal digits of its SHA-256.
std::string RevOf(std::string_view text);
// RevOf of a file's bytes, read a part at a time so that a large file is never held; the system's
// failure to open or read it is the error.
Result<std::string> RevOfFile(const std::filesystem::path& path);

}  // namespace fw::filmdoc
