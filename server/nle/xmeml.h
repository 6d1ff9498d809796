// The xmeml version 4 writer: a planned timeline as the XML sequence editing programs import. Each
// clip becomes one clip item naming its file by URL; a file is written in full inside the first
// clip item that uses it (video tracks first) and by id afterwards; a picture and its own sound
// point at each other with link blocks; motion and audio levels become filters. Pure: the same
// timeline always gives the same text.
//
//   auto text = nle::XmemlDocument(timeline);
//   if (!text) return text.error();  // a clip names a file the timeline lacks
//   write(dir / (base + ".xml"), *text);
#pragma once

#include <string>

#include "base/error.h"
#include "nle/timeline.h"

namespace fw::nle {

// A clip whose FileID names no file of the timeline (status 400).
inline constexpr ErrorId ErrMissingFile{"clip points at a missing file"};

// xmemlDocument with this machine's path rules.
Result<std::string> XmemlDocument(const NleTimeline& t);

}  // namespace fw::nle
