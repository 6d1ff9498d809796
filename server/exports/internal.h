// The inner steps behind exports's public headers, shared by its sources and its tests.
#pragma once

#include <string_view>

#include "exports/burn.h"
#include "exports/slides.h"

namespace fw::exports {

// JSON text made safe inside a script element: "<" escaped as \u003c, the line and paragraph
// separators written raw and \u0008, \u000c as \b, \f; all else as written.
std::string jsonJS(std::string_view json);

// The text made safe in XML content and attributes: & < > " as entities, the apostrophe kept, and
// control characters but tab, line feed and carriage return dropped.
std::string pptEsc(std::string_view text);

// The page the PDF is printed from: each slide's JPEG as a data URL on a printed page of its own,
// on black, all at the size of the first slide (1920 x 1080 when there are none).
SlidesPage slidesHTML(const std::vector<SlidePage>& pages);

}  // namespace fw::exports
