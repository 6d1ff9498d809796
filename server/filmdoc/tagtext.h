// The text of the elements the film writer puts into film.html anew: clip elements, track open tags
// and the viewport meta. Each routine repeats, operation for operation, what the browser's film
// writer computes, so both write the same bytes for the same value; that includes the browser's
// type errors for values of shapes its operations refuse.
#pragma once

#include <exception>
#include <string>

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

// One member of a value as the browser's Object.entries lists it.
struct Entry {
  std::string key;
  jsval::Value val;
};

}  // namespace fw::filmdoc
