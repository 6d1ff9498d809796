/*
 * Gives the assistant's runner a project's MCP server as its set of tools, all within one process.
 * Join starts the server's session on a thread of its own and connects a client to it through a
 * pipe; New first makes the server. List fetches the tool specs and caches them, and Call forwards
 * one tool call and converts its answer. If the server asks a question during a call, elicit
 * reaches the person through the slot that Call has filled, so calls must not overlap. The text
 * helpers keep the "yes" argument of media_get and the studio's key lines away from the model.
 */
#include "agenttools/agenttools.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "agenttools/internal.h"
#include "base/encode.h"
#include "base/format.h"
#include "mcpserver/jsonrpc.h"
#include "mcpserver/protocol.h"
#include "mcpserver/stream.h"

namespace fw::agenttools {
namespace {

using jsval::Value;

Value str(std::string s) { return Value::NewString(std::move(s)); }

// A type that is absent, null or undefined counts as none, and so does a schema that is not an
// object. listAll then falls back to kDefaultSchema.
bool hasType(const Value& schema) {
  const Value* t = schema.Kind() == jsval::kObject ? schema.Member("type") : nullptr;
  return t && t->Kind() != jsval::kNull && t->Kind() != jsval::kUndefined;
}

// The reply to a question that got no usable answer. It has no content member, unlike an accepted
// one.
Value decline() {
  Value r = Value::NewObject();
  r.Set("action", str("decline"));
  return r;
}

// The call in progress: its context and the asker of its turn.
struct AskSlot {
  Context ctx;
  // May be empty; elicit then declines for the person.
  agent::Asker ask;
};

// Close may come from another thread while Call runs. That is why closed_ is atomic and why
// client_, once set by start, is never reset: a late call finds a closed client, not a null one.
class McpTools : public agent::Tools {
 public:
  static Result<std::unique_ptr<agent::Tools>> start(std::unique_ptr<mcpserver::Server> server);
  ~McpTools() override { Close(); }

  Result<agent::ToolResult> Call(const Context& ctx, std::string_view name, std::string_view args,
                                 const agent::Asker& ask) override;
  void Close() override;
  Result<std::vector<agent::ToolSpec>> List(const Context& ctx) override;

 private:
  McpTools() = default;
  Result<Value> elicit(const mcpserver::Incoming& in);
  Result<std::vector<agent::ToolSpec>> listAll(const Context& ctx);

  // The serving thread uses this through a plain pointer, so it must live until Close has joined
  // that thread.
  std::unique_ptr<mcpserver::Server> server_;
  std::thread serving_;  // runs the server's session until Close
  CancelFunc stopServer_;
  std::unique_ptr<mcpserver::Client> client_;  // kept until the end: a call may still use it after Close
  std::atomic<bool> closed_{false};
  std::mutex closeMu_;  // held through Close, so a second Close waits for the first to end
  std::mutex mu_;       // guards slot_ and cached_, never a call or a question
  // Filled only while a Call runs; a question that comes between calls finds it empty and is
  // declined.
  std::optional<AskSlot> slot_;
  // The first complete listing, kept for the life of the object and never refreshed.
  std::optional<std::vector<agent::ToolSpec>> cached_;
};

// The server must be serving before the client connects, because connecting is an exchange that
// needs the other side to answer.
Result<std::unique_ptr<agent::Tools>> McpTools::start(std::unique_ptr<mcpserver::Server> server) {
  std::unique_ptr<McpTools> t(new McpTools());
  t->server_ = std::move(server);
  auto [a, b] = mcpserver::PipePair();
  std::shared_ptr<mcpserver::LineStream> serverEnd(std::move(a));
  std::shared_ptr<mcpserver::LineStream> clientEnd(std::move(b));
  // The server's session lives on a context of its own, independent of any turn.
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Stored before the thread starts, so that Close can stop the session even if connecting fails.
  t->stopServer_ = cancel;
  t->serving_ =
      std::thread([srv = t->server_.get(), serverEnd, ctx = ctx] { (void)srv->Serve(serverEnd, ctx); });
  // Stays valid when the unique_ptr is moved out at the end, since the object itself does not
  // move.
  McpTools* self = t.get();
  auto onRequest = [self](const mcpserver::Incoming& in) -> Result<Value> {
    if (in.method == "elicitation/create") return self->elicit(in);
    if (in.method == "ping") return Value::NewObject();
    return Fail(mcpserver::WireError(mcpserver::kMethodNotFound, Sprintf("Method not found: %s", in.method)));
  };
  // Declaring this capability is what tells the server that it may send elicitation/create.
  Value caps = Value::NewObject();
  caps.Set("elicitation", Value::NewObject());
  auto client = mcpserver::Client::Connect(clientEnd, {"frindlewick-agent", "0"}, caps, onRequest, nullptr);
  if (!client) {
    // client_ is still null here, so Close skips it, cancels the session and joins the thread.
    t->Close();
    return Fail(client.error());
  }
  t->client_ = std::move(*client);
  return std::unique_ptr<agent::Tools>(std::move(t));
}

// May come while a call runs on the turn's task (a studio closing under a turn that did not stop):
// the connection ends, so that call fails, and the client itself stays for it.
void McpTools::Close() {
  std::lock_guard l(closeMu_);
  // From this point new calls are refused, and any further Close does nothing.
  if (closed_.exchange(true)) return;
  if (client_) client_->Close();
  if (stopServer_) stopServer_();
  // Joining comes last, after the connection is closed and the context cancelled, which let the
  // session end. A std::thread destroyed while still joinable would terminate the program.
  if (serving_.joinable()) serving_.join();
}

// Collects every page of the listing. An error on any page discards the pages before it, so List
// never caches a partial set.
Result<std::vector<agent::ToolSpec>> McpTools::listAll(const Context& ctx) {
  std::vector<agent::ToolSpec> out;
  std::string cursor;
  do {
    Value params = Value::NewObject();
    if (!cursor.empty()) params.Set("cursor", str(cursor));
    auto page = client_->Call("tools/list", params, ctx);
    if (!page) return Fail(page.error());
    for (const Value& tool : page->Get("tools").Items()) {
      agent::ToolSpec spec{.Name = tool.Get("name").Str(), .Description = tool.Get("description").Str()};
      Value schema = tool.Get("inputSchema");
      // The missing type is tested first, so even media_get gets the default schema whole when its
      // own has no type.
      if (!hasType(schema))
        spec.Parameters = std::string(kDefaultSchema);
      else if (spec.Name == "media_get")
        spec.Parameters = dropYesProperty(schema);
      else
        spec.Parameters = jsval::Stringify(schema);
      out.push_back(std::move(spec));
    }
    // A nextCursor that is missing, empty or not a string ends the loop.
    Value next = page->Get("nextCursor");
    cursor = next.Kind() == jsval::kString ? next.Str() : "";
  } while (!cursor.empty());
  return out;
}

// Looks in the cache before checking for closure, so a list already fetched is still given after
// Close. The lock is released during the fetch; two first callers may both fetch, and the later
// result stays.
Result<std::vector<agent::ToolSpec>> McpTools::List(const Context& ctx) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (cached_) return *cached_;
  }
  if (closed_ || !client_) return Fail("agent: the tools are closed");
  auto got = listAll(ctx);
  if (!got) return Fail(got.error());
  std::lock_guard<std::mutex> l(mu_);
  cached_ = *got;
  return *got;
}

// The tool's answer as the runner takes it: texts joined by line feeds, pictures decoded.
agent::ToolResult resultOf(const Value& r) {
  agent::ToolResult out;
  bool first = true;
  for (const Value& part : r.Get("content").Items()) {
    std::string type = part.Get("type").Str();
    if (type == "text") {
      // The line feed goes before each text but the first, and pictures do not count: "a", a
      // picture, "b" gives "a\nb".
      if (!first) out.Text += "\n";
      out.Text += part.Get("text").Str();
      first = false;
    } else if (type == "image") {
      // A picture that does not decode is passed over like any other content the runner cannot use.
      if (auto data = DecodeBase64(part.Get("data").Str()))
        out.Images.push_back({.MIME = part.Get("mimeType").Str(), .Data = std::move(*data)});
    }
  }
  // A tool that reports failure is still a result, whose text reaches the runner; only a call that
  // could not be carried out is returned as an error.
  out.IsError = r.Get("isError").Bool();
  return out;
}

Result<agent::ToolResult> McpTools::Call(const Context& ctx, std::string_view name, std::string_view args,
                                         const agent::Asker& ask) {
  if (closed_ || !client_) return Fail("agent: the tools are closed");
  {
    // Set before anything is sent, because the server may ask its question as soon as the tool
    // starts.
    std::lock_guard<std::mutex> l(mu_);
    slot_ = AskSlot{ctx, ask};
  }
  // Empties the slot on every way out, including arguments that do not parse, so that no later
  // question reaches the asker of a finished call.
  struct Clear {
    McpTools* t;
    ~Clear() {
      std::lock_guard<std::mutex> l(t->mu_);
      t->slot_.reset();
    }
  } clear{this};
  // A tool without parameters may come with no argument text at all; it is sent as an empty
  // object.
  std::string raw = args.empty() ? "{}" : std::string(args);
  // List already hides "yes" from the model, but the model may send it all the same, so it is
  // removed here too.
  if (name == "media_get") raw = stripYes(raw);
  auto parsed = jsval::Parse(raw);
  if (!parsed) return Fail(parsed.error().Wrap("agent: arguments: "));
  auto r = client_->CallTool(name, *parsed, ctx);
  if (!r) return Fail(r.error());
  // A turn stopped while the tool ran may still see the tool's answer arrive first (a question the
  // person could no longer be asked reads as declined): the stop is what happened, so say that.
  if (ctx.Done()) return Fail(Error("agent: the turn was stopped", ErrCancelled));
  agent::ToolResult out = resultOf(*r);
  if (name == "project_status" || name == "project_open") out.Text = dropKeyLines(out.Text);
  return out;
}

// Turns the server's question into one for the person and the reply back into MCP form. Picking
// "Blue" returns {"action":"accept","content":{"answer":"Blue"}}.
Result<Value> McpTools::elicit(const mcpserver::Incoming& in) {
  // Copied out so that mu_ is free while the person thinks; holding it would block List and the
  // end of Call.
  std::optional<AskSlot> slot;
  {
    std::lock_guard<std::mutex> l(mu_);
    slot = slot_;
  }
  if (!slot || !slot->ask || in.params.Kind() != jsval::kObject) return decline();
  agent::QuestionItem item{.ID = "answer", .Question = in.params.Get("message").Str()};
  item.Options = schemaOptions(in.params.Get("requestedSchema"));
  // With no fixed choices the item gets an id for an answer in the person's own words.
  if (!item.Options) item.CustomID = "answer_own";
  agent::Question q{.Message = item.Question, .Questions = {item}};
  std::optional<Value> answers = slot->ask(slot->ctx, q);
  if (!answers || answers->Kind() != jsval::kObject) return decline();
  Value a = answers->Get("answer");
  std::string text;
  // A chosen option's label wins over typed text; with neither there is nothing to accept.
  if (a.Get("label").Kind() == jsval::kString)
    text = a.Get("label").Str();
  else if (a.Get("text").Kind() == jsval::kString)
    text = a.Get("text").Str();
  else
    return decline();
  Value content = Value::NewObject();
  content.Set("answer", str(text));
  Value r = Value::NewObject();
  r.Set("action", str("accept"));
  r.Set("content", content);
  return r;
}

}  // namespace

// Works on a clone, so the caller's schema stays whole. The name must leave "required" too, or the
// schema would demand a property it no longer describes: ["id","yes"] becomes ["id"].
std::string dropYesProperty(const Value& schema) {
  Value copy = jsval::Clone(schema);
  Value props = copy.Get("properties");
  if (props.Kind() == jsval::kObject) props.Delete("yes");
  Value req = copy.Get("required");
  if (req.Kind() == jsval::kArray) {
    Value kept = Value::NewArray();
    for (const Value& r : req.Items())
      if (!(r.Kind() == jsval::kString && r.Str() == "yes")) kept.Append(r);
    copy.Set("required", kept);
  }
  return jsval::Stringify(copy);
}

// {"id":"a","yes":true} becomes {"id":"a"}; only the top level is searched. Text that does not
// parse, is not an object or has no "yes" comes back unchanged, which leaves Call to report the
// parse error.
std::string stripYes(std::string_view args) {
  auto v = jsval::Parse(args);
  if (!v || v->Kind() != jsval::kObject || !v->Has("yes")) return std::string(args);
  v->Delete("yes");
  return jsval::Stringify(*v);
}

// Removes whole lines that begin with "Studio:" after any blanks and also contain "key=". "A\n
// Studio: x key=k\nB" becomes "A\nB"; a "key=" in other lines stays.
std::string dropKeyLines(std::string_view text) {
  if (text.find("key=") == std::string_view::npos) return std::string(text);
  std::string out;
  bool first = true;
  // The bound includes text.size(), so text ending in a line feed yields one last empty line and
  // keeps that line feed.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    // On a blank line the search returns npos; the min turns that into the line's length, as
    // substr would throw on a start beyond the end.
    std::string_view lead = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    bool keyLine = lead.starts_with("Studio:") && line.find("key=") != std::string_view::npos;
    if (!keyLine) {
      if (!first) out += "\n";
      out += line;
      first = false;
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return out;
}

// Takes choices from the string values of "enum" and then from "oneOf", where
// {"const":"a","title":"First"} gives label "a" and description "First". An empty result is
// nullopt, which elicit reads as a free-text question.
std::optional<std::vector<agent::QuestionOption>> schemaOptions(const Value& schema) {
  Value answer = schema.Get("properties").Get("answer");
  std::vector<agent::QuestionOption> out;
  for (const Value& e : answer.Get("enum").Items())
    if (e.Kind() == jsval::kString) out.push_back({.Label = e.Str()});
  for (const Value& o : answer.Get("oneOf").Items())
    if (o.Kind() == jsval::kObject && o.Get("const").Kind() == jsval::kString)
      out.push_back({.Label = o.Get("const").Str(), .Description = o.Get("title").Str()});
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes over the server, which ends with the returned tools, or at once if the connection fails.
Result<std::unique_ptr<agent::Tools>> Join(std::unique_ptr<mcpserver::Server> server) {
  return McpTools::start(std::move(server));
}

Result<std::unique_ptr<agent::Tools>> New(const std::filesystem::path& root,
                                          std::shared_ptr<const library::Library> projects,
                                          std::shared_ptr<filmwrite::Pipeline> writes, ToolPaths tools) {
  return Join(mcpserver::New(root.string(), /*library=*/false, /*inProcess=*/true, std::move(writes),
                             std::move(projects), std::move(tools)));
}

}  // namespace fw::agenttools
