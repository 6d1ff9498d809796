/*
 * Answers MCP requests from tables of tools, prompts and resources, and speaks the client side of
 * the same protocol. Serve joins one Session to one Peer per connection; each request is given its
 * client facts, passes through the middleware and reaches handle, which picks the method. The
 * server's mutex guards the tables and the session set, and each session has its own mutex; where
 * both are held, the server's is taken first. Tool handlers, prompt getters and resource readers
 * run with neither held, on a shared_ptr copied out of the table, so an entry replaced meanwhile
 * stays alive until they return.
 */
#include "mcpserver/protocol.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "mcpserver/internal.h"
#include "mcpserver/schema.h"

namespace fw::mcpserver {

using jsval::Value;

namespace {

Value str(std::string_view s) { return Value::NewString(std::string(s)); }

Value obj(std::initializer_list<std::pair<std::string_view, Value>> members) {
  auto o = Value::NewObject();
  for (const auto& [k, v] : members) o.Set(k, v);
  return o;
}

Error badParams(std::string text) { return WireError(kInvalidParams, std::move(text)); }

// Values of the wrong kind are dropped, not refused: a numeric version becomes "", and
// capabilities that are not an object become undefined.
ClientFacts factsFrom(const Value& version, const Value& info, const Value& caps) {
  ClientFacts f;
  f.protocolVersion = version.Kind() == jsval::kString ? version.Str() : "";
  f.info.name = info.Get("name").Kind() == jsval::kString ? info.Get("name").Str() : "";
  f.info.version = info.Get("version").Kind() == jsval::kString ? info.Get("version").Str() : "";
  f.capabilities = caps.Kind() == jsval::kObject ? caps : Value();
  return f;
}

// The facts that hold for one request: its own `_meta` (stateless clients) over the session's.
ClientFacts requestFacts(const Value& params, const ClientFacts& session) {
  Value meta = params.Get("_meta");
  Value version = meta.Get(kMetaVersion);
  // The version string alone decides which facts apply. When it is present nothing is merged from
  // the session, so client information missing from `_meta` stays empty, and the version is taken
  // as sent, without negotiation.
  if (version.Kind() != jsval::kString) return session;
  return factsFrom(version, meta.Get(kMetaClientInfo), meta.Get(kMetaCapabilities));
}

// Replaces the entry of the same name in its place, or appends. Entries are const and replaced by
// swapping the pointer, so a call still holding the old one is not disturbed. The caller must hold
// the mutex of the list.
template <class T>
void putByName(std::vector<std::shared_ptr<const T>>& list, T item) {
  auto p = std::make_shared<const T>(std::move(item));
  for (auto& old : list) {
    if (old->name == p->name) {
      old = p;
      return;
    }
  }
  list.push_back(std::move(p));
}

}  // namespace

// The order is relied on twice: Negotiate falls back to the first entry, and Client::Connect
// defaults to the second, the newest version that still begins with initialize.
const std::vector<std::string>& SupportedVersions() {
  static const std::vector<std::string> v = {
      std::string(kStatelessVersion), "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};
  return v;
}

// A listed version is echoed back; "1.0", which is not listed, gets the first entry.
std::string Negotiate(std::string_view asked) {
  const auto& v = SupportedVersions();
  return std::find(v.begin(), v.end(), asked) != v.end() ? std::string(asked) : v.front();
}

Value TextPart(std::string text) { return obj({{"type", str("text")}, {"text", str(text)}}); }

ToolResult ToolResult::Text(std::string text) {
  ToolResult r;
  r.content.push_back(TextPart(std::move(text)));
  return r;
}

ToolResult ToolResult::ErrorText(std::string text) {
  ToolResult r = Text(std::move(text));
  r.isError = true;
  return r;
}

void ToolCall::Progress(double progress, std::optional<double> total, std::string_view message) const {
  Value token = req.params.Get("_meta").Get("progressToken");
  // The kind is tested, not the value, so a token of 0 or "" still gets its notices.
  if (token.Kind() != jsval::kString && token.Kind() != jsval::kNumber) return;
  if (!req.session) return;
  auto p = obj({{"progressToken", token}, {"progress", Value::NewNumber(progress)}});
  if (total) p.Set("total", Value::NewNumber(*total));
  // The send result is dropped below, so a lost connection does not by itself fail the tool that
  // reports progress.
  if (!message.empty()) p.Set("message", str(message));
  (void)req.session->Notify("notifications/progress", p);
}

// The lock covers only the copy of the pointer. Call waits for the client's answer, and holding
// mu_ that long would block Client, Notify and the end of Serve. The copy also keeps the peer
// alive if Serve drops peer_ meanwhile.
Result<Value> Session::Request(std::string_view method, Value params, const Context& ctx) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard<std::mutex> l(mu_);
    peer = peer_;
  }
  if (!peer) return Fail(ErrClosed);
  return peer->Call(method, std::move(params), ctx);
}

// Takes mu_ itself, so a caller must have released the session's mutex first, as announce does.
Status Session::Notify(std::string_view method, Value params) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard<std::mutex> l(mu_);
    peer = peer_;
  }
  if (!peer) return Fail(ErrClosed);
  return peer->Notify(method, std::move(params));
}

// Returns a copy, since initialize may rewrite facts_ while another request is running.
ClientFacts Session::Client() const {
  std::lock_guard<std::mutex> l(mu_);
  return facts_;
}

ProtoServer::ProtoServer(Implementation impl, std::string instructions, bool promptsCapability)
    : impl_(std::move(impl)), instructions_(std::move(instructions)), promptsCap_(promptsCapability) {}

void ProtoServer::AddTool(Tool t) {
  std::lock_guard<std::mutex> l(mu_);
  putByName(tools_, std::move(t));
}

// Resources are keyed by uri, not by name, so putByName does not fit: two resources may share a
// name.
void ProtoServer::AddResource(Resource r) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& old : resources_) {
    if (old->uri == r.uri) {
      old = std::make_shared<const Resource>(std::move(r));
      return;
    }
  }
  resources_.push_back(std::make_shared<const Resource>(std::move(r)));
}

void ProtoServer::AddPrompt(Prompt p) {
  {
    std::lock_guard<std::mutex> l(mu_);
    putByName(prompts_, std::move(p));
  }
  // Must run after the block above has released mu_, because announce locks it again and
  // std::mutex is not recursive. Replacing a prompt is announced too.
  announce("notifications/prompts/list_changed");
}

void ProtoServer::RemovePrompt(std::string_view name) { RemovePrompts({std::string(name)}); }

void ProtoServer::RemovePrompts(const std::vector<std::string>& names) {
  std::size_t before;
  bool gone;
  {
    std::lock_guard<std::mutex> l(mu_);
    before = prompts_.size();
    std::erase_if(prompts_, [&](const auto& p) {
      return std::find(names.begin(), names.end(), p->name) != names.end();
    });
    // Unknown names leave the size unchanged and cause no notice. The result is carried out of the
    // block because announce needs mu_ free.
    gone = prompts_.size() != before;
  }
  if (gone) announce("notifications/prompts/list_changed");
}

// Serve copies the list for each request, so middleware added now takes part from the next request
// on.
void ProtoServer::Use(Middleware m) {
  std::lock_guard<std::mutex> l(mu_);
  middleware_.push_back(std::move(m));
}

std::vector<std::string> ProtoServer::ToolNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> names;
  for (const auto& t : tools_) names.push_back(t->name);
  return names;
}

// sessions_ holds raw pointers. Serve removes its session under mu_ before letting go of it, so
// holding mu_ through the whole loop keeps them valid.
void ProtoServer::announce(std::string_view method) {
  std::lock_guard<std::mutex> l(mu_);
  for (Session* s : sessions_) {
    bool ready;
    {
      // This lock ends with its block because Notify takes the same mutex.
      std::lock_guard<std::mutex> sl(s->mu_);
      ready = s->initialized_;
    }
    // Sessions that have not yet sent notifications/initialized are passed over, and a failed send
    // does not stop the notices to the others.
    if (ready) (void)s->Notify(method, Value::NewObject());
  }
}

// Shared by initialize and server/discover. It locks mu_, so the caller must not hold it.
Value ProtoServer::serverFacts() const {
  auto caps = Value::NewObject();
  caps.Set("tools", obj({{"listChanged", Value::NewBool(true)}}));
  bool resources, prompts;
  {
    std::lock_guard<std::mutex> l(mu_);
    resources = !resources_.empty();
    // The constructor's flag lets a server declare prompts before the first one is added;
    // resources are declared only once one is registered.
    prompts = promptsCap_ || !prompts_.empty();
  }
  if (resources) caps.Set("resources", obj({{"listChanged", Value::NewBool(true)}}));
  if (prompts) caps.Set("prompts", obj({{"listChanged", Value::NewBool(true)}}));
  auto out = Value::NewObject();
  out.Set("capabilities", caps);
  out.Set("serverInfo", obj({{"name", str(impl_.name)}, {"version", str(impl_.version)}}));
  if (!instructions_.empty()) out.Set("instructions", str(instructions_));
  return out;
}

Result<Value> ProtoServer::initialize(RequestInfo& req) {
  Value asked = req.params.Get("protocolVersion");
  if (asked.Kind() != jsval::kString)
    return Fail(badParams("Invalid params: protocolVersion must be a string"));
  // The negotiated version is stored, not the one asked for, so later requests see the version the
  // client was answered with.
  ClientFacts f =
      factsFrom(str(Negotiate(asked.Str())), req.params.Get("clientInfo"), req.params.Get("capabilities"));
  if (req.session) {
    std::lock_guard<std::mutex> l(req.session->mu_);
    req.session->facts_ = f;
  }
  Value facts = serverFacts();
  auto out = obj({{"protocolVersion", str(f.protocolVersion)}});
  // Merges the shared facts into the top level of the answer, beside protocolVersion.
  for (const auto& m : facts.Members()) out.Set(m.key, m.val);
  return out;
}

// An unknown tool or a name that is not a string is a protocol error. Arguments that fail the
// schema give an ordinary result marked as an error, which the caller can read and correct.
Result<Value> ProtoServer::callTool(RequestInfo& req) {
  Value name = req.params.Get("name");
  if (name.Kind() != jsval::kString) return Fail(badParams("Invalid params: name must be a string"));
  std::shared_ptr<const Tool> tool;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Names are unique in the table, so at most one entry matches. The copied pointer lets the
    // handler run unlocked, even if it registers tools itself.
    for (const auto& t : tools_)
      if (t->name == name.Str()) tool = t;
  }
  if (!tool) return Fail(badParams(Sprintf("Unknown tool: %s", name.Str())));
  Value args = req.params.Get("arguments");
  // Missing and null arguments count as {}, so a tool without required arguments can be called
  // bare; other kinds go on to the schema check.
  if (args.IsUndefined() || args.Kind() == jsval::kNull) args = Value::NewObject();
  ToolResult result;
  if (auto ok = CheckArguments(tool->inputSchema, args); !ok) {
    result =
        ToolResult::ErrorText(Sprintf("invalid arguments for tool %s: %s", tool->name, ok.error().text()));
  } else {
    // The call refers to req and lives only in this block, so a handler must not keep a reference
    // to it after returning.
    ToolCall call{req, tool->name, args, jsval::Stringify(args)};
    auto got = tool->handler(call);
    if (!got && WireCode(got.error()) != 0) return Fail(got.error());
    result = got ? std::move(*got) : ToolResult::ErrorText(got.error().text());
  }
  auto content = Value::NewArray();
  for (auto& part : result.content) content.Append(part);
  auto out = obj({{"content", content}});
  // The member is written only for errors; a successful result simply lacks it.
  if (result.isError) out.Set("isError", Value::NewBool(true));
  for (auto& [k, v] : result.extra) out.Set(k, v);
  return out;
}

// Empty descriptions and argument lists are left out of an item, while `required` is written for
// each argument, false included.
Result<Value> ProtoServer::listPrompts() const {
  auto list = Value::NewArray();
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& p : prompts_) {
    auto item = obj({{"name", str(p->name)}});
    if (!p->description.empty()) item.Set("description", str(p->description));
    if (!p->arguments.empty()) {
      auto args = Value::NewArray();
      for (const auto& a : p->arguments) {
        auto arg = obj({{"name", str(a.name)}});
        if (!a.description.empty()) arg.Set("description", str(a.description));
        arg.Set("required", Value::NewBool(a.required));
        args.Append(arg);
      }
      item.Set("arguments", args);
    }
    list.Append(item);
  }
  return obj({{"prompts", list}});
}

Result<Value> ProtoServer::getPrompt(const RequestInfo& req) const {
  Value name = req.params.Get("name");
  std::shared_ptr<const Prompt> prompt;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& p : prompts_)
      if (p->name == name.Str()) prompt = p;
  }
  if (!prompt) return Fail(badParams(Sprintf("Unknown prompt: %s", name.Str())));
  Value args = req.params.Get("arguments");
  // Arguments that are not an object are treated as {}, so a prompt with a required argument then
  // fails the check below.
  if (args.Kind() != jsval::kObject) args = Value::NewObject();
  for (const auto& a : prompt->arguments) {
    // Only presence is tested here; the kind of the value is left to the prompt's own function.
    if (a.required && !args.Has(a.name))
      return Fail(badParams(Sprintf("Missing required argument: %s", a.name)));
  }
  auto got = prompt->get(args);
  // A failure without a wire code becomes an internal error, because prompts/get has no
  // counterpart here to a tool result marked as an error.
  if (!got && WireCode(got.error()) == 0) return Fail(WireError(kInternalError, got.error().text()));
  return got;
}

Result<Value> ProtoServer::listResources() const {
  auto list = Value::NewArray();
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& r : resources_) {
    auto item = obj({{"uri", str(r->uri)}, {"name", str(r->name)}});
    if (!r->description.empty()) item.Set("description", str(r->description));
    if (!r->mimeType.empty()) item.Set("mimeType", str(r->mimeType));
    list.Append(item);
  }
  return obj({{"resources", list}});
}

Result<Value> ProtoServer::readResource(const RequestInfo& req) const {
  Value uri = req.params.Get("uri");
  std::shared_ptr<const Resource> res;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& r : resources_)
      if (r->uri == uri.Str()) res = r;
  }
  // -32002 is the protocol's "resource not found"; it is not one of the codes answered here, so the
  // request is refused as invalid params, which every client reports alike.
  if (!res) return Fail(badParams(Sprintf("Resource not found: %s", uri.Str())));
  // Runs on each request with mu_ released, so a slow read does not hold up the tables. A failure
  // is answered as an internal error, whatever code it carried.
  auto text = res->read();
  if (!text) return Fail(WireError(kInternalError, text.error().text()));
  auto item = obj({{"uri", str(res->uri)}});
  if (!res->mimeType.empty()) item.Set("mimeType", str(res->mimeType));
  item.Set("text", str(*text));
  auto contents = Value::NewArray();
  contents.Append(item);
  return obj({{"contents", contents}});
}

// No branch asks whether the session was initialised, so a client that sends its facts in `_meta`
// can call these methods straight away.
Result<Value> ProtoServer::handle(RequestInfo& req) {
  const std::string& m = req.method;
  if (m == "initialize") return initialize(req);
  if (m == "ping") return Value::NewObject();
  // Gives a client that skips initialize the same facts, plus the versions it may choose from.
  if (m == "server/discover") {
    Value facts = serverFacts();
    auto versions = Value::NewArray();
    for (const auto& v : SupportedVersions()) versions.Append(str(v));
    facts.Set("supportedVersions", versions);
    return facts;
  }
  if (m == "tools/list") {
    auto list = Value::NewArray();
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& t : tools_) {
      list.Append(obj(
          {{"name", str(t->name)}, {"description", str(t->description)}, {"inputSchema", t->inputSchema}}));
    }
    return obj({{"tools", list}});
  }
  if (m == "tools/call") return callTool(req);
  if (m == "prompts/list") return listPrompts();
  if (m == "prompts/get") return getPrompt(req);
  if (m == "resources/list") return listResources();
  if (m == "resources/read") return readResource(req);
  // No templates exist here; an empty list is answered so that clients asking for them do not get
  // an unknown-method error.
  if (m == "resources/templates/list") return obj({{"resourceTemplates", Value::NewArray()}});
  return Fail(WireError(kMethodNotFound, Sprintf("Method not found: %s", m)));
}

Status ProtoServer::Serve(std::shared_ptr<LineStream> stream, const Context& ctx) {
  // Handlers hold the session for as long as they run, so one that outlives the connection still
  // finds it (and fails its requests to the client).
  auto session = std::make_shared<Session>();
  auto onRequest = [this, session](const Incoming& in) -> Result<Value> {
    // Parameters that are not an object are replaced by an empty one, which is what lets handlers
    // look up members without checking first.
    RequestInfo req{in.method, in.params.Kind() == jsval::kObject ? in.params : Value::NewObject(), in.ctx,
                    ClientFacts{}, session.get()};
    req.client = requestFacts(req.params, session->Client());
    std::vector<Middleware> chain;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Working on a copy leaves mu_ free while the chain runs; tools/list and the other methods
      // lock it themselves.
      chain = middleware_;
    }
    // Step i runs middleware i with a `next` that runs step i + 1. With two entries, step 0 calls
    // the first, step 1 the second and step 2 handle. Middleware that does not call `next` answers
    // the request itself. `next` refers to locals of this call, so it must not be kept after the
    // request returns.
    std::function<Result<Value>(std::size_t)> step = [&](std::size_t i) -> Result<Value> {
      if (i == chain.size()) return handle(req);
      return chain[i](req, [&, i] { return step(i + 1); });
    };
    return step(0);
  };
  // A plain pointer is enough for notifications: the shared_ptr in this function keeps the session
  // alive while peer->Serve runs.
  Session* s = session.get();
  auto onNotify = [s](const Incoming& in) {
    if (in.method == "notifications/initialized") {
      std::lock_guard<std::mutex> l(s->mu_);
      s->initialized_ = true;
    }
  };
  auto peer = std::make_shared<Peer>(std::move(stream), onRequest, onNotify);
  {
    std::lock_guard<std::mutex> l(session->mu_);
    // Set before the session is listed and before reading starts, so that announcements and early
    // handlers already find a peer to send through.
    session->peer_ = peer;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    sessions_.insert(s);
  }
  Status served = peer->Serve(ctx);
  {
    std::lock_guard<std::mutex> l(mu_);
    // Taken out before the session can be destroyed, so announce does not meet a dangling pointer.
    sessions_.erase(s);
  }
  // The local `peer` still holds a reference, so the reset below destroys nothing while this lock
  // is held; requests made afterwards by a late handler fail with ErrClosed.
  std::lock_guard<std::mutex> l(session->mu_);
  session->peer_.reset();  // the peer's handlers hold the session: this ends the circle
  return served;
}

Result<std::unique_ptr<Client>> Client::Connect(std::shared_ptr<LineStream> stream, Implementation info,
                                                Value capabilities, Peer::RequestFn onRequest,
                                                Peer::NotifyFn onNotify, std::string version) {
  // The constructor is private, which rules out make_unique. From here on an early return destroys
  // the client, and its destructor closes the stream and joins the reader.
  std::unique_ptr<Client> c(new Client());
  c->stream_ = stream;
  // Without a handler from the caller, the server's pings are still answered and other requests
  // are refused as unknown methods.
  if (!onRequest) {
    onRequest = [](const Incoming& in) -> Result<Value> {
      if (in.method == "ping") return Value::NewObject();
      return Fail(WireError(kMethodNotFound, Sprintf("Method not found: %s", in.method)));
    };
  }
  c->peer_ = std::make_unique<Peer>(stream, std::move(onRequest), std::move(onNotify));
  // The reader must be running before the Call below, which waits for an answer that the reader
  // receives. The raw pointer stays valid because Close joins this thread before peer_ is
  // destroyed.
  c->reader_ = std::thread([p = c->peer_.get()] { (void)p->Serve(Context()); });
  auto params =
      obj({{"protocolVersion", str(version)},
           {"capabilities", capabilities.Kind() == jsval::kObject ? capabilities : Value::NewObject()},
           {"clientInfo", obj({{"name", str(info.name)}, {"version", str(info.version)}})}});
  auto init = c->peer_->Call("initialize", params, Context());
  if (!init) return Fail(init.error().Wrap("mcp: initialize: "));
  c->init_ = *init;
  if (auto sent = c->peer_->Notify("notifications/initialized", Value()); !sent) return Fail(sent.error());
  return c;
}

Client::~Client() { Close(); }

// Closing the stream first is what lets the reader finish; joining before that could wait forever.
// The destructor calls this again after an explicit Close, when joinable() is false. It must not
// be called from onNotify, which runs on the reader thread and would be joining itself.
void Client::Close() {
  if (stream_) stream_->Close();
  if (reader_.joinable()) reader_.join();
}

Result<Value> Client::Call(std::string_view method, Value params, const Context& ctx) {
  return peer_->Call(method, std::move(params), ctx);
}

Result<Value> Client::CallTool(std::string_view name, Value args, const Context& ctx) {
  return Call("tools/call", obj({{"name", str(name)}, {"arguments", args}}), ctx);
}

}  // namespace fw::mcpserver
