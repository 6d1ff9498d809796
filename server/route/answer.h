// One way of answering for every route: JSON with fixed caching headers, failures as
// {"error": ..., "code": ...} with an HTTP status, and request bodies read under a size limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "route/reply.h"
#include "route/web.h"

namespace fw::route {

// The JSON answer: Content-Type and Cache-Control "no-store"; a value that cannot be encoded answers
// 500 with the encoder's text.
void writeJSON(Ctx& c, int status, const Obj& body);
// The same answer for a value built elsewhere (its keys in the value's own order).
void writeJSON(Ctx& c, int status, const jsval::Value& body);
// Answers {"error": msg, extras...} and stops the chain.
void fail(Ctx& c, int status, std::string_view msg,
          const std::vector<std::pair<std::string, JSONValue>>& extras = {});
// Answers an error as the error inside it that carries an HTTP status asks: that status, {"error": its
// text, "code": its code word when it has one, extras...}; an error that carries none answers
// `otherwise` with its own text. Stops the chain.
void fail(Ctx& c, const Error& err, int otherwise = 500,
          const std::vector<std::pair<std::string, JSONValue>>& extras = {});

// The headers of a file the editor's origin serves, whose bytes may come from the person or from
// outside: Content-Type `type`, "X-Content-Type-Options: nosniff" so that no browser takes it for
// another type, and for a type that can hold script (SVG, HTML, XML) "Content-Security-Policy:
// sandbox". The origin holds the person's whole API under the studio's cookie: such a file opened
// as a page runs no script and sends no request, while an <img> still shows it.
std::vector<std::pair<std::string, std::string>> FileHeaders(std::string_view type);
// Sets FileHeaders on the answer; route/files.h has the same for a filmserve::Response.
void SetFileHeaders(Ctx& c, std::string_view type);

inline constexpr std::size_t kBodyLimit = 4194304;
// Reads a JSON body of at most `limit` bytes: "{}" when empty; answers 413 "request body too large",
// 400 "could not read the body" or 400 "the body is not JSON" and gives false otherwise.
bool ReadBody(Ctx& c, std::string* out, std::size_t limit = kBodyLimit);
// Reads and parses a JSON body; answers 400 "the body is not JSON" (or ReadBody's answer) and gives
// false when it cannot.
bool JsonBody(Ctx& c, jsval::Value* out, std::size_t limit = kBodyLimit);
// As JsonBody, with any value other than an object read as an empty object.
bool ObjectBody(Ctx& c, jsval::Value* out, std::size_t limit = kBodyLimit);

}  // namespace fw::route
