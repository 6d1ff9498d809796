#include "route/answer.h"

#include "route/internal.h"

namespace fw::route {

void writeJSON(Ctx& c, int status, const jsval::Value& body) {
  Result<std::string> text = jsval::StringifyFinite(body);
  if (!text) {
    status = 500;
    text = jsval::Stringify(jsval::Object({{"error", text.error().text()}}));
  }
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.SetHeader("Cache-Control", "no-store");
  c.Status(status);
  c.Write(*text);
}

void writeJSON(Ctx& c, int status, std::initializer_list<jsval::Field> body) {
  writeJSON(c, status, jsval::Object(body));
}

void fail(Ctx& c, int status, std::string_view msg, const jsval::Value& extras) {
  jsval::Value o = jsval::Object({{"error", msg}});
  jsval::SetAll(o, extras);
  writeJSON(c, status, o);
  c.Abort();
}

void fail(Ctx& c, int status, std::string_view msg, std::initializer_list<jsval::Field> extras) {
  fail(c, status, msg, jsval::Object(extras));
}

void fail(Ctx& c, const Error& err, int otherwise, const jsval::Value& extras) {
  if (!err.HttpStatus()) return fail(c, otherwise, err.text(), extras);
  if (err.Code().empty()) return fail(c, err.HttpStatus(), err.AnswerText(), extras);
  jsval::Value coded = jsval::Object({{"code", err.Code()}});
  jsval::SetAll(coded, extras);
  fail(c, err.HttpStatus(), err.AnswerText(), coded);
}

void fail(Ctx& c, const Error& err, int otherwise, std::initializer_list<jsval::Field> extras) {
  fail(c, err, otherwise, jsval::Object(extras));
}

bool ReadBody(Ctx& c, std::string* out, std::size_t limit) {
  bool tooLarge = false;
  if (!c.ReadBody(limit, out, &tooLarge)) {
    if (tooLarge) {
      fail(c, 413, "request body too large");
    } else {
      fail(c, 400, "could not read the body");
    }
    return false;
  }
  if (out->empty()) {
    *out = "{}";
    return true;
  }
  if (!jsval::Parse(*out)) {
    fail(c, 400, "the body is not JSON");
    return false;
  }
  return true;
}

bool JsonBody(Ctx& c, jsval::Value* out, std::size_t limit) {
  std::string body;
  if (!ReadBody(c, &body, limit)) return false;
  auto v = jsval::Parse(body);
  if (!v) {
    fail(c, 400, "the body is not JSON");
    return false;
  }
  *out = std::move(*v);
  return true;
}

bool ObjectBody(Ctx& c, jsval::Value* out, std::size_t limit) {
  if (!JsonBody(c, out, limit)) return false;
  if (out->Kind() != jsval::kObject) *out = jsval::Value::NewObject();
  return true;
}

}  // namespace fw::route
