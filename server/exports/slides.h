// A film as a deck: one slide per moment (those the stills export draws), each a JPEG covering the
// whole slide on black, its moment's label as the picture's description and the speaker notes.
// The deck is a PowerPoint package (fixed XML templates filled with the few values that vary,
// stored by the one ZIP writer) or a PDF that headless Chromium prints, one page per picture.
//
//   auto parts = PptxParts(pages, "Trip");          // 17 + 5 x pages parts, in package order
//   Status st = ExportSlides(deps, ctx, job, sink);  // "Trip.pptx" in the sink's folder
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "exports/kinds.h"
#include "exports/queue.h"
#include "zip/zip.h"

namespace fw::exports {

// One page of a deck: the picture's JPEG bytes, its size in pixels (shared by all pages) and its
// label (empty, or several lines).
struct SlidePage {
  std::string JPEG;
  int W = 0, H = 0;
  std::string Label;
};

// The slide size in EMU for pictures of w x h: the long edge 12192000, each side held within
// 914400 and 51206400.
std::pair<std::int64_t, std::int64_t> SlideSize(int w, int h);

// The package's parts in package order, titled `title` and stamped with the current UTC time.
std::vector<zip::ZipEntry> PptxParts(const std::vector<SlidePage>& pages, const std::string& title);

// Writes the package of the pages at `path`. Errors: the ZIP writer's ("cancelled" once `ctx` ended).
Status WritePptx(const Context& ctx, const std::filesystem::path& path, const std::vector<SlidePage>& pages,
                 const std::string& title);

// The page that prints the deck: one picture a page of the first page's size (1920 x 1080 for
// none), on black, and that size.
struct SlidesPage {
  std::string HTML;
  int W = 1920, H = 1080;
};

// The PDF of the pages, printed by a headless browser launched for it and closed on every way out,
// on paper of W/96 x H/96 inches. Errors: the browser's, prefixed "slides: ".
Result<std::string> SlidesPdf(const ToolPaths& tools, const std::vector<SlidePage>& pages);

// The kind "slides": a ".pptx" (or with format "pdf", a ".pdf") deck of the job's moments drawn as
// JPEG at a short edge of 1080 unless the ask says. Errors: StillFrames's, reading the pictures,
// printing, writing ("cancelled" once the job ended) and renaming.
Status ExportSlides(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink);

}  // namespace fw::exports
