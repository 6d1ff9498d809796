// The text of the elements the film writer puts into film.html anew: clip elements, track open tags
// and the viewport meta. Each routine repeats, operation for operation, what the browser's film
// writer computes, so both write the same bytes for the same value; that includes the browser's
// type errors for values of shapes its operations refuse.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::filmdoc {

// The film writer's error. Message() is the browser-style wording; what() and Text() are
// "filmdoc: " followed by it. Raised by throwing out of the writing and caught by FilmHtml.
class TypeError : public std::exception {
 public:
  explicit TypeError(std::string message);
  const std::string& Message() const { return message_; }
  const std::string& Text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // The same failure as an error value.
  fw::Error AsError() const { return fw::Error(text_); }

 private:
  std::string message_;
  std::string text_;
};

[[noreturn]] void throwType(std::string message);

// One member of a value as the browser's Object.entries lists it.
struct Entry {
  std::string key;
  jsval::Value val;
};

// The browser's readings of a value.
std::string jsStr(const jsval::Value& v);
bool truthy(const jsval::Value& v);
bool nullish(const jsval::Value& v);
jsval::Value jsLength(const jsval::Value& v);
jsval::Value jsIndex(const jsval::Value& v, std::int64_t i);
std::vector<Entry> entries(const jsval::Value& v);
bool attrQuoted(const jsval::Value& v);

std::string escapeAttr(std::string_view s);
std::string escapeSingle(std::string_view s);
// A clip's src as written in its element: addresses as they are, paths with %, # and ? escaped.
std::string srcHref(const jsval::Value& src);

// Number.prototype.toFixed with `digits` decimals, exact on the double's own value (only 3 is used).
std::string toFixed(int digits, double x);
// The number toFixed(3) reads back as.
double fixed3(double x);
// Three-decimal number text of a time or start (argument name n) and of a box number (v).
std::string num(const jsval::Value& v);
std::string px(const jsval::Value& v);
std::string toFixedOf(std::string_view arg, const jsval::Value& v);

// Whether a name can stand in a tag as one attribute name that reads back as itself: no white
// space, quotes, "/", "=", "<", ">" or control characters, and short enough for the scanner.
bool safeAttrName(std::string_view name);

std::string clipTag(const jsval::Value& clip);
std::string sectionTag(const jsval::Value& track);
std::string viewportTag(const jsval::Value& stage);

// The same, appending to out (the writer builds one growing buffer). When a TypeError is raised,
// out may have gained part of the tag.
void appendClipTag(const jsval::Value& clip, std::string& out);
void appendSectionTag(const jsval::Value& track, std::string& out);

}  // namespace fw::filmdoc
