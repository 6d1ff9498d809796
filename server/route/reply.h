// The JSON that routes answer with: objects with keys in the order the handler chose, built from
// texts, numbers, lists, raw JSON and film values; answer.h writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::route {

// Raw JSON text embedded into a reply as it is (white space between its tokens removed).
struct RawJSON {
  std::string text;
};

class Obj;

// A value of a reply: built from texts, numbers, booleans, null, lists, nested Obj, raw JSON and
// film values. Holds its JSON text, or the encoder's failure (a non-finite number).
class JSONValue {
 public:
  JSONValue() : text_("null") {}  // the absent value
  JSONValue(std::nullptr_t) : text_("null") {}
  JSONValue(std::string_view s);
  JSONValue(const std::string& s) : JSONValue(std::string_view(s)) {}
  JSONValue(const char* s) : JSONValue(std::string_view(s)) {}
  JSONValue(bool b) : text_(b ? "true" : "false") {}
  JSONValue(double d);
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) JSONValue(I i) : text_(std::to_string(i)) {}
  JSONValue(const Obj& o);
  JSONValue(const RawJSON& raw);
  JSONValue(const std::vector<JSONValue>& list);
  JSONValue(const std::vector<std::string>& list);

  const std::string& text() const { return text_; }
  const std::optional<std::string>& error() const { return err_; }

 private:
  std::string text_;
  std::optional<std::string> err_;
};

// An ordered JSON object; a key given twice is written twice, as the studio's reply writer must
// write what the handler gives. A record that is read back (a stored file, a message) is built as a
// `jsval::Object` instead, which keeps a repeated key's first place and its later value, as the
// browser's parser does.
class Obj {
 public:
  Obj() = default;
  Obj(std::initializer_list<std::pair<std::string, JSONValue>> pairs) {
    for (auto& p : pairs) Add(p.first, p.second);
  }
  Obj& Add(std::string_view key, const JSONValue& v);
  // The object's JSON text, or the first encoding failure.
  Result<std::string> Marshal() const;
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, JSONValue>> pairs_;
};

// A film value as raw JSON ("null" for undefined).
RawJSON rawValue(const jsval::Value& v);
// A text as a JSON string, with "<", ">" and "&" left as they are.
std::string QuoteJSON(std::string_view s);

}  // namespace fw::route
