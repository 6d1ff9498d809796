/*
 * Checks the write merge from the inside out: first the choice of a base version and the ownership
 * rules on a merge state, then whole merges. The hand-written cases fix the outcome for small
 * films, while the generated ones edit clones of a random film on both sides and compare the
 * result clip by clip with the side whose edit has to stand. Those rely on ids running c0, c1 and
 * on in track order, so the number in an id is also the index into the test's own lists.
 */
#include "filmmerge/write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "filmdoc/check.h"
#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/testing.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::K;
using testing::shown;
using testing::V;

// Each film is kept with the one before it as its predecessor, and the first with none, so the
// films have to be listed oldest first.
std::vector<KeptPtr> keep(std::initializer_list<const char*> films) {
  std::vector<KeptPtr> out;
  for (const char* f : films) out.push_back(KeepFilm(V(f), out.empty() ? nullptr : out.back().get()));
  return out;
}

// Takes the person's units from the real comparison of ours with the base, so a test with random
// edits need not spell out the keys. Ours goes first and the base second.
std::vector<std::string> mineOf(const Value& ours, const Value& base) {
  return compareUnits(Compare(*KeepFilm(ours, nullptr), *KeepFilm(base, nullptr), nullptr));
}

TEST(BaseFor, Choices) {
  {
    // With a single version there is nothing to tie with: it is the base, no unit is doubted, and
    // note stays -1 because no acknowledgement was given.
    MergeInput in;
    in.Ours = V(R"({"tracks":[{"clips":[{"id":"a","at":1}]}]})");
    in.Versions = keep({R"({"tracks":[{"clips":[{"id":"a","at":1}]}]})"});
    in.HasMine = true;
    WriteMerge m = newWriteMerge(in);
    BaseChoice c = baseFor(m, V(R"({"tracks":[{"clips":[{"id":"a","at":2}]}]})"), nullptr);
    EXPECT_EQ(c.base, 0);
    EXPECT_THAT(c.ties, ElementsAre(0));
    EXPECT_EQ(c.note, -1);
    EXPECT_TRUE(c.doubts.empty());
  }
  {
    // Two versions as near: the older is the base and where they differ is doubted.
    MergeInput in;
    // The write below has a at 1, as in version 0, and b at 2, as in version 1. It is one field
    // away from either, which makes the tie, and the versions differ in both fields, so both are
    // doubted.
    in.Ours = V(R"({"tracks":[{"clips":[{"id":"a","at":2},{"id":"b","at":2}]}]})");
    in.Versions = keep({R"({"tracks":[{"clips":[{"id":"a","at":1},{"id":"b","at":1}]}]})",
                        R"({"tracks":[{"clips":[{"id":"a","at":2},{"id":"b","at":2}]}]})"});
    in.HasMine = true;
    WriteMerge m = newWriteMerge(in);
    BaseChoice c = baseFor(m, V(R"({"tracks":[{"clips":[{"id":"a","at":1},{"id":"b","at":2}]}]})"), nullptr);
    EXPECT_EQ(c.base, 0);
    EXPECT_THAT(c.ties, ElementsAre(0, 1));
    EXPECT_THAT(shown(c.doubts.list()), ElementsAre("field|a|at", "field|b|at"));
    // An acknowledgement of the newer film, as near, chooses it.
    in.Acks = {Ack{1, {K("field|b|at")}, false}};
    // A merge state is built once from its input, so the acknowledgement added above needs a new
    // state to be seen.
    WriteMerge m2 = newWriteMerge(in);
    BaseChoice c2 =
        baseFor(m2, V(R"({"tracks":[{"clips":[{"id":"a","at":1},{"id":"b","at":2}]}]})"), nullptr);
    EXPECT_EQ(c2.base, 1);
    // The note is a position in Acks, not a version: the first acknowledgement is 0 although it
    // chose version 1.
    EXPECT_EQ(c2.note, 0);
  }
}

TEST(Ownership, Rules) {
  MergeInput in;
  // Ours holds c but neither a nor b, so the renames a to b and b to c below make c the last name
  // of all three.
  in.Ours = V(R"({"tracks":[{"clips":[{"id":"c"},{"id":"x"}]}]})");
  in.HasMine = true;
  in.Mine = {K("field|x|at"), K("entry|e|"), "stage", K("clip|w"), K("box|t|x")};
  in.Taken = {K("box|t|x"), K("entry|f|"), K("field|x|src")};
  in.Renames = {{"a", "b"}, {"b", "c"}};
  WriteMerge m = newWriteMerge(in);
  EXPECT_TRUE(ownsAs(m, K("box|t|x")));        // in Mine and Taken: owned
  EXPECT_TRUE(ownsAs(m, K("prop|e||text")));   // its entry is the person's
  EXPECT_FALSE(ownsAs(m, K("prop|f||text")));  // its entry was taken
  EXPECT_TRUE(ownsAs(m, K("clip|x")));         // any unit of the clip
  EXPECT_TRUE(ownsAs(m, K("field|w|src")));    // the whole clip is the person's
  // Owning another unit of clip x is not enough here: this very key is in Taken and not in Mine.
  EXPECT_FALSE(ownsAs(m, K("field|x|src")));
  EXPECT_FALSE(ownsAs(m, "order"));
  EXPECT_THAT(shown(asItWas(m, K("clip|a"))), ElementsAre("clip|a", "clip|b", "clip|c"));
  EXPECT_EQ(lastID(m, "a"), "c");
  MergeInput all;
  // HasMine is unset in a default input, and then a unit counts as the person's without any key
  // being listed.
  WriteMerge none = newWriteMerge(all);
  EXPECT_TRUE(owns(none, "order"));
}

TEST(MergeWrite, Cases) {
  const char* base = R"({"stage":{"w":640,"h":360},"tracks":[{"clips":[
    {"id":"a","src":"a.png","at":1,"time":[0,2]},{"id":"b","src":"b.png","at":3,"time":[0,2]}]}]})";
  {
    // Both sides hold a at 5 where the base has 1. The person owns that unit, but no value of the
    // write had to give way, so nothing is reported as kept.
    MergeInput in;
    in.Versions = keep({base});
    in.Ours = V(R"({"stage":{"w":640,"h":360},"tracks":[{"clips":[
      {"id":"a","src":"a.png","at":5,"time":[0,2]},{"id":"b","src":"b.png","at":3,"time":[0,2]}]}]})");
    in.Write = jsval::Clone(in.Ours);
    in.HasMine = true;
    in.Mine = mineOf(in.Ours, V(base));
    MergeResult r = MergeWrite(in);
    EXPECT_TRUE(Alike(r.Value, in.Ours));
    EXPECT_THAT(r.Kept, IsEmpty());
  }
  {
    // The agent renamed clip b (a new id, the same clip otherwise).
    MergeInput in;
    // The merge itself runs with b2 renamed to b, and the result is renamed back at the end. That
    // is why the pair reads from the kept id to the written one and the merged film carries b2.
    in.Versions = keep({base});
    in.Ours = V(base);
    in.Write = V(R"({"stage":{"w":640,"h":360},"tracks":[{"clips":[
      {"id":"a","src":"a.png","at":1,"time":[0,2]},{"id":"b2","src":"b.png","at":3,"time":[0,2]}]}]})");
    in.HasMine = true;
    MergeResult r = MergeWrite(in);
    EXPECT_THAT(r.Renamed, ElementsAre(std::pair<std::string, std::string>("b", "b2")));
    EXPECT_TRUE(Alike(r.Value, in.Write));
  }
  {
    // A write identical to a kept version: every unit the person changed since stands.
    MergeInput in;
    // Clip a is at 1 in both the base and the write, so the write changed nothing and the person's
    // 5 stands. The note on b is agreed because its at is 3 in the write and in the result; one on
    // a would not be, with 1 against 5.
    in.Versions = keep({base});
    in.Ours = V(R"({"stage":{"w":640,"h":360},"tracks":[{"clips":[
      {"id":"a","src":"a.png","at":5,"time":[0,2]},{"id":"b","src":"b.png","at":3,"time":[0,2]}]}]})");
    in.Write = V(base);
    in.HasMine = true;
    in.Mine = mineOf(in.Ours, V(base));
    in.Notes = {K("field|b|at")};
    MergeResult r = MergeWrite(in);
    EXPECT_TRUE(Alike(r.Value, in.Ours));
    EXPECT_EQ(r.Base, 0);
    EXPECT_THAT(shown(r.Agreed), ElementsAre("field|b|at"));
  }
  try {
    // The check for versions comes before anything else in the merge, so an otherwise empty input
    // is enough to reach it.
    MergeWrite(MergeInput{});
    ADD_FAILURE() << "no versions did not throw";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.Message(), "Cannot read properties of undefined (reading 'tracks')");
  }
}

// A write that sets back an agent's move of a clip, or its order of the tracks, made from that
// agent's film (an acknowledged origin) or from no film the studio knows.
TEST(MergeWrite, SetBackMovesAndOrderStandByTheirOrigin) {
  // The write is always the film before the change and ours the film after it, so each case asks
  // whether going back is the writer's own doing.
  struct Case {
    const char *what, *before, *after;
    std::vector<std::string> kept;  // reported without an origin
  };
  const Case cases[] = {
      {"a clip moved to another track",
       R"({"tracks":[{"clips":[{"id":"a"},{"id":"b","at":1}]},{"clips":[{"id":"c"}]}]})",
       R"({"tracks":[{"clips":[{"id":"a"}]},{"clips":[{"id":"c"},{"id":"b","at":1}]}]})",
       {"track|b"}},
      {"the tracks reordered",
       R"({"tracks":[{"clips":[{"id":"a"}]},{"clips":[{"id":"c"}]}]})",
       R"({"tracks":[{"clips":[{"id":"c"}]},{"clips":[{"id":"a"}]}]})",
       {"order"}},
  };
  for (const Case& c : cases) {
    for (bool origin : {false, true}) {
      MergeInput in;
      // Without an origin the write equals version 0, which becomes the base, so the write shows
      // no change and ours stands. With version 1 acknowledged as the origin, the same write is a
      // real change away from its base, and it wins because the person owns nothing.
      in.Versions = keep({c.before, c.after});
      in.Ours = V(c.after);
      in.Write = V(c.before);
      in.HasMine = true;  // nothing of it is the person's
      if (origin) in.Acks = {Ack{.Index = 1, .Origin = true}};
      MergeResult r = MergeWrite(in);
      const Value& stands = origin ? in.Write : in.Ours;
      // Compared as text, so the order of tracks and clips counts too.
      EXPECT_EQ(jsval::Stringify(r.Value), jsval::Stringify(stands)) << c.what << " origin " << origin;
      // Without a known origin the merge tells every unit where the write's value did not stand,
      // which is why a key is expected here although Mine is empty.
      EXPECT_EQ(shown(r.Kept), origin ? std::vector<std::string>{} : c.kept)
          << c.what << " origin " << origin;
      EXPECT_EQ(r.Base, origin ? 1 : 0) << c.what;
    }
  }
}

// A film of still clips on 1 to 4 tracks.
Value generatedFilm(std::mt19937& rng, int& next) {
  // The counter runs on across tracks, so ids are unique, and with a start of 0 clip c3 is the
  // fourth clip of the film. Its src, at and box x come from the same number, so no two clips of a
  // film look alike.
  Value film = V(R"({"stage":{"w":640,"h":360},"tracks":[]})");
  int tracks = 1 + static_cast<int>(rng() % 4);
  for (int t = 0; t < tracks; t++) {
    Value track = V(R"({"clips":[]})");
    if (rng() % 4 == 0) track.Set("muted", Value::NewBool(true));
    int clips = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < clips; c++, next++) {
      std::string n = std::to_string(next);
      track.Get("clips").Append(V(R"({"id":"c)" + n + R"(","src":"assets/s)" + n + R"(.png","at":)" + n +
                                  R"(,"time":[0,2],"box":{"x":)" + n + R"(,"y":0}})"));
    }
    film.Get("tracks").Append(track);
  }
  return film;
}

// One edit of a clip, in place: its at, its box, its attrs or its override entries.
void editClip(const Value& clip, int how, int salt) {
  // The salt keeps two edits of the same kind apart: a clip at 3 goes to 4.5 with salt 1 and to
  // 5.5 with salt 2. A negative how leaves a remainder of 0 or less, so it ends in the first case
  // or the default.
  switch (how % 4) {
    case 0:
      clip.Set("at", Value::NewNumber(clip.Get("at").Num() + 0.5 + salt));
      break;
    case 1:
      clip.Get("box").Set("x", Value::NewNumber(clip.Get("box").Get("x").Num() + 7 + salt));
      break;
    case 2:
      clip.Set("attrs", V(R"({"alt":"edit )" + std::to_string(salt) + R"("})"));
      break;
    default:
      clip.Set("overrides", V(R"([{"fade":[0.)" + std::to_string(salt) + R"(,0.5]}])"));
  }
}

std::vector<Value*> clipsIn(Value& film) {
  // The pointers reach into the film's own lists, in track order. Edit through them before a list
  // is grown or replaced, since that can leave them dangling.
  std::vector<Value*> out;
  for (Value& t : film.Get("tracks").Items())
    for (Value& c : t.Get("clips").Items()) out.push_back(&c);
  return out;
}

TEST(MergeWrite, KeepsBothSidesEditsOfDifferentClips) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 rng(151);
  for (int round = 0; round < 150; round++) {
    int next = 0;
    Value base = generatedFilm(rng, next);
    Value ours = jsval::Clone(base), write = jsval::Clone(base);
    std::vector<Value*> oc = clipsIn(ours), wc = clipsIn(write);
    // Each clip goes to the person, the agent or neither; the agent also deletes some of its own.
    std::vector<int> side(oc.size());
    std::vector<bool> deleted(oc.size(), false);
    for (std::size_t i = 0; i < oc.size(); i++) {
      // 0 is neither side, 1 the person and 2 the agent. No clip is edited by both, so each
      // expected clip can be read from one film.
      side[i] = static_cast<int>(rng() % 3);
      if (side[i] == 1) editClip(*oc[i], static_cast<int>(rng()), 1);
      if (side[i] == 2) {
        if (rng() % 4 == 0)
          deleted[i] = true;
        else
          editClip(*wc[i], static_cast<int>(rng()), 2);
      }
    }
    // Deletions wait until the edits are done, because replacing the lists would upset the
    // pointers in wc. The index comes from the id: c12 looks up entry 12.
    for (const Value& t : write.Get("tracks").Items()) {
      jsval::Array kept;
      for (const Value& c : t.Get("clips").Items())
        if (!deleted[std::stoi(c.Get("id").Str().substr(1))]) kept.push_back(c);
      t.Get("clips").SetItems(kept);
    }
    // The person adds a clip on the first track.
    Value added = V(R"({"id":"new","src":"assets/new.png","at":0.25,"time":[0,1]})");
    ours.Get("tracks").Index(0).Get("clips").Append(added);

    MergeInput in;
    in.Versions = {KeepFilm(base, nullptr)};
    in.Ours = ours;
    in.Write = write;
    in.HasMine = true;
    in.Mine = mineOf(ours, base);
    // An id in Added counts as the source of a rename only if the nearest or the oldest version
    // holds it.
    in.Added = {"new"};
    MergeResult r = MergeWrite(in);

    ClipIndex got = byID(r.Value), o = byID(ours), w = byID(write);
    for (std::size_t i = 0; i < oc.size(); i++) {
      std::string id = "c" + std::to_string(i);
      if (deleted[i]) {
        EXPECT_EQ(got.find(id), nullptr) << "round " << round << " " << id;
        continue;
      }
      ASSERT_NE(got.find(id), nullptr) << "round " << round << " " << id;
      // A clip nobody edited is the same in both films, so ours serves for it as well as for the
      // person's clips.
      const Value& want = side[i] == 2 ? w.find(id)->clip : o.find(id)->clip;
      EXPECT_TRUE(Alike(got.find(id)->clip, want))
          << "round " << round << " " << jsval::Stringify(got.find(id)->clip) << " / "
          << jsval::Stringify(want);
    }
    EXPECT_NE(got.find("new"), nullptr) << "round " << round;
    // What is reported as kept are the person's own edits, over the write's older values.
    EXPECT_THAT(shown(r.Kept), Contains("clip|new")) << "round " << round;
    for (const std::string& k : r.Kept) {
      // The added clip is tested first, since its id has no number for stoi to read.
      std::string id(clipOf(k));
      EXPECT_TRUE(id == "new" || side[std::stoi(id.substr(1))] == 1) << "round " << round << " " << id;
    }
    // Clips that are right one by one can still form a bad film, so the whole result is read as a
    // document too.
    auto read = filmdoc::ReadFilm(jsval::Clone(r.Value));
    EXPECT_THAT(read.problems, IsEmpty()) << "round " << round;
  }
}

TEST(MergeWrite, ThePersonsEditOfTheSameUnitStands) {
  std::mt19937 rng(152);
  for (int round = 0; round < 100; round++) {
    int next = 0;
    Value base = generatedFilm(rng, next);
    Value ours = jsval::Clone(base), write = jsval::Clone(base);
    std::vector<Value*> oc = clipsIn(ours), wc = clipsIn(write);
    // Both sides make the same kind of edit on one clip, with different salts, so their values
    // clash in the same unit.
    std::size_t i = rng() % oc.size();
    int how = static_cast<int>(rng() % 4);
    editClip(*oc[i], how, 1);
    editClip(*wc[i], how, 2);
    MergeInput in;
    in.Versions = {KeepFilm(base, nullptr)};
    in.Ours = ours;
    in.Write = write;
    in.HasMine = true;
    in.Mine = mineOf(ours, base);
    MergeResult r = MergeWrite(in);
    std::string id = "c" + std::to_string(i);
    ClipIndex got = byID(r.Value);
    ASSERT_NE(got.find(id), nullptr);
    EXPECT_TRUE(Alike(got.find(id)->clip, *oc[i]))
        << "round " << round << " " << jsval::Stringify(got.find(id)->clip);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(r.Kept.empty()) << "round " << round;
    for (const std::string& k : r.Kept) EXPECT_EQ(clipOf(k), id) << "round " << round;
    EXPECT_THAT(filmdoc::ReadFilm(jsval::Clone(r.Value)).problems, IsEmpty()) << "round " << round;
  }
}

}  // namespace
}  // namespace fw::filmmerge
