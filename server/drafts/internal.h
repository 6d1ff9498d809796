// The inner steps behind drafts's `drafts.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "drafts/drafts.h"

namespace fw::drafts {

// The custom drafts folder a settings file names under [General] (keys before any header belong to
// it; the first key line counts, even with an empty value), or "".
std::string customDraftPath(std::string_view text);
// The text with the settings file's backslash escapes resolved: \xHHHH (one to four digits) as a
// UTF-16 unit, \0 \a \b \f \n \r \t \v as their controls, any other escaped character as itself;
// surrogate pairs join, a lone surrogate becomes U+FFFD; a backslash at the end or before a line
// break stays.
std::string decodeQtEscapes(std::string_view text);
// The lines of a text: CR LF read as LF, split at every LF (a final LF leaves an empty last line).
std::vector<std::string> splitLines(std::string_view text);

}  // namespace fw::drafts
