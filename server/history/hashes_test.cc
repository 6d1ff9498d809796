/*
 * Checks that blob ids agree with the installed git and that the hash table reads a file only when
 * it has to. The table tests put files in a temporary project, mostly ask for hashes with a null
 * stat, and compare the process-wide filesHashed count before and after to tell a remembered
 * answer from a fresh read. The saved cache file is compared byte for byte, so a change of its
 * format or order fails here. Tables loaded later from the same folder show what survives a save
 * and which cache texts are refused.
 */
#include "history/hashes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/errors.h"
#include "history/internal.h"
#include "history/store_internal.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

TEST(BlobId, MatchesGitHashObject) {
  TempDir t;
  // The last string needs its explicit length: made from the literal alone it would end at the
  // zero byte and be just "a".
  for (std::string bytes : {std::string("abc"), std::string(), std::string("a\0b", 3)}) {
    Put(t.path / "f", bytes);
    ProcessOptions o;
    o.argv = {"git", "hash-object", (t.path / "f").string()};
    auto r = fw::Run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(blobId("sha1", bytes) + "\n", r->out);
    o.argv = {"git", "hash-object", "--object-format=sha256", "--literally", (t.path / "f").string()};
    // The SHA-256 ids are compared only when git takes these options and exits with 0, so a git
    // that refuses them does not fail the test.
    if (auto r2 = fw::Run(o); r2 && r2->code == 0) {
      EXPECT_EQ(blobId("sha256", bytes) + "\n", r2->out);
    }
  }
  EXPECT_EQ(blobId("sha1", "abc"), "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f");
}

TEST(Hashes, RemembersByStatKeyAndSavesInByteOrder) {
  TempDir t;
  fs::create_directories(t.path / ".film");
  Put(t.path / "b&c.txt", "abc");
  Put(t.path / "1", "one");
  Put(t.path / "a.png", "png");
  auto h = loadHashes(t.path, "sha1");
  auto blob = h->blob("b&c.txt", nullptr);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, blobId("sha1", "abc"));
  ASSERT_TRUE(h->blob("1", nullptr));
  auto sha = h->sha256("a.png", nullptr);
  ASSERT_TRUE(sha);
  std::int64_t reads = filesHashed();
  EXPECT_EQ(*h->blob("b&c.txt", nullptr), *blob);
  EXPECT_EQ(filesHashed(), reads);  // unchanged: not read again
  h->save();
  auto st1 = h->stat("1"), stb = h->stat("b&c.txt"), sta = h->stat("a.png");
  // The files were hashed in the order b&c.txt, 1, a.png but are listed by name. A hash that was
  // not asked for is saved as an empty string, and the & stands unescaped.
  EXPECT_EQ(Slurp(t.path / ".film/cache/history-files.json"),
            "{\"v\":1,\"algo\":\"sha1\",\"files\":{\"1\":[\"" + st1->key() + "\",\"\",\"" +
                blobId("sha1", "one") + "\"],\"a.png\":[\"" + sta->key() + "\",\"" + *sha +
                "\",\"\"],\"b&c.txt\":[\"" + stb->key() + "\",\"\",\"" + *blob + "\"]}}");

  // A new table reads the remembered hashes back; touching a file makes it read again, same result.
  auto again = loadHashes(t.path, "sha1");
  EXPECT_EQ(*again->blob("b&c.txt", nullptr), *blob);
  EXPECT_EQ(filesHashed(), reads);
  // UTIME_OMIT leaves the access time alone. The size and bytes stay the same too, so the new
  // modification time by itself has to change the stat key.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ::utimensat(AT_FDCWD, (t.path / "b&c.txt").c_str(), times, 0);
  EXPECT_EQ(*again->blob("b&c.txt", nullptr), *blob);
  EXPECT_EQ(filesHashed(), reads + 1);
  EXPECT_EQ(again->withSha256(*sha), std::vector<std::string>{"a.png"});
}

// Names that read as list indexes keep their byte place ("10" before "9", after ".x").
TEST(Hashes, IndexLikeNamesAreSavedInByteOrderToo) {
  TempDir t;
  fs::create_directories(t.path / ".film");
  auto h = loadHashes(t.path, "sha1");
  std::string want = "{\"v\":1,\"algo\":\"sha1\",\"files\":{";
  for (const char* name : {".x", "10", "9"}) {
    Put(t.path / name, name);
    ASSERT_TRUE(h->blob(name, nullptr));
    want += (want.back() == '{' ? "\"" : ",\"") + std::string(name) + "\":[\"" + h->stat(name)->key() +
            "\",\"\",\"" + blobId("sha1", name) + "\"]";
  }
  h->save();
  EXPECT_EQ(Slurp(t.path / ".film/cache/history-files.json"), want + "}}");
}

TEST(Hashes, CacheOfAnotherShapeIsIgnoredAndRecordsOfOddShapeSkipped) {
  TempDir t;
  Put(t.path / "x", "x");
  struct stat st;
  ::stat((t.path / "x").c_str(), &st);
  auto h0 = loadHashes(t.path, "sha1");
  std::string key = h0->stat("x")->key();
  // The key is the file's real one, so "feed", which hashing never gives, comes back only when the
  // record was taken over. A refused text or record makes the table read the file and return its
  // true id.
  struct Case {
    std::string text;
    bool kept;
  } cases[] = {
      {"{\"v\":2,\"algo\":\"sha1\",\"files\":{\"x\":[\"" + key + "\",\"\",\"feed\"]}}", false},
      {"{\"v\":1,\"algo\":\"sha256\",\"files\":{\"x\":[\"" + key + "\",\"\",\"feed\"]}}", false},
      {"{\"v\":1,\"algo\":\"sha1\",\"files\":{\"x\":[\"" + key + "\",\"\",\"feed\"]}}", true},
      {"{\"v\":1,\"algo\":\"sha1\",\"files\":{\"x\":[7,\"\",\"feed\"]}}", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    Put(t.path / ".film/cache/history-files.json", c.text);
    auto h = loadHashes(t.path, "sha1");
    EXPECT_EQ(*h->blob("x", nullptr) == "feed", c.kept) << c.text;
  }
  // Only the key: a record without hashes, which reading fills in.
  Put(t.path / ".film/cache/history-files.json",
      "{\"v\":1,\"algo\":\"sha1\",\"files\":{\"x\":[\"" + key + "\"]}}");
  EXPECT_EQ(*loadHashes(t.path, "sha1")->blob("x", nullptr), blobId("sha1", "x"));
}

TEST(Hashes, GoneFileIs404AndLinkedFilmFolderIsNeverWritten) {
  TempDir t;
  fs::create_directories(t.path / "p");
  fs::create_directories(t.path / "elsewhere");
  fs::create_directory_symlink(t.path / "elsewhere", t.path / "p" / ".film");
  Put(t.path / "p" / "a.txt", "a");
  auto h = loadHashes(t.path / "p", "sha1");
  ASSERT_TRUE(h->blob("a.txt", nullptr));
  // A hash was just computed, so there is something to save: the folder stays empty because of the
  // link, not for want of changes.
  h->save();
  EXPECT_TRUE(fs::is_empty(t.path / "elsewhere"));
  auto gone = h->blob("shots/none.html", nullptr);
  ASSERT_FALSE(gone);
  ASSERT_TRUE(gone.error().Is(ErrHistory));
  EXPECT_EQ(gone.error().HttpStatus(), 404);
  EXPECT_EQ(gone.error().text(), "shots/none.html is not there");
}

}  // namespace
}  // namespace fw::history
