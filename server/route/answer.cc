/*
 * Builds JSON answers, failure answers and file headers, and reads request bodies for route
 * handlers. Both forms of fail end in writeJSON and then abort the chain. ObjectBody builds on
 * JsonBody, which builds on ReadBody; when one returns false the answer has already been sent, so
 * the handler should just return.
 */
#include "route/answer.h"

#include <cctype>

#include "route/internal.h"

namespace fw::route {

void writeJSON(Ctx& c, int status, const Obj& body) {
  auto text = body.Marshal();
  // Encoding comes before any header or status is set, so a failure can still change the answer to
  // 500.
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

namespace {

// Whether a browser may run script inside a document of the type: HTML, SVG and the other XML kinds.
bool holdsScript(std::string_view type) {
  // Parameters are cut off first: "text/html; charset=utf-8" is compared as "text/html". Without a
  // semicolon the whole type is kept.
  std::string t(type.substr(0, type.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // SVG is caught by its ending, image/svg+xml.
  return t == "text/html" || t.ends_with("/xml") || t.ends_with("+xml");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FileHeaders(std::string_view type) {
  std::vector<std::pair<std::string, std::string>> out{{"Content-Type", std::string(type)},
                                                       {"X-Content-Type-Options", "nosniff"}};
  if (holdsScript(type)) out.emplace_back("Content-Security-Policy", "sandbox");
  return out;
}

void SetFileHeaders(Ctx& c, std::string_view type) {
  for (const auto& [name, value] : FileHeaders(type)) c.SetHeader(name, value);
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
  // A status of 0 means the error carries none.
  if (!err.HttpStatus()) return fail(c, otherwise, err.text(), extras);
  if (err.Code().empty()) return fail(c, err.HttpStatus(), err.AnswerText(), extras);
  // The code goes before the caller's extras, right after "error".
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
  // Must precede the parse, since empty text is not valid JSON.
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
  // A body such as [1] gives an empty object and true, so callers can look up keys directly.
  if (out->Kind() != jsval::kObject) *out = jsval::Value::NewObject();
  return true;
}

}  // namespace fw::route
