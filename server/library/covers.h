// A project's picture in the library: the cover the person chose (a picture file of the project, an
// upload, or a moment of the film) kept as .film/cover.<jpg|png|webp|gif>, and, without one, the
// film's poster drawn on demand and kept as .film/cache/film-poster.jpg. The cover's modification
// time is the `cover` field of the library record, so the editor's picture address changes with it.
//
//   auto c = library::setCover(root, bytes);            // CoverError 413 / 415, or the new cover
//   auto jpg = library::filmPoster(root, drawPoster);   // bytes; empty while still being drawn
//   library::clearCover(root);
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "library/project.h"

namespace fw::library {

// The identity of a CoverError: a refused cover whose HTTP status (HttpStatus) the routes answer.
inline constexpr ErrorId ErrCover{"cover"};

// The largest cover, 20 MiB; one byte more is refused.
inline constexpr std::uintmax_t kCoverLimit = 20971520;

// What a picture's first bytes say it is: "jpg", "png", "webp", "gif" or "" (also for fewer than 4
// bytes).
std::string pictureType(std::string_view bytes);

// Makes the bytes the project's cover: written to .film/cover.<type>.part and renamed into place,
// then the covers of the other types removed. Fails with a CoverError 413 "That picture is too large
// for a cover." past 20 MiB, 415 "A cover has to be a JPEG, PNG, WebP or GIF picture." for bytes of
// no known type, and with the file system's error when the folder, the write or the rename fails
// (the .part file is then removed).
Result<CoverFile> setCover(const std::filesystem::path& root, std::string_view bytes);
// Makes a file (already resolved inside the project) the cover: a CoverError 404 "That picture is
// not there any more." when it is not a regular file, 413 when it is larger than 20 MiB (before
// reading it), the read's error, else setCover's outcomes.
Result<CoverFile> setCoverFromFile(const std::filesystem::path& root, const std::filesystem::path& file);
// Removes every cover file of the project; never fails.
void clearCover(const std::filesystem::path& root);

// The path of the poster the last drawing of the film left in the project's cache.
std::filesystem::path FilmPosterCache(const std::filesystem::path& root);

// Draws the film's poster (the page drawing's film.html at its poster moment, 480 wide); called on a
// task of its own that may outlive the request.
using PosterDrawing = std::function<Result<std::string>()>;

// The film's poster: a fresh drawing when it comes within 300 ms; else the cached poster of an
// earlier drawing; else the fresh drawing when it comes within 1.7 s more; else empty bytes and no
// error (still being drawn: the drawing goes on and caches its poster for the next request). A failed
// drawing without a cached poster gives the drawing's error.
Result<std::string> filmPoster(const std::filesystem::path& root, PosterDrawing draw);

}  // namespace fw::library
