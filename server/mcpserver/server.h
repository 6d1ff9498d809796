// The engine's MCP server: one `Server` per connection, in folder mode (an outside agent starts
// `frindlewick mcp`), library mode (`mcp --library`: films by name inside the projects library) or
// built-in mode (the assistant's tools, joined over an in-memory pipe inside the studio).
//
//   auto srv = fw::mcpserver::New("", /*library=*/false, /*inProcess=*/false);
//   fw::Status served = srv->Run(fw::Context());  // standard input and output, until end of input
//   // in-process: auto [a, b] = PipePair(); srv->Serve(std::move(a), ctx) beside a Client on b
#pragma once

#include <cxxabi.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_set>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/tools.h"
#include "engine/seekable.h"
#include "filmwrite/filmwrite.h"
#include "library/library.h"
#include "mcpserver/protocol.h"
#include "mcpserver/schema.h"
#include "runinfo/runinfo.h"

namespace fw::mcpserver {

inline constexpr std::string_view kServerName = "frindlewick";
inline constexpr std::string_view kServerVersion = "0.4.0";

// The presence-report state of one server: a report at most every `gap`, one every `beat` while a
// call runs.
struct ExternalPing {
  std::chrono::milliseconds beat{4000};
  std::chrono::milliseconds gap{1000};
  std::mutex mu;                                 // guards last
  std::chrono::steady_clock::time_point last{};  // of the last report sent; zero before the first
};

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the protocol over standard input and output until the client closes its side or `ctx`
  // ends. Standard output carries only protocol messages: anything else that writes to it lands on
  // standard error for as long as this runs.
  Status Run(const Context& ctx);
  // Serves one connection over the given stream (the in-memory pipe of built-in mode).
  Status Serve(std::shared_ptr<LineStream> stream, const Context& ctx);

  ProtoServer& srv() { return *srv_; }
  bool library() const { return library_; }
  bool inProcess() const { return inProcess_; }

  // The open project's root, or the mode's error asking the agent to open one.
  Result<std::filesystem::path> projectRoot() const;
  // The open project's root, empty while none is open.
  std::filesystem::path openRoot() const;
  void setProject(std::filesystem::path root);
  // The absolute path of a project-relative path inside the open project: the mode's error with no
  // project open, the PathError "<rel> 不是项目内的路径" for a path outside it.
  Result<std::filesystem::path> abs(std::string_view rel) const;
  // How answers name a project: the folder's name in library mode, the full path otherwise.
  std::string displayRoot(const std::filesystem::path& root) const;

  // The film write pipeline the tools write through.
  filmwrite::Pipeline& writes() { return *writes_; }
  // Whether the server hands its writes of film.html to the running studio, when one runs: a server
  // with a pipeline of its own does; one that writes through the studio's own pipeline does not.
  bool handsFilmToStudio() const { return handsFilm_; }

  // This session's film: the revision of the open project's film.html as the session last read it
  // whole or wrote it whole, which its next whole-file write of the film is made from (an edit of a
  // part, or by ops, shows the agent no more than its part, so it leaves the session's film as it
  // was). Only a path naming film.html counts; opening another project forgets it.
  // sawFilm: the session wrote the whole text.
  void sawFilm(std::string_view rel, std::string_view text);
  // readFilm: the session read lines first..last of the text, `end` when its last line was among
  // them. A read from the first line to the end is whole; so are pieces of one text read from its
  // first line on, each starting no later than the line after the last one read. A part of a newer
  // text leaves the session's film as it was: the agent's next whole write still holds the rest of
  // the older one.
  void readFilm(std::string_view rel, std::string_view text, std::int64_t first, std::int64_t last, bool end);
  // The revision a write of rel is made from: the session's film for film.html, "" otherwise.
  std::string filmFrom(std::string_view rel) const;

  // Lets one film look or render of this server run at a time.
  std::mutex& engineMu() { return engineMu_; }
  // The project library of the studio's data folder, and the locks over its files.
  const library::Library& projects() const { return *projects_; }
  // The seekable-copy jobs of this server's renders.
  const std::shared_ptr<engine::CopyJobs>& copies() const { return copies_; }
  // The tools a look or render starts: the server's own, with the running studio's Chromium and
  // ffmpeg where its own lack them (runinfo::AdoptDeps, asked again at every call).
  ToolPaths tools() const;
  ExternalPing& ping() { return ping_; }

  // Brings the registered skill prompts in line with the usable skills of the open project: the
  // prompts of skills no longer usable go in one change, each new one is added; clients hear of it.
  void syncSkillPrompts();

 private:
  friend std::unique_ptr<Server> New(std::string_view project, bool library, bool inProcess,
                                     std::shared_ptr<filmwrite::Pipeline> writes,
                                     std::shared_ptr<const library::Library> projects, ToolPaths tools);
  Server() = default;

  std::shared_ptr<filmwrite::Pipeline> writes_;
  std::unique_ptr<ProtoServer> srv_;
  mutable std::mutex mu_;  // guards root_, filmRev_, pieceRev_ and pieceTo_
  std::filesystem::path root_;
  std::string filmRev_;   // of the session's film in root_
  std::string pieceRev_;  // of the film text being read in pieces, lines 1..pieceTo_ read so far
  std::int64_t pieceTo_ = 0;
  bool library_ = false;
  bool inProcess_ = false;
  bool handsFilm_ = false;
  ToolPaths tools_;  // the program's own, set once by New
  std::mutex engineMu_;
  std::shared_ptr<engine::CopyJobs> copies_ = std::make_shared<engine::CopyJobs>();
  std::shared_ptr<const library::Library> projects_;
  std::mutex promptMu_;                      // guards prompts_
  std::unordered_set<std::string> prompts_;  // skill names with a registered prompt
  ExternalPing ping_;
};

// A new server with the program's `tools` (tools() adds the running studio's), opens the project
// around `project` (or around the working folder when it is empty) unless in library mode, and
// registers the tools.
// A folder in no project leaves no project open; nothing is reported. The tools write through
// `writes`, the running studio's pipeline in built-in mode; null: a pipeline of the server's own.
// `projects` is the project library of the data folder the program read at its start (the running
// studio's in built-in mode); its data folder is where the tools find the running studio. Null: a
// library of no data folder, which finds no studio.
std::unique_ptr<Server> New(std::string_view project, bool library, bool inProcess,
                            std::shared_ptr<filmwrite::Pipeline> writes = nullptr,
                            std::shared_ptr<const library::Library> projects = nullptr, ToolPaths tools = {});

// The manual with the tools text and media paragraph of the mode: the server's instructions and
// the manual resource. Built-in mode serves the folder text there.
std::string Instructions(bool library);
// The built-in assistant's own manual.
std::string InstructionsBuiltIn();
// The built-in manual text as kept in the program.
std::string_view ManualText();

// A tool result of one text part.
inline ToolResult text(std::string s) { return ToolResult::Text(std::move(s)); }

struct ToolSpec {
  std::string name;
  std::string description;
};

template <class In>
using ToolFn = std::function<Result<ToolResult>(ToolCall& call, const In& in)>;

namespace detail {
// Writes the crash of a tool to standard error and turns it into the call's error.
Error toolPanic(std::string_view tool, std::string_view what, std::string_view type);
std::string typeName(const std::type_info* t);
}  // namespace detail

// Registers a tool whose input schema is derived from the record In. Each call decodes the checked
// arguments and runs `fn` on the call's task; a tool that throws is
// logged and answered "内部错误:…" while the server goes on.
template <class In>
void addTool(ProtoServer& srv, ToolSpec spec, ToolFn<In> fn) {
  std::string name = spec.name;
  srv.AddTool(Tool{spec.name, spec.description, SchemaOf<In>(),
                   [name, fn = std::move(fn)](ToolCall& call) -> Result<ToolResult> {
                     try {
                       return fn(call, Decode<In>(call.arguments));
                     } catch (const std::exception& e) {
                       return Fail(detail::toolPanic(name, e.what(), detail::typeName(&typeid(e))));
                     } catch (...) {
                       return Fail(detail::toolPanic(name, "unknown",
                                                     detail::typeName(abi::__cxa_current_exception_type())));
                     }
                   }});
}

// The person's-edits note joined to a noted tool's answer (the studio's note on kept edits).
Result<ToolResult> tellKept(Server& s, ToolCall& call, Result<ToolResult> got);

}  // namespace fw::mcpserver
