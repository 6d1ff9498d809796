/*
 * Runs saving, status, the log and the deleted list against real git stores in temporary folders.
 * Most tests build a small film, save it through the save helper, change files and then compare
 * the answers with what plain git reports. Deleted versions are set up by writing the list file
 * directly, so the log and id lookup are tested apart from the code that deletes. Steps within a
 * test build on each other, and later expectations depend on the earlier saves.
 */
#include "history/status.h"

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "history/deleted.h"
#include "history/internal.h"
#include "history/saving.h"
#include "history/status_internal.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// The film uses shots/a.html, so a change to that page counts for an automatic save, unlike a
// change to a loose note.
constexpr std::string_view kStatusClip = "<iframe id=\"a\" src=\"shots/a.html#t=0,1\" at=\"0\"></iframe>\n";

// A failure as the routes answer it when it is a history failure.
struct Answer {
  std::string Message;
  int Status = 0;
  std::string Code;
};
// An error of another kind gets status 0 and no code, so a test expecting a history failure does
// not pass by accident.
Answer historyError(const fw::Error& e) {
  if (!e.Is(ErrHistory)) return {"not a history error", 0, ""};
  return {e.AnswerText(), e.HttpStatus(), e.Code()};
}

// Each save is followed by a strict git check, so a malformed object fails at the save that wrote
// it.
std::string save(Stores& stores, const fs::path& root, std::string_view message, std::string_view kind = "") {
  auto id = SaveVersion(stores, root, message, kind, nullptr);
  EXPECT_TRUE(id) << id.error().text();
  EXPECT_EQ(rawGit(root, {"fsck", "--strict"}).code, 0);
  return id.value_or("");
}

TEST(SaveVersion, KindsMessagesAndUnchangedFolders) {
  TempDir t;
  auto missing = SaveVersion(t.stores, t.path, "", "", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(historyError(missing.error()).Code, "missing-film");
  // Without a film the person's save is an error, but an automatic one succeeds with an empty id,
  // meaning that no version was made.
  EXPECT_EQ(*SaveVersion(t.stores, t.path, "", "auto", nullptr), "");

  Put(t.path / "film.html", film(kStatusClip));
  Put(t.path / "shots/a.html", "<p>a</p>");
  // A message of white space alone counts as none, so the version gets the standard subject and
  // the kind saved.
  std::string first = save(t.stores, t.path, "  \n ");
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%B", first}).out,
            "Saved version\n\nFrindlewick-Version: saved\n\n");
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%an|%cn", first}).out,
            "Frindlewick Studio|Frindlewick Studio\n");
  auto nothing = SaveVersion(t.stores, t.path, "x", "", nullptr);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(historyError(nothing.error()).Status, 409);
  EXPECT_EQ(historyError(nothing.error()).Code, "nothing");
  // The same unchanged folder that gave the person a 409 gives an automatic save an empty id.
  EXPECT_EQ(*SaveVersion(t.stores, t.path, "", "auto", nullptr), "");
  EXPECT_EQ(JSTrim(rawGit(t.path, {"rev-parse", "HEAD"}).out), first);

  // A change the summary does not count makes no automatic version, but the person's save takes it.
  Put(t.path / "notes.txt", "words");
  EXPECT_EQ(*SaveVersion(t.stores, t.path, "", "auto", nullptr), "");
  // Runs of white space, line breaks included, shrink to one space and the ends are trimmed.
  std::string named = save(t.stores, t.path, " Rough \n\n cut ");
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%s", named}).out, "Rough cut\n");
  Put(t.path / "shots/a.html", "<p>b</p>");
  // An automatic save does not use the message it is given. Its parent is the named version,
  // because the automatic attempt before that one made no commit.
  std::string autoV = save(t.stores, t.path, "ignored", "auto");
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%s|%P", autoV}).out, "Auto-saved|" + named + "\n");
}

TEST(SaveVersion, FromAnOlderVersionMainMovesAndTheFormerTipIsKept) {
  TempDir t;
  Put(t.path / "film.html", film(kStatusClip));
  std::string a = save(t.stores, t.path, "a");
  Put(t.path / "notes.txt", "1");
  std::string b = save(t.stores, t.path, "b");
  // --no-deref writes the id into HEAD itself, leaving main at b and HEAD detached at a.
  ASSERT_EQ(rawGit(t.path, {"update-ref", "--no-deref", "HEAD", a}).code,
            0);  // an older version made current
  Put(t.path / "notes.txt", "2");
  std::string c = save(t.stores, t.path, "c");
  EXPECT_EQ(JSTrim(rawGit(t.path, {"symbolic-ref", "HEAD"}).out), "refs/heads/main");
  EXPECT_EQ(JSTrim(rawGit(t.path, {"rev-parse", "main"}).out), c);
  // c grows from a, so once main moves to c no branch reaches b; the kept ref holds it and keeps
  // it in the log.
  EXPECT_EQ(JSTrim(rawGit(t.path, {"rev-parse", "refs/frindlewick/kept/" + b}).out), b);
  auto log = LogOf(t.stores, t.path, 0, false, true);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->Versions.size(), 3u);  // b stays listed beside main
}

TEST(MessageText, CollapsesAndCutsAt200Units) {
  EXPECT_EQ(messageText(std::string(300, 'x')).size(), 200u);
  // The emoji takes two UTF-16 units, making 201 in all. A cut at 200 would split the pair, so the
  // whole emoji goes and 199 units remain.
  std::string emoji = std::string(199, 'x') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(messageText(emoji), std::string(199, 'x'));
  // The ideographic space U+3000 and the no-break space U+00A0 count as white space too.
  EXPECT_EQ(messageText("\xE3\x80\x80 a\t\u00A0b "), "a b");
}

TEST(Status, NoVersionsThenManyChanges) {
  TempDir t;
  Put(t.path / "film.html", film(kStatusClip));
  auto st = StatusOf(t.stores, t.path);
  ASSERT_TRUE(st) << st.error().text();
  std::string json = jsval::Stringify(StatusValue(*st));
  // The count is 1 because the page the film names was not written, leaving film.html as the only
  // file.
  EXPECT_TRUE(json.starts_with(R"({"head":null,"branch":"main","changes":{"count":1,)")) << json;
  auto log = LogOf(t.stores, t.path, 0, false, true);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Versions.empty());
  EXPECT_FALSE(log->More);

  std::string v = save(t.stores, t.path, "");
  for (int i = 0; i < 600; ++i) Put(t.path / "notes" / (std::to_string(i) + ".txt"), "n");
  st = StatusOf(t.stores, t.path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->changes);
  EXPECT_EQ(st->changes->Count, 600);
  ASSERT_EQ(st->changes->Files.size(), 500u);
  // "1.txt" comes before "10.txt" because the dot sorts before the digit 0.
  EXPECT_EQ(st->changes->Files[0].Path, "notes/0.txt");
  EXPECT_EQ(st->changes->Files[1].Path, "notes/1.txt");
  EXPECT_EQ(st->changes->Files[2].Path, "notes/10.txt");
  EXPECT_EQ(*st->Head, v);
  EXPECT_EQ(*st->Branch, "main");

  fs::remove(t.path / "film.html");
  st = StatusOf(t.stores, t.path);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->FilmMissing);
  // Without a film a version would hold nothing, so the 600 unsaved notes drop out and the only
  // change is the saved film.html, now deleted.
  EXPECT_EQ(st->changes->Count, 1);
  EXPECT_EQ(st->changes->Files[0].Kind, "deleted");
}

// The list's bytes as stored: ids in the order first marked, times as the browser prints them.
TEST(DeletedVersions, FileBytes) {
  TempDir t;
  DeletedVersions del;
  // Put again below with another time and parent: the entry keeps its first place in the file and
  // takes the new values.
  del.put("c0ffee", {1765000000000, {"a1", "b2"}});
  // The key mixes a quote, a backslash, control characters, an accented letter and the bytes of a
  // lone surrogate; only the first three kinds are escaped.
  del.put("q\"\\\x01\n\xC3\xA9\xED\xA0\x80", {0.5, {}});
  del.put("big", {1e21, {"p"}});
  del.put("c0ffee", {123456789012.25, {"a1"}});
  fs::create_directories(StoreOf(t.path));
  ASSERT_TRUE(writeDeletedVersions(StoreOf(t.path), del));
  EXPECT_EQ(Slurp(StoreOf(t.path) / "deleted-versions.json"),
            "{\"format\":1,\"commits\":{\"c0ffee\":{\"at\":123456789012.25,\"parents\":[\"a1\"]},"
            "\"q\\\"\\\\\\u0001\\n\xC3\xA9\xED\xA0\x80\":{\"at\":0.5,\"parents\":[]},"
            "\"big\":{\"at\":1e+21,\"parents\":[\"p\"]}}}\n");
  // An empty list still writes a complete file, not an empty one.
  ASSERT_TRUE(writeDeletedVersions(StoreOf(t.path), DeletedVersions{}));
  EXPECT_EQ(Slurp(StoreOf(t.path) / "deleted-versions.json"), "{\"format\":1,\"commits\":{}}\n");
}

TEST(Log, PagesKindsAndDeletedVersionsSkipped) {
  TempDir t;
  Put(t.path / "film.html", film(kStatusClip));
  std::string a = save(t.stores, t.path, "");
  Put(t.path / "shots/a.html", "1");
  std::string b = save(t.stores, t.path, "", "auto");
  Put(t.path / "shots/a.html", "x");
  std::string c = save(t.stores, t.path, "Third");
  // Three versions against a page of 2: the newest two come back and More is set.
  auto log = LogOf(t.stores, t.path, 2, false, true);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->Versions.size(), 2u);
  EXPECT_TRUE(log->More);
  EXPECT_EQ(log->Versions[0].Kind, "named");
  EXPECT_EQ(log->Versions[0].Name, "Third");
  EXPECT_EQ(log->Versions[1].Kind, "auto");
  EXPECT_EQ(log->Versions[1].Name, "");
  // Tells milliseconds from seconds: a present time in seconds would be about a thousand times too
  // small.
  EXPECT_GT(log->Versions[0].At, 1700000000000);

  DeletedVersions del;
  del.put(b, {1765000000000, {a}});
  ASSERT_TRUE(writeDeletedVersions(StoreOf(t.path), del));
  log = LogOf(t.stores, t.path, 0, false, true);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->Versions.size(), 2u);
  // c's parent in git is b; with b deleted, its recorded parent a takes its place.
  EXPECT_EQ(log->Versions[0].Parents, std::vector<std::string>{a});
  EXPECT_EQ(*log->DeletedCount, 1);
  auto gone = LogOf(t.stores, t.path, 0, true, false);
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->Versions.size(), 1u);
  EXPECT_EQ(gone->Versions[0].Commit, b);
  // The count was not asked for, so it is absent, not 0.
  EXPECT_FALSE(gone->DeletedCount);

  EXPECT_EQ(historyError(resolveCommit(t.stores, t.path, b.substr(0, 7)).error()).Code, "deleted");
  EXPECT_EQ(*resolveCommit(t.stores, t.path, c.substr(0, 9)), c);
  // A ref name, an id that is too short and one in capitals are refused for their form.
  for (std::string bad : {"HEAD", "abc", "ABCDEF0"})
    EXPECT_EQ(historyError(resolveCommit(t.stores, t.path, bad).error()).Message, "which version?") << bad;
  // Well formed, but no commit begins with it, so the failure is 404 and not 400.
  EXPECT_EQ(historyError(resolveCommit(t.stores, t.path, "0000000").error()).Status, 404);

  // The first version holds only film.html, since shots/a.html was written after it.
  auto files = VersionFilesChanged(t.stores, t.path, a);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Kind, "added");
  files = VersionFilesChanged(t.stores, t.path, c);
  ASSERT_TRUE(files);
  // "modified" shows that the comparison is with the real parent b, which has the page; against a,
  // the parent shown in the log, it would be "added".
  EXPECT_EQ(jsval::Stringify(ChangesValue(*files)), R"([{"path":"shots/a.html","change":"modified"}])");
}

TEST(DeletedList, FormatAndRefusals) {
  TempDir t;
  std::string id(40, 'a'), parent(40, 'b');
  DeletedVersions d;
  d.put(id, {1765432100123, {}});
  d.put(parent, {0.5, {id}});
  ASSERT_TRUE(writeDeletedVersions(t.path, d));
  EXPECT_EQ(testing::Slurp(t.path / "deleted-versions.json"),
            R"({"format":1,"commits":{")" + id + R"(":{"at":1765432100123,"parents":[]},")" + parent +
                R"(":{"at":0.5,"parents":[")" + id + "\"]}}}\n");
  auto back = readDeletedVersions(t.path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ids, (std::vector<std::string>{id, parent}));
  back->remove(id);
  EXPECT_EQ(back->ids, std::vector<std::string>{parent});
  // Format 1.0 equals 1 and is accepted. Another format, missing commits, a shortened parent id,
  // null parents and a bare null are refused.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"format":1.0,"commits":{}})", true},
      {R"({"format":2,"commits":{}})", false},
      {R"({"format":1})", false},
      {R"({"format":1,"commits":{")" + id + R"(":{"at":1,"parents":["abcdef0"]}}})", false},
      {R"({"format":1,"commits":{")" + id + R"(":{"at":1,"parents":null}}})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    DeletedVersions l;
    EXPECT_EQ(parseDeleted(c.text, l), c.ok) << c.text;
  }
  // A broken file is an error, not an empty list, which would bring deleted versions back into the
  // log.
  Put(t.path / "deleted-versions.json", "{");
  EXPECT_EQ(historyError(readDeletedVersions(t.path).error()).Status, 500);
  EXPECT_EQ(jsNumber(1e21), "1e+21");
  // Numbers print as in JavaScript, which changes to an exponent below 1e-6 and from 1e21 up.
  EXPECT_EQ(jsNumber(0.00000015), "1.5e-7");
}

// Covers a line ended by LF, one after CR LF that has no break of its own, a value with a space in
// it and an empty value; the last two name no kind.
TEST(TrailerKind, Lines) {
  EXPECT_EQ(trailerKind("x\n\nFrindlewick-Version: auto\n"), "auto");
  EXPECT_EQ(trailerKind("x\r\nFrindlewick-Version: agent"), "agent");
  EXPECT_EQ(trailerKind("Frindlewick-Version: a b"), "");
  EXPECT_EQ(trailerKind("Frindlewick-Version: "), "");
}

}  // namespace
}  // namespace fw::history
