// The inner steps behind saved's `listing.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "base/error.h"
#include "route/reply.h"
#include "saved/listing.h"

namespace fw::saved {

// Walks the library (made when missing). Never fails but for libraryRoot: unreadable folders and
// malformed records only leave things out or make ordinary folders.
Result<LibListing> listLibrary(const Store& s);
// {files, folders, made (the folders again), pages: [], links: {}} in that order.
route::Obj listingObj(const LibListing& l);

// The main file of a record: the clip's src, the first group clip's src, else the page path; "".
std::string mainOf(const jsval::Value& record);
// The entry of the bundle at `rel` below the root with its record.
LibEntry bundleEntry(const std::string& rel, const jsval::Value& record);

// The full path of the bundle's poster.jpg, "" when it has none (not a regular file, or not
// there). Errors: libraryRoot's, notAPlace, 400 "which file?" for the root, the path refusals.
Result<std::string> bundlePoster(const Store& s, const jsval::Value& place);

}  // namespace fw::saved
