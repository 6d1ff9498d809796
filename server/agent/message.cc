/*
 * Converts conversation messages to JSON values and back. Reading goes from the parsed text to the
 * message object and down to its content parts and tool calls, and the first member of a wrong
 * kind ends it with an error that is handed up unchanged. Writing walks the same tree in the other
 * direction. Members that reading does not look up are ignored, so they are gone after a round
 * trip. The picture type table and the check of ids stand beside this and share no state with it.
 */
#include "agent/message.h"

#include <array>
#include <utility>

namespace fw::agent {
namespace {

using jsval::Value;

struct PictureType {
  std::string_view mime, ext;
};
// Both lookups scan this one table, so a new row serves both directions. The views point at string
// literals, which is why the lookups can return them without a copy.
constexpr std::array<PictureType, 3> kPictureTypes{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
}};

Value str(std::string s) { return Value::NewString(std::move(s)); }

Error wrongKind(std::string_view field) { return Error("agent: " + std::string(field) + " 必须是字符串"); }

// Reads an optional text member: absent and null leave `out` alone; another kind is an error.
Status readText(const Value& obj, std::string_view key, std::string* out) {
  const Value* v = obj.Member(key);
  if (!v || v->Kind() == jsval::kNull || v->Kind() == jsval::kUndefined) return {};
  if (v->Kind() != jsval::kString) return Fail(wrongKind(key));
  *out = v->Str();
  return {};
}

bool absent(const Value* v) { return !v || v->Kind() == jsval::kNull || v->Kind() == jsval::kUndefined; }

Result<Part> partFromValue(const Value& v) {
  if (v.Kind() != jsval::kObject) return Fail("agent: content 的每一项必须是对象");
  Part p;
  if (auto st = readText(v, "type", &p.Type); !st) return Fail(st.error());
  if (auto st = readText(v, "text", &p.Text); !st) return Fail(st.error());
  const Value* img = v.Member("image_url");
  if (!absent(img)) {
    if (img->Kind() != jsval::kObject) return Fail("agent: image_url 必须是对象");
    ImageURL u;
    if (auto st = readText(*img, "url", &u.URL); !st) return Fail(st.error());
    // The picture is set even when `url` is absent: `{"image_url":{}}` still reads as a picture,
    // with an empty address.
    p.Image = std::move(u);
  }
  return p;
}

Result<ToolCall> toolCallFromValue(const Value& v) {
  if (v.Kind() != jsval::kObject) return Fail("agent: tool_calls 的每一项必须是对象");
  ToolCall c;
  // ToolCall starts with the type "function". Clearing it lets a call that names no type read back
  // with an empty one instead of a type the JSON never held.
  c.Type.clear();
  if (auto st = readText(v, "id", &c.ID); !st) return Fail(st.error());
  if (auto st = readText(v, "type", &c.Type); !st) return Fail(st.error());
  const Value* fn = v.Member("function");
  if (!absent(fn)) {
    if (fn->Kind() != jsval::kObject) return Fail("agent: function 必须是对象");
    if (auto st = readText(*fn, "name", &c.Function.Name); !st) return Fail(st.error());
    if (auto st = readText(*fn, "arguments", &c.Function.Arguments); !st) return Fail(st.error());
  }
  return c;
}

// Keeps three cases apart: null or absent gives the empty variant, "" stays a text, and [] becomes
// an empty list of parts. One bad part fails the whole content.
Result<MessageContent> contentFromValue(const Value* v) {
  if (absent(v)) return MessageContent{};
  if (v->Kind() == jsval::kString) return MessageContent{v->Str()};
  if (v->Kind() != jsval::kArray) return Fail("agent: content 必须是字符串或数组");
  std::vector<Part> parts;
  for (const Value& item : v->Items()) {
    auto p = partFromValue(item);
    if (!p) return Fail(p.error());
    parts.push_back(std::move(*p));
  }
  return MessageContent{std::move(parts)};
}

// `image_url` depends on Image being set, whatever Type says. Empty text is dropped, so
// `{"type":"text","text":""}` comes back as `{"type":"text"}`.
Value partValue(const Part& p) {
  Value o = Value::NewObject();
  o.Set("type", str(p.Type));
  if (!p.Text.empty()) o.Set("text", str(p.Text));
  if (p.Image) {
    Value u = Value::NewObject();
    u.Set("url", str(p.Image->URL));
    o.Set("image_url", u);
  }
  return o;
}

// Unlike a part's text, a call's id, type, name and arguments are written even when empty.
Value toolCallValue(const ToolCall& c) {
  Value o = Value::NewObject();
  o.Set("id", str(c.ID));
  o.Set("type", str(c.Type));
  Value fn = Value::NewObject();
  fn.Set("name", str(c.Function.Name));
  fn.Set("arguments", str(c.Function.Arguments));
  o.Set("function", fn);
  return o;
}

}  // namespace

const std::string& Message::Text() const {
  // The result is a reference, so the fallback needs a string that outlives the call. In the other
  // case the reference is into the message itself and lasts only as long as its Content is
  // unchanged.
  static const std::string empty;
  const std::string* s = std::get_if<std::string>(&Content);
  return s ? *s : empty;
}

// The comparison is exact: "image/jpg" and "IMAGE/PNG" both give "".
std::string_view ExtOfMIME(std::string_view mime) {
  for (const auto& t : kPictureTypes)
    if (t.mime == mime) return t.ext;
  return "";
}

std::string_view MIMEOfExt(std::string_view ext) {
  for (const auto& t : kPictureTypes)
    if (t.ext == ext) return t.mime;
  return "";
}

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 120) return false;
  for (char ch : id) {
    // The ranges are spelled out so that the locale has no say. Bytes of a non-ASCII character
    // match none of them, and neither do "." and "/".
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
              ch == ':' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

Value MessageValue(const Message& m) {
  Value o = Value::NewObject();
  o.Set("role", str(m.Role));
  if (const auto* s = std::get_if<std::string>(&m.Content)) {
    o.Set("content", str(*s));
  } else if (const auto* parts = std::get_if<std::vector<Part>>(&m.Content)) {
    Value a = Value::NewArray();
    for (const Part& p : *parts) a.Append(partValue(p));
    o.Set("content", a);
  } else {
    // No content is written as an explicit null; the member is not left out.
    o.Set("content", Value::NewNull());
  }
  if (!m.ToolCalls.empty()) {
    Value a = Value::NewArray();
    for (const ToolCall& c : m.ToolCalls) a.Append(toolCallValue(c));
    o.Set("tool_calls", a);
  }
  if (!m.ToolCallID.empty()) o.Set("tool_call_id", str(m.ToolCallID));
  return o;
}

std::string MessageJSON(const Message& m) { return jsval::Stringify(MessageValue(m)); }

Result<Message> MessageFromValue(const Value& v) {
  if (v.Kind() != jsval::kObject) return Fail("agent: 消息必须是对象");
  Message m;
  if (auto st = readText(v, "role", &m.Role); !st) return Fail(st.error());
  if (auto st = readText(v, "tool_call_id", &m.ToolCallID); !st) return Fail(st.error());
  auto content = contentFromValue(v.Member("content"));
  if (!content) return Fail(content.error());
  m.Content = std::move(*content);
  const Value* calls = v.Member("tool_calls");
  // A null `tool_calls` counts as absent. An empty array also leaves the list empty, so neither is
  // written again by MessageValue.
  if (!absent(calls)) {
    if (calls->Kind() != jsval::kArray) return Fail("agent: tool_calls 必须是数组");
    for (const Value& item : calls->Items()) {
      auto c = toolCallFromValue(item);
      if (!c) return Fail(c.error());
      m.ToolCalls.push_back(std::move(*c));
    }
  }
  return m;
}

Result<Message> ParseMessage(std::string_view json) {
  auto v = jsval::Parse(json);
  if (!v) return Fail(v.error());
  return MessageFromValue(*v);
}

}  // namespace fw::agent
