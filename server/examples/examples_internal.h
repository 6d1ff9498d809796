// The inner steps behind examples's `examples.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "examples/examples.h"
#include "jsval/value.h"

namespace fw::examples {

// The entry as the gallery route writes it (keys id, title, description, poster, video, duration,
// url, category, segments).
jsval::Value exampleValue(const Example& e);

// Whether the source is an address on the web (http:// or https://) rather than a local file.
bool remoteSource(std::string_view source);

// A time value in seconds: a finite number above 0, or a text of seconds ("12.5"), m:ss or h:mm:ss
// that is not 0; none for anything else.
std::optional<double> exampleSeconds(const jsval::Value& v);
// The examples of a parsed index read from `source`: the first 50 valid entries, with their media
// made absolute for the source's kind. None without a repository.
std::vector<Example> exampleRead(const jsval::Value& index, std::string_view source);
// The examples of the saved copy of the last good remote index when it was read from `source`.
std::vector<Example> exampleSaved(const fs::path& home, std::string_view source);
// The file on this computer for a path of a local index's folder; none for a remote or unset source
// or a path that is not a plain repository path.
std::optional<fs::path> exampleFile(std::string_view path, std::string_view source);

}  // namespace fw::examples
