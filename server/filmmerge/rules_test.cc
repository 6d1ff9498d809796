/*
 * Checks the merge rules from the single unit up to the track order, mostly with tables whose rows
 * give base, ours and write as JSON text and state the merged value and the units reported as
 * kept. Unit keys are written with "|" and turned into NUL-separated keys on the way in, then
 * turned back for comparison. The kept set and the DoubtSet are filled or read by the merge calls,
 * so each table row that needs them makes new ones. Expectations do not stop a test, so one run
 * can report several failing rows.
 */
#include "filmmerge/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filmmerge/internal.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/testing.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::K;
using testing::Ks;
using testing::shown;
using testing::V;

// Undefined for "", else the value of the JSON text.
Value U(const std::string& json) { return json.empty() ? Value() : V(json); }

// A DoubtSet with the doubted units given and the person owning exactly the units given.
DoubtSet doubtsOf(const std::vector<std::string>& doubted, const std::vector<std::string>& owned) {
  // The set is held by a shared pointer that the lambda captures by value, so it lives as long as
  // any copy of the returned DoubtSet's owns function. Its keys go through Ks first, because the
  // rules ask with NUL-separated keys and a "|" key would not match.
  auto own = std::make_shared<StrSet>(Ks(owned));
  return DoubtSet{StrSet(Ks(doubted)), [own](std::string_view k) { return own->has(k); }, StrSet()};
}

// The rows fix the order in which pickWith tests its conditions, not just their outcomes. With
// base 1, ours 1 and write 3, a doubted unit that is not the person's falls past the first rule,
// and ours equal to the base then yields the write's 3.
TEST(Pick, Table) {
  struct Case {
    const char *base, *ours, *write;
    bool doubted, mine;
    const char* chosen;
    bool fromOurs;
  };
  // Rows where write equals ours expect fromOurs to be true, although either side would give the
  // same value. Callers that record kept units therefore also compare the chosen value with the
  // write's, or agreement would be told as a conflict.
  const Case cases[] = {
      {"1", "2", "3", true, true, "2", true},    // doubted and mine: ours
      {"1", "1", "3", true, false, "3", false},  // doubted, not mine: rules 2 to 5
      {"1", "1", "3", false, true, "3", false},  // ours as the base: the write, even when mine
      {"1", "2", "1", false, true, "2", true},   // the write as the base: ours
      {"1", "2", "1", false, false, "2", true},  // ... also where ours is only agents'; the base tells
      {"1", "2", "2", false, false, "2", true},  // both agree
      {"1", "2", "3", false, true, "2", true},   // both changed, mine
      {"1", "2", "3", false, false, "3", false}, {"1", "2", "3", true, false, "3", false},
  };
  for (const Case& c : cases) {
    Pick p = pick(V(c.base), c.doubted, c.mine, V(c.ours), V(c.write));
    EXPECT_EQ(jsval::Stringify(p.chosen), c.chosen) << c.base << c.ours << c.write << c.doubted << c.mine;
    EXPECT_EQ(p.fromOurs, c.fromOurs) << c.base << c.ours << c.write << c.doubted << c.mine;
  }
}

// Doubt spreads downwards from a whole clip to its units and from an entry to its props and
// styles, but not sideways: doubting the at field of c leaves the src field of c out of doubt.
TEST(HasAndRekey, WholeClipsAndEntriesPutTheirUnitsInDoubt) {
  // The entry key ends in "|" because its entry name is empty, so the prop and style keys that
  // belong to it have two separators in a row. Dropping the last "|" would make a key of two parts
  // instead of three.
  DoubtSet d = doubtsOf({"clip|a", "entry|b|", "field|c|at"}, {});
  EXPECT_TRUE(has(d, K("field|a|src")));
  EXPECT_TRUE(has(d, K("prop|b||text")));
  EXPECT_TRUE(has(d, K("style|b||color")));
  EXPECT_TRUE(has(d, K("field|c|at")));
  EXPECT_FALSE(has(d, K("field|c|src")));
  EXPECT_FALSE(has(d, "stage"));
  IdMap m;
  m.set("c1", "c2");
  // Only the second part of a key is looked up and replaced; the parts after it are joined back
  // unchanged. A key with a single part, such as stage, and an id the map lacks both come back as
  // they were.
  EXPECT_EQ(rekey(m, K("flag|c1|locked")), K("flag|c2|locked"));
  EXPECT_EQ(rekey(m, "stage"), "stage");
  EXPECT_EQ(rekey(m, K("clip|zz")), K("clip|zz"));
}

TEST(MergeKeys, MemberByMember) {
  struct Case {
    std::string base, ours, write;
    std::vector<std::string> owned;
    std::string merged;  // "" for undefined
    std::vector<std::string> kept;
  };
  // The first row passes plain numbers, which have no members, so the result is undefined. In the
  // second, x is 1, 5, 1 in base, ours and write, so ours' 5 stands and is kept; y is 2, 2, 7, so
  // the write's 7 wins; z is missing from both base and ours, which counts as unchanged, so the
  // write's 0 comes in.
  const Case cases[] = {
      {"1", "2", "3", {}, "", {}},
      {R"({"x":1,"y":2})",
       R"({"x":5,"y":2})",
       R"({"x":1,"y":7,"z":0})",
       {"box|c|x"},
       R"({"x":5,"y":7,"z":0})",
       {"box|c|x"}},
      // x left as in the base by the write: ours, also where only agents gave ours its value.
      {R"({"x":1,"y":2})",
       R"({"x":5,"y":2})",
       R"({"x":1,"y":7,"z":0})",
       {},
       R"({"x":5,"y":7,"z":0})",
       {"box|c|x"}},
      // Both changed x: the person's value stands only when it is theirs.
      {R"({"x":1})", R"({"x":5})", R"({"x":6})", {"box|c|x"}, R"({"x":5})", {"box|c|x"}},
      {R"({"x":1})", R"({"x":5})", R"({"x":6})", {}, R"({"x":6})", {}},
      // Every member removed: undefined.
      {R"({"x":1})", R"({"x":1})", "{}", {}, "", {}},
  };
  for (const Case& c : cases) {
    StrSet kept;
    DoubtSet d = doubtsOf({}, c.owned);
    // The prefix has no trailing separator because mergeKeys adds one before each member name,
    // giving box|c|x for x.
    Value v = mergeKeys(U(c.base), K("box|c"), kept, U(c.ours), U(c.write), d);
    // An undefined result is expected to stringify to empty text, which is why an empty merged
    // column stands for undefined.
    EXPECT_EQ(jsval::Stringify(v), c.merged) << c.ours << " / " << c.write;
    EXPECT_THAT(shown(kept.list()), ElementsAreArray(c.kept)) << c.ours << " / " << c.write;
  }
  // Whole-number names come first within one object, so x gives 1 then b. The second object's 0
  // still follows b, since the values are walked one after another, and its own b is skipped as
  // already seen.
  Value x = V(R"({"b":1,"1":2})"), none, y = V(R"({"a":1,"b":2,"0":1})");
  EXPECT_THAT(keysOf({&x, &none, &y}), ElementsAre("1", "b", "0", "a"));
}

TEST(MergeOverrides, Table) {
  const std::string t = R"({"at":"#t","text":"base"})";
  // The entry name inside the key is itself JSON text, so its spelling must match what entryName
  // makes for an entry with only this at, down to the two nulls.
  const std::string e = "entry|c|[\"#t\",null,null]";
  struct Case {
    const char* what;
    std::string base, ours, write;
    std::vector<std::string> doubted, owned;
    std::string merged;
    std::vector<std::string> kept;
    bool tellAll = false;
  };
  // Owning an entry is not enough to keep it: in the second row ours equals the base and nothing
  // is doubted, so the write's removal stands. A doubted and owned prop does keep the same
  // unchanged entry, since oursStays looks at doubt before it compares with the base. An entry
  // that survives a removal is reported once under its entry key, even when a style property is
  // what saved it. In the row with two fade entries, kept follows the order of first appearance,
  // while the result has the entry without at moved to the front.
  const Case cases[] = {
      {"the person added an entry", "[]", "[" + t + "]", "[]", {}, {}, "[" + t + "]", {e}},
      {"the write removed an entry the person left", "[" + t + "]", "[" + t + "]", "[]", {}, {e}, "", {}},
      {"the write removed an entry whose style the person changed and owns",
       R"([{"at":"#t","style":{"color":"red"}}])",
       R"([{"at":"#t","style":{"color":"blue"}}])",
       "[]",
       {},
       {"style|c|[\"#t\",null,null]|color"},
       R"([{"at":"#t","style":{"color":"blue"}}])",
       {e}},
      {"a doubted, owned unit of the entry keeps it",
       "[" + t + "]",
       "[" + t + "]",
       "[]",
       {"prop|c|[\"#t\",null,null]|text"},
       {"prop|c|[\"#t\",null,null]|text"},
       "[" + t + "]",
       {e}},
      {"the person removed an entry, owning the removal",
       "[" + t + "]",
       "[]",
       R"([{"at":"#t","text":"new"}])",
       {},
       {e},
       "",
       {e}},
      {"the person removed an entry without owning it, the write changed it",
       "[" + t + "]",
       "[]",
       R"([{"at":"#t","text":"new"}])",
       {},
       {},
       R"([{"at":"#t","text":"new"}])",
       {}},
      {"the person removed an entry the write left", "[" + t + "]", "[]", "[" + t + "]", {}, {}, "", {}},
      {"an entry the write left stays removed, told to a writer not known",
       "[" + t + "]",
       "[]",
       "[" + t + "]",
       {},
       {},
       "",
       {e},
       true},
      {"a new entry at the front of the write goes after ours'",
       R"([{"at":"#a"}])",
       R"([{"at":"#a"}])",
       R"([{"at":"#n"},{"at":"#a"}])",
       {},
       {},
       R"([{"at":"#a"},{"at":"#n"}])",
       {}},
      {"a new entry after an existing one goes right after it",
       R"([{"at":"#a"},{"at":"#b"}])",
       R"([{"at":"#a"},{"at":"#b"}])",
       R"([{"at":"#a"},{"at":"#n"},{"at":"#b"}])",
       {},
       {},
       R"([{"at":"#a"},{"at":"#n"},{"at":"#b"}])",
       {}},
      {"entries without at come first; two count as the later one",
       "[]",
       R"([{"at":"#a"},{"fade":[1,1]},{"at":null},{"fade":[2,2]}])",
       "[]",
       {},
       {},
       R"([{"fade":[2,2]},{"at":"#a"},{"at":null}])",
       {"entry|c|[\"#a\",null,null]", "entry|c|", "entry|c|[null,null,null]"}},
      {"style properties merge one by one",
       R"([{"at":"#t","style":{"a":1,"b":1}}])",
       R"([{"at":"#t","style":{"a":2,"b":1}}])",
       R"([{"at":"#t","style":{"a":3,"b":3}}])",
       {},
       {"style|c|[\"#t\",null,null]|a"},
       R"([{"at":"#t","style":{"a":2,"b":3}}])",
       {"style|c|[\"#t\",null,null]|a"}},
  };
  for (const Case& c : cases) {
    StrSet kept;
    DoubtSet d = doubtsOf(c.doubted, c.owned);
    // Set after construction because doubtsOf leaves tellAll at false. It changes only what is
    // reported here: the removed entry stays removed, but its key is added to kept.
    d.tellAll = c.tellAll;
    Value v = mergeOverrides("c", V(c.base), kept, V(c.ours), V(c.write), d);
    EXPECT_EQ(jsval::Stringify(v), c.merged) << c.what;
    EXPECT_THAT(shown(kept.list()), ElementsAreArray(c.kept)) << c.what;
    // Held by a page clip, the merged list reads whenever both sides do.
    auto page = [](const Value& overrides) {
      // When no entry is left the merge gives undefined, and the clip is then built without an
      // overrides member.
      Value clip = V(R"({"id":"c","src":"p.html"})");
      if (!overrides.IsUndefined()) clip.Set("overrides", overrides);
      return fits(Value(), clip);
    };
    // The check is conditional because some rows use entries only to exercise the merge; if one
    // side does not read by itself, the merged list owes nothing.
    if (page(V(c.ours)) && page(V(c.write))) {
      EXPECT_TRUE(page(v)) << c.what;
    }
  }
}

// An empty base means the base has no such clip, since it is read with U; ours and write are read
// with V and must be JSON. The forced column lists the units a repair set back to the person's
// value.
struct ClipCase {
  const char* what;
  std::string base, ours, write;
  std::vector<std::string> owned;
  std::string merged;
  std::vector<std::string> kept, forced;
};

void runClipCases(const std::vector<ClipCase>& cases) {
  const Value stage = V(R"({"w":640,"h":360})");
  for (const ClipCase& c : cases) {
    StrSet kept;
    // Nothing is doubted in these rows, so ownership alone varies. The set must be new for each
    // row because mergeClip adds to its forced units, which are compared below.
    DoubtSet d = doubtsOf({}, c.owned);
    Value o = V(c.ours), w = V(c.write);
    Value v = mergeClip("c", U(c.base), kept, o, w, stage, d);
    EXPECT_EQ(jsval::Stringify(v), c.merged) << c.what;
    EXPECT_THAT(shown(kept.list()), ElementsAreArray(c.kept)) << c.what;
    EXPECT_THAT(shown(d.forced.list()), ElementsAreArray(c.forced)) << c.what;
    // The merged clip reads whenever both sides do.
    if (fits(stage, o) && fits(stage, w)) {
      EXPECT_TRUE(fits(stage, v)) << c.what;
    }
  }
}

// These combinations need no repair, so every row expects forced to be empty. They also fix which
// key reports a change: a text box is reported as field|c|box, as one unit. In the member order
// row, id moves to the front although ours has it third, the rest of ours' order follows, and the
// style only the write has comes last.
TEST(MergeClip, MemberDecisions) {
  runClipCases({
      {"only the write changed a member",
       R"({"id":"c","src":"a.png","at":1})",
       R"({"id":"c","src":"a.png","at":1})",
       R"({"id":"c","src":"a.png","at":2})",
       {},
       R"({"id":"c","src":"a.png","at":2})",
       {},
       {}},
      {"only the person changed a member",
       R"({"id":"c","src":"a.png","at":1})",
       R"({"id":"c","src":"a.png","at":3})",
       R"({"id":"c","src":"a.png","at":1})",
       {"field|c|at"},
       R"({"id":"c","src":"a.png","at":3})",
       {"field|c|at"},
       {}},
      {"a member only agents changed, left as in the base by the write",
       R"({"id":"c","src":"a.png","at":1})",
       R"({"id":"c","src":"a.png","at":3})",
       R"({"id":"c","src":"a.png","at":1})",
       {},
       R"({"id":"c","src":"a.png","at":3})",
       {"field|c|at"},
       {}},
      {"the write removed a member ours left",
       R"({"id":"c","src":"a.png","class":"x"})",
       R"({"id":"c","src":"a.png","class":"x"})",
       R"({"id":"c","src":"a.png"})",
       {},
       R"({"id":"c","src":"a.png"})",
       {},
       {}},
      {"speed 1 only in the write is its default: the write's member",
       R"({"id":"c","src":"v.mp4"})",
       R"({"id":"c","src":"v.mp4"})",
       R"({"id":"c","src":"v.mp4","speed":1})",
       {},
       R"({"id":"c","src":"v.mp4","speed":1})",
       {},
       {}},
      {"at 0 only in the write",
       R"({"id":"c","src":"v.mp4"})",
       R"({"id":"c","src":"v.mp4","at":1e-10})",
       R"({"id":"c","src":"v.mp4","at":0})",
       {},
       R"({"id":"c","src":"v.mp4","at":0})",
       {},
       {}},
      {"a box in ours only merges against the base; all removed, no box",
       R"({"id":"c","src":"a.png","box":{"x":1}})",
       R"({"id":"c","src":"a.png","box":{"x":1}})",
       R"({"id":"c","src":"a.png"})",
       {},
       R"({"id":"c","src":"a.png"})",
       {},
       {}},
      {"a text box is one field",
       R"({"id":"c","src":"a.png","box":"p"})",
       R"({"id":"c","src":"a.png","box":"q"})",
       R"({"id":"c","src":"a.png","box":"r"})",
       {"field|c|box"},
       R"({"id":"c","src":"a.png","box":"q"})",
       {"field|c|box"},
       {}},
      {"members in the order id, ours', write-only, base-only",
       R"({"id":"c","src":"a.png","at":1,"time":[0,1]})",
       R"({"src":"a.png","class":"k","id":"c","at":1,"time":[0,1]})",
       R"({"time":[0,1],"at":1,"style":"opacity: 1","src":"a.png","id":"c"})",
       {"field|c|class"},
       R"({"id":"c","src":"a.png","class":"k","at":1,"time":[0,1],"style":"opacity: 1"})",
       {"field|c|class"},
       {}},
      {"a clip's style text is one unit",
       R"({"id":"c","src":"a.png","style":"opacity: 0.5"})",
       R"({"id":"c","src":"a.png","style":"opacity: 0.6"})",
       R"({"id":"c","src":"a.png","style":"opacity: 0.7"})",
       {},
       R"({"id":"c","src":"a.png","style":"opacity: 0.7"})",
       {},
       {}},
  });
}

TEST(MergeClip, RepairsACombinationThatDoesNotRead) {
  // The person gave a video a volume, the agent made it a still (which takes no volume): together
  // they do not read.
  const std::string base = R"({"id":"c","src":"a.mp4","at":1})";
  const std::string ours = R"({"id":"c","src":"a.mp4","at":1,"volume":0.5})";
  const std::string write = R"({"id":"c","src":"a.png","at":2})";
  // Member by member, src and at come from the write and volume 0.5 from ours, which gives a still
  // with a volume. Without ownership the volume is dropped and the clip equals the write, so
  // nothing is left to report as kept. When the person owns the volume, src returns to a.mp4
  // instead and is both kept and forced, while at keeps the write's 2.
  runClipCases({
      {"putting back the write's member makes it read, and the kept unit now agrees",
       base,
       ours,
       write,
       {},
       R"({"id":"c","src":"a.png","at":2})",
       {},
       {}},
      {"the person's member stays; ours' src is put back and forced",
       base,
       ours,
       write,
       {"field|c|volume"},
       R"({"id":"c","src":"a.mp4","at":2,"volume":0.5})",
       {"field|c|volume", "field|c|src"},
       {"field|c|src"}},
  });
}

TEST(MovedClips, Table) {
  struct Case {
    const char* what;
    std::string side, base;
    std::vector<std::pair<std::string, int>> moves;
  };
  const std::string base =
      R"({"tracks":[{"clips":[{"id":"a"},{"id":"b"}]},{"clips":[{"id":"c"},{"id":"d"}]}]})";
  // In the second row the track holding only d can match base track 1 alone, which leaves base
  // track 0 for the track with a, b and c; c is thus the one clip that moved, to track 0. In the
  // third, a and b sit on separate tracks that both draw on base track 0; a's track gets it, and b
  // is reported with -1.
  const Case cases[] = {
      {"clips on their base tracks, a track inserted",
       R"({"tracks":[{"clips":[{"id":"n"}]},{"clips":[{"id":"a"},{"id":"b"}]},{"clips":[{"id":"c"},{"id":"d"}]}]})",
       base,
       {}},
      {"a track from two base tracks matches the one with more of them",
       R"({"tracks":[{"clips":[{"id":"a"},{"id":"b"},{"id":"c"}]},{"clips":[{"id":"d"}]}]})",
       base,
       {{"c", 0}}},
      {"a track whose candidates all lost has no match",
       R"({"tracks":[{"clips":[{"id":"a"}]},{"clips":[{"id":"b"}]},{"clips":[{"id":"c"},{"id":"d"}]}]})",
       base,
       {{"b", -1}}},
  };
  // The inserted clip n is left out because only clips in the common set can count as moved.
  StrSet common(std::vector<std::string>{"a", "b", "c", "d"});
  for (const Case& c : cases) {
    MovedList m = movedClips(V(c.side), V(c.base), common);
    std::vector<std::pair<std::string, int>> got;
    for (const Move& mv : m.list) got.push_back({mv.id, mv.to});
    EXPECT_EQ(got, c.moves) << c.what;
  }
}

TEST(OrderTracks, Table) {
  // Each letter becomes a track holding one clip with that id, so "ban" is a film of three tracks
  // and a track order reads as a word.
  auto film = [](const std::string& ids) {
    std::string out = R"({"tracks":[)";
    for (std::size_t i = 0; i < ids.size(); i++)
      out += std::string(i ? "," : "") + R"({"clips":[{"id":")" + ids[i] + R"("}]})";
    return out + "]}";
  };
  struct Case {
    const char* what;
    std::string base, tracks, ours, write;
    bool doubted, owns;
    std::string result;
    bool kept;
    bool tellAll = false;
  };
  // Ours' order can stand without being reported: with base ab, ours ba and write abn, the write
  // left the order of a and b alone, so the result is ban and nothing is kept. The same films do
  // report order once it is doubted or tellAll is set. When both sides reordered, ownership
  // decides between bac and acb.
  const Case cases[] = {
      {"only the write reordered", "ab", "bna", "ab", "bna", false, true, "bna", false},
      {"only the person reordered: ours' order, the write's new track keeps its place", "ab", "abn", "ba",
       "abn", false, true, "ban", false},
      {"only ours reordered, not the person's: ours' order", "ab", "abn", "ba", "abn", false, false, "ban",
       false},
      {"... told to a writer not known", "ab", "abn", "ba", "abn", false, false, "ban", true, true},
      {"only the person reordered, doubted and owned", "ab", "abn", "ba", "abn", true, true, "ban", true},
      {"both reordered, the person owns the order", "abc", "acb", "bac", "acb", false, true, "bac", true},
      {"both reordered, not the person's", "abc", "acb", "bac", "acb", false, false, "acb", false},
  };
  for (const Case& c : cases) {
    StrSet kept;
    // In every row the tracks passed in follow the write's order, which is what orderTracks
    // returns when ours' order does not stand.
    jsval::Array tracks = V(film(c.tracks)).Get("tracks").Items();
    jsval::Array out = orderTracks(tracks, V(film(c.base)), V(film(c.ours)), V(film(c.write)), kept,
                                   c.doubted, c.owns, c.tellAll);
    EXPECT_EQ(jsval::Stringify(Value::NewArray(out)), jsval::Stringify(V(film(c.result)).Get("tracks")))
        << c.what;
    EXPECT_EQ(kept.has("order"), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace fw::filmmerge
