/*
 * Runs Store through its public calls and checks what it keeps: the versions that writes and
 * merges leave, the units that count as the person's, and the notes that tell agents what gave
 * way. Tests with a film record open it with FilmWritten from an undefined Value, and later edits
 * pass the last film as the earlier one, so just the moved units count as changed. A note takes
 * three steps: FilmMerged names the kept units, NoteFor hands out an ID, NoteSaid confirms it. The
 * other tests check helpers that need no Store.
 */
#include "personedits/store.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/random.h"
#include "filmmerge/units.h"
#include "jsval/convert.h"
#include "jsval/value.h"
#include "personedits/internal.h"

namespace fw::personedits {
namespace {

using filmmerge::unitKey;

const std::string kStoreKey = "/projects/one";

// Bad JSON fails the test with its text shown, yet gives an undefined Value so that the test can
// run on.
Value parseStore(const std::string& json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Value();
}

// A film of two tracks: c1 on the first, c2 on the second, at the given starts.
Value storeFilm(double at1, double at2, bool swapped = false) {
  std::string t1 =
      R"({"clips":[{"id":"c1","src":"a.png","at":)" + jsval::FormatNumber(at1) + R"(,"dur":2}]})";
  std::string t2 =
      R"({"clips":[{"id":"c2","src":"b.png","at":)" + jsval::FormatNumber(at2) + R"(,"dur":2}]})";
  // Swapping changes only the order of the tracks array; ids and starts stay with their clips, so
  // films that differ in `swapped` alone differ in no clip field.
  return parseStore(R"({"stage":{"w":1920,"h":1080},"tracks":[)" + (swapped ? t2 + "," + t1 : t1 + "," + t2) +
                    "]}");
}

// With no earlier film there is nothing to compare, so the version is an anchor with an empty
// `changed`, and no unit becomes the person's.
TEST(PersonEdits, FirstEditRecordsOnePersonVersionAndNoUnits) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  auto v = s.FilmVersions(kStoreKey);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].person);
  EXPECT_TRUE(v[0].anchor);
  EXPECT_EQ(v[0].changed, "");
  EXPECT_TRUE(s.Mine(kStoreKey).empty());
  EXPECT_FALSE(s.FilmToMerge(kStoreKey, "r1"));  // the person's own revision is seen
  EXPECT_TRUE(s.FilmToMerge(kStoreKey, "r2"));
}

TEST(PersonEdits, ChangedUnitsAndOrder) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  s.FilmWritten(kStoreKey, storeFilm(0, 0), storeFilm(5, 0), "r2");
  s.FilmWritten(kStoreKey, storeFilm(5, 0), storeFilm(5, 0, true), "r3");
  auto v = s.FilmVersions(kStoreKey);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].changed, unitKey({"field", "c1", "at"}));
  EXPECT_EQ(v[2].changed, "order");
  EXPECT_EQ(s.Mine(kStoreKey), (std::vector<std::string>{unitKey({"field", "c1", "at"}), "order"}));
}

TEST(PersonEdits, SameUnitsTwiceKeepOnlyTheNewestAndEqualHashMovesToTheEnd) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  s.FilmWritten(kStoreKey, storeFilm(0, 0), storeFilm(1, 0), "r2");
  s.FilmWritten(kStoreKey, storeFilm(1, 0), storeFilm(2, 0),
                "r3");  // the same unit again: replaces r2's version
  auto v = s.FilmVersions(kStoreKey);
  ASSERT_EQ(v.size(), 2u);
  s.FilmWritten(kStoreKey, storeFilm(2, 0), storeFilm(2, 7), "r4");
  std::string first = s.FilmVersions(kStoreKey)[0].hash;
  s.FilmWritten(kStoreKey, storeFilm(2, 7), storeFilm(0, 0), "r5");  // back to the first film
  v = s.FilmVersions(kStoreKey);
  // Before r5 the record held the versions of r1, r3 and r4. The film of r5 equals that of r1, so
  // r1's version moves behind the other two instead of a fourth being added, and the move leaves
  // no gap.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2].hash, first);
  EXPECT_TRUE(v[2].person);
  EXPECT_FALSE(v[0].gap);
}

TEST(PersonEdits, VersionsLimitDropsTheOldestNonAnchorAndMarksAGap) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r0");
  // Edits alternate between the two clips, so every one is a version of its own.
  Value before = storeFilm(0, 0);
  std::vector<std::string> hashes;
  for (int i = 1; i <= 201; i++) {
    // Odd steps move c1 and even steps c2, while the other clip keeps its start: (1,0), (1,2),
    // (3,2), (3,4). Each number is new, so no film repeats an earlier hash, which would move a
    // version instead of adding one.
    Value after = i % 2 ? storeFilm(i, before.Get("tracks").Index(1).Get("clips").Index(0).Get("at").Num())
                        : storeFilm(before.Get("tracks").Index(0).Get("clips").Index(0).Get("at").Num(), i);
    s.FilmWritten(kStoreKey, before, after, "r" + std::to_string(i));
    before = after;
    hashes.push_back(s.FilmVersions(kStoreKey).back().hash);
  }
  auto v = s.FilmVersions(kStoreKey);
  ASSERT_EQ(v.size(), 201u);  // the first (an anchor) and 200 others
  EXPECT_TRUE(v[0].anchor);
  // The anchor's hash was never pushed, so hashes[0] belongs to r1; with that version dropped,
  // v[k] lines up with hashes[k] from k = 1 on.
  EXPECT_EQ(v[1].hash, hashes[1]);  // the oldest non-anchor (hashes[0]) went
  EXPECT_TRUE(v[1].gap);
  EXPECT_EQ(v[200].hash, hashes[200]);
  EXPECT_EQ(v[199].hash, hashes[199]);
}

TEST(PersonEdits, ByteLimitNeverTakesTheFirstOrTheLastTwo) {
  Store s(Limits{.maxBytes = 10});
  // One call leaves two versions: the text as it was before the person's write and the text after
  // it.
  s.FilesWritten(kStoreKey, {{"a.txt", "first text of the page\n"}}, {{"a.txt", "second text\n"}});
  EXPECT_EQ(s.FileVersions(kStoreKey, "a.txt").size(), 2u);
  (void)s.MergeFileWrite(kStoreKey, "a.txt", std::string("an agent's text\n"));
  auto v = s.FileVersions(kStoreKey, "a.txt");
  ASSERT_EQ(v.size(), 3u);  // over the limit, yet a record of three loses nothing
  (void)s.MergeFileWrite(kStoreKey, "a.txt", std::string("another agent's text\n"));
  v = s.FileVersions(kStoreKey, "a.txt");
  EXPECT_LT(v.size(), 5u);
  EXPECT_TRUE(v[0].anchor);
}

TEST(PersonEdits, ReplacedFilmIsNotMergedUntilSeenAgain) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  ASSERT_TRUE(s.FilmToMerge(kStoreKey, "r2"));
  // r2 had to be merged a moment ago; after the replacement it no longer has to, and the next film
  // written is taken as it is. That write counts as seen, so r3 has to be merged again.
  s.FilmReplaced(kStoreKey);
  EXPECT_FALSE(s.FilmToMerge(kStoreKey, "r2"));
  EXPECT_FALSE(s.MergeFilmWrite(kStoreKey, "r2", storeFilm(3, 3)));  // becomes the person's film
  EXPECT_TRUE(s.FilmToMerge(kStoreKey, "r3"));
  EXPECT_FALSE(s.FilmToMerge("/projects/never", "r1"));
}

TEST(PersonEdits, RekeyCarriesTheRecordAndItsGivenNotes) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  s.FilmMerged(kStoreKey, storeFilm(0, 0), "r2", {{"stage", "the stage size"}});
  auto given = s.NoteFor(kStoreKey, "agent-a");
  ASSERT_TRUE(given);
  s.FilmWritten("/projects/two", Value(), storeFilm(5, 5), "x1");  // what the new name held before gives way
  s.Rekey(kStoreKey, "/projects/two");
  EXPECT_TRUE(s.FilmVersions(kStoreKey).empty());
  // The film merged as r2 equals the first, so the record holds one version; a second would mean
  // that the target's old record had been mixed in.
  EXPECT_EQ(s.FilmVersions("/projects/two").size(), 1u);
  EXPECT_FALSE(s.FilmToMerge("/projects/two", "r2"));
  // The ID was handed out under the old name and must still find its record: confirming it
  // silences agent-a under the new name, while agent-b is still told.
  EXPECT_TRUE(s.NoteSaid(given->ID));
  EXPECT_FALSE(s.NoteFor("/projects/two", "agent-a"));
  EXPECT_TRUE(s.NoteFor("/projects/two", "agent-b"));
}

// The selector inside the entry, prop and style keys is JSON text of its own, and its first item
// is what follows "at": 1.5 gives "1.5", the pair [1,2] gives "1,2". An empty selector reads as
// the fade, and a clip key without an id as "undefined".
TEST(PersonEdits, Words) {
  struct Case {
    std::string key, words;
  } cases[] = {
      {"clip", "clip undefined"},
      {unitKey({"clip", "c1"}), "clip c1"},
      {unitKey({"track", "c1"}), "clip c1 track"},
      {unitKey({"field", "c1", "at"}), "clip c1 at"},
      {unitKey({"box", "c1", "x"}), "clip c1 box.x"},
      {unitKey({"attrs", "c1", "class"}), "clip c1 attrs.class"},
      {unitKey({"entry", "c1", ""}), "clip c1 fade"},
      {unitKey({"entry", "c1", "[2,null,null]"}), "clip c1 overrides at 2"},
      {unitKey({"prop", "c1", "[1.5,\"#t\",null]", "opacity"}), "clip c1 overrides at 1.5 opacity"},
      {unitKey({"style", "c1", "[[1,2],null,null]", "color"}), "clip c1 overrides at 1,2 style.color"},
      {unitKey({"flag", "t1", "hidden"}), "a track shown or hidden"},
      {unitKey({"flag", "t1", "muted"}), "a track muted or not"},
      {unitKey({"flag", "t1", "locked"}), "a track locked or not"},
      {"order", "the tracks' order"},
      {"stage", "the stage size"},
      {"film",
       "film.html as a whole (your write could not be merged; it is kept aside in the project's history)"},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.key), c.words) << c.words;
}

TEST(PersonEdits, JsStringAndUUID) {
  // Arrays are joined as JavaScript joins them: null becomes an empty piece, and an inner array
  // runs into the same comma list.
  EXPECT_EQ(jsval::jsStr(parseStore("[1,null,[2,\"x\"],true]")), "1,,2,x,true");
  EXPECT_EQ(jsval::jsStr(parseStore("{}")), "[object Object]");
  EXPECT_EQ(jsval::jsStr(parseStore("0.1")), "0.1");
  EXPECT_EQ(jsval::jsStr(Value()), "undefined");
  std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = RandomUUID();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, RandomUUID());
}

TEST(PersonEdits, DeflateRoundTrip) {
  std::string text;
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 17) + "\n";
  std::string d = deflate(text);
  EXPECT_LT(d.size(), text.size() / 4);
  auto back = inflate(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  EXPECT_FALSE(inflate("not a deflate stream"));
}

const std::string kLine =
    "The person changed these in Studio while you worked, and they stand over what you wrote: clip c1 at; "
    "the "
    "stage size. Read the files again before you change them: a change you make then is yours, unless the "
    "person "
    "changes the same thing after this note. While another agent works here too, what the person changed "
    "stands "
    "over a change of yours unless you send the very write that was kept out again, unchanged.";

TEST(Notes, LineNamesEachWordsOnceAndEveryAgentIsTold) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  // The third unit has a key of its own but the second one's words, so three kept units give two
  // names in the line.
  s.FilmMerged(kStoreKey, storeFilm(0, 0), "r2",
               {{unitKey({"field", "c1", "at"}), "clip c1 at"},
                {"stage", "the stage size"},
                {unitKey({"box", "c9", "w"}), "the stage size"}});
  auto n = s.NoteFor(kStoreKey, "agent-a");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Line, kLine);
  EXPECT_FALSE(s.NoteFor("/projects/none", "agent-a"));
  // Asking marks nothing: the same agent is told again until it confirms.
  auto again = s.NoteFor(kStoreKey, "agent-a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(s.NoteSaid(again->ID));
  EXPECT_FALSE(s.NoteSaid(again->ID));
  EXPECT_FALSE(s.NoteFor(kStoreKey, "agent-a"));
  EXPECT_TRUE(s.NoteFor(kStoreKey, "agent-b"));
  // A new kept write of a unit tells everyone again.
  s.FilmMerged(kStoreKey, storeFilm(0, 0), "r3", {{"stage", "the stage size"}});
  auto a = s.NoteFor(kStoreKey, "agent-a");
  ASSERT_TRUE(a);
  EXPECT_NE(a->Line.find("the stage size"), std::string::npos);
  EXPECT_EQ(a->Line.find("clip c1 at"), std::string::npos);
}

TEST(Notes, ExpireAfterTenMinutesOnlyWhenSomeoneAskedInBetween) {
  for (bool askedBetween : {false, true}) {
    Store s;
    std::int64_t now = 1'000'000;
    s.SetClock([&] { return now; });
    s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
    s.FilmMerged(kStoreKey, storeFilm(0, 0), "r2", {{"stage", "the stage size"}});
    s.FilmWritten("/projects/two", Value(), storeFilm(0, 0), "q1");
    auto n = s.NoteFor(kStoreKey, "agent-a");
    ASSERT_TRUE(n);
    now += 600'001;
    if (askedBetween) {
      // Asking about another project is enough to clear lapsed notes, even with nothing to tell
      // there. Confirming late does not clear them, so without this call the old ID still works.
      EXPECT_FALSE(s.NoteFor("/projects/two", "agent-c"));
    }
    EXPECT_EQ(s.NoteSaid(n->ID), !askedBetween);
    EXPECT_EQ(s.FilmAckAgents(kStoreKey).size(), askedBetween ? 0u : 1u);
  }
}

TEST(Notes, FiftyFirstAcknowledgementDropsTheOldest) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  s.FilmMerged(kStoreKey, storeFilm(0, 0), "r2", {{"stage", "the stage size"}});
  // Numbers 0 to 50 make 51 agents, one more than are kept, so agent-0 goes.
  for (int i = 0; i <= 50; i++) {
    auto n = s.NoteFor(kStoreKey, "agent-" + std::to_string(i));
    ASSERT_TRUE(n);
    ASSERT_TRUE(s.NoteSaid(n->ID));
  }
  auto acks = s.FilmAckAgents(kStoreKey);
  ASSERT_EQ(acks.size(), 50u);
  EXPECT_EQ(acks.front(), "agent-1");
  EXPECT_EQ(acks.back(), "agent-50");
}

TEST(Notes, KeyThatLeftSaidIsNotAcknowledged) {
  Store s;
  s.FilmWritten(kStoreKey, Value(), storeFilm(0, 0), "r1");
  s.FilmMerged(kStoreKey, storeFilm(0, 0), "r2", {{unitKey({"field", "c1", "at"}), "clip c1 at"}});
  auto n = s.NoteFor(kStoreKey, "agent-a");
  ASSERT_TRUE(n);
  s.FilmWritten(kStoreKey, storeFilm(0, 0), storeFilm(4, 0), "r3");  // the person edits the unit again
  EXPECT_TRUE(s.Said(kStoreKey).empty());
  // The ID is still known, so this succeeds, but its one unit has left Said and nothing remains to
  // acknowledge.
  EXPECT_TRUE(s.NoteSaid(n->ID));
  EXPECT_TRUE(s.FilmAckAgents(kStoreKey).empty());
}

}  // namespace
}  // namespace fw::personedits
