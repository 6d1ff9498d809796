// The inner steps behind saved's `store.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <vector>

#include "saved/store.h"

namespace fw::saved {

// The refusal of a value that names no place in Saved: 400 "a place in Saved, please".
Error notAPlace();

// The root made to exist (with missing parents, 0755). Errors: the folder creation's (500).
Result<std::filesystem::path> libraryRoot(const Store& s);

// The part below the root that a request value names: "" for "" and "saved", the rest after
// "saved/". Errors: notAPlace for any other text and any value that is not text.
Result<std::string> libraryRel(const jsval::Value& v);
// The library path given out for a part below the root: "saved", or "saved/" and the part.
std::string libraryPath(std::string_view rel);
// The part resolved under the root by the project path rules (no leaving it, no .film, no .git,
// links not followed out). Errors: 400 "which file?" for "", 400 "<rel> is not a path inside the
// project".
Result<std::filesystem::path> placeInside(const std::filesystem::path& root, std::string_view rel);

// The folder to save into, below the root ("" for the root): the options' target, where undefined
// and null also name the root. Errors: notAPlace.
Result<std::string> into(const SaveOptions& o);
// Sets durationMs, w and h on the item from the options when each is a finite number above 0,
// rounded as Math.round does; leaves each out otherwise. Gives the item.
jsval::Value withSizes(jsval::Value item, const SaveOptions& o);
// The name to save an item under: the wanted name trimmed as String.prototype.trim does; else the
// last element of the path less its ending; else the fallback.
std::string savedName(std::string_view wanted, std::string_view path, std::string_view fallback);
// The first of "name", "name 2", "name 3" … that nothing in the folder is called.
std::string savedFreeName(const std::filesystem::path& folder, const std::string& name);

// Writes a bundle into the folder `rel` below the root: a free folder named after the cleaned
// name ("Saved" when it cleans to nothing), the project files of `files` copied under files/ at
// their project paths, the poster (when given and drawn) and, last, saved.json holding version 2,
// the item's members and savedAt. Gives the bundle's library path. Errors: placeInside's, the file
// system's (a bundle left part-way has no saved.json and lists as a folder); a poster that fails is
// no error.
Result<std::string> keep(const Store& s, const std::filesystem::path& project,
                         const std::vector<std::string>& files, std::string_view name, std::string_view rel,
                         const jsval::Value& item, const PosterFn& poster);

// The record's file text: the compact JSON laid out as JSON.stringify(v, null, 2) and a line feed.
std::string recordText(const jsval::Value& record);
// The record of the bundle in the folder, or undefined when the folder is no bundle (no readable,
// parsable saved.json, or one whose kind and members do not fit). Kind "file" reads as "page".
jsval::Value readBundle(const std::filesystem::path& folder);

}  // namespace fw::saved
