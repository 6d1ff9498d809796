// One way of answering for every route: JSON with fixed caching headers, failures as
// {"error": ..., "code": ...} with an HTTP status, and request bodies read under a size limit.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsval/object.h"
#include "jsval/value.h"
#include "route/web.h"

namespace fw::route {

// The JSON answer, its keys in the value's own order: Content-Type and Cache-Control "no-store"; a
// value holding a number JSON cannot write (NaN, an infinity) answers 500 with the encoder's text.
void writeJSON(Ctx& c, int status, const jsval::Value& body);
// The same answer for an object of these members, in this order.
void writeJSON(Ctx& c, int status, std::initializer_list<jsval::Field> body);
// Answers {"error": msg, extras...} and stops the chain.
void fail(Ctx& c, int status, std::string_view msg, std::initializer_list<jsval::Field> extras = {});
// The same, with the extras the members of an object built elsewhere.
void fail(Ctx& c, int status, std::string_view msg, const jsval::Value& extras);
// Answers an error as the error inside it that carries an HTTP status asks: that status, {"error": its
// text, "code": its code word when it has one, extras...}; an error that carries none answers
// `otherwise` with its own text. Stops the chain.
void fail(Ctx& c, const Error& err, int otherwise = 500, std::initializer_list<jsval::Field> extras = {});
// The same, with the extras the members of an object built elsewhere.
void fail(Ctx& c, const Error& err, int otherwise, const jsval::Value& extras);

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
