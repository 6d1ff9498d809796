/*
 * Runs the version tree steps against a real git repository in a temporary project folder, and
 * checks both the returned values and what git and the file system hold afterwards. Files go in
 * through keepFiles, become a tree object with writeTree, are read back with readVersion from a
 * commit made by plain git, and return to the folder through writeFiles. The media and path rules
 * that these steps rest on are tested on their own first. Tests that need a repository build their
 * own Project, so no repository state passes from one to another.
 */
#include "history/trees.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/utf16.h"
#include "history/internal.h"
#include "history/store_internal.h"
#include "history/testutil_test.h"
#include "history/trees_internal.h"
#include "pagerefs/closure.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

TEST(Media, SizesExtensionsAndPointers) {
  // The limit itself still counts as ordinary: 1048576 bytes is exactly 1 MiB, and one byte more
  // makes the file media.
  EXPECT_FALSE(isMedia("a.bin", 1048576));
  EXPECT_TRUE(isMedia("a.bin", 1048577));
  EXPECT_TRUE(isMedia("shots/X.PNG", 10));
  EXPECT_FALSE(isMedia("a.html", 10));
  std::string sha(64, 'a');
  std::string text = pointerText(sha, 5);
  // 20 bytes for the first line, 72 for the hash line (7 + 64 + 1) and 7 for "size 5" with its
  // newline make 99. A change in this text changes pointer blob ids, and so the ids of trees that
  // hold media.
  EXPECT_EQ(text.size(), 99u);
  EXPECT_TRUE(text.ends_with("\nsize 5\n"));
  ASSERT_TRUE(parsePointer(text));
  EXPECT_EQ(parsePointer(text)->Size, 5);
  // The parser is strict: upper-case hex, bytes after the last line (here 99 + 41 = 140 in all)
  // and a size without digits each make the content an ordinary blob.
  EXPECT_FALSE(parsePointer(pointerText(std::string(64, 'A'), 5)));
  EXPECT_FALSE(parsePointer(pointerText(sha, 5) + std::string(41, 'x')));
  EXPECT_FALSE(parsePointer("frindlewick-media 1\nsha256 " + sha + "\nsize \n"));
}

// The .film rule applies to the top folder only, so "a/.film/x" passes, while .git is refused at
// any depth, in any case and with a trailing dot. A backslash is no way round the ".." rule.
TEST(UnsafeTreePath, Cases) {
  struct Case {
    std::string_view path;
    bool unsafe;
  } cases[] = {
      {"shots/a.html", false},
      {".film/settings.json", false},
      {"a/.film/x", false},
      {"/etc/passwd", true},
      {"C:x.png", true},
      {"a//b", true},
      {"a/", true},
      {"a/./b", true},
      {"a/../b", true},
      {".GIT/config", true},
      {"x/.git./hooks", true},
      {".film/cache/x.json", true},
      {".FILM/settings.json", true},
      {"", true},
      {"a\\..\\b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(unsafeTreePath(c.path), c.unsafe) << c.path;
}

// A fresh folder with its repository made ready. The constructor uses EXPECT because gtest's
// ASSERT macros cannot be used in constructors. t is declared before repo, so it is built first
// and destroyed last.
struct Project {
  TempDir t;
  Repo repo;
  Project() {
    auto r = ready(t.stores, t.path);
    EXPECT_TRUE(r) << r.error().text();
    repo = *r;
  }
};

std::vector<std::string> allFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& [p, size] : pagerefs::ProjectFiles(root, false)) out.push_back(p);
  return out;
}

TEST(KeepFiles, PlainBlobsMediaPointersAndTheMediaStore) {
  Project p;
  fs::path root = p.t.path;
  Put(root / "film.html", "<!doctype html>");
  Put(root / "exact.bin", std::string(1048576, 'e'));
  Put(root / "big.bin", std::string(1048577, 'b'));
  Put(root / "assets/X.PNG", "0123456789");
  Put(root / "assets/copy.png", "0123456789");
  Put(root / "odd\nname.txt", "x");
  auto tree = keepFiles(p.repo, allFiles(root), nullptr, nullptr);
  ASSERT_TRUE(tree) << tree.error().text();
  // A name with a newline never reaches the tree, though the file is in the folder.
  EXPECT_FALSE(tree->contains("odd\nname.txt"));
  EXPECT_FALSE(tree->at("exact.bin").media);
  ASSERT_TRUE(tree->at("big.bin").media);
  ASSERT_TRUE(tree->at("assets/X.PNG").media);
  std::string sha = tree->at("assets/X.PNG").media->Sha256;
  // X.PNG is media by its extension alone, at 10 bytes, so git holds the three-line pointer and
  // the picture's bytes are looked for in the media store below.
  EXPECT_EQ(rawGit(root, {"cat-file", "-p", tree->at("assets/X.PNG").Oid}).out,
            "frindlewick-media 1\nsha256 " + sha + "\nsize 10\n");
  fs::path stored = mediaPath(p.repo, sha);
  EXPECT_EQ(Slurp(stored), "0123456789");
  struct stat st;
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // The mask keeps the permission bits only; 0444 means that nobody, the owner included, has write
  // permission on a stored file.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(rawGit(root, {"cat-file", "-p", tree->at("exact.bin").Oid}).out.size(), 1048576u);
  EXPECT_FALSE(fs::exists(p.repo.GitDir / "frindlewick-tmp"));

  auto id = writeTree(p.repo, *tree);
  ASSERT_TRUE(id) << id.error().text();
  // git ends its output with a newline, which must go before the id can be used as an argument.
  std::string commit = JSTrim(rawGit(root, {"commit-tree", *id, "-m", "v"}).out);
  auto read = readVersion(p.repo, commit);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->size(), tree->size());
  ASSERT_TRUE(read->at("big.bin").media);
  EXPECT_EQ(read->at("big.bin").media->Size, 1048577);
  EXPECT_FALSE(read->at("film.html").media);
  EXPECT_EQ(rawGit(root, {"fsck", "--strict"}).code, 0);

  // An unchanged folder against its own tree reads no file and gives the same tree id.
  std::int64_t reads = filesHashed();
  // The previous tree is the one read back from git, not the one keepFiles returned, so this also
  // shows that entries from readVersion are good enough to recognise unchanged files. The hash
  // counter must stand still.
  auto again = keepFiles(p.repo, allFiles(root), &*read, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(filesHashed(), reads);
  EXPECT_EQ(*writeTree(p.repo, *again), *id);
}

TEST(KeepMedia, FileRewrittenSinceItWasHashedIsRefusedAndNotStored) {
  Project p;
  // "first take" and "other take" are both 10 bytes, so the second round can only be caught by
  // content, not by size.
  for (std::string rewrite : {"second, longer take", "other take"}) {  // another size, the same size
    Put(p.t.path / "talk.mp4", "first take");
    auto sha = p.repo.hashes->sha256("talk.mp4", nullptr);
    ASSERT_TRUE(sha);
    Put(p.t.path / "talk.mp4", rewrite);
    auto st = keepMedia(p.repo, "talk.mp4", *sha, 10);
    ASSERT_FALSE(st) << rewrite;
    ASSERT_TRUE(st.error().Is(ErrHistory));
    EXPECT_EQ(st.error().HttpStatus(), 409);
    EXPECT_EQ(st.error().text(), "talk.mp4 changed while it was being kept: try again");
    EXPECT_FALSE(fs::exists(mediaPath(p.repo, *sha)));
  }
  // Looks at the whole folder, so a partly copied file left under another name would fail the test
  // too.
  EXPECT_TRUE(!fs::exists(p.repo.GitDir / "media") || fs::is_empty(p.repo.GitDir / "media"));
}

TEST(WriteFiles, RestoresWhatDiffersAndFallsBackToACheckedCopy) {
  Project p;
  fs::path root = p.t.path;
  Put(root / "a.txt", "a1");
  Put(root / "same.txt", "s");
  Put(root / "assets/one.png", "picture");
  Put(root / "assets/two.png", "picture");
  auto tree = keepFiles(p.repo, {"a.txt", "same.txt", "assets/one.png", "assets/two.png"}, nullptr, nullptr);
  ASSERT_TRUE(tree) << tree.error().text();
  Tree withState = *tree;
  // Borrows a.txt's entry, so the state file should be restored with the content "a1".
  withState[".film/markers.json"] = tree->at("a.txt");

  Put(root / "a.txt", "a2");
  fs::remove(root / "assets/one.png");
  auto w = writeFiles(p.repo, withState, nullptr, nullptr);
  ASSERT_TRUE(w) << w.error().text();
  // same.txt and assets/two.png are absent because they already match. The order is the tree's
  // byte order, in which "." sorts before "a".
  EXPECT_EQ(w->written, (std::vector<std::string>{".film/markers.json", "a.txt", "assets/one.png"}));
  EXPECT_TRUE(w->missing.empty());
  EXPECT_EQ(Slurp(root / "a.txt"), "a1");
  EXPECT_EQ(Slurp(root / "assets/one.png"), "picture");

  // Without the store's copy, the other file of that content is used only while it still holds it.
  std::string sha = tree->at("assets/one.png").media->Sha256;
  // The stored copy is read-only, and some platforms refuse to delete such a file until write
  // permission is given back.
  fs::permissions(mediaPath(p.repo, sha), fs::perms::owner_write, fs::perm_options::add);
  fs::remove(mediaPath(p.repo, sha));
  fs::remove(root / "assets/one.png");
  auto again = writeFiles(p.repo, *tree, nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, (std::vector<std::string>{"assets/one.png"}));
  EXPECT_EQ(Slurp(root / "assets/one.png"), "picture");
  fs::remove(root / "assets/one.png");
  Put(root / "assets/two.png", "changed");
  // Limiting the call to one.png keeps two.png out of the restore. Its content no longer has the
  // wanted SHA-256, so no source is left: the path is reported as missing and no file is created.
  std::vector<std::string> only = {"assets/one.png"};
  auto stale = writeFiles(p.repo, *tree, &only, nullptr);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->missing, only);
  EXPECT_FALSE(fs::exists(root / "assets/one.png"));
}

TEST(ReadVersion, UnsafePathsOfAForeignTreeAreSkipped) {
  Project p;
  std::string a = "a";
  std::string blob = JSTrim(*p.repo.git({"hash-object", "-w", "--stdin"}, &a));
  // A tree as another tool could make it, with a path into .film beyond the state files.
  std::string sub = JSTrim(rawGit(p.t.path, {"mktree"}, "100644 blob " + blob + "\tx.json\n").out);
  std::string film =
      JSTrim(rawGit(p.t.path, {"mktree"},
                    "040000 tree " + sub + "\tcache\n100644 blob " + blob + "\tsettings.json\n")
                 .out);
  std::string top = JSTrim(
      rawGit(p.t.path, {"mktree"}, "040000 tree " + film + "\t.film\n100644 blob " + blob + "\tok.txt\n")
          .out);
  std::string commit = JSTrim(rawGit(p.t.path, {"commit-tree", top, "-m", "x"}).out);
  auto tree = readVersion(p.repo, commit);
  ASSERT_TRUE(tree) << tree.error().text();
  std::vector<std::string> paths;
  for (const auto& [path, e] : *tree) paths.push_back(path);
  // Only .film/cache/x.json is dropped; one refused path neither fails the read nor takes its
  // neighbours with it.
  EXPECT_EQ(paths, (std::vector<std::string>{".film/settings.json", "ok.txt"}));
}

}  // namespace
}  // namespace fw::history
