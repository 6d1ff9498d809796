/*
 * Puts a short question to the person through MCP elicitation and returns the reply as the tool's
 * result. ask checks the input and the client's abilities and builds the form, then takes one of
 * two routes by protocol version: a request over the session within the same call, or a result
 * that carries the question and is followed by a repeated call with the reply. Both routes end in
 * answered, which tells a refusal from an answer and checks the answer against the options.
 * Nothing is stored between the two calls.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"

namespace fw::mcpserver {
namespace {

using jsval::Value;

struct AskIn {
  std::string question;
  std::optional<std::vector<std::string>> options;
  static Fields<AskIn> fields() {
    return {Field("question", &AskIn::question, "要问用户的一个简短问题"),
            Field("options", &AskIn::options, "最多 4 个候选答案")};
  }
};

Value str(std::string s) { return Value::NewString(std::move(s)); }

// The form the person fills: one required text `answer`, limited to the options when there are any.
Value askSchema(const std::vector<std::string>& options) {
  Value answer = Value::NewObject();
  answer.Set("type", str("string"));
  answer.Set("title", str("回答"));
  // An empty enum would admit no value at all, so without options the key is left out and free
  // text is allowed.
  if (!options.empty()) {
    Value e = Value::NewArray();
    for (const auto& o : options) e.Append(str(o));
    answer.Set("enum", e);
  }
  Value props = Value::NewObject();
  props.Set("answer", answer);
  Value schema = Value::NewObject();
  schema.Set("type", str("object"));
  schema.Set("properties", props);
  Value req = Value::NewArray();
  req.Append(str("answer"));
  schema.Set("required", req);
  return schema;
}

// JSON as the general writer prints it: "<", ">" and "&" escaped, so an answer cannot pass for markup.
std::string htmlSafe(std::string json) {
  std::string out;
  for (char ch : json) {
    if (ch == '<')
      out += "\\u003c";
    else if (ch == '>')
      out += "\\u003e";
    else if (ch == '&')
      out += "\\u0026";
    else
      out += ch;
  }
  return out;
}

// The value as the invalid-answer message prints it.
std::string shown(const Value* v) {
  if (!v || v->Kind() == jsval::kUndefined || v->Kind() == jsval::kNull) return "<nil>";
  if (v->Kind() == jsval::kString) return v->Str();
  return jsval::Stringify(*v);
}

constexpr std::string_view kDeclined =
    "{\"answer\":null,\"via\":\"declined\"}\n用户没有回答;不要再问同一个问题,按最稳妥的做法继续,"
    "并在最后说明你的假设";

// The tool's answer to the person's reply (an elicitation result).
Result<ToolResult> answered(const Value& result, const std::vector<std::string>& options) {
  // Declining or cancelling is a normal result, not an error; its text tells the agent to go on
  // without asking again and to state its assumptions.
  if (result.Get("action").Str() != "accept") return text(std::string(kDeclined));
  const Value* a = result.Get("content").Member("answer");
  // The form's limits are checked again here, since the reply comes from the client. The match is
  // exact: with options A and B, both "C" and "a" fail. Without options even an empty text passes.
  bool ok = a && a->Kind() == jsval::kString &&
            (options.empty() || std::find(options.begin(), options.end(), a->Str()) != options.end());
  if (!ok) return Fail(Sprintf("用户的回答无效(answer 必须是字符串,且有选项时必须是其中之一):%s", shown(a)));
  Value out = Value::NewObject();
  out.Set("answer", str(a->Str()));
  out.Set("via", str("elicitation"));
  return text(htmlSafe(jsval::Stringify(out)));
}

Result<ToolResult> ask(ToolCall& call, const AskIn& in) {
  std::vector<std::string> options = in.options.value_or(std::vector<std::string>{});
  if (in.question.empty()) return Fail("question 不能为空");
  if (options.size() > 4) return Fail("options 最多 4 个");
  // Shared by the three exits where no usable reply can be had; it repeats the question so the
  // agent can ask it in the conversation instead.
  Error cannot(Sprintf("这个客户端不支持 MCP elicitation:请直接在对话里问用户:%s", in.question));
  const ClientFacts& facts = call.req.client;
  if (facts.protocolVersion.empty() || facts.capabilities.Kind() != jsval::kObject ||
      !facts.capabilities.Has("elicitation"))
    return Fail(cannot);
  Value params = Value::NewObject();
  params.Set("message", str(in.question));
  params.Set("requestedSchema", askSchema(options));
  // MCP versions are year-month-day texts, so comparing them as text orders them by time.
  if (facts.protocolVersion < kStatelessVersion) {
    auto got = call.req.session->Request("elicitation/create", params, call.req.ctx);
    if (!got) return Fail(cannot);
    return answered(*got, options);
  }
  // From the stateless version on the question goes back as an input request, and the answer comes
  // with the repeated call.
  Value responses = call.InputResponses();
  // Undefined means the first call. The repeated call runs ask from the top, so the options are
  // rebuilt from its own input, and the reply is looked up under the same "answer" key used here.
  if (responses.IsUndefined()) {
    Value request = Value::NewObject();
    request.Set("method", str("elicitation/create"));
    request.Set("params", params);
    Value requests = Value::NewObject();
    requests.Set("answer", request);
    ToolResult r;
    r.extra.emplace_back("inputRequests", requests);
    return r;
  }
  Value reply = responses.Get("answer");
  // A malformed reply counts as a failed elicitation, not as the person declining.
  if (reply.Kind() != jsval::kObject || reply.Get("action").Kind() != jsval::kString) return Fail(cannot);
  return answered(reply, options);
}

}  // namespace

void addAskTool(Server& s) {
  addTool<AskIn>(s.srv(), {"ask_user", "在你替用户拿不了主意时,问用户一个简短问题(可给至多 4 个选项)。"},
                 ask);
}

}  // namespace fw::mcpserver
