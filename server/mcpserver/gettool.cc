/*
 * Offers media generation as a tool by passing the request to the running Studio. A call without a
 * verb is answered with a listing and needs neither a project nor the Studio. Any other verb needs
 * both: the request is packed into a JSON body with the project's folder, and the Studio's reply
 * becomes the tool's text or error.
 */
#include <optional>
#include <string>

#include "base/format.h"
#include "gen/gen.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"

namespace fw::mcpserver {
namespace {

using jsval::Value;

struct GetIn {
  std::optional<std::string> verb;
  Value args;
  std::optional<std::string> model;
  std::optional<bool> yes;
  static Fields<GetIn> fields() {
    return {Field("verb", &GetIn::verb,
                  "做什么(voice / tts / asr / image / video);不给则列出此刻能做什么与各自的选项"),
            ValueField("args", &GetIn::args, FieldType::Object, true,
                       "该动词的选项,如 {\"prompt\":\"…\",\"out\":\"intro\"};重复的选项给数组,开关给 true"),
            Field("model", &GetIn::model, "这一次用的模型 id(覆盖 Studio 设置里的选择)"),
            Field("yes", &GetIn::yes, "用户已在对话里同意这笔花费时才传 true")};
  }
};

// The body the studio's generation route is sent; `via` never: the person's choice holds.
Value bodyOf(const GetIn& in, const std::filesystem::path& root) {
  Value body = Value::NewObject();
  // Anything but an object, a missing `args` included, is sent as an empty object.
  body.Set("args", in.args.Kind() == jsval::kObject ? in.args : Value::NewObject());
  body.Set("folder", Value::NewString(root.string()));
  if (in.model && !in.model->empty()) body.Set("model", Value::NewString(*in.model));
  // Reads the optional unchecked: get has already turned away a missing or empty verb.
  body.Set("verb", Value::NewString(*in.verb));
  body.Set("yes", Value::NewBool(in.yes.value_or(false)));
  return body;
}

Result<ToolResult> get(Server& s, ToolCall& call, const GetIn& in) {
  if (!in.verb || in.verb->empty() || *in.verb == "help") {
    auto listing = gen::GenListing(call.req.ctx, "", s.projects().deps().Data);
    if (!listing) return Fail(listing.error());
    return text(*listing);
  }
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  runinfo::RunInfo run;
  if (!runinfo::RunningIn(s.projects().deps().Data, &run))
    return Fail("Studio 没在运行:先打开 Frindlewick 桌面版,或在终端运行 `frindlewick studio`");
  // Sent before the blocking call below, so the client hears something during a long wait.
  call.Progress(0, std::nullopt, Sprintf("Frindlewick is making %s; this can take a while", *in.verb));
  auto reply = gen::GenGet(call.req.ctx, bodyOf(in, *root), run);
  if (!reply) return Fail(Errorf("调用 Studio 失败:%w", reply.error()));
  // A refusal by the Studio keeps its own text as a tool error; only a failed call gets the prefix
  // above.
  return reply->ok ? ToolResult::Text(reply->text) : ToolResult::ErrorText(reply->text);
}

}  // namespace

void addGetTool(Server& s) {
  addTool<GetIn>(
      s.srv(),
      {"media_get",
       "为当前项目生成声音、图片或视频,保存在项目的 assets/ 下。媒体由 Frindlewick 生成,并从用户的 "
       "Frindlewick 积分里扣费;只有视频会先在 Studio 页面上请用户确认这笔花费。yes "
       "只在用户已在对话里同意这笔花费时才传,不要自作主张传 true。不给 verb "
       "时返回此刻能生成什么及各自的选项;视频一次可能要等十几二十分钟。需要 Studio "
       "在运行(`frindlewick studio`)。"},
      [&s](ToolCall& call, const GetIn& in) { return get(s, call, in); });
}

}  // namespace fw::mcpserver
