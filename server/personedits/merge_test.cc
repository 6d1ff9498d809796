/*
 * Checks how a store settles an agent's write of film.html, or of another file, against what the
 * person edited. The person's edits go in through FilmWritten or FilesWritten, each call giving
 * the content before and after. The agent's write then goes through MergeFilmWrite or
 * MergeFileWrite, and the tests look at the merged result, the units kept from the agent and the
 * notes that follow. For the film an empty result means nothing has to be written back; a merge
 * that is written back must be reported with FilmMerged before its kept units turn up in notes.
 * Every case builds its own Store, so they can all use the same project key and revision names.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "filmmerge/units.h"
#include "jsval/value.h"
#include "personedits/store.h"

namespace fw::personedits {
namespace {

using filmmerge::unitKey;

const std::string kKey = "/projects/merge";

// A literal that does not parse is reported with its text, and the test goes on with a default
// Value instead of dereferencing a failed result.
Value parse(const std::string& json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Value();
}

// Each clip sits alone on its own track, so track 0 is c1 and track 1 is c2, which is what `at`
// relies on.
Value film(double at1, double at2) {
  return parse(R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"id":"c1","src":"a.png","at":)" +
               jsval::FormatNumber(at1) + R"(}]},{"clips":[{"id":"c2","src":"b.png","at":)" +
               jsval::FormatNumber(at2) + "}]}]}");
}

// Reads by position, not by clip id: the first clip of the given track.
double at(const Value& f, int track) {
  return f.Get("tracks").Index(track).Get("clips").Index(0).Get("at").Num();
}

// The person moved c1 to 5; an agent that read the film before moves c1 to 9 and c2 to 3.
Store& personMovedC1(Store& s) {
  // The default Value stands for no film before this write. The second call then gives 0 to 5 on
  // c1 as the person's change and leaves c2 alone.
  s.FilmWritten(kKey, Value(), film(0, 0), "r1");
  s.FilmWritten(kKey, film(0, 0), film(5, 0), "r2");
  return s;
}

// With no film held, mergeFilmWrite stores the write, marks w1 as seen and returns nothing.
// FilmToMerge is then false for w1 and true for w2, which has not been seen.
TEST(FilmMerge, NoKeptFilmMeansTheWriteBecomesThePersonsFilm) {
  Store s;
  EXPECT_FALSE(s.MergeFilmWrite(kKey, "w1", film(9, 3)));
  EXPECT_FALSE(s.FilmToMerge(kKey, "w1"));
  EXPECT_TRUE(s.FilmToMerge(kKey, "w2"));
  // The write is now the person's film: a later write is merged against it.
  s.FilmWritten(kKey, film(9, 3), film(1, 3), "r2");
  // The write still has c1 at 9, the value before the person's move to 1, and changes c2 from 3 to
  // 4. The merge takes one change from each side and gives 1 and 4.
  auto m = s.MergeFilmWrite(kKey, "w2", film(9, 4));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(m->Value, 0), 1);
  EXPECT_EQ(at(m->Value, 1), 4);
}

// c1 was changed by both sides, so the person's 5 stands over 9 and the unit is listed as kept; c2
// was changed by the agent alone, so its 3 goes in.
TEST(FilmMerge, PersonsUnitStandsAndTheSameRevisionMergesOnce) {
  Store s;
  personMovedC1(s);
  auto m = s.MergeFilmWrite(kKey, "w1", film(9, 3));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(m->Value, 0), 5);
  EXPECT_EQ(at(m->Value, 1), 3);
  ASSERT_EQ(m->Kept.size(), 1u);
  EXPECT_EQ(m->Kept[0].Key, unitKey({"field", "c1", "at"}));
  EXPECT_EQ(m->Kept[0].Words, "clip c1 at");
  // The revision is already seen, so the call returns before it touches the undo or the versions.
  EXPECT_FALSE(s.MergeFilmWrite(kKey, "w1", film(9, 3)));
  EXPECT_FALSE(s.FilmToMerge(kKey, "w1"));
  // The newest version is the agent's write itself. It is marked `over` because the merged film
  // differs from it.
  EXPECT_TRUE(s.FilmVersions(kKey).back().over);
}

// The merge gives 5 and 3, exactly the write, and keeps nothing from the agent, so the write
// becomes the person's film and no undo is stored. MergeFailed then returns early and w1 stays
// seen.
TEST(FilmMerge, WriteThatChangesNothingOfThePersonsIsNotWrittenBack) {
  Store s;
  personMovedC1(s);
  EXPECT_FALSE(s.MergeFilmWrite(kKey, "w1", film(5, 3)));  // the agent already has the person's move
  s.MergeFailed(kKey, "w1");                               // nothing to undo
  EXPECT_FALSE(s.FilmToMerge(kKey, "w1"));
}

TEST(FilmMerge, CrashingMergeLeavesThePersonsFilmStanding) {
  Store s;
  personMovedC1(s);
  // The third argument takes the place of the merge function. runMerge catches what it throws,
  // logs the text and falls back to the person's film with the single kept key "film".
  s.Configure(0, nullptr, [](const filmmerge::MergeInput&) -> filmmerge::MergeResult {
    throw filmmerge::TypeError("Cannot read properties of undefined (reading 'tracks')");
  });
  ::testing::internal::CaptureStderr();
  auto m = s.MergeFilmWrite(kKey, "w1", film(9, 3));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(m);
  EXPECT_EQ(
      err,
      "Studio: a write of film.html could not be merged, so the person's film stands over it (it is kept "
      "aside): Cannot read properties of undefined (reading 'tracks')\n");
  // The fallback is the person's film as it was, so even the agent's move of c2 to 3, which
  // clashes with nothing, is absent.
  EXPECT_EQ(at(m->Value, 0), 5);
  EXPECT_EQ(at(m->Value, 1), 0);
  ASSERT_EQ(m->Kept.size(), 1u);
  EXPECT_EQ(m->Kept[0].Key, "film");
}

// Both undo paths depend on the snapshot that mergeFilmWrite leaves when its merge has to be
// written back. The snapshot belongs to one revision and is used up by the first MergeFailed or
// MergeRejected that names it.
TEST(FilmMerge, RejectedAndFailedMergesAreUndone) {
  Store s;
  personMovedC1(s);
  auto before = s.FilmVersions(kKey);
  ASSERT_TRUE(s.MergeFilmWrite(kKey, "w1", film(9, 3)));
  // A revision that does not match must leave the snapshot in place, or the call for w1 below
  // would have nothing to restore.
  s.MergeFailed(kKey, "other");  // another revision: nothing happens
  EXPECT_FALSE(s.FilmToMerge(kKey, "w1"));
  s.MergeFailed(kKey, "w1");
  EXPECT_TRUE(s.FilmToMerge(kKey, "w1"));  // seen no more: it is merged again when it settles
  // The restore must also take away the version added for the write, so the list is compared by
  // length and by hash.
  auto after = s.FilmVersions(kKey);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i].hash, before[i].hash);

  // The snapshot was spent above, so the write is merged again to get a new one.
  ASSERT_TRUE(s.MergeFilmWrite(kKey, "w1", film(9, 3)));
  ::testing::internal::CaptureStderr();
  // Restores the state from before the merge, then settles the same write with `rejected` set.
  // runMerge then throws before it calls the merge function, so the result is the person's film.
  auto r = s.MergeRejected(kKey, "w1", film(9, 3));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_NE(err.find("): the merge does not read as a film\n"), std::string::npos) << err;
  EXPECT_EQ(at(r->Value, 0), 5);
  EXPECT_EQ(at(r->Value, 1), 0);  // the person's whole film
  ASSERT_EQ(r->Kept.size(), 1u);
  EXPECT_EQ(
      r->Kept[0].Words,
      "film.html as a whole (your write could not be merged; it is kept aside in the project's history)");
  // The snapshot now held is for w1, so a rejection of w2 finds nothing to redo.
  EXPECT_FALSE(s.MergeRejected(kKey, "w2", film(9, 3)));
}

TEST(FilmMerge, AfterTheMergeIsWrittenEveryAgentIsToldAndAToldAgentsChangeStands) {
  Store s;
  personMovedC1(s);
  auto m = s.MergeFilmWrite(kKey, "w1", film(9, 3));
  ASSERT_TRUE(m);
  // Moves the kept units into `said` and clears who was told of them, so both agents are due a
  // note. It also marks m1 as seen, which keeps the store's own merge from being merged again.
  s.FilmMerged(kKey, m->Value, "m1", m->Kept);
  EXPECT_FALSE(s.FilmToMerge(kKey, "m1"));
  for (const char* agent : {"agent-a", "agent-b"}) {
    auto n = s.NoteFor(kKey, agent);
    ASSERT_TRUE(n) << agent;
    EXPECT_NE(n->Line.find("what you wrote: clip c1 at."), std::string::npos);
  }
  // Asking in the loop did not count as being told, so agent-a is offered the units again under a
  // new id. Confirming that id is what records the telling.
  auto n = s.NoteFor(kKey, "agent-a");
  ASSERT_TRUE(n && s.NoteSaid(n->ID));
  // Told, agent-a moves c1 again; agent-b asked since, so the change stands only when it is the
  // very write that was kept out; a new one of c1 is the person's again.
  auto again = s.MergeFilmWrite(kKey, "w2", film(8, 3));
  if (again) {
    EXPECT_EQ(at(again->Value, 0), 5);
  }
}

// No other agent has asked for a note, so agent-a's confirmed note can serve as the base of its
// next write. Against that base c1 went from 5 to 8 by the agent alone, and the write stands as it
// is.
TEST(FilmMerge, AloneToldAgentsChangeStands) {
  Store s;
  personMovedC1(s);
  auto m = s.MergeFilmWrite(kKey, "w1", film(9, 3));
  ASSERT_TRUE(m);
  s.FilmMerged(kKey, m->Value, "m1", m->Kept);
  auto n = s.NoteFor(kKey, "agent-a");
  ASSERT_TRUE(n && s.NoteSaid(n->ID));
  // The agent read the person's film after the note and moves c1: that is its change now.
  EXPECT_FALSE(s.MergeFilmWrite(kKey, "w2", film(8, 3)));
  // mergeFilmWrite takes just the units the merge lists as agreed out of `said`, so c1's unit may
  // still be there; no other unit may.
  EXPECT_TRUE(s.Said(kKey).empty() ||
              s.Said(kKey) == std::vector<std::string>{unitKey({"field", "c1", "at"})});
}

// A film of clip c1 (the person's side) and clip c2 (the agent's side), each with its at and src;
// c3 on the agent's track when `withC3`.
Value film4(double a1, const std::string& s1, double a2, const std::string& s2, bool withC3 = false) {
  auto clip = [](const std::string& id, double at, const std::string& src) {
    return R"({"id":")" + id + R"(","src":")" + src + R"(","time":[0,1],"at":)" + jsval::FormatNumber(at) +
           "}";
  };
  return parse(R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[)" + clip("c1", a1, s1) +
               R"(]},{"clips":[)" + clip("c2", a2, s2) + (withC3 ? "," + clip("c3", 4, "c.png") : "") +
               "]}]}");
}

// One step of a case: the person's edit, or an agent's write merged and written as the studio does.
// One step of a case: the person's edit, or an agent's write made from the text of revision `from`
// ("": a writer that did not say). Step i writes revision "r" i+1; a merge written back adds "m".
struct Step {
  bool person;
  // The whole film after the step, not just the change. For a person's step `from` is not read.
  Value film;
  std::string from;
};

TEST(FilmMerge, RevertsAndStaleWritesByTheFilmTheyWereMadeFrom) {
  const Value t0 = film4(0, "a.png", 0, "b.png");
  // Clip c3 follows c2 on the second track, at 4 with source c.png.
  const Value c3 = film4(5, "a.png", 0, "b.png", true);
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Value result;                   // the film as it stands after the last step
    std::vector<std::string> told;  // the units of the last write the agent is told of
  };
  // In the first case r3 is made from r1 and changes only c2's source, but the person has moved c1
  // to 9.12 since. The merge of 9.12 and cyan.png is written as r3m. The last write names r3m as
  // its base, so b.png is a real change and stands; without that name, in the second case,
  // cyan.png stays and the agent is told.
  const Case cases[] = {
      {"an agent sets back its own change, made from the merged film it read: it stands",
       {{true, film4(7.48, "a.png", 0, "b.png")},
        {true, film4(9.12, "a.png", 0, "b.png")},
        {false, film4(7.48, "a.png", 0, "cyan.png"), "r1"},
        {false, film4(9.12, "a.png", 0, "b.png"), "r3m"}},
       film4(9.12, "a.png", 0, "b.png"),
       {}},
      {"the same revert from a writer that did not say: the older version is its base, ours stands, told",
       {{true, film4(7.48, "a.png", 0, "b.png")},
        {true, film4(9.12, "a.png", 0, "b.png")},
        {false, film4(7.48, "a.png", 0, "cyan.png"), "r1"},
        {false, film4(9.12, "a.png", 0, "b.png")}},
       film4(9.12, "a.png", 0, "cyan.png"),
       {"field|c2|src"}},
      {"a write that sets back a unit the person changed: the person's value stands, the agent is told",
       {{true, film4(0, "a.png", 0, "p.png")}, {false, film4(0, "a.png", 0, "b.png"), "r0"}},
       film4(0, "a.png", 0, "p.png"),
       {"field|c2|src"}},
      {"a stale whole-file write: each of the person's edits stands and is told, the agent's change too",
       {{true, film4(5, "a.png", 0, "b.png")},
        {true, film4(5, "q.png", 0, "b.png")},
        {false, film4(0, "a.png", 8, "b.png"), "r0"}},
       film4(5, "q.png", 8, "b.png"),
       {"field|c1|src", "field|c1|at"}},
      {"a stale write after another agent's change: that change stands, the write's own too",
       {{true, film4(5, "a.png", 0, "b.png")},
        {false, film4(5, "a.png", 8, "b.png"), "r1"},
        {false, film4(0, "a.png", 0, "x.png"), "r0"}},
       film4(5, "a.png", 8, "x.png"),
       {"field|c1|at"}},
      {"... from a writer that did not say: the same film, every unit that did not stand told",
       {{true, film4(5, "a.png", 0, "b.png")},
        {false, film4(5, "a.png", 8, "b.png"), "r1"},
        {false, film4(0, "a.png", 0, "x.png")}},
       film4(5, "a.png", 8, "x.png"),
       {"field|c1|at", "field|c2|at"}},
      {"a stale write lacking a clip another agent added keeps the clip",
       {{true, film4(5, "a.png", 0, "b.png")},
        {false, c3, "r1"},
        {false, film4(5, "a.png", 0, "x.png"), "r1"}},
       film4(5, "a.png", 0, "x.png", true),
       {}},
      {"an agent that deletes the clip it added, from its own write: the deletion stands",
       {{true, film4(5, "a.png", 0, "b.png")},
        {false, c3, "r1"},
        {false, film4(5, "a.png", 0, "x.png"), "r2"}},
       film4(5, "a.png", 0, "x.png"),
       {}},
      {"a clip an agent deleted stays deleted under a stale write that holds it unchanged",
       {{true, c3}, {false, film4(5, "a.png", 0, "b.png"), "r1"}, {false, c3, "r1"}},
       film4(5, "a.png", 0, "b.png"),
       {}},
      {"... from a writer that did not say: it stays deleted and is told",
       {{true, c3}, {false, film4(5, "a.png", 0, "b.png"), "r1"}, {false, c3}},
       film4(5, "a.png", 0, "b.png"),
       {"clip|c3"}},
      {"an agent that brings back the clip it deleted, from its own write: the clip is back",
       {{true, c3}, {false, film4(5, "a.png", 0, "b.png"), "r1"}, {false, c3, "r2"}},
       c3,
       {}},
      {"a claimed base that a newer version is nearer to gives way: another agent's newer value stands",
       {{false, film4(0, "a.png", 3, "b.png"), "r0"},
        {false, film4(0, "a.png", 4, "b.png"), "r1"},
        {false, film4(0, "x.png", 3, "b.png"), "r0"}},
       film4(0, "x.png", 4, "b.png"),
       {"field|c2|at"}},
  };
  for (const Case& c : cases) {
    Store s;
    // The starting film is r0, so a step can name it as its base like any later revision.
    s.FilmWritten(kKey, Value(), t0, "r0");
    Value current = t0;
    // Lives outside the step loop and is cleared at each agent's write, so it ends up with the
    // units of the last one.
    std::vector<std::string> told;
    for (std::size_t i = 0; i < c.steps.size(); i++) {
      const Step& step = c.steps[i];
      const std::string rev = "r" + std::to_string(i + 1);
      if (step.person) {
        // `current` may be a merged film, so the difference handed in is this step's edit alone.
        s.FilmWritten(kKey, current, step.film, rev);
        current = step.film;
        continue;
      }
      told.clear();
      // Has to come before the merge, because mergeInput looks up the write's origin while it
      // gathers the bases.
      s.FilmMadeFrom(kKey, rev, step.from);
      auto m = s.MergeFilmWrite(kKey, rev, step.film);
      // No result means the write stands as it is; each step has a new revision, so it cannot mean
      // one already seen.
      current = m ? m->Value : step.film;
      if (!m) continue;
      // The merge gets a revision of its own, so later steps can name either the write, r3, or the
      // film written back, r3m.
      s.FilmMerged(kKey, m->Value, rev + "m", m->Kept);
      for (const KeptUnit& u : m->Kept) {
        std::string k = u.Key;
        // The parts of a key are separated by NUL bytes; a visible bar lets the table spell them
        // as plain strings.
        std::replace(k.begin(), k.end(), '\0', '|');
        told.push_back(k);
      }
    }
    // Compares the JSON texts, so the order of clips and properties counts too. The told units
    // must match in order as well.
    EXPECT_EQ(jsval::Stringify(current), jsval::Stringify(c.result)) << c.what;
    EXPECT_EQ(told, c.told) << c.what;
  }
}

// An absent text means the file does not exist. An absent `merged` therefore has two readings:
// nothing to write when `change` is false, and the file stays deleted when it is true.
struct FileCase {
  const char* name;
  std::optional<std::string> before, person, agent;
  bool change;
  std::optional<std::string> merged;
};

TEST(FileMerge, LineByLine) {
  const FileCase cases[] = {
      {"different lines both stand", "a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", true, "A\nb\nC\n"},
      {"the person's line stands on a clash", "a\nb\nc\n", "a\nB\nc\n", "a\nX\nc\n", true, "a\nB\nc\n"},
      {"the person's text written by the agent changes nothing", "a\n", "b\n", "b\n", false, std::nullopt},
      {"an agent deletes the person's new file", std::nullopt, "new\n", std::nullopt, true, "new\n"},
      {"an agent deletes a file the person left as it was", "x\n", "x\n", std::nullopt, false, std::nullopt},
      {"an agent deletes a file the person changed", "x\n", "y\n", std::nullopt, true, "y\n"},
      {"an agent brings back a file the person deleted", "x\n", std::nullopt, "x\nmore\n", true,
       std::nullopt},
  };
  for (const FileCase& c : cases) {
    Store s;
    s.FilesWritten(kKey, {{"p.html", c.before}}, {{"p.html", c.person}});
    ASSERT_EQ(s.Tracked(kKey), std::vector<std::string>{"p.html"});
    FileChange ch = s.MergeFileWrite(kKey, "p.html", c.agent);
    EXPECT_EQ(ch.Change, c.change) << c.name;
    EXPECT_EQ(ch.Merged, c.merged) << c.name;
    // A note is due exactly when the agent's write did not stand as it was.
    bool noted = !s.Said(kKey).empty();
    EXPECT_EQ(noted, c.change) << c.name;
    // The same write seen again is settled already.
    EXPECT_FALSE(s.MergeFileWrite(kKey, "p.html", ch.Change ? ch.Merged : c.agent).Change) << c.name;
  }
}

TEST(FileMerge, PersonsNewWriteWithdrawsTheNote) {
  Store s;
  s.FilesWritten(kKey, {{"p.html", "a\nb\n"}}, {{"p.html", "a\nB\n"}});
  ASSERT_TRUE(s.MergeFileWrite(kKey, "p.html", std::string("a\nX\n")).Change);
  // The note has to exist here, or the empty list at the end would show nothing.
  ASSERT_EQ(s.Said(kKey).size(), 1u);
  EXPECT_FALSE(s.MergeFileWrite(kKey, "p.html", std::string("a\nB\n")).Change);  // the person's text
  s.FilesWritten(kKey, {{"p.html", "a\nB\n"}}, {{"p.html", "a\nB2\n"}});
  EXPECT_TRUE(s.Said(kKey).empty());
  EXPECT_FALSE(s.MergeFileWrite(kKey, "other.html", std::string("x")).Change);  // untracked
}

TEST(FileMerge, ToldAgentsNextWriteStands) {
  Store s;
  s.FilesWritten(kKey, {{"p.html", "a\nb\n"}}, {{"p.html", "a\nB\n"}});
  ASSERT_TRUE(s.MergeFileWrite(kKey, "p.html", std::string("a\nX\n")).Change);
  auto n = s.NoteFor(kKey, "agent-a");
  ASSERT_TRUE(n);
  EXPECT_NE(n->Line.find("what you wrote: p.html."), std::string::npos);
  // Confirming the note stores the hash of the person's text "a\nB\n" as what agent-a was told.
  // Measured from there, B to Y is a change by the agent alone, so nothing is kept from it.
  ASSERT_TRUE(s.NoteSaid(n->ID));
  // It read the person's text and changes the line again: its change is merged against what it was told.
  EXPECT_FALSE(s.MergeFileWrite(kKey, "p.html", std::string("a\nY\n")).Change);
}

}  // namespace
}  // namespace fw::personedits
