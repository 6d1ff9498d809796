/*
 * Pins down how clip renames are found and applied, and how the ordered containers, clip index and
 * partial units beneath them behave. Films are written as JSON text, turned into values and passed
 * to the functions, and results are compared as pairs, key lists or serialized text, so order
 * counts as well as content. The tests share no state.
 */
#include "filmmerge/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/testing.h"

namespace fw::filmmerge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::K;
using ::testing::Pair;
using testing::shown;
using testing::V;

// Wraps comma-separated clip objects, given without brackets, in a film of a single track.
std::string film(const std::string& clips) { return R"({"tracks":[{"clips":[)" + clips + "]}]}"; }

TEST(Likeness, Table) {
  struct Case {
    const char* a;
    const char* b;
    double likeness;
  };
  // The score is alike units over all units either clip has. In the second row time, class and
  // style agree and at differs, giving 3/4; in the first no unit is left once id and src are set
  // aside, which counts as fully alike.
  const Case cases[] = {
      {R"({"id":"a","src":"x"})", R"({"id":"b","src":"y"})", 1},
      {R"({"id":"a","src":"x","at":1,"time":[0,1],"class":"c","style":"s"})",
       R"({"id":"b","src":"x","at":2,"time":[0,1],"class":"c","style":"s"})", 0.75},
      {R"({"id":"a","at":1})", R"({"id":"b","class":"c"})", 0},
      {R"({"id":"a","box":{"x":1,"y":2}})", R"({"id":"b","box":{"x":1}})", 0.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(likeness(V(c.a), V(c.b)), c.likeness) << c.a;
}

TEST(RenamesOf, Thresholds) {
  // Two of six id-less units alike: one gone and one new clip of a group need a third, so a rename.
  const std::string old1 =
      R"({"id":"a","src":"v.mp4","at":1,"time":[0,1],"class":"c","style":"s","title":"t","lang":"l"})";
  // Only time and class agree with old1, so the likeness is 2/6, exactly the third needed: the
  // limit itself still passes.
  const std::string new1 =
      R"({"id":"n","src":"v.mp4","at":2,"time":[0,1],"class":"c","style":"x","title":"u","lang":"m"})";
  struct Case {
    std::string oldClips, newClips;
    std::vector<std::pair<std::string, std::string>> renames;
  };
  const Case cases[] = {
      {old1, new1, {{"n", "a"}}},
      // Another src is never a rename, however alike.
      {R"({"id":"a","src":"v.mp4","at":1})", R"({"id":"n","src":"w.mp4","at":1})", {}},
      // Two gone clips in the group: a half is needed, which a third is not.
      {old1 + R"(,{"id":"b","src":"v.mp4","at":9})", new1, {}},
      // Two new clips reaching one gone clip: the higher likeness takes it.
      {R"({"id":"a","src":"v.mp4","at":1,"class":"c"})",
       R"({"id":"n","src":"v.mp4","at":1,"class":"d"},{"id":"m","src":"v.mp4","at":1,"class":"c"})",
       {{"m", "a"}}},
      // On equal likeness, the new id that sorts first.
      {R"({"id":"a","src":"v.mp4","at":1})",
       R"({"id":"q","src":"v.mp4","at":1},{"id":"p","src":"v.mp4","at":1})",
       {{"p", "a"}}},
      // Kept ids are no renames.
      {R"({"id":"a","src":"v.mp4"})", R"({"id":"a","src":"v.mp4"},{"id":"b","src":"v.mp4"})", {}},
  };
  for (const Case& c : cases) {
    // In the row with clips n and m, n shares only at with a (1/2) while m shares at and class
    // (1), so m takes a and n stays a new clip.
    IdMap m = renamesOf(V(film(c.oldClips)), V(film(c.newClips)));
    EXPECT_EQ(m.pairs(), c.renames) << c.oldClips << " -> " << c.newClips;
  }
}

TEST(RenamedFilm, CopiesOnlyWhatItRenames) {
  Value f = V(R"({"stage":1,"tracks":[{"clips":[{"src":"x","id":"a","at":1},{"id":"b"}],"muted":true}]})");
  EXPECT_TRUE(renamedFilm(f, IdMap()).SameRef(f));
  IdMap m;
  m.set("a", "z");
  Value r = renamedFilm(f, m);
  // The new id stays between src and at, because a changed member order would change the
  // serialized text.
  EXPECT_EQ(jsval::Stringify(r),
            R"({"stage":1,"tracks":[{"clips":[{"src":"x","id":"z","at":1},{"id":"b"}],"muted":true}]})");
  // The clip that is not renamed is shared with the source film, not copied.
  EXPECT_TRUE(
      r.Get("tracks").Index(0).Get("clips").Index(1).SameRef(f.Get("tracks").Index(0).Get("clips").Index(1)));
  EXPECT_EQ(f.Get("tracks").Index(0).Get("clips").Index(0).Get("id").Str(), "a");
}

TEST(Containers, SetAndMapKeepTheirOrder) {
  StrSet s;
  for (const char* x : {"a", "b", "c", "b"}) s.add(x);
  s.erase("b");
  s.erase("zz");
  EXPECT_THAT(s.list(), ElementsAre("a", "c"));
  IdMap m;
  m.set("x", "1");
  m.set("y", "2");
  // Setting x again replaces its value but leaves it ahead of y.
  m.set("x", "3");
  EXPECT_THAT(m.pairs(), ElementsAre(Pair("x", "3"), Pair("y", "2")));
  EXPECT_EQ(*m.get("x"), "3");
  EXPECT_EQ(m.get("q"), nullptr);
}

TEST(Indexes, ByIDFirstTrackClipSet) {
  Value f = V(R"({"tracks":[{"clips":[{"id":"a"},{"id":"b"}]},{"clips":[{"id":"c"},{"id":"a","x":1}]}]})");
  ClipIndex ix = byID(f);
  EXPECT_THAT(ix.keys, ElementsAre("a", "b", "c"));
  // Clip a is in both tracks: the later one supplies its track, 1, yet its key stays first.
  EXPECT_EQ(ix.find("a")->track, 1u);
  // c is indexed at track 1 and b at track 0, so the lowest, 0, is returned although c comes
  // first.
  EXPECT_EQ(firstTrack(ix, V(R"({"clips":[{"id":"c"},{"id":"b"}]})")), 0);
  EXPECT_EQ(firstTrack(ix, V(R"({"clips":[{"id":"q"}]})")), -1);
  EXPECT_THAT(clipIDSet(f).list(), ElementsAre("a", "b", "c"));
  EXPECT_THAT(clipSetOf({K("field|a|at"), "stage", K("flag|b|muted"), K("clip|a")}).list(),
              ElementsAre("a", "", "b"));
  EXPECT_EQ(jsval::Stringify(spread(Value::NewNumber(1))), "{}");
}

TEST(PartUnits, OnlyTheTracksThatHoldTheClips) {
  Value f =
      V(R"({"stage":1,"tracks":[{"clips":[{"id":"a","at":1}]},{"clips":[{"id":"b","at":2},{"id":"c"}]}]})");
  Units some = partUnits(f, clipSetOf({K("field|b|at")}));
  // Clip c comes along because whole tracks are selected, while a's track is left out.
  EXPECT_THAT(shown(some.Keys()),
              ElementsAre("stage", "order", "clip|b", "track|b", "field|b|at", "clip|c", "track|c"));
  EXPECT_EQ(jsval::Stringify(some.Get("order")), R"([["b","c"]])");
  // The key "order" yields the id "", which selects the whole film; the empty set below selects no
  // track and leaves just stage and order.
  EXPECT_EQ(partUnits(f, clipSetOf({"order"})).Len(), UnitsOf(f).Len());
  EXPECT_THAT(shown(partUnits(f, StrSet()).Keys()), ElementsAre("stage", "order"));
  EXPECT_THAT(clipSetOf({}).list(), IsEmpty());
}

}  // namespace
}  // namespace fw::filmmerge
