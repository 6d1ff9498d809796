/*
 * Checks the path rules, source keys, shared work and cache files against real files, links and
 * threads in fresh folders. The path and key tests compare exact error texts, statuses and hashes,
 * since callers and cached file names depend on them. The thread tests accept whichever order the
 * scheduler picks and assert what must hold in each. The last test also looks at the folder
 * itself, to see what a failed make leaves on disk.
 */
#include "media/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/fixtures_test.h"
#include "media/internal.h"
#include "media/tool.h"

namespace fw::media {
namespace {

using namespace testing;

// Each refusal must name the path as the caller spelled it, not the cleaned form, and carry status
// 400.
TEST(Readable, PathCases) {
  fs::path root = freshDir("readable");
  writeText(root / "assets" / ".filmish.png", "x");
  writeText(root / "assets" / "a.png", "x");
  fs::path elsewhere = freshDir("readable-elsewhere");
  writeText(elsewhere / "secret.png", "x");
  // Two links lead out of the root, one a folder and one a file; both must be refused though their
  // path text is harmless. The alias below stays inside and passes.
  fs::create_directory_symlink(elsewhere, root / "out");
  fs::create_symlink(elsewhere / "secret.png", root / "assets" / "leak.png");
  fs::create_symlink(root / "assets" / "a.png", root / "assets" / "alias.png");
  // The target's path is inside the root but does not exist. The link itself does, so it is
  // refused, while the plain missing assets/missing.png passes.
  fs::create_symlink(root / "nowhere.png", root / "assets" / "dangling.png");
  struct Case {
    std::string rel;
    std::string want;  // "" when the path passes
  } cases[] = {
      {"", "which file?"},
      {std::string("a\0b", 3), "which file?"},
      {".FILM/x", ".FILM/x is not a path inside the project"},
      {".film. /x", ".film. /x is not a path inside the project"},
      {"a/../.film/x", "a/../.film/x is not a path inside the project"},
      {"FILM~1/x", "FILM~1/x is not a path inside the project"},
      {".film:stream/x", ".film:stream/x is not a path inside the project"},
      {"../x", "../x is not a path inside the project"},
      {"assets/../../x", "assets/../../x is not a path inside the project"},
      {"/etc/passwd", "/etc/passwd is not a path inside the project"},
      {"\\x", "\\x is not a path inside the project"},
      {"C:/x", "C:/x is not a path inside the project"},
      {"assets/a:b.png", "assets/a:b.png is not a path inside the project"},
      {".", ". is not a path inside the project"},
      {"out/secret.png", "out/secret.png is not a path inside the project"},
      {"assets/leak.png", "assets/leak.png is not a path inside the project"},
      {"assets/dangling.png", "assets/dangling.png is not a path inside the project"},
      {"assets/.filmish.png", ""},
      {"assets/alias.png", ""},
      {"assets\\a.png", ""},
      {"assets/./a.png", ""},
      {"assets/missing.png", ""},
  };
  for (const Case& c : cases) {
    auto r = Readable(root, c.rel);
    if (c.want.empty()) {
      // The streamed error is evaluated only when the expectation fails, so a passing result is
      // not asked for one.
      EXPECT_TRUE(r) << c.rel << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(statusOf(r.error()), 400) << c.rel;
  }
  // The backslash comes back as a real separator, not as part of a file name.
  EXPECT_EQ(*Readable(root, "assets\\a.png"), root / "assets" / "a.png");
}

TEST(Source, MissingAndIrregularFilesAreNotThere) {
  fs::path root = freshDir("source-missing");
  fs::create_directories(root / "assets" / "dir");
  // Both paths pass the path rules and fail later: the first at stat, the second because a folder
  // is not a regular file.
  for (std::string rel : {"assets/missing.png", "assets/dir"}) {
    auto s = source(root, rel);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), rel + " is not there");
    EXPECT_EQ(statusOf(s.error()), 404);
  }
}

TEST(Source, KeyFollowsThePathTextSizeAndTime) {
  fs::path root = freshDir("source-key");
  writeText(root / "assets" / "a.wav", "abc");
  auto plain = source(root, "assets/a.wav");
  auto climbed = source(root, "assets/../assets/a.wav");
  ASSERT_TRUE(plain && climbed);
  EXPECT_EQ(plain->Abs, climbed->Abs);
  // One file on disk, yet two keys, because the text of the path is hashed before any folding.
  EXPECT_NE(plain->Key, climbed->Key);
  EXPECT_EQ(plain->Key.size(), 20u);
  EXPECT_EQ(plain->Key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digest of "assets/a.wav" NUL "3" NUL the rounded time, as any SHA-1 gives it.
  struct stat st;
  ::stat((root / "assets/a.wav").c_str(), &st);
  // The size is 3, the length of "abc".
  EXPECT_EQ(plain->Key, sourceKey("assets/a.wav", 3, mtimeMsOf(st)));
  EXPECT_EQ(sourceKey("a", 1, 1000.4), sourceKey("a", 1, 1000));
  // Half a millisecond rounds up, so 1000.5 shares its key with 1001, as 1000.4 does with 1000
  // above.
  EXPECT_EQ(sourceKey("a", 1, 1000.5), sourceKey("a", 1, 1001));
  // Each \000 is a complete octal escape for printf, so the bytes hashed are "a", NUL, "1", NUL,
  // "1000". This checks the key against a digest made outside the program.
  std::string want = shOut("printf 'a\\0001\\0001000' | sha1sum | cut -c1-20");
  // The line feed is the one that cut puts at the end of its output.
  EXPECT_EQ(sourceKey("a", 1, 1000) + "\n", want);
  // Moves only the time; content and size stay, so the new key below comes from the time alone.
  fs::last_write_time(root / "assets/a.wav",
                      fs::last_write_time(root / "assets/a.wav") + std::chrono::seconds(5));
  EXPECT_NE(source(root, "assets/a.wav")->Key, plain->Key);
  EXPECT_DOUBLE_EQ(mtimeMsOf(st), st.st_mtim.tv_sec * 1000.0 + st.st_mtim.tv_nsec / 1e6);
}

// The first thread's work throws while a second asks for the same key; the second must get an
// answer and not hang.
TEST(Flights, AStoppedWorkFailsItsWaiters) {
  Flights<std::string> f;
  std::atomic<bool> started{false}, go{false};
  std::string waiterGot;
  std::thread thrower([&] {
    EXPECT_THROW((void)f.Do("boom",
                            [&]() -> Result<std::string> {
                              // Set inside the work, so by the time the waiter starts, the flight
                              // is already registered under its key.
                              started = true;
                              while (!go) std::this_thread::yield();
                              throw std::runtime_error("x");
                            }),
                 std::runtime_error);
  });
  while (!started) std::this_thread::yield();
  std::thread waiter([&] {
    auto r = f.Do("boom", [&]() -> Result<std::string> { return std::string("ran again"); });
    waiterGot = r ? *r : r.error().text();
  });
  // The waiter either joined the throwing flight or came after it and ran its own work.
  go = true;
  // Both joins come before waiterGot is read, as it is a plain string written by the waiter's
  // thread.
  thrower.join();
  waiter.join();
  EXPECT_TRUE(waiterGot == "boom: the work stopped" || waiterGot == "ran again") << waiterGot;
}

// A thread may join the running make, or come later and find the file at the first or the second
// look. The count is 1 and the bytes are the same in each case.
TEST(Cache, ConcurrentMissesOfOneFileMakeItOnce) {
  fs::path root = freshDir("cache-once");
  Cache c;
  std::atomic<int> makes{0};
  std::vector<std::thread> ts;
  // Sized up front, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<std::string> got(16);
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&, i] {
      auto r = c.cached(root, "posters", "k.jpg", [&]() -> Result<std::string> {
        makes++;
        return std::string("jpeg");
      });
      got[i] = r ? *r : r.error().text();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(makes.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "jpeg");
}

TEST(Cache, ReadsWhatIsThereAndWritesNothingOnFailure) {
  fs::path root = freshDir("cache");
  Cache c;
  int makes = 0;
  auto make = [&]() -> Result<std::string> {
    ++makes;
    return std::string("bytes");
  };
  EXPECT_EQ(*c.cached(root, "waves", "k.json", make), "bytes");
  // The second call must read the file, which the count of 1 below shows.
  EXPECT_EQ(*c.cached(root, "waves", "k.json", make), "bytes");
  EXPECT_EQ(makes, 1);
  EXPECT_EQ(readText(root / ".film/cache/waves/k.json"), "bytes");
  // The maker's own error must come back unchanged, with no file under the name asked for.
  auto failed = c.cached(root, "waves", "bad.json", []() -> Result<std::string> { return Fail("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no");
  EXPECT_FALSE(fs::exists(root / ".film/cache/waves/bad.json"));
  std::vector<std::string> names;
  // The folder exists because the first successful make created it; listing it also shows
  // leftovers under names the test could not predict.
  for (const auto& e : fs::directory_iterator(root / ".film/cache/waves"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"k.json"});  // no temporary file left behind
}

}  // namespace
}  // namespace fw::media
