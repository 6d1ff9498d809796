/*
 * Recognises a cover picture by its first bytes, keeps one cover per project and fetches the
 * film's poster within a time limit. A file cover passes a size check on disk and then takes the
 * same path as uploaded bytes, through setCover. The poster is drawn on a detached thread, which
 * shares only a promise with the waiting caller.
 */
#include "library/covers.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/files.h"
#include "library/internal.h"

namespace fw::library {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTypes[] = {"jpg", "png", "webp", "gif"};

Error coverError(std::string msg, int status) { return Error(std::move(msg), ErrCover, status); }

fs::path coverPath(const fs::path& root, std::string_view type) {
  return root / ".film" / ("cover." + std::string(type));
}

}  // namespace

// Each signature has to be followed by at least one more byte. A PNG signature is 8 bytes, so 8
// bytes alone give "" and 9 give "png"; WebP needs 13 for its 12-byte header, and GIF 7.
std::string pictureType(std::string_view b) {
  if (b.size() < 4) return "";
  if (b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.size() >= 9 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "png";
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 7 && b.substr(0, 4) == "GIF8" && (b[4] == '7' || b[4] == '9') && b[5] == 'a') return "gif";
  return "";
}

// Size and type are checked before .film is made, so refused bytes leave the project as it was.
Result<CoverFile> setCover(const fs::path& root, std::string_view bytes) {
  if (bytes.size() > kCoverLimit) return Fail(coverError("That picture is too large for a cover.", 413));
  std::string type = pictureType(bytes);
  if (type.empty()) return Fail(coverError("A cover has to be a JPEG, PNG, WebP or GIF picture.", 415));
  std::error_code ec;
  fs::create_directories(root / ".film", ec);
  if (ec) return Fail("cover: " + ec.message());
  // A temporary name of its own per write, so two writes at once cannot tear each other's file.
  if (auto st = WriteFileAtomic(coverPath(root, type), bytes, 0644); !st) return Fail(st.error());
  // The other types go only after the new file is in place, so a failed write leaves the old cover
  // standing.
  for (const char* other : kTypes) {
    if (other != type) fs::remove(coverPath(root, other), ec);
  }
  auto c = readCover(root);
  if (!c) return Fail("cover: the written cover is not there");
  return *c;
}

Result<CoverFile> setCoverFromFile(const fs::path& root, const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(coverError("That picture is not there any more.", 404));
  if (static_cast<std::uintmax_t>(st.st_size) > kCoverLimit)
    return Fail(coverError("That picture is too large for a cover.", 413));
  // The bound is one byte past the limit, so a file that grew to 20971521 bytes after the stat
  // still meets setCover's 413.
  auto bytes = ReadFileAtMost(file, kCoverLimit + 1);
  if (!bytes) return Fail(bytes.error());
  return setCover(root, *bytes);
}

void clearCover(const fs::path& root) {
  std::error_code ec;
  for (const char* type : kTypes) fs::remove(coverPath(root, type), ec);
}

fs::path FilmPosterCache(const fs::path& root) { return root / ".film" / "cache" / "film-poster.jpg"; }

Result<std::string> filmPoster(const fs::path& root, PosterDrawing draw) {
  using namespace std::chrono_literals;
  // The drawing always runs to its end and leaves its poster in the cache, whether anyone still
  // waits or not; the promise holds its one outcome without blocking it.
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  // Shared, because a plain future gives its value only once and get() is called repeatedly below.
  std::shared_future<Result<std::string>> done = outcome->get_future().share();
  std::thread([outcome, draw = std::move(draw)] {
    Result<std::string> r = Fail("poster: the drawing ended without an outcome");
    // An exception that left the thread's function would end the whole process, so it becomes a
    // failed outcome.
    try {
      r = draw();
    } catch (const std::exception& e) {
      r = Fail(std::string("poster: ") + e.what());
    }
    outcome->set_value(std::move(r));
  }).detach();

  bool came = done.wait_for(300ms) == std::future_status::ready;
  if (came && done.get()) return done.get();
  if (auto cached = ReadFile(FilmPosterCache(root))) return *cached;
  if (came) return done.get();
  if (done.wait_for(1700ms) == std::future_status::ready) return done.get();
  return std::string();
}

}  // namespace fw::library
