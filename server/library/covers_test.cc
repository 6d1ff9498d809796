/*
 * Checks covers and posters against real folders under the system's temporary directory. Each test
 * that touches the disk makes its own project folder and removes it at the end. The cover test is
 * one long sequence in which later steps rely on the cover left by earlier ones. The poster test
 * steers drawings by hand to reach each way of answering: fresh, failed, cached and still being
 * drawn.
 */
#include "library/covers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "library/internal.h"
#include "library/project_internal.h"

namespace fw::library {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kJPEG = "\xFF\xD8\xFF\xE0 a picture";
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";

// The process id in the name keeps parallel runs apart, and whatever an earlier run left under the
// same name is removed first.
fs::path project(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-covers-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Lists everything in .film, so a leftover temporary file would show up too. Directory order is
// unspecified, hence the sort. The iterator throws when .film does not exist.
std::vector<std::string> coverFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root / ".film")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Samples with NUL bytes are given an explicit length, as a plain literal would end at the first
// NUL: the WebP sample is 4 + 4 + 4 + 4 = 16 bytes.
TEST(Covers, PictureTypes) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"\xFF\xD8\xFF", ""},  // fewer than 4 bytes
      {kJPEG, "jpg"},
      {kPNG, "png"},
      {std::string("\x89PNG\r\n\x1a\n", 8), ""},  // 8 bytes: too short for a PNG
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {"GIF89a..", "gif"},
      {"GIF87a", ""},
      {"GIF88a..", ""},
      {std::string("BM\x36\0\0\0\0\0", 8), ""},
      {"just some text", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pictureType(c.bytes), c.want) << c.bytes;
}

TEST(Covers, WritesReplaceAcrossTypes) {
  fs::path root = project("write");
  for (std::string refused :
       {std::string("abc"), std::string("plain text"), std::string("BM\x36\0\0\0\0\0", 8)}) {
    auto r = setCover(root, refused);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrCover));
    EXPECT_EQ(r.error().HttpStatus(), 415);
    EXPECT_EQ(r.error().text(), "A cover has to be a JPEG, PNG, WebP or GIF picture.");
  }
  // Exactly 20971520 bytes, the largest size accepted; the JPEG marker in front makes the type
  // known.
  std::string limit = kJPEG + std::string(kCoverLimit - kJPEG.size(), 'x');
  auto big = setCover(root, limit);
  ASSERT_TRUE(big) << big.error().text();
  auto over = setCover(root, limit + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().HttpStatus(), 413);
  EXPECT_EQ(over.error().text(), "That picture is too large for a cover.");
  // The refused oversize write has neither replaced the accepted cover nor left a file beside it.
  EXPECT_EQ(coverFiles(root), (std::vector<std::string>{"cover.jpg"}));

  auto png = setCover(root, kPNG);
  ASSERT_TRUE(png);
  // The new type has taken the place of cover.jpg, so no two covers stand side by side.
  EXPECT_EQ(coverFiles(root), (std::vector<std::string>{"cover.png"}));
  struct stat st;
  ASSERT_EQ(::stat((root / ".film" / "cover.png").c_str(), &st), 0);
  EXPECT_EQ(png->At, msOf(st.st_mtim));
  EXPECT_EQ(png->Type, "image/png");
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // From a file: gone, too large before reading, or another type.
  fs::create_directories(root / "assets");
  ASSERT_TRUE(WriteFileAtomic(root / "assets" / "a.txt", "text"));
  EXPECT_EQ(setCoverFromFile(root, root / "assets" / "none.jpg").error().HttpStatus(), 404);
  // A folder exists but is not a regular file, so it answers 404 just like a missing one.
  EXPECT_EQ(setCoverFromFile(root, root / "assets").error().HttpStatus(), 404);
  // This file passes the size check and is refused only once its bytes are read.
  EXPECT_EQ(setCoverFromFile(root, root / "assets" / "a.txt").error().HttpStatus(), 415);
  ASSERT_TRUE(WriteFileAtomic(root / "assets" / "big.jpg", limit + "x"));
  EXPECT_EQ(setCoverFromFile(root, root / "assets" / "big.jpg").error().HttpStatus(), 413);
  ASSERT_TRUE(WriteFileAtomic(root / "assets" / "a.jpg", kJPEG));
  ASSERT_TRUE(setCoverFromFile(root, root / "assets" / "a.jpg"));
  EXPECT_EQ(coverFiles(root), (std::vector<std::string>{"cover.jpg"}));

  clearCover(root);
  EXPECT_FALSE(readCover(root));
  clearCover(root);  // nothing to remove is no failure
  fs::remove_all(root);
}

// A drawing that finishes when the test lets it, as a slow browser would.
struct SlowDrawing {
  std::atomic<bool> go{false};
  std::string bytes;
  // The function holds a bare pointer to this object, so the object has to outlive the thread that
  // runs the drawing.
  PosterDrawing fn() {
    return [this] {
      while (!go) std::this_thread::sleep_for(10ms);
      return Result<std::string>(bytes);
    };
  }
};

TEST(Covers, PosterWaitsThenFallsBack) {
  fs::path root = project("poster");
  // A quick drawing is the answer.
  auto quick = filmPoster(root, [] { return Result<std::string>("new"); });
  // This drawing writes no file and filmPoster itself does not fill the cache, so the next case
  // still starts without a cached poster.
  EXPECT_EQ(quick.value_or(""), "new");
  // A failed drawing without a cached poster is the error; with one, the cached poster.
  auto failed = filmPoster(root, [] { return Result<std::string>(Fail("the page broke")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the page broke");
  fs::create_directories(FilmPosterCache(root).parent_path());
  ASSERT_TRUE(WriteFileAtomic(FilmPosterCache(root), "older"));
  EXPECT_EQ(filmPoster(root, [] { return Result<std::string>(Fail("the page broke")); }).value_or(""),
            "older");

  // A slow drawing: the older poster after the first wait.
  auto slow = std::make_shared<SlowDrawing>();
  slow->bytes = "slow";
  EXPECT_EQ(filmPoster(root, slow->fn()).value_or(""), "older");
  // Lets the detached thread leave its loop while the test still holds the object.
  slow->go = true;

  // Without an older poster a slow drawing is "still drawing" (empty), and goes on by itself.
  fs::remove(FilmPosterCache(root));
  auto slower = std::make_shared<SlowDrawing>();
  slower->bytes = "later";
  auto start = std::chrono::steady_clock::now();
  // Capturing the shared pointer and a copy of the path keeps both alive for the thread after
  // filmPoster has returned.
  auto r = filmPoster(root, [slower, root] {
    auto b = slower->fn()();
    if (b) (void)WriteFileAtomic(FilmPosterCache(root), *b);  // as the page drawing caches it
    return b;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  // The two waits add up to 300 + 1700 = 2000 ms; the check leaves 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  slower->go = true;
  // Polls for at most 500 × 20 ms = 10 s, so a drawing that never caches its poster fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && !fs::exists(FilmPosterCache(root)); i++) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ReadFile(FilmPosterCache(root)).value_or(""), "later");
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::library
