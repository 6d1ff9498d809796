/*
 * Runs the folder-changing calls on real stores in temporary folders and judges them by what is
 * left on disk, in the trash folder and in git. Cases mostly start from a shared fixture that
 * saves two versions, then edit files, call the function and compare contents, error codes and
 * HEAD. The trash is a second temporary folder, so a test can look into it, or put a plain file in
 * its place to make moves fail. Later checks in a test build on the state earlier ones left, so
 * their order matters.
 */
#include "history/restore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/utf16.h"
#include "history/saving.h"
#include "history/status.h"
#include "history/store_internal.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

constexpr std::string_view kClip = "<iframe id=\"a\" src=\"shots/a.html#t=0,1\" at=\"0\"></iframe>\n";

// An error of another kind gives a readable text instead of a code, so a comparison fails and
// shows why.
std::string codeOf(const fw::Error& e) { return e.Is(ErrHistory) ? e.Code() : "not a history error"; }

// A project with versions a (one page, markers) and b (the page changed, a new note, no markers),
// and a trash folder of its own.
struct TwoVersions {
  // Declaration order counts: root copies t.path, and places below reads bin, so both folders must
  // be constructed first.
  TempDir t, bin;
  fs::path root;
  std::string a, b;
  TwoVersions() : root(t.path) {
    Put(root / "film.html", film(kClip));
    Put(root / "shots/a.html", "one");
    Put(root / ".film/markers.json", "[]");
    a = *SaveVersion(t.stores, root, "a", "", nullptr);
    Put(root / "shots/a.html", "two");
    Put(root / "notes.txt", "n");
    // The versions now differ both ways: notes.txt is only in b and markers.json only in a. A
    // switch in either direction therefore has one file to write and another to move away.
    fs::remove(root / ".film/markers.json");
    b = *SaveVersion(t.stores, root, "b", "", nullptr);
  }
  trash::Places places = trash::PlacesIn(bin.path.string(), "", "");
  // The trash is flat: a file lands under its base name, so shots/a.html is looked up as a.html.
  bool trashed(const std::string& name) const { return fs::exists(bin.path / name); }
};

TEST(Checkout, DirtyRefusedThenDiscardKeepsTheWorkInTheTrash) {
  TwoVersions p;
  Put(p.root / "shots/a.html", "person's edit");
  Put(p.root / "extra.txt", "added");
  auto dirty = CheckoutVersion(p.t.stores, p.root, p.a, false, nullptr, p.places);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(codeOf(dirty.error()), "dirty");
  // The refusal has to come before any write, so the edit is still in place.
  EXPECT_EQ(Slurp(p.root / "shots/a.html"), "person's edit");

  // Eight characters of the id are enough to select the version; the answer below must carry the
  // full id.
  auto r = CheckoutVersion(p.t.stores, p.root, p.a.substr(0, 8), true, nullptr, p.places);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Commit, p.a);
  EXPECT_TRUE(r->Missing.empty());
  EXPECT_EQ(Slurp(p.root / "shots/a.html"), "one");
  EXPECT_EQ(Slurp(p.root / ".film/markers.json"), "[]");
  EXPECT_FALSE(fs::exists(p.root / "extra.txt"));
  EXPECT_FALSE(fs::exists(p.root / "notes.txt"));
  EXPECT_TRUE(p.trashed("extra.txt"));
  EXPECT_TRUE(p.trashed("notes.txt"));  // in b, not in a
  // The edit itself reaches the trash, not b's saved "two": the changed file is moved before "one"
  // is written over its path.
  EXPECT_EQ(Slurp(p.bin.path / "a.html"), "person's edit");
  // No branch points at a: detached, and the next save moves main.
  EXPECT_NE(rawGit(p.root, {"symbolic-ref", "-q", "HEAD"}).code, 0);
  auto st = StatusOf(p.t.stores, p.root);
  ASSERT_TRUE(st);
  // Status compares with the version checked out, a, so the folder counts as unchanged although
  // main still points at b.
  EXPECT_FALSE(st->changes);
  EXPECT_FALSE(st->Branch);

  // Back to b: main points at it, so HEAD follows main; the markers b lacks go to the trash.
  auto back = CheckoutVersion(p.t.stores, p.root, p.b, false, nullptr, p.places);
  // This works without discard because the first switch left no changes behind.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(JSTrim(rawGit(p.root, {"symbolic-ref", "HEAD"}).out), "refs/heads/main");
  EXPECT_FALSE(fs::exists(p.root / ".film/markers.json"));
  EXPECT_TRUE(p.trashed("markers.json"));
}

TEST(Checkout, FailedSwitchRollsBackToTheCurrentVersion) {
  TwoVersions p;
  // A folder where b's new file must go away but cannot be moved to the trash.
  p.places.trashDir = (p.bin.path / "file").string();
  // A plain file where the trash folder should be makes the move fail whatever the user's rights,
  // which removing permissions would not do for root.
  Put(p.bin.path / "file", "not a folder");
  auto r = CheckoutVersion(p.t.stores, p.root, p.a, false, nullptr, p.places);
  ASSERT_FALSE(r);
  // The failed switch had already written a's files, as the markers checked below show, so "two"
  // here is the roll-back's work.
  EXPECT_EQ(Slurp(p.root / "shots/a.html"), "two");
  EXPECT_EQ(Slurp(p.root / "notes.txt"), "n");
  // HEAD still names b, so discarding changes afterwards aims at the right version.
  EXPECT_EQ(headOf(p.t.stores, p.root), p.b);
  // The roll-back cannot move a's markers to the trash either: the folder is left partly switched,
  // and the answer says so.
  EXPECT_EQ(codeOf(r.error()), "partial");
  // Only the start and end of the text are compared; the reason in the brackets comes from the
  // failed move.
  EXPECT_TRUE(r.error().text().starts_with("could not move notes.txt to the trash (")) << r.error().text();
  EXPECT_TRUE(
      r.error().text().ends_with(", so the folder is only partly switched: discard changes and try again"))
      << r.error().text();
  EXPECT_TRUE(fs::exists(p.root / ".film/markers.json"));
}

// A switch that fails and is rolled back whole says that the folder is as it was.
TEST(Checkout, ARolledBackSwitchSaysTheFolderIsAsItWas) {
  // Without markers, a holds no file that b lacks. The roll-back then only rewrites files and
  // needs no trash, which is why it can finish here and not in the test above.
  TempDir t, bin;
  fs::path root = t.path;
  Put(root / "film.html", film(kClip));
  Put(root / "shots/a.html", "one");
  std::string a = *SaveVersion(t.stores, root, "a", "", nullptr);
  Put(root / "shots/a.html", "two");
  Put(root / "notes.txt", "n");
  std::string b = *SaveVersion(t.stores, root, "b", "", nullptr);
  trash::Places places = trash::PlacesIn((bin.path / "file").string(), "", "");
  Put(bin.path / "file", "not a folder");
  auto r = CheckoutVersion(t.stores, root, a, false, nullptr, places);
  ASSERT_FALSE(r);
  EXPECT_EQ(codeOf(r.error()), "partial");
  EXPECT_TRUE(r.error().text().starts_with("could not move notes.txt to the trash (")) << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with(
      ", so the switch was undone and the folder holds the current version again: try again"))
      << r.error().text();
  EXPECT_EQ(Slurp(root / "shots/a.html"), "two");
  EXPECT_EQ(Slurp(root / "notes.txt"), "n");
  EXPECT_EQ(headOf(t.stores, root), b);
  auto st = StatusOf(t.stores, root);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->changes);
}

TEST(Discard, PutsBackTheCurrentVersionAndNeedsOne) {
  TempDir t, bin;
  trash::Places places = trash::PlacesIn(bin.path.string(), "", "");
  Put(t.path / "film.html", film(kClip));
  // Nothing has been saved yet, so there is no version to go back to.
  EXPECT_EQ(codeOf(DiscardChanges(t.stores, t.path, nullptr, places).error()), "nothing");
  ASSERT_TRUE(SaveVersion(t.stores, t.path, "", "", nullptr));
  Put(t.path / "film.html", "changed");
  Put(t.path / "new.txt", "x");
  auto r = DiscardChanges(t.stores, t.path, nullptr, places);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(t.path / "film.html"), film(kClip));
  EXPECT_FALSE(fs::exists(t.path / "new.txt"));
}

TEST(RestoreFilmAndCopy, OnlyWhenMissingAndNoFilmFolderWithoutStateFiles) {
  TwoVersions p;
  // film.html is still there, and restoring must not overwrite it.
  EXPECT_EQ(codeOf(RestoreFilm(p.t.stores, p.root, p.a, nullptr).error()), "dirty");
  fs::remove(p.root / "film.html");
  auto r = RestoreFilm(p.t.stores, p.root, p.a.substr(0, 7), nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, p.a);
  EXPECT_EQ(Slurp(p.root / "film.html"), film(kClip));
  EXPECT_EQ(Slurp(p.root / "shots/a.html"), "two");  // only the film

  TempDir dest;
  fs::create_directories(dest.path / "copy");
  auto missing = CopyVersion(p.t.stores, p.root, p.b, dest.path / "copy", nullptr);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(Slurp(dest.path / "copy/notes.txt"), "n");
  // b was saved without markers, so its copy gets no .film folder at all; the copy of a below does
  // get one, because a contains a file there.
  EXPECT_FALSE(fs::exists(dest.path / "copy/.film"));
  // The folder "old" does not exist beforehand, unlike "copy": the call has to create it.
  ASSERT_TRUE(CopyVersion(p.t.stores, p.root, p.a, dest.path / "old", nullptr));
  EXPECT_EQ(Slurp(dest.path / "old/.film/markers.json"), "[]");
}

// A store whose objects are corrupt or gone answered git's raw lines, or "no such version" for a
// version the log shows: it says once that the store is damaged, and the project's files stay.
TEST(Damaged, TheStoreSaysSoAndTheFilesStay) {
  for (bool gone : {false, true}) {
    // Each round needs a new project, since the damage done to the store stays.
    TwoVersions p;
    // Git keeps a loose object under the first two characters of its id, with the rest as the file
    // name. The assertion below stops the test if the object is not stored that way.
    fs::path object = p.root / ".film" / "history" / "objects" / p.b.substr(0, 2) / p.b.substr(2);
    ASSERT_TRUE(fs::exists(object));
    // Git writes loose objects read-only, so overwriting one needs the write bit first.
    fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
    if (gone)
      fs::remove(object);
    else
      Put(object, "not an object");
    TempDir dest;
    std::vector<std::pair<std::string, fw::Error>> failures;
    // Generic because the calls return different result types. A call that succeeds is recorded as
    // a plain error, which then fails the ErrHistory check.
    auto keep = [&](const std::string& what, const auto& r) {
      failures.emplace_back(what, r ? fw::Error("it worked") : r.error());
    };
    keep("checkout", CheckoutVersion(p.t.stores, p.root, p.b, true, nullptr, p.places));
    keep("check", CheckVersion(p.t.stores, p.root, p.b.substr(0, 9)));
    keep("copy", CopyVersion(p.t.stores, p.root, p.b, dest.path / "copy", nullptr));
    // b is the current version, which would normally answer "current"; the damage has to be
    // reported instead.
    keep("delete", DeleteVersions(p.t.stores, p.root, {p.b}));
    keep("log", LogOf(p.t.stores, p.root, 50, false, false));
    for (const auto& [what, e] : failures) {
      ASSERT_TRUE(e.Is(ErrHistory)) << what << (gone ? " gone: " : " corrupt: ") << e.text();
      EXPECT_EQ(e.HttpStatus(), 500) << what << (gone ? " gone" : " corrupt");
      EXPECT_EQ(e.Code(), "damaged") << what << (gone ? " gone: " : " corrupt: ") << e.text();
      EXPECT_EQ(e.AnswerText(),
                "this project's version store is damaged, so Studio cannot read its versions; the project's "
                "files are "
                "untouched");
    }
    EXPECT_EQ(Slurp(p.root / "shots/a.html"), "two");
    EXPECT_EQ(Slurp(p.root / "notes.txt"), "n");
    // A name that no version has is still just that.
    EXPECT_EQ(codeOf(CheckVersion(p.t.stores, p.root, "abcdef0123").error()), "none");
  }
}

TEST(DeleteVersions, SelectionCurrentAndRecover) {
  TwoVersions p;
  // Refused selections: none at all, an id in capitals beside a good one, 1001 entries, a
  // well-formed id that matches nothing, and a list including the current version.
  struct Case {
    std::vector<std::string> ids;
    std::string code;
  } cases[] = {
      {{}, "selection"},
      {{p.a.substr(0, 7), "ABCDEF0"}, "selection"},
      {std::vector<std::string>(1001, p.a), "selection"},
      {{"0000000"}, "none"},
      {{p.a, p.b}, "current"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codeOf(DeleteVersions(p.t.stores, p.root, c.ids).error()), c.code) << c.code;
  // No refused call may have marked anything, not even a, which was valid in the mixed selections.
  EXPECT_TRUE(LogOf(p.t.stores, p.root, 0, true, false)->Versions.empty());
  // The short and the full id name the same version, so it is answered once.
  auto del = DeleteVersions(p.t.stores, p.root, {p.a.substr(0, 7), p.a});
  ASSERT_TRUE(del) << del.error().text();
  EXPECT_EQ(*del, std::vector<std::string>{p.a});
  auto log = LogOf(p.t.stores, p.root, 0, false, true);
  EXPECT_EQ(log->Versions.size(), 1u);
  // b's parent a is deleted, so the log must not point at it.
  EXPECT_TRUE(log->Versions[0].Parents.empty());
  EXPECT_EQ(codeOf(CheckVersion(p.t.stores, p.root, p.a).error()), "deleted");
  // b was not deleted; recovering it is no error, and its id is answered too.
  auto rec = RecoverVersions(p.t.stores, p.root, {p.a, p.b});
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->size(), 2u);
  EXPECT_TRUE(CheckVersion(p.t.stores, p.root, p.a));
  EXPECT_EQ(LogOf(p.t.stores, p.root, 0, false, true)->Versions.size(), 2u);
}

}  // namespace
}  // namespace fw::history
