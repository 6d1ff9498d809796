// The inner steps behind captions's `transcript.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "captions/transcript.h"

namespace fw::captions {

// Node's path.dirname, path.basename (without `ext` when it ends so) and path.extname on "/" paths.
std::string nodeDirname(std::string_view p);
std::string nodeBasename(std::string_view p, std::string_view ext);
std::string nodeExtname(std::string_view p);

// ms as hh:mm:ss.mmm, rounded as the browser rounds, hours never cut, negative times as zeros.
std::string stampOf(double ms);
// A time text (mm:ss.fff, hh:mm:ss.fff or more parts) in ms, or NaN; a time needs a colon.
double msOf(std::string_view t);
// Text read as the browser's Number(text) does: NaN when it is no number.
double jsNumber(std::string_view t);

}  // namespace fw::captions
