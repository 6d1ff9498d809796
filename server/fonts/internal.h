// The inner steps behind fonts's public headers, shared by its sources and its tests.
#pragma once

#include <string_view>

#include "fonts/installed.h"
#include "fonts/project.h"
#include "fonts/routes.h"
#include "fonts/rules.h"
#include "fonts/sfnt.h"

namespace fw::fonts {

// Compares two texts by the root collation of Unicode at tertiary strength: negative, 0 or positive.
// One collator serves the process, one comparison at a time.
int localeCompare(std::string_view a, std::string_view b);

// The entries of a folder sorted by name; none when it cannot be read.
std::vector<std::filesystem::directory_entry> sortedEntries(const std::filesystem::path& dir);

// The font files (.ttf, .otf, .ttc, .otc in any case) under the folder, by name, through `depth`
// levels of subfolders; links and unreadable folders add nothing.
std::vector<std::filesystem::path> fontFiles(const std::filesystem::path& dir, int depth);

// The faces of the font file at the path; none when it cannot be opened.
std::vector<Face> facesOf(const std::filesystem::path& file);

// The project's stylesheets and pages (.css, .html, .htm) by project-relative path, depth first by
// name: hidden entries, node_modules, links and folders more than 8 levels down are passed over, and
// at most 4,000 are listed.
std::vector<std::string> styleFiles(const std::filesystem::path& root);

// The page a ?page= query asks for: resolved against the project root, and only when that holds no
// backslash; nothing otherwise.
std::optional<std::string> askedPage(std::string_view page);

// The pieces of a text between separator bytes outside quotes and parentheses, trimmed, empty ones
// dropped.
std::vector<std::string> splitOutside(std::string_view text, char sep);
// The text trimmed and without one pair of matching outer quotes.
std::string unquote(std::string_view s);
// A lower-case token without white space read as a number: 0b, 0o and 0x integers and decimals;
// NaN for anything else.
double jsNumber(std::string_view token);
// Each CSS comment replaced by one space.
std::string uncomment(std::string_view text);

// The text of UTF-16 big-endian bytes: an odd byte count gives "", an unpaired surrogate U+FFFD.
std::string utf16be(std::string_view bytes);

// The records of name IDs 1, 2, 16 and 17 whose strings decode to a non-empty text, in table order.
std::vector<NameRec> nameRecords(std::string_view name);

// The variation axes of an fvar table, up to the first that does not lie whole within the data.
std::vector<Axis> fvarAxes(std::string_view fvar);

// Math.round of a weight: the floor of x + 0.5.
int jsRound(double x);

}  // namespace fw::fonts
