/*
 * Checks the edit operations against JSON case tables and a few hand-written films. Each table
 * case is decoded into film values, run, and judged by the strict comparison in same(), which sees
 * differences that JSON text can hide. Single functions go through runTable, which finds them by
 * name in a map of small adapters. Whole edits go through ApplyOps, where a refusal must also
 * leave the film's text as it was.
 */
#include "filmops/filmops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "base/files.h"
#include "base/testpaths.h"
#include "filmops/internal.h"
#include "filmops/semantics_internal.h"
#include "jsval/convert.h"

namespace fw::filmops {
namespace {

// Throws where a test would assert, because gtest's ASSERT macros need a function that returns
// void. The exception fails the test that asked for the file and carries the reason in its text.
Value load(const std::string& name) {
  auto text = ReadFile(fw::testpaths::TestData() + "/" + name);
  if (!text) throw std::runtime_error(text.error().text());
  auto v = jsval::Parse(*text);
  if (!v) throw std::runtime_error(name + ": " + v.error().text());
  return *v;
}

// The case files write values JSON cannot hold as {"$": "NaN"} and the like, and the same array or
// object in two places as {"$ref": name} of the case's refs.
Value decode(const Value& v, const std::map<std::string, Value>& refs) {
  if (v.Kind() == jsval::kArray) {
    jsval::Array out;
    for (const Value& item : v.Items()) out.push_back(decode(item, refs));
    return Value::NewArray(std::move(out));
  }
  // Texts, booleans, null and plain numbers already are what JSON says; only containers can hold
  // tags.
  if (v.Kind() != jsval::kObject) return v;
  auto keys = v.Keys();
  // A tag counts only as the sole key. An object with "$" beside other members is decoded as
  // ordinary data.
  if (keys.size() == 1 && keys[0] == "$") {
    const std::string& s = v.Get("$").Str();
    if (s == "undefined") return Value();
    if (s == "NaN") return num(NAN);
    if (s == "Infinity") return num(INFINITY);
    if (s == "-Infinity") return num(-INFINITY);
    if (s == "-0") return num(-0.0);
    throw std::runtime_error("unknown tag " + s);
  }
  // Hands out the stored value itself, not a copy, so that two places in a case hold one identity,
  // which strictEq and indexOf can tell from an equal copy. An unknown name makes at() throw.
  if (keys.size() == 1 && keys[0] == "$ref") return refs.at(v.Get("$ref").Str());
  Value out = Value::NewObject();
  for (const auto& k : keys) out.Set(k, decode(v.Get(k), refs));
  return out;
}

// Alike as the browser would see them: numbers by Object.is, members in key order, a member that
// holds undefined as no member.
bool same(const Value& a, const Value& b) {
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case jsval::kNumber:
      // NaN has to match NaN here although == says otherwise, and the sign bit below separates 0
      // from -0, which == takes for equal.
      if (std::isnan(a.Num()) || std::isnan(b.Num())) return std::isnan(a.Num()) && std::isnan(b.Num());
      return a.Num() == b.Num() && std::signbit(a.Num()) == std::signbit(b.Num());
    case jsval::kArray: {
      // Unlike object members, undefined items count: [undefined] and [] differ in length and so
      // are not the same.
      if (a.Len() != b.Len()) return false;
      for (std::size_t i = 0; i < a.Len(); i++)
        if (!same(a.Index(i), b.Index(i))) return false;
      return true;
    }
    case jsval::kObject: {
      // Keeps the keys in their order, so {a:1,b:undefined} equals {a:1}, while {a:1,b:2} and
      // {b:2,a:1} differ when the two lists are compared.
      auto defined = [](const Value& o) {
        std::vector<std::string> out;
        for (auto& k : o.Keys())
          if (!o.Get(k).IsUndefined()) out.push_back(k);
        return out;
      };
      auto ka = defined(a), kb = defined(b);
      if (ka != kb) return false;
      for (auto& k : ka)
        if (!same(a.Get(k), b.Get(k))) return false;
      return true;
    }
    default:
      return strictEq(a, b);
  }
}

// Text for failure messages only. A top-level -0 is marked, since same() tells it from 0 and the
// message would otherwise not show why the two differ.
std::string show(const Value& v) {
  if (v.IsUndefined()) return "undefined";
  if (v.Kind() == jsval::kNumber)
    return jsval::FormatNumber(v.Num()) + (std::signbit(v.Num()) && v.Num() == 0 ? " (-0)" : "");
  return jsval::Stringify(v);
}

// Refs are decoded in key order against those already built, so a ref may use an earlier one;
// naming itself or a later one throws from decode.
std::map<std::string, Value> refsOf(const Value& c) {
  std::map<std::string, Value> refs;
  Value r = c.Get("refs");
  for (auto& k : r.Keys()) refs[k] = decode(r.Get(k), refs);
  return refs;
}

// Packs two results into one object, so that a case can state both in a single "want".
Value pair(const char* k1, Value v1, const char* k2, Value v2) {
  Value o = Value::NewObject();
  o.Set(k1, std::move(v1));
  o.Set(k2, std::move(v2));
  return o;
}

using Fn = std::function<Value(const jsval::Array&)>;

Value boolean(bool b) { return Value::NewBool(b); }

// Adapters from a case's argument list to the C++ signatures, keyed by the "fn" text of the case.
// They index the list without checking its length, because runTable pads it first.
const std::map<std::string, Fn>& semanticsFns() {
  static const std::map<std::string, Fn> fns = {
      {"strictEq", [](auto& a) { return boolean(strictEq(a[0], a[1])); }},
      {"truthy", [](auto& a) { return boolean(truthy(a[0])); }},
      {"jsStr", [](auto& a) { return str(jsStr(a[0])); }},
      {"toNumber", [](auto& a) { return num(jsval::ToNumber(a[0])); }},
      {"isInteger", [](auto& a) { return boolean(isInteger(a[0])); }},
      {"jsGreater", [](auto& a) { return boolean(jsGreater(a[0], a[1])); }},
      {"jsMin", [](auto& a) { return num(jsMin(a[0].Num(), a[1].Num())); }},
      {"jsMax", [](auto& a) { return num(jsMax(a[0].Num(), a[1].Num())); }},
      {"elementAt",
       [](auto& a) {
         // Both parts of the element are returned, since the index matters to a caller as much as
         // the value; it becomes a double because film numbers are doubles.
         Element e = elementAt(a[0], a[1]);
         return pair("value", e.value, "index", num(static_cast<double>(e.index)));
       }},
      {"field", [](auto& a) { return field(a[0], a[1].Str()); }},
      {"entries",
       [](auto& a) {
         jsval::Array out;
         for (auto& e : entries(a[0])) out.push_back(Value::NewArray({str(e.key), e.val}));
         return Value::NewArray(std::move(out));
       }},
      {"spread", [](auto& a) { return spread(a[0]); }},
      {"iterate", [](auto& a) { return Value::NewArray(iterate(a[0])); }},
      {"indexOf", [](auto& a) { return num(static_cast<double>(indexOf(a[0], a[1]))); }},
  };
  return fns;
}

// Helpers that work in place return the changed argument, so that "want" can describe the effect.
// An adapter that reads beyond a[2] would need more padding in runTable.
const std::map<std::string, Fn>& helperFns() {
  static const std::map<std::string, Fn> fns = {
      {"clipIDFor", [](auto& a) { return str(clipIDFor(a[0], a[1].Items())); }},
      {"mintClipID", [](auto& a) { return str(mintClipID(a[0].Items(), a[1])); }},
      {"targetTrack",
       [](auto& a) {
         // The film goes back beside the index because asking for a new track also inserts it.
         auto at = targetTrack(a[0], a[1], a[2]);
         return pair("index", num(static_cast<double>(at)), "film", a[0]);
       }},
      {"sortTrack",
       [](auto& a) {
         sortTrack(a[0]);
         return a[0];
       }},
      {"splitFades",
       [](auto& a) {
         splitFades(a[0], a[1]);
         return Value::NewArray({a[0], a[1]});
       }},
      {"setField",
       [](auto& a) {
         setField(a[0], a[1], a[2]);
         return a[0];
       }},
      {"snapTime", [](auto& a) { return snapTime(a[0], a[1]); }},
      {"validFade", [](auto& a) { return boolean(validFade(a[0])); }},
      {"studioKind", [](auto& a) { return str(studioKind(a[0])); }},
      {"trackKind", [](auto& a) { return str(trackKind(a[0])); }},
      {"usedIds", [](auto& a) { return Value::NewArray(usedIds(a[0])); }},
      {"includes", [](auto& a) { return boolean(includes(a[0].Items(), a[1])); }},
      {"cloneClip", [](auto& a) { return cloneClip(a[0]); }},
  };
  return fns;
}

// Runs every case of a function table; a failure is the kind ("type" for the browser's TypeError)
// and the message.
void runTable(const std::string& file, const std::map<std::string, Fn>& fns) {
  Value table = load(file);
  int n = 0;
  for (const Value& c : table.Get("cases").Items()) {
    n++;
    // Built afresh for each case, so a helper that changes a shared object cannot affect the cases
    // after it.
    auto refs = refsOf(c);
    std::string fn = c.Get("fn").Str();
    Value args = decode(c.Get("args"), refs);
    std::string label = file + " " + fn + show(c.Get("args"));
    auto it = fns.find(fn);
    // An unknown function name ends the whole run here, leaving the later cases unchecked.
    ASSERT_NE(it, fns.end()) << label;
    Value got;
    std::string kind, message;
    try {
      jsval::Array list = args.Items();
      // Fills missing arguments with undefined, as a browser call with too few arguments would see
      // them: a list of one grows to three, and longer lists keep their length.
      list.resize(std::max<std::size_t>(list.size(), 3));
      got = it->second(list);
    } catch (TypeFailure& e) {
      kind = "type", message = e.text;
    } catch (EditFailure& e) {
      kind = std::string(e.kind), message = e.message;
    } catch (jsval::Misuse& e) {
      // Misuse of a value, such as reading it as the wrong kind, counts as the browser's TypeError
      // and is compared by its message too.
      kind = "type", message = e.what();
    }
    Value err = c.Get("error");
    // "throws" is the short form for an expected type error and holds just the message.
    if (c.Has("throws")) err = pair("kind", str("type"), "message", c.Get("throws"));
    if (!err.IsUndefined()) {
      // If nothing was thrown, the left side is just ": ", so a case that expects a failure cannot
      // pass by succeeding.
      EXPECT_EQ(kind + ": " + message, err.Get("kind").Str() + ": " + err.Get("message").Str()) << label;
      continue;
    }
    EXPECT_EQ(message, "") << label;
    // Decoded after the call with the same refs as the arguments, so a "$ref" here is the very
    // object the call received, with any change the call made to it.
    Value want = decode(c.Get("want"), refs);
    EXPECT_TRUE(same(got, want)) << label << "\n  got  " << show(got) << "\n  want " << show(want);
  }
  // Without this, a table with an empty case list would pass unnoticed.
  EXPECT_GT(n, 0);
}

TEST(Semantics, AgreesWithTheBrowserTable) { runTable("semantics.json", semanticsFns()); }

TEST(Housekeeping, Table) { runTable("helpers.json", helperFns()); }

TEST(Semantics, SpreadCopiesOneLevel) {
  Value inner = Value::NewArray({num(1)});
  Value o = Value::NewObject();
  o.Set("a", inner);
  Value copy = spread(o);
  copy.Set("b", num(2));
  EXPECT_FALSE(o.Has("b"));
  // The nested array is shared, not copied, so writing into it through the copy would also change
  // the original.
  EXPECT_TRUE(copy.Get("a").SameRef(inner));
}

// Folds the possible errors into the words the case files use; "other" stands for an error that is
// neither an edit error nor a type error.
std::string kindOf(const Error& err) {
  if (auto e = AsEditError(err)) return std::string(e->kind);
  return err.Is(ErrTypeError) ? "type" : "other";
}

TEST(ApplyOps, Cases) {
  Value table = load("cases.json");
  Value films = table.Get("films");
  for (const Value& c : table.Get("cases").Items()) {
    std::string name = c.Get("name").Str();
    Value spec = c.Get("film");
    // A case gives its film inline or by the name of a shared one. The clone is needed because
    // ApplyOps works in place and would otherwise change the film for later cases.
    Value film = jsval::Clone(spec.Kind() == jsval::kString ? films.Get(spec.Str()) : spec);
    ASSERT_FALSE(film.IsUndefined()) << name;
    std::string before = jsval::Stringify(film);
    // A case without "ops" passes undefined, which differs from an empty list.
    Value ops = c.Has("ops") ? decode(c.Get("ops"), {}) : Value();
    auto got = ApplyOps(film, ops);
    Value err = c.Get("error");
    if (!err.IsUndefined()) {
      // gtest evaluates the streamed text only when the check fails, so *got is read only when
      // there is a value.
      ASSERT_FALSE(got.has_value()) << name << ": " << show(*got);
      EXPECT_EQ(kindOf(got.error()), err.Get("kind").Str()) << name;
      EXPECT_EQ(got.error().text(), err.Get("message").Str()) << name;
      EXPECT_EQ(jsval::Stringify(film), before) << name << ": a refused edit changed the film";
      continue;
    }
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().text();
    EXPECT_TRUE(got->SameRef(film)) << name << ": the edit works in place";
    Value want = decode(c.Get("want"), {});
    EXPECT_TRUE(same(*got, want)) << name << "\n  got  " << show(*got) << "\n  want " << show(want);
    // The editor's suite compares the same cases as JSON text; so does this one.
    EXPECT_EQ(jsval::Stringify(*got), jsval::Stringify(want)) << name;
  }
}

// The film has one track, so index 4 is a conflict and not an invalid request. The error must say
// so both through AsEditError and through its identity.
TEST(ApplyOps, EditErrorsCarryKindAndMessage) {
  auto film = jsval::Parse(R"({"tracks":[{"clips":[{"id":"a","src":"a.mp4"}]}]})");
  ASSERT_TRUE(film);
  auto ops = jsval::Parse(R"([{"op":"track","track":4,"field":"muted"}])");
  auto got = ApplyOps(*film, *ops);
  ASSERT_FALSE(got);
  auto e = AsEditError(got.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, kConflict);
  EXPECT_EQ(e->message, "no track 4");
  EXPECT_TRUE(got.error().Is(ErrConflict));
  EXPECT_FALSE(got.error().Is(ErrInvalid));

  // A null operation is well-formed JSON but fails as the browser's TypeError, which carries no
  // edit error.
  auto typeErr = ApplyOps(*film, *jsval::Parse("[null]"));
  ASSERT_FALSE(typeErr);
  EXPECT_FALSE(AsEditError(typeErr.error()));
}

TEST(ApplyOps, RefusedEditRestoresTracksHeldElsewhere) {
  // The caller's film keeps its values after a refusal, also when a first operation reordered the
  // very list it holds.
  auto film = jsval::Parse(R"({"tracks":[{"clips":["A"]},{"clips":["B"]}]})");
  // The reorder succeeds and the stage of size 0 is refused after it. Without the restore the film
  // would read B, A.
  auto ops = jsval::Parse(R"([{"op":"reorder","from":0,"to":1},{"op":"stage","w":0,"h":0}])");
  auto got = ApplyOps(*film, *ops);
  ASSERT_FALSE(got);
  EXPECT_EQ(jsval::Stringify(*film), R"({"tracks":[{"clips":["A"]},{"clips":["B"]}]})");
}

}  // namespace
}  // namespace fw::filmops
