// The MCP server of `frindlewick mcp` with a few tools that only tests need, over standard input
// and output. Usage: mcpserver_testserver [project folder]
#include <chrono>
#include <stdexcept>
#include <string>

#include "library/library.h"
#include "mcpserver/server.h"
#include "runinfo/dirs.h"

using namespace fw;
using namespace fw::mcpserver;

namespace {

struct EchoIn {
  std::string text;
  static Fields<EchoIn> fields() { return {Field("text", &EchoIn::text, "what to answer")}; }
};
struct SlowIn {
  // Left out, the run lasts 60 seconds.
  std::optional<double> seconds;
  static Fields<SlowIn> fields() { return {Field("seconds", &SlowIn::seconds, "how long to run")}; }
};
// For tools that take no arguments, such as boom and ask.
struct NoIn {};

void addTestTools(Server& s) {
  addTool<EchoIn>(s.srv(), {"echo", "Answers its text."},
                  [](ToolCall&, const EchoIn& in) -> Result<ToolResult> { return text(in.text); });
  addTool<NoIn>(s.srv(), {"boom", "Throws."},
                [](ToolCall&, const NoIn&) -> Result<ToolResult> { throw std::runtime_error("boom"); });
  addTool<SlowIn>(s.srv(),
                  {"slow", "Reports progress every 50 ms, three times at least, until done or cancelled."},
                  [](ToolCall& call, const SlowIn& in) -> Result<ToolResult> {
                    // Fractions of a second count down to whole milliseconds: 0.25 gives 250 ms,
                    // and 0.0125 gives 12 ms because the cast drops the rest.
                    auto until = std::chrono::steady_clock::now() +
                                 std::chrono::milliseconds(static_cast<long>(in.seconds.value_or(60) * 1000));
                    // The step test comes before the clock test, so even 0 seconds reports steps
                    // 1, 2 and 3, about 150 ms in all, and stops when step 4 finds the deadline
                    // passed.
                    for (int step = 1; step <= 3 || std::chrono::steady_clock::now() < until; step++) {
                      call.Progress(step, std::nullopt, "step " + std::to_string(step));
                      // The wait is both the pace of the reports and the check for cancelling:
                      // true ends the call with ErrCancelled instead of "done", at most about 50
                      // ms after a report.
                      if (call.req.ctx.WaitFor(std::chrono::milliseconds(50))) return Fail(ErrCancelled);
                    }
                    return text("done");
                  });
  addTool<NoIn>(s.srv(), {"ask", "Asks the client for a word."},
                [](ToolCall& call, const NoIn&) -> Result<ToolResult> {
                  auto schema = jsval::Parse(
                      R"({"type":"object","properties":{"answer":{"type":"string"}},"required":["answer"]})");
                  auto params = jsval::Value::NewObject();
                  params.Set("message", jsval::Value::NewString("a word?"));
                  params.Set("requestedSchema", *schema);
                  // The request goes back to the client over the session that is still waiting for
                  // this tool's own result, and under the call's context.
                  auto got = call.req.session->Request("elicitation/create", params, call.req.ctx);
                  if (!got) return Fail(got.error());
                  // A client that accepts with the content {"answer":"blue"} makes the tool answer
                  // "accept:blue".
                  return text(got->Get("action").Str() + ":" + got->Get("content").Get("answer").Str());
                });
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder and the tools the environment names, read here once, as the mcp command does.
  auto s = New(argc > 1 ? argv[1] : "", false, false, nullptr,
               std::make_shared<const library::Library>(library::FromDirs(runinfo::DirsFromEnvironment())),
               fw::ToolsFromEnvironment());
  // Added before Run, so the test tools are in place when the first message is read.
  addTestTools(*s);
  auto served = s->Run(Context());
  if (!served) {
    // Standard output carries the protocol's lines, so the failure goes to standard error.
    std::fprintf(stderr, "mcp: %s\n", served.error().text().c_str());
    return 1;
  }
  return 0;
}
