#include "route/answer.h"

#include "route/internal.h"

namespace fw::route {

void writeJSON(Ctx& c, int status, const Obj& body) {
  auto text = body.Marshal();
  if (!text) {
    status = 500;
    text = Obj{{"error", text.error().text()}}.Marshal();
  }
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.SetHeader("Cache-Control", "no-store");
  c.Status(status);
  c.Write(*text);
}

void writeJSON(Ctx& c, int status, const jsval::Value& body) {
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.SetHeader("Cache-Control", "no-store");
  c.Status(status);
  c.Write(jsval::Stringify(body));
}

void fail(Ctx& c, int status, std::string_view msg,
          const std::vector<std::pair<std::string, JSONValue>>& extras) {
  Obj o;
  o.Add("error", msg);
  for (const auto& [k, v] : extras) o.Add(k, v);
  writeJSON(c, status, o);
  c.Abort();
}

void fail(Ctx& c, const Error& err, int otherwise,
          const std::vector<std::pair<std::string, JSONValue>>& extras) {
  if (!err.HttpStatus()) return fail(c, otherwise, err.text(), extras);
  if (err.Code().empty()) return fail(c, err.HttpStatus(), err.AnswerText(), extras);
  std::vector<std::pair<std::string, JSONValue>> coded{{"code", err.Code()}};
  coded.insert(coded.end(), extras.begin(), extras.end());
  fail(c, err.HttpStatus(), err.AnswerText(), coded);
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
