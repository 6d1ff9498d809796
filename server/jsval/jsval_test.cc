/*
 * Checks the value model against fixed expectations: kinds, member order, sharing and comparison,
 * then the JSON reader, the writer and number formatting. Many tests are tables whose rows hold an
 * input and the wanted result. Text is the usual way in and out: mustParse builds a Value, the
 * operation runs, and Stringify gives a string to compare, so a change in the reader or writer can
 * fail tests of both groups. The tests share constants and small helpers but no changing state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jsval/object.h"
#include "jsval/raw.h"
#include "jsval/value.h"

namespace fw::jsval {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Value num(double n) { return Value::NewNumber(n); }
Value str(std::string s) { return Value::NewString(std::move(s)); }

// A text that does not parse fails the test but does not stop it: the caller goes on with an
// undefined Value. The message reads v.error(), which is evaluated only when the check fails and
// an error is there.
Value mustParse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().text();
  return v ? *v : Value();
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. The fallback
// text differs from the messages expected below, so an operation that fails to throw shows up as a
// mismatch.
std::string misuseText(void (*op)()) {
  try {
    op();
  } catch (const Misuse& e) {
    return e.what();
  }
  return "(no misuse)";
}

// Readers called on the wrong kind do not throw; they give an empty string, 0, false or undefined.
// The writers behave differently, see MisuseTexts.
TEST(Value, ZeroAndWrongKindReaders) {
  Value zero;
  EXPECT_EQ(zero.Kind(), 0);
  EXPECT_EQ(zero.Len(), 0u);
  EXPECT_TRUE(zero.Get("x").IsUndefined());
  EXPECT_TRUE(zero.Keys().empty());
  EXPECT_EQ(num(5).Str(), "");
  EXPECT_EQ(str("5").Num(), 0);
  // Len counts array items or object members; a string reports 0, not its length.
  EXPECT_EQ(str("abc").Len(), 0u);
  EXPECT_FALSE(num(1).Bool());

  Value arr = Value::NewArray({num(1)});
  Value obj = Value::NewObject();
  // An object member named "0" and item 0 of an array stay apart: Get does not look into arrays
  // and Index does not look into objects.
  obj.Set("0", num(2));
  EXPECT_TRUE(arr.Get("0").IsUndefined());
  EXPECT_EQ(arr.Index(0).Num(), 1);
  EXPECT_TRUE(obj.Index(0).IsUndefined());
  EXPECT_EQ(obj.Get("0").Num(), 2);
  EXPECT_TRUE(arr.Index(-1).IsUndefined());
  EXPECT_TRUE(arr.Index(1).IsUndefined());
}

TEST(Value, MembersAndKeyOrder) {
  Value o = Value::NewObject();
  // A member set to undefined exists for Len and Has, but the JSON text leaves it out.
  o.Set("x", Value());
  EXPECT_EQ(o.Len(), 1u);
  EXPECT_TRUE(o.Has("x"));
  EXPECT_EQ(Stringify(o), "{}");

  struct Case {
    std::vector<std::string> set;
    std::string del;  // deleted after the sets, then set again
    std::vector<std::string> want;
  };
  // Names that are canonical integers up to 4294967294 come first in numeric order, so 2 precedes
  // 10; the others follow in the order they were first set. 4294967295 is one past the largest
  // array index and 01 is not canonical, so both count as ordinary names.
  Case cases[] = {
      {{"a", "b", "a"}, "", {"a", "b"}},
      {{"a", "b"}, "a", {"b", "a"}},
      {{"3", "1", "x", "0"}, "", {"0", "1", "3", "x"}},
      {{"b", "10", "a", "2"}, "", {"2", "10", "b", "a"}},
      {{"4294967295", "4294967294", "z", "7"}, "", {"7", "4294967294", "4294967295", "z"}},
      {{"01", "-1", "1.5", "12345678901", " 1", "5"}, "", {"5", "01", "-1", "1.5", "12345678901", " 1"}},
  };
  for (const auto& c : cases) {
    Value v = Value::NewObject();
    for (const auto& k : c.set) v.Set(k, num(1));
    if (!c.del.empty()) {
      // Setting an existing name keeps its place, but deleting gives the place up: a, b with a
      // deleted and set again reads b, a.
      v.Delete(c.del);
      v.Set(c.del, num(1));
    }
    EXPECT_EQ(v.Keys(), c.want);
    // The JSON text walks the same order.
    std::string text = "{";
    // The comma is left out while the text is still just the opening brace. The names in the table
    // need no escaping, so joining them by hand is enough.
    for (const auto& k : c.want) text += (text.size() > 1 ? ",\"" : "\"") + k + "\":1";
    EXPECT_EQ(Stringify(v), text + "}");
  }
}

TEST(Value, LargeObjectsKeepOrderThroughEdits) {
  // Enough members that lookups go through the hash index, and back below it after deletes.
  Value o = Value::NewObject();
  for (int i = 0; i < 40; ++i) o.Set("k" + std::to_string(i), num(i));
  o.Set("k3", num(-3));
  // Removes the 20 even names and leaves k1, k3 up to k39. The overwritten k3 must keep its new
  // value through the removals.
  for (int i = 0; i < 40; i += 2) o.Delete("k" + std::to_string(i));
  o.Delete("absent");
  EXPECT_EQ(o.Len(), 20u);
  EXPECT_FALSE(o.Has("k0"));
  EXPECT_EQ(o.Get("k3").Num(), -3);
  EXPECT_EQ(o.Get("k39").Num(), 39);
  // k0 was deleted above, so it returns at the end. The next loop stops before k39, which leaves
  // k39 and then k0.
  o.Set("k0", num(0));
  EXPECT_EQ(o.Keys().back(), "k0");
  for (int i = 1; i < 39; i += 2) o.Delete("k" + std::to_string(i));
  EXPECT_EQ(Stringify(o), R"({"k39":39,"k0":0})");

  std::string text = "{";
  // The 30 members use 20 names, so m0 to m9 appear twice and the later value wins: m3 is 3 at
  // first and 23 in the end, while m19 is met once. With "5" that makes 21 members, and "5" moves
  // to the front although it is written last.
  for (int i = 0; i < 30; ++i) text += "\"m" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  text += "\"5\":true}";
  Value parsed = mustParse(text);
  EXPECT_EQ(parsed.Len(), 21u);
  EXPECT_EQ(parsed.Keys().front(), "5");
  EXPECT_EQ(parsed.Get("m3").Num(), 23);
  EXPECT_EQ(parsed.Get("m19").Num(), 19);
  EXPECT_TRUE(Equal(Clone(parsed), parsed));
}

TEST(Value, NamesAlikeInTheirFirstBytesStayApart) {
  // Lookups compare a word packing the length and the first bytes; names that share both must
  // still be told apart by the rest, in small records and in indexed ones.
  const std::string l255(255, 'n'), l300(300, 'n');
  // Same length as l300 and the same first 299 bytes; just the last byte differs.
  std::string l300b = l300;
  l300b.back() = 'm';
  // The strings with zero bytes are given explicit lengths, since a plain literal would end at the
  // zero. "a" and "a" plus a zero byte would look alike in a word padded with zeros if the length
  // were not compared as well.
  const std::vector<std::string> names = {
      "",         "a",        std::string("a\0", 2), std::string("\0", 1), "abcdefg",
      "abcdefgh", "abcdefgi", "abcdefghijklmnop",    "abcdefghijklmnoq",   l255,
      l300,       l300b,      "\xC3\xA9t\xC3\xA9"};
  // The 13 names are tried alone and again after 20 other members, 33 in all, so that both the
  // small and the indexed lookup meet them.
  for (std::size_t filler : {0u, 20u}) {
    Value o = Value::NewObject();
    for (std::size_t i = 0; i < filler; ++i) o.Set("f" + std::to_string(i), num(-1));
    for (std::size_t i = 0; i < names.size(); ++i) o.Set(names[i], num(static_cast<double>(i)));
    EXPECT_EQ(o.Len(), filler + names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(o.Has(names[i])) << i;
      EXPECT_EQ(o.Get(names[i]).Num(), static_cast<double>(i)) << i;
    }
    // These are near misses: "abcdefgj" has the length and the first seven bytes of two stored
    // names, and "abcdefghijklmnor" differs from its neighbours in the last byte.
    for (const char* absent : {"b", "abcdef", "abcdefgj", "abcdefghijklmnor"}) EXPECT_FALSE(o.Has(absent));
    EXPECT_FALSE(o.Has(std::string(254, 'n')));
    EXPECT_FALSE(o.Has(std::string(301, 'n')));
    // Removing one name must leave its near twin in reach; abcdefgi is the seventh name, so its
    // value is 6.
    o.Delete("abcdefgh");
    EXPECT_FALSE(o.Has("abcdefgh"));
    EXPECT_EQ(o.Get("abcdefgi").Num(), 6);
    // A parsed record with the same names reads alike.
    Value parsed = mustParse(Stringify(o));
    EXPECT_TRUE(Equal(parsed, o));
    EXPECT_EQ(parsed.Get(l300b).Num(), 11);
  }
}

TEST(Value, ShallowCopyAndMemberViews) {
  Value inner = Value::NewArray({num(1)});
  Value o = mustParse(R"({"a":1,"b":"two"})");
  o.Set("c", inner);
  Value c = ShallowCopy(o);
  // Overwriting a and adding d touch the copy's own member list, so the original keeps a as 1 and
  // has no d.
  c.Set("a", num(9));
  c.Set("d", num(4));
  EXPECT_EQ(Stringify(o), R"({"a":1,"b":"two","c":[1]})");
  EXPECT_EQ(Stringify(c), R"({"a":9,"b":"two","c":[1],"d":4})");
  EXPECT_TRUE(c.Get("c").SameRef(inner));  // one level only
  EXPECT_TRUE(c.Has("d") && !o.Has("d"));
  // Arrays get a list of their own too: the append leaves inner at one item. A number, below,
  // simply comes back with its value.
  Value arr = ShallowCopy(inner);
  arr.Append(num(2));
  EXPECT_EQ(inner.Len(), 1u);
  EXPECT_EQ(ShallowCopy(num(3)).Num(), 3);

  std::vector<std::string> seen;
  for (const std::string& k : c.InsertionKeys()) seen.push_back(k);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
  std::vector<std::string> list = {"x", "y"};
  KeyList view(list);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[1], "y");
  // A Value that is not an object gives an empty key list instead of throwing.
  EXPECT_TRUE(num(1).InsertionKeys().empty());
  ASSERT_EQ(c.Members().size(), 4u);
  EXPECT_EQ(c.Members()[3].key, "d");

  // A moved-from record is undefined, not a record with nothing behind it.
  Value moved = std::move(c);
  EXPECT_TRUE(c.IsUndefined());  // NOLINT: the moved-from state is what is tested
  EXPECT_EQ(moved.Len(), 4u);
}

// Copying a Value shares the array or object behind it, while Clone makes a separate one. An
// append through a is therefore seen through shared but not through copy.
TEST(Value, SharingAndClone) {
  Value a = Value::NewArray();
  Value shared = a;
  Value copy = Clone(a);
  a.Append(num(1));
  EXPECT_EQ(shared.Len(), 1u);
  EXPECT_EQ(copy.Len(), 0u);
  Value o = mustParse(R"({"k":[1,{"z":2}],"a":null})");
  Value c = Clone(o);
  // Get and Index return Values that share the nested object, so setting z on the temporary
  // changes the tree of c. The original keeps z as 2, which shows that Clone copies the inner
  // levels too.
  c.Get("k").Index(1).Set("z", num(3));
  EXPECT_EQ(Stringify(o), R"({"k":[1,{"z":2}],"a":null})");
  EXPECT_EQ(Stringify(c), R"({"k":[1,{"z":3}],"a":null})");
}

TEST(Value, Splice) {
  struct Case {
    std::string arr;
    std::int64_t start, count;
    std::string items, wantRemoved, wantArr;
  };
  // A negative start counts from the end, and start and count are clamped to the array. In the
  // first row -2 on three items means index 1, and 5 is cut to the two items left, so 2 and 3 go
  // and "x" takes their place. Start 10 on one item becomes 1, an append; start -10 becomes 0; a
  // negative count removes nothing.
  Case cases[] = {
      {"[1,2,3]", -2, 5, R"(["x"])", "[2,3]", R"([1,"x"])"},
      {"[1]", 10, 1, R"(["x"])", "[]", R"([1,"x"])"},
      {"[1,2]", 0, -3, "[]", "[]", "[1,2]"},
      {"[1,2,3]", -10, 1, "[]", "[1]", "[2,3]"},
      {"[1,2,3]", 1, 1, "[7,8]", "[2]", "[1,7,8,3]"},
  };
  for (const auto& c : cases) {
    Value a = mustParse(c.arr);
    // Splice changes a in place and returns the removed items as a plain Array, which is wrapped
    // in a Value to be printed.
    Array removed = a.Splice(c.start, c.count, mustParse(c.items).Items());
    EXPECT_EQ(Stringify(Value::NewArray(removed)), c.wantRemoved) << c.arr << " " << c.start;
    EXPECT_EQ(Stringify(a), c.wantArr) << c.arr << " " << c.start;
  }
}

// Writers throw Misuse on the wrong kind, and the text names the method called. An undefined Value
// is refused like any other wrong kind.
TEST(Value, MisuseTexts) {
  EXPECT_EQ(misuseText([] { Value::NewArray().Set("a", Value()); }), "jsval: Set on non-object");
  EXPECT_EQ(misuseText([] { Value::NewObject().Append(Value()); }), "jsval: Append on non-array");
  EXPECT_EQ(misuseText([] { str("s").Delete("a"); }), "jsval: Delete on non-object");
  EXPECT_EQ(misuseText([] { Value().SetItems({}); }), "jsval: SetItems on non-array");
  EXPECT_EQ(misuseText([] { num(1).Splice(0, 0, {}); }), "jsval: Splice on non-array");
}

TEST(Value, Equal) {
  Value undefMember = Value::NewObject();
  undefMember.Set("a", Value());
  struct Case {
    Value a, b;
    bool want;
  };
  // In these rows, two values are equal exactly when their JSON texts are. NaN and both infinities
  // are written as null, -0 as 0, and an undefined item as null. Member order counts for ordinary
  // names but not for index-like ones, which are sorted anyway. Undefined alone has an empty text
  // and so differs from null.
  Case cases[] = {
      {num(kNaN), Value::NewNull(), true},
      {num(kInf), num(-kInf), true},
      {num(0), num(-0.0), true},
      {Value(), Value::NewNull(), false},
      {Value(), Value(), true},
      {mustParse(R"({"a":1,"b":2})"), mustParse(R"({"b":2,"a":1})"), false},
      {mustParse(R"({"2":1,"1":2})"), mustParse(R"({"1":2,"2":1})"), true},
      {Value::NewArray({Value()}), mustParse("[null]"), true},
      {undefMember, Value::NewObject(), true},
      {Value::NewBool(true), num(1), false},
      {str("1"), num(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Equal(c.a, c.b), c.want) << Stringify(c.a) << " vs " << Stringify(c.b);
  }
}

TEST(Json, ParseErrors) {
  struct Case {
    std::string text, want;
  };
  // Two messages tell apart where a text ends. "Unexpected EOF" means a value, a token or the
  // colon after a name was due or cut short; plain "EOF" means an open array or object lacked its
  // next name, comma or closing bracket. So "[1," gives the first, because a value must follow,
  // while {"a":1, gives the second, because a name was due.
  Case cases[] = {
      {"", "jsval: unexpected EOF"},
      {" \t\r\n", "jsval: unexpected EOF"},
      {"[1,", "jsval: unexpected EOF"},
      {"tru", "jsval: unexpected EOF"},
      {"\"abc", "jsval: unexpected EOF"},
      {R"({"a")", "jsval: unexpected EOF"},
      {R"({"a":)", "jsval: unexpected EOF"},
      {R"({"a)", "jsval: unexpected EOF"},
      {"[-", "jsval: unexpected EOF"},
      {"1.", "jsval: unexpected EOF"},
      {"1e+", "jsval: unexpected EOF"},
      {R"("\u12)", "jsval: unexpected EOF"},
      {"[1", "jsval: EOF"},
      {"[", "jsval: EOF"},
      {"{", "jsval: EOF"},
      {R"({"a":1,)", "jsval: EOF"},
      {R"({"a":1)", "jsval: EOF"},
      {"[[]", "jsval: EOF"},
      {"1 2", "jsval: unexpected trailing data"},
      {"{} []", "jsval: unexpected trailing data"},
      {"[1,]", "jsval: invalid character ']' looking for beginning of value"},
      {"{'a':1}", "jsval: invalid character '\\'' looking for beginning of object key string"},
      {R"({"a":1,})", "jsval: invalid character '}' looking for beginning of object key string"},
      {"NaN", "jsval: invalid character 'N' looking for beginning of value"},
      {"01", "jsval: invalid character '1' after leading zero in numeric literal"},
      {"+1", "jsval: invalid character '+' looking for beginning of value"},
      {"-x", "jsval: invalid character 'x' in numeric literal"},
      {"1.e5", "jsval: invalid character 'e' after decimal point in numeric literal"},
      {"truE", "jsval: invalid character 'E' in literal true (expecting 'e')"},
      {"[1 2]", "jsval: invalid character '2' after array element"},
      {R"({"a" 1})", "jsval: invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "jsval: invalid character '\"' after object key:value pair"},
      {"\"a\tb\"", "jsval: invalid character '\\t' in string literal"},
      {"\"\x01\"", "jsval: invalid character '\\x01' in string literal"},
      {R"("\x")", "jsval: invalid character 'x' in string escape code"},
      {R"("\u12g4")", "jsval: invalid character 'g' in \\u hexadecimal character escape"},
      {"\xEF\xBB\xBF{}", "jsval: invalid character '\xEF\xBB\xBF' looking for beginning of value"},
      {"/* c */ 1", "jsval: invalid character '/' looking for beginning of value"},
      {"\xFF", "jsval: invalid character '\\xff' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    // Stops the test on success, because the next line reads error(), which a parsed result does
    // not have.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text(), c.want) << c.text;
  }
  // The three end-of-text errors keep the reader's own error inside.
  EXPECT_TRUE(Parse("[").error().Is(ErrEOF));
  // The kinds must stay distinct as well as the texts, since a caller can tell them apart with Is.
  EXPECT_TRUE(Parse("").error().Is(ErrUnexpectedEOF));
  EXPECT_TRUE(Parse("1 1").error().Is(ErrTrailingData));
  EXPECT_FALSE(Parse("[").error().Is(ErrUnexpectedEOF));
  // The first value of a stream: what follows is not read, and a value cut short still fails.
  EXPECT_EQ(Stringify(*ParseFirst(R"({"a":[1]} {"b":2} junk)")), R"({"a":[1]})");
  EXPECT_EQ(Stringify(*ParseFirst(" 1 2")), "1");
  EXPECT_TRUE(ParseFirst(R"({"a":)").error().Is(ErrUnexpectedEOF));
  EXPECT_TRUE(ParseFirst("").error().Is(ErrUnexpectedEOF));
}

TEST(Json, ParseThenStringify) {
  struct Case {
    std::string text, want;
  };
  // Numbers take the nearest double: 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and goes to the even one. 1e400 overflows to infinity and is written as null. The malformed
  // bytes ED A0 80 give three replacement characters because ED cannot be followed by A0, while
  // the cut-off E2 82 is one piece and gives one. In the last row both names decode to the same
  // character, so they are duplicates and the value 2 wins.
  Case cases[] = {
      {" { \"a\" : 1 ,\n\"b\":2,\r\t\"a\":3 } ", R"({"a":3,"b":2})"},
      {R"({"b":1,"2":2,"1":3})", R"({"1":3,"2":2,"b":1})"},
      {R"({"x":1,"x":{"y":1},"x":[]})", R"({"x":[]})"},
      {R"({"__proto__":1,"constructor":2})", R"({"__proto__":1,"constructor":2})"},
      {"1e400", "null"},
      {"-1e-400", "0"},
      {"-0", "0"},
      {"[-0.0,1E2,1e-2,0.5e+1,123456789012345678901234567890]", "[0,100,0.01,5,1.2345678901234568e+29]"},
      {"2.4703282292062328e-324", "5e-324"},
      {"1.7976931348623158e308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", "null"},
      {"9007199254740993", "9007199254740992"},
      {"[true,false,null,[],{},[[{}]]]", "[true,false,null,[],{},[[{}]]]"},
      // Escapes decode; only the writer's own table is escaped on the way out.
      {R"("\"\\\/\b\f\n\r\t\u0000\u001F\u007f\u00e9\u2028")",
       "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f\xC3\xA9\xE2\x80\xA8\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
      // Lone surrogates read as U+FFFD; a high one before a pair leaves the pair whole.
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("\udc00x")", "\"\xEF\xBF\xBDx\""},
      {R"("\ud800\u0041")",
       "\"\xEF\xBF\xBD"
       "A\""},
      {R"("\ud800\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {R"("\ud800\n")", "\"\xEF\xBF\xBD\\n\""},
      // Bytes that are not UTF-8: one U+FFFD for each maximal ill-formed piece.
      {"\"a\xFF"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\""},
      {"\"\xE2\x82x\"", "\"\xEF\xBF\xBDx\""},
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xF0\x9F\x98\"", "\"\xEF\xBF\xBD\""},
      {"\"\xF0\x9F\x98\x80\xC3\xA9\"", "\"\xF0\x9F\x98\x80\xC3\xA9\""},
      {"{\"\xFF\":1,\"\xFE\":2}", "{\"\xEF\xBF\xBD\":2}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stringify(mustParse(c.text)), c.want) << c.text;
  }
  // The text shows 0 and null for these, so the sign and the infinity must be read from the number
  // itself.
  EXPECT_TRUE(std::signbit(mustParse("-0").Num()));
  EXPECT_TRUE(std::signbit(mustParse("-1e-400").Num()));
  EXPECT_EQ(mustParse("-1e400").Num(), -kInf);
  // Duplicate names keep the first place, take the last value.
  Value dup = mustParse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(dup.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dup.Get("a").Num(), 3);
}

TEST(Json, StringifyValuesBuiltInCode) {
  Value onlyUndef = Value::NewObject();
  onlyUndef.Set("a", Value());
  onlyUndef.Set("b", Value());
  // Undefined members stand first, between and last, so a comma tied to a member's position
  // instead of to what was already written would show up.
  Value mixed = Value::NewObject();
  mixed.Set("u", Value());
  mixed.Set("a", num(1));
  mixed.Set("v", Value());
  mixed.Set("b", num(kNaN));
  mixed.Set("w", Value());
  struct Case {
    Value v;
    std::string want;
  };
  // An undefined Value writes nothing at the top level, null inside an array, and is dropped with
  // its name from an object.
  Case cases[] = {
      {Value(), ""},
      {onlyUndef, "{}"},
      {mixed, R"({"a":1,"b":null})"},
      {Value::NewArray({Value()}), "[null]"},
      {num(kNaN), "null"},
      {num(-kInf), "null"},
      {num(-0.0), "0"},
      {str("\t\"\\\x01\xC3\xA9"), "\"\\t\\\"\\\\\\u0001\xC3\xA9\""},
      {str("/\x7f\x1f\x0b long enough to use the wide scan \x08\x0c\r\n\"\""),
       "\"/\x7f\\u001f\\u000b long enough to use the wide scan \\b\\f\\r\\n\\\"\\\"\""},
      {str(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {str("\xFF"), "\"\xFF\""},  // bytes are copied as they are
  };
  for (const auto& c : cases) EXPECT_EQ(Stringify(c.v), c.want);
  // StringifyTo appends, so what the string already held must stay in front.
  std::string out = "x";
  StringifyTo(num(1.5), out);
  EXPECT_EQ(out, "x1.5");
}

TEST(Json, FormatNumber) {
  struct Case {
    double x;
    std::string want;
  };
  // The fewest digits that read back as the same double are written, as JavaScript does. Plain
  // notation runs from 1e-6 up to below 1e21, with an exponent outside that: 0.000001 but 9.99e-7.
  // Digits beyond the shortest form become zeros, so 1234567890123456789 ends in 6800. NaN and the
  // infinities get their names here; Stringify is what turns them into null.
  Case cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {123e-20, "1.23e-18"},
      {5e-324, "5e-324"},
      {9007199254740992.0, "9007199254740992"},
      {-1e21, "-1e+21"},
      {1e21, "1e+21"},
      {999999999999999868928.0, "999999999999999900000"},  // the double just below 1e21
      {1e20, "100000000000000000000"},
      {-0.0, "0"},
      {0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {123, "123"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {0.5, "0.5"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5, "-2.5"},
      {1234567890123456789.0, "1234567890123456800"},
      {4.35, "4.35"},
      {1e300, "1e+300"},
      {-1.25e-300, "-1.25e-300"},
      {0.000123, "0.000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.x), c.want) << c.want;
}

TEST(Json, RoundAndToMs) {
  struct Case {
    double (*fn)(double);
    double x, want;
    bool negZero;  // the result must be -0 (else a zero result must be +0)
  };
  // Round sends halves upwards: 2.5 gives 3 and -2.5 gives -2. Adding 0.5 and taking the floor
  // would fail for 0.49999999999999994, where the sum rounds to 1, and for 4503599627370497, where
  // it rounds to the next even number. ToMs keeps three decimals, so 1.2345 becomes 1234.5, then
  // 1235, then 1.235; it also turns NaN into 0 and -0 into +0.
  Case cases[] = {
      {Round, -0.5, 0, true},
      {Round, -0.51, -1, false},
      {Round, 0.5, 1, false},
      {Round, 2.5, 3, false},
      {Round, -2.5, -2, false},
      {Round, 0.49999999999999994, 0, false},
      {Round, -0.0, 0, true},
      {Round, -0.2, 0, true},
      {Round, 4503599627370497.0, 4503599627370497.0, false},
      {Round, kInf, kInf, false},
      {ToMs, 1.2345, 1.235, false},
      {ToMs, 0.1234567, 0.123, false},
      {ToMs, -0.0005, 0, false},
      {ToMs, -0.0006, -0.001, false},
      {ToMs, kNaN, 0, false},
      {ToMs, kInf, kInf, false},
      {ToMs, -kInf, -kInf, false},
      {ToMs, -0.0, 0, false},
  };
  for (const auto& c : cases) {
    double got = c.fn(c.x);
    EXPECT_EQ(got, c.want) << c.x;
    // 0 and -0 compare equal, so the check above cannot see the sign of a zero.
    if (got == 0) {
      EXPECT_EQ(std::signbit(got), c.negZero) << c.x;
    }
  }
  // NaN does not equal itself, so this case cannot be a row of the table.
  EXPECT_TRUE(std::isnan(Round(kNaN)));
}

TEST(Json, DepthLimit) {
  auto nest = [](int n, char open, char close, const char* inner) {
    return std::string(n, open) + inner + std::string(n, close);
  };
  // The limit is inclusive: kMaxDepth levels parse and one more fails. Arrays and objects are both
  // tried.
  EXPECT_TRUE(Parse(nest(kMaxDepth, '[', ']', "")).has_value());
  std::string objs;
  for (int i = 0; i < kMaxDepth; ++i) objs += "{\"a\":";
  EXPECT_TRUE(Parse(objs + "1" + std::string(kMaxDepth, '}')).has_value());
  std::string want = "jsval: exceeded max depth of 2048";
  EXPECT_EQ(Parse(nest(kMaxDepth + 1, '[', ']', "")).error().text(), want);
  // About four million open brackets without a close. The depth error must win over the missing
  // end, which shows that the reader gives up at the limit and not at the end of the text.
  EXPECT_EQ(Parse(std::string(4 << 20, '[')).error().text(), want);
  // objs opens kMaxDepth objects and the inner {"a":1} is one more.
  EXPECT_EQ(Parse(objs + "{\"a\":1}" + std::string(kMaxDepth, '}')).error().text(), want);
}

TEST(Json, ValuesDeeperThanTheReaderAllows) {
  // Built in code, far deeper than the stack would take by recursion.
  constexpr int kDeep = 300000;
  Value root = Value::NewArray();
  Value cur = root;
  // Arrays and objects alternate below the root array, so the chain goes through both kinds of
  // container.
  for (int i = 0; i < kDeep; ++i) {
    Value next = i % 2 ? Value::NewArray() : Value::NewObject();
    if (cur.Kind() == kArray)
      cur.Append(next);
    else
      cur.Set("k", next);
    cur = next;
  }
  // Drops the extra handle on the innermost array; otherwise it would outlive root and the release
  // at the end would not cover the whole chain.
  cur = Value();
  std::string text = Stringify(root);
  // There are kDeep + 1 containers with two brackets each, and kDeep / 2 objects that each add the
  // four characters of "k": in front of their value, 1200002 in all.
  EXPECT_EQ(text.size(), 2u * (kDeep + 1) + 4u * (kDeep / 2));
  EXPECT_EQ(text.substr(0, 12), "[{\"k\":[{\"k\":");
  Value copy = Clone(root);
  // Clone, Equal and Stringify all have to walk this depth, not just the release.
  EXPECT_TRUE(Equal(root, copy));
  copy = Value();
  root = Value();  // freeing does not recurse either
}

// Raw members follow the object's own, their text untouched; an empty object takes no comma.
TEST(Value, StringifyWithRawKeepsTheTexts) {
  // The raw text 1.0 stays 1.0, where a parsed number would be written as 1, and the spaces and
  // the escape in the second text survive too. The raw member's name is still escaped, and the
  // undefined member is left out.
  EXPECT_EQ(
      StringifyWithRaw(Object({{"a", 1}, {"skip", Value()}}), {{"b", "1.0"}, {"c\"", R"({"x" : "\u00e9"})"}}),
      R"({"a":1,"b":1.0,"c\"":{"x" : "\u00e9"}})");
  EXPECT_EQ(StringifyWithRaw(Value::NewObject(), {{"v", "[]"}}), R"({"v":[]})");
  EXPECT_EQ(StringifyWithRaw(Object({{"a", true}}), {}), R"({"a":true})");
  // Raw members need an object to join, so an array is refused even when there are none to add.
  EXPECT_THROW(StringifyWithRaw(Value::NewArray(), {}), Misuse);
}

// Byte order holds for index-like names too, which an object Value would move to the front.
TEST(Value, StringifyInByteOrderKeepsTheMapsOrder) {
  // The map sorts by bytes: "." comes before "1" and "1" before "9", which puts 10 ahead of 9. The
  // undefined entry is left out, as in an object.
  std::map<std::string, Value> m{{"9", Value::NewNumber(9)},
                                 {"10", Value::NewArray({Value::NewString("a\"")})},
                                 {".x", Value::NewNull()},
                                 {"gone", Value()}};
  EXPECT_EQ(StringifyInByteOrder(m), R"({".x":null,"10":["a\""],"9":9})");
  EXPECT_EQ(StringifyInByteOrder({}), "{}");
}

}  // namespace
}  // namespace fw::jsval
