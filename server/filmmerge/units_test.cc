/*
 * Checks the units of a film, the naming of override entries, value likeness, string order and the
 * key readers. Most tests run a table of cases through one function and print the input on a
 * mismatch. Films and values are written as JSON and parsed by V, and keys are spelled with a
 * vertical bar where the real key has its NUL separator. Values that JSON cannot express, such as
 * NaN and undefined, are built directly.
 */
#include "filmmerge/units.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filmmerge/internal.h"
#include "filmmerge/testing.h"
#include "filmmerge/units_internal.h"

namespace fw::filmmerge {
namespace {

using ::testing::ElementsAreArray;
using testing::K;
using testing::shown;
using testing::V;

// Compares whole key lists in sequence, so a unit that is missing, surplus or out of order fails
// the case. The order matters because units keep the order of first insertion.
TEST(UnitsOf, KeysOfFilms) {
  struct Case {
    const char* film;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {R"({"tracks":[]})", {"stage", "order"}},
      {R"({"stage":{"w":1,"h":2}})", {"stage", "order"}},
      // Defaults give no field unit, nor a value alike the default; volume 0 does.
      {R"({"tracks":[{"clips":[{"id":"a","src":"x.mp4","at":0,"speed":1,"volume":1}]}]})",
       {"stage", "order", "clip|a", "track|a", "field|a|src"}},
      {R"({"tracks":[{"clips":[{"id":"a","at":1e-10,"volume":0,"box":null}]}]})",
       {"stage", "order", "clip|a", "track|a", "field|a|volume", "field|a|box"}},
      // Flags are carried by every clip of their track, in the order locked, hidden, muted.
      {R"({"tracks":[{"muted":1,"locked":true,"hidden":"","clips":[{"id":"b"},{"id":"a"}]}]})",
       {"stage", "order", "clip|b", "track|b", "flag|b|locked", "flag|b|muted", "clip|a", "track|a",
        "flag|a|locked", "flag|a|muted"}},
      {R"({"tracks":[{"clips":[{"id":"c","box":{"y":2,"x":1},"attrs":{"alt":"t"},"overrides":[
          {"fade":[1,1]},[7],{"at":"#t","n":2,"style":{"color":"red"},"text":"Hi"}]}]}]})",
       {"stage", "order", "clip|c", "track|c", "box|c|y", "box|c|x", "attrs|c|alt", "entry|c|",
        "prop|c||fade", "entry|c|[null,null,null]", "prop|c|[null,null,null]|0", "entry|c|[\"#t\",2,null]",
        "prop|c|[\"#t\",2,null]|at", "prop|c|[\"#t\",2,null]|n", "style|c|[\"#t\",2,null]|color",
        "prop|c|[\"#t\",2,null]|text"}},
  };
  for (const Case& c : cases) {
    Units u = UnitsOf(V(c.film));
    EXPECT_THAT(shown(u.Keys()), ElementsAreArray(c.keys)) << c.film;
  }
}

TEST(UnitsOf, Values) {
  // The id b occurs twice on one track and the second track is empty, to show how duplicates and
  // empty tracks come out.
  Units u = UnitsOf(V(R"({"stage":{"w":1},"tracks":[{"clips":[{"id":"b"},{"id":"a"},{"id":"é"},{"id":"b"}]},
                         {"clips":[]}],"other":1})"));
  EXPECT_EQ(jsval::Stringify(u.Get("stage")), R"({"w":1})");
  // Ids are sorted within each track, both b's remain, and the empty track still contributes an
  // empty list.
  EXPECT_EQ(jsval::Stringify(u.Get("order")), R"([["a","b","b","é"],[]])");
  // Every clip of the same id is left out of a clip's track-mates.
  EXPECT_EQ(jsval::Stringify(u.Get(K("track|b"))), R"(["a","é"])");
  EXPECT_TRUE(u.Get(K("clip|a")).Bool());
  // The table above shows that the stage key exists for this film; here its value is undefined.
  EXPECT_TRUE(UnitsOf(V(R"({"tracks":[]})")).Get("stage").IsUndefined());
}

// Covers the three outcomes of entryName: the empty name, a JSON name and the exception. An entry
// with at set to null still counts as having at, so it gets a JSON name and not the empty one.
TEST(EntryName, TruthyNonObjectsThrowTheBrowsersError) {
  struct Case {
    const char* entry;
    const char* name;  // null: throws with this message instead
    const char* message;
  };
  const Case cases[] = {
      {"null", "", nullptr},
      {"0", "", nullptr},
      {"\"\"", "", nullptr},
      {R"({"text":"own"})", "", nullptr},
      {"[1,2]", "[null,null,null]", nullptr},
      {R"({"at":"#title","text":"Hi"})", R"(["#title",null,null])", nullptr},
      {R"({"copy":1,"at":null,"n":0})", "[null,0,1]", nullptr},
      {"5", nullptr, "Cannot use 'in' operator to search for 'at' in 5"},
      {"\"x\"", nullptr, "Cannot use 'in' operator to search for 'at' in \"x\""},
      {"true", nullptr, "Cannot use 'in' operator to search for 'at' in true"},
  };
  for (const Case& c : cases) {
    if (c.name) {
      EXPECT_EQ(entryName(V(c.entry)), c.name) << c.entry;
      continue;
    }
    try {
      entryName(V(c.entry));
      // Reached only when entryName returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << c.entry << " did not throw";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The failure leaves the units of the whole film.
  EXPECT_THROW(UnitsOf(V(R"({"tracks":[{"clips":[{"id":"a","overrides":[5]}]}]})")), TypeError);
}

TEST(Alike, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool alike;
  };
  // The number pairs straddle the tolerance: near 1000000 it is about 0.001, so a gap of 0.0005
  // passes and 0.002 does not; near 0 it is 1e-9, so 1e-10 passes and 2e-9 does not.
  const Case cases[] = {
      {"1000000", "1000000.0005", true},
      {"1000000", "1000000.002", false},
      {"0", "1e-10", true},
      {"0", "2e-9", false},
      {"1", "true", false},
      {"null", "null", true},
      {"\"a\"", "\"a\"", true},
      {"\"é\"", "\"e\\u0301\"", false},
      {R"({"a":1,"b":[2,3]})", R"({"b":[2,3],"a":1})", true},
      {"[2,3]", "[3,2]", false},
      {"[1]", "[1,1]", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"{}", "[]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Alike(V(c.a), V(c.b)), c.alike) << c.a << " / " << c.b;
  // In doubles the sum differs from 0.3 by roughly 5.6e-17, far inside the tolerance although the
  // two are not equal.
  EXPECT_TRUE(Alike(Value::NewNumber(0.1 + 0.2), Value::NewNumber(0.3)));
  EXPECT_FALSE(Alike(Value::NewNumber(NAN), Value::NewNumber(NAN)));
  EXPECT_TRUE(Alike(Value(), Value()));
  // A member held as undefined is alike a missing one.
  Value o = Value::NewObject();
  o.Set("a", Value::NewNumber(1));
  o.Set("u", Value());
  // Both directions are needed, since Alike looks at the members of its first argument in one loop
  // and at those only the second holds in another.
  EXPECT_TRUE(Alike(o, V(R"({"a":1})")));
  EXPECT_TRUE(Alike(V(R"({"a":1})"), o));
}

TEST(JsLess, Utf16Order) {
  struct Case {
    std::string a, b;
    bool less;
  };
  // The telling cases pair a character beyond U+FFFF with one from U+E000 upward: its leading
  // surrogate 0xD83D sorts first, while UTF-8 bytes or code points would give the opposite order.
  const Case cases[] = {
      {"\U0001F600", "\uFF61", true},   // 0xD83D before 0xFF61
      {"\uE000", "\U0001F600", false},  // 0xE000 after 0xD83D
      {"\U0001F600", "\uE000", true},
      {"\uD7FF", "\U0001F600", true},
      {"a", "ab", true},
      {"ab", "a", false},
      {"", "a", true},
      {"a", "a", false},
      {"B", "a", true},
      {"\u00E9", "\u00EA", true},
      {"\U0001F600", "\U0001F601", true},
      {"x\U0001F600", "x\uFFFF", true},
  };
  for (const Case& c : cases) EXPECT_EQ(jsLess(c.a, c.b), c.less) << c.a << " / " << c.b;
  std::vector<std::string> list = {"b", "\uFF61", "", "\U0001F600", "a", "ab"};
  sortJS(list);
  EXPECT_THAT(list, ElementsAreArray({"", "a", "ab", "b", "\U0001F600", "\uFF61"}));
}

TEST(KeyReaders, ClipOfEntryOfNonEmpty) {
  // Starts as true so that the first check proves clipOf writes false and does not merely leave
  // the flag alone.
  bool ok = true;
  EXPECT_EQ(clipOf("stage", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(clipOf(K("flag|c1|locked"), &ok), "c1");
  EXPECT_TRUE(ok);
  // An empty clip id also reads as the empty text, so ok is what tells it from a key without a
  // clip.
  EXPECT_EQ(clipOf(K("clip|"), &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(entryOf(K("prop|c1|[\"#t\",null,null]|text")), K("entry|c1|[\"#t\",null,null]"));
  // The empty third part is an entry name in its own right and must survive into the entry key.
  EXPECT_EQ(entryOf(K("style|c1||color")), K("entry|c1|"));
  EXPECT_EQ(entryOf(K("field|c1|at")), "");
  EXPECT_THAT(nonEmpty({"", "a", "", "b"}), ElementsAreArray({"a", "b"}));
}

}  // namespace
}  // namespace fw::filmmerge
