/*
 * Renders reply values to JSON text the moment they are built, so Obj::Marshal only has to join
 * finished pieces. A constructor cannot return a failure, so JSONValue keeps it in err_ beside a
 * placeholder "null", and lists and nested objects pass it outward until the outermost Marshal
 * returns it in place of text.
 */
#include "route/reply.h"

#include <cmath>

namespace fw::route {

std::string QuoteJSON(std::string_view s) {
  return jsval::Stringify(jsval::Value::NewString(std::string(s)));
}

JSONValue::JSONValue(std::string_view s) : text_(QuoteJSON(s)) {}

JSONValue::JSONValue(double d) {
  if (!std::isfinite(d)) {
    text_ = "null";
    err_ = "json: unsupported value: " + jsval::FormatNumber(d);
    return;
  }
  text_ = jsval::FormatNumber(d);
}

// The nested object is encoded here and now; keys added to `o` afterwards do not show in this
// value.
JSONValue::JSONValue(const Obj& o) {
  auto m = o.Marshal();
  if (m) {
    text_ = *m;
  } else {
    text_ = "null";
    err_ = m.error().text();
  }
}

namespace {

// Drops white space between JSON tokens (never inside strings).
std::string compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inStr = false;
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      out += c;
      // Takes the escaped character along with its backslash, so \" does not end the string, while
      // in \\" the pair is used up and the quote does end it.
      if (c == '\\' && i + 1 < s.size()) {
        out += s[++i];
      } else if (c == '"') {
        inStr = false;
      }
    } else if (c == '"') {
      inStr = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Empty text becomes null, as a key with nothing after its colon would break the whole object.
JSONValue::JSONValue(const RawJSON& raw) : text_(raw.text.empty() ? "null" : compact(raw.text)) {}

JSONValue::JSONValue(const std::vector<JSONValue>& list) {
  text_ = "[";
  for (std::size_t i = 0; i < list.size(); i++) {
    if (i) text_ += ',';
    text_ += list[i].text();
    // Keeps the first failure; the text goes on being built, but Marshal will not use it.
    if (list[i].error() && !err_) err_ = list[i].error();
  }
  text_ += "]";
}

JSONValue::JSONValue(const std::vector<std::string>& list) {
  text_ = "[";
  for (std::size_t i = 0; i < list.size(); i++) {
    if (i) text_ += ',';
    text_ += QuoteJSON(list[i]);
  }
  text_ += "]";
}

Obj& Obj::Add(std::string_view key, const JSONValue& v) {
  pairs_.emplace_back(std::string(key), v);
  return *this;
}

Result<std::string> Obj::Marshal() const {
  std::string out = "{";
  for (std::size_t i = 0; i < pairs_.size(); i++) {
    if (pairs_[i].second.error()) return Fail(*pairs_[i].second.error());
    if (i) out += ',';
    out += QuoteJSON(pairs_[i].first);
    out += ':';
    out += pairs_[i].second.text();
  }
  return out + "}";
}

RawJSON rawValue(const jsval::Value& v) {
  if (v.IsUndefined()) return {"null"};
  return {jsval::Stringify(v)};
}

}  // namespace fw::route
