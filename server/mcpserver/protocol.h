// The MCP protocol layer: a server of tools, resources and prompts over a message stream
// (initialisation and version negotiation, cancellation, progress, list-changed notifications,
// requests from the server to the client), and a small client of the same protocol for callers in
// this process. The tools themselves are added by the server built on top (server.h).
//
//   ProtoServer srv({"frindlewick", "0.4.0"}, "manual text", /*promptsCapability=*/true);
//   srv.AddTool({"hello", "Says hello", schema, [](ToolCall&) { return ToolResult::Text("hi"); }});
//   srv.Serve(FdStream(0, 1), Context());
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "jsval/value.h"
#include "mcpserver/jsonrpc.h"
#include "mcpserver/stream.h"

namespace fw::mcpserver {

// From this protocol version on, a client sends no initialisation: its version, capabilities and
// information come in each request's `_meta` under the keys below, and a tool that needs the
// person's answer returns input requests instead of sending a request of its own.
inline constexpr std::string_view kStatelessVersion = "2026-07-28";
inline constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";

// The protocol versions spoken here, newest first.
const std::vector<std::string>& SupportedVersions();
// The version to answer a client that asked for `asked`: that one when it is spoken here, else the
// newest.
std::string Negotiate(std::string_view asked);

struct Implementation {
  std::string name;
  std::string version;
};

// What the client told of itself: at initialisation, or in the request's own `_meta`.
struct ClientFacts {
  std::string protocolVersion;  // empty before initialisation
  Implementation info;          // empty name when the client gave none
  jsval::Value capabilities;    // undefined when the client gave none
};

class Session;

// One request as middleware and handlers see it.
struct RequestInfo {
  std::string method;
  jsval::Value params;  // an object (empty when the request had none)
  Context ctx;          // ends when the client cancels the request or the connection ends
  ClientFacts client;   // the facts that hold for this request
  Session* session = nullptr;
};

// One connection of a ProtoServer; it lives while ProtoServer::Serve runs.
class Session {
 public:
  // Sends a request to the client and waits for its result (elicitation); the reader keeps
  // reading meanwhile. Fails as Peer::Call does.
  Result<jsval::Value> Request(std::string_view method, jsval::Value params, const Context& ctx);
  Status Notify(std::string_view method, jsval::Value params);
  // The facts the client gave at initialisation.
  ClientFacts Client() const;

 private:
  friend class ProtoServer;
  mutable std::mutex mu_;       // guards peer_, facts_ and initialized_
  std::shared_ptr<Peer> peer_;  // null once the connection has ended
  ClientFacts facts_;
  bool initialized_ = false;
};

// A tool's answer: content parts (`{"type":"text","text":...}` and the like), the error mark and
// further members of the result (for example input requests).
struct ToolResult {
  std::vector<jsval::Value> content;
  bool isError = false;
  std::vector<std::pair<std::string, jsval::Value>> extra;

  static ToolResult Text(std::string text);
  // A result marked as an error whose one part is the text.
  static ToolResult ErrorText(std::string text);
};
jsval::Value TextPart(std::string text);

// One call of a tool, with its arguments already checked against the tool's input schema.
struct ToolCall {
  RequestInfo& req;
  std::string name;
  jsval::Value arguments;    // an object
  std::string rawArguments;  // the arguments' JSON text
  // Sends notifications/progress when the call carried a progress token; nothing otherwise.
  void Progress(double progress, std::optional<double> total, std::string_view message) const;
  // The input responses of a repeated call (stateless protocol), undefined when none came.
  jsval::Value InputResponses() const { return req.params.Get("inputResponses"); }
};

// A tool's handler runs on a task of its own. A failure whose WireCode is not 0 is answered as that
// protocol error; any other failure becomes a result marked as an error with the failure's text.
using ToolHandler = std::function<Result<ToolResult>(ToolCall& call)>;

struct Tool {
  std::string name;
  std::string description;
  jsval::Value inputSchema;  // a JSON Schema of an object
  ToolHandler handler;
};

struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mimeType;
  std::function<Result<std::string>()> read;  // the text
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

struct Prompt {
  std::string name;
  std::string description;
  std::vector<PromptArgument> arguments;
  // The result of prompts/get ({messages, description}) for the given arguments (an object).
  std::function<Result<jsval::Value>(const jsval::Value& args)> get;
};

// Receiving middleware: sees every request before it is handled and calls `next` to go on.
using Next = std::function<Result<jsval::Value>()>;
using Middleware = std::function<Result<jsval::Value>(RequestInfo& req, const Next& next)>;

class ProtoServer {
 public:
  ProtoServer(Implementation impl, std::string instructions, bool promptsCapability);

  // Registration may happen before and while serving; tools and prompts keep the order they were
  // added in, and adding one of a name already there replaces it in its place.
  void AddTool(Tool t);
  void AddResource(Resource r);
  // Prompts added or removed while a client is connected are announced with list-changed.
  void AddPrompt(Prompt p);
  void RemovePrompt(std::string_view name);
  // Removes every prompt of these names in one change (one list-changed notice when any went).
  void RemovePrompts(const std::vector<std::string>& names);
  // Middleware runs in the order added, the first one outermost.
  void Use(Middleware m);

  std::vector<std::string> ToolNames() const;
  const std::string& Instructions() const { return instructions_; }

  // Serves one connection on the calling task until the stream ends or `ctx` ends; success at the
  // end of input. It waits up to 10 s for the handlers still running; the server must outlive any
  // handler that ignores its cancelled context longer than that.
  Status Serve(std::shared_ptr<LineStream> stream, const Context& ctx);

 private:
  Result<jsval::Value> handle(RequestInfo& req);
  Result<jsval::Value> initialize(RequestInfo& req);
  jsval::Value serverFacts() const;
  Result<jsval::Value> callTool(RequestInfo& req);
  Result<jsval::Value> listPrompts() const;
  Result<jsval::Value> getPrompt(const RequestInfo& req) const;
  Result<jsval::Value> listResources() const;
  Result<jsval::Value> readResource(const RequestInfo& req) const;
  void announce(std::string_view method);

  Implementation impl_;
  std::string instructions_;
  bool promptsCap_;
  mutable std::mutex mu_;  // guards the tables and sessions_
  std::vector<std::shared_ptr<const Tool>> tools_;
  std::vector<std::shared_ptr<const Resource>> resources_;
  std::vector<std::shared_ptr<const Prompt>> prompts_;
  std::vector<Middleware> middleware_;
  std::set<Session*> sessions_;
};

// A client of the protocol for callers in this process (the built-in assistant, tests).
class Client {
 public:
  // Joins the stream, initialises with the given version, information and capabilities and sends
  // notifications/initialized. `onRequest` answers the server's requests (elicitation) on tasks of
  // their own; `onNotify` sees its notifications on the reader task. Fails when initialisation does.
  static Result<std::unique_ptr<Client>> Connect(std::shared_ptr<LineStream> stream, Implementation info,
                                                 jsval::Value capabilities, Peer::RequestFn onRequest,
                                                 Peer::NotifyFn onNotify,
                                                 std::string version = SupportedVersions()[1]);
  ~Client();

  // The server's answer to initialize.
  const jsval::Value& Initialized() const { return init_; }
  Result<jsval::Value> Call(std::string_view method, jsval::Value params, const Context& ctx);
  Result<jsval::Value> CallTool(std::string_view name, jsval::Value args, const Context& ctx);
  // Ends the connection and waits for the reader.
  void Close();

 private:
  Client() = default;
  std::shared_ptr<LineStream> stream_;
  std::unique_ptr<Peer> peer_;
  std::thread reader_;
  jsval::Value init_;
};

}  // namespace fw::mcpserver
