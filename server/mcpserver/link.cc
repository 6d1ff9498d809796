// The server's best-effort link to the running studio: the person's-edits note after noted tools,
// the Studio link lines, and the presence reports of an outside agent's calls. Without a studio, or
// when any exchange fails, the tools answer as if none of this existed.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "route/web.h"
#include "runinfo/call.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr long kExchangeMs = 2000;

// Runs `fn`, catching any failure it throws: the link must never break a tool's answer.
void quietly(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fputs(Sprintf("mcp: 告知 panic: %s\n(%s)\n", e.what(), detail::typeName(&typeid(e))).c_str(),
               stderr);
  } catch (...) {
    std::fputs("mcp: 告知 panic: unknown\n", stderr);
  }
}

// One exchange with the studio of `info`: JSON body or none, 2 s in all, no redirects, the launch
// key in its header. True with *answer set when the status is 2xx and the answer is JSON.
bool studioCall(const Context& ctx, const runinfo::RunInfo& info, const char* method, std::string_view path,
                const Value* body, Value* answer) {
  runinfo::StudioRequest req{.Method = method,
                             .Url = info.Origin + std::string(path),
                             .Key = info.Key,
                             .Timeout = std::chrono::milliseconds(kExchangeMs),
                             .MaxBody = 16u << 20};
  if (body) req.JSONBody = jsval::Stringify(*body);
  auto reply = runinfo::CallStudio(ctx, req);
  if (!reply || reply->Status < 200 || reply->Status > 299) return false;
  auto parsed = jsval::Parse(reply->Body);
  if (!parsed) return false;
  if (answer) *answer = *parsed;
  return true;
}

// Proves the studio of the data folder `data` anew and makes one exchange with it; *used gets the run
// information.
bool studioAPI(const Context& ctx, const fs::path& data, const char* method, std::string_view path,
               const Value* body, Value* answer, runinfo::RunInfo* used) {
  runinfo::RunInfo info;
  if (!runinfo::RunningIn(data, &info)) return false;
  if (!studioCall(ctx, info, method, path, body, answer)) return false;
  if (used) *used = info;
  return true;
}

Value object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  auto o = Value::NewObject();
  for (const auto& [k, v] : members) o.Set(k, Value::NewString(v));
  return o;
}

std::string pathEscape(std::string_view s) {
  std::string q = route::QueryEscape(s);
  std::string out;
  for (char ch : q) out += ch == '+' ? std::string("%20") : std::string(1, ch);
  return out;
}

// The line that opens the project in Studio. It begins with its own line feed, and carries "key="
// so the built-in assistant can keep such lines from its model. The studio gives a short-lived,
// single-use open key for it, so the launch key itself never enters an agent's transcript.
std::string studioLink(const Context& ctx, const std::string& id, const runinfo::RunInfo& info) {
  std::string to = "/projects/" + pathEscape(id);
  Value answer;
  Value body = object({{"to", to}});
  if (!studioCall(ctx, info, "POST", "/api/open-key", &body, &answer)) return "";
  std::string once = answer.Get("key").Str();
  if (once.empty()) return "";
  return "\nStudio: " + info.Origin + to + "?openkey=" + route::QueryEscape(once);
}

std::string resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? "" : r.string();
}

std::string clientName(const RequestInfo& req) { return req.client.info.name; }

std::string agentName(const RequestInfo& req) {
  std::string name = clientName(req);
  return Sprintf("mcp:%s:%d", name.empty() ? "unknown" : name, static_cast<long long>(::getpid()));
}

// The studio's note for this agent on the person's edits, and the operation that confirms it.
std::string keptNote(const fs::path& data, const fs::path& root, const std::string& agent,
                     std::function<void()>* confirm) {
  std::string query = "agent=" + route::QueryEscape(agent) + "&folder=" + route::QueryEscape(root.string());
  Value answer;
  runinfo::RunInfo info;
  if (!studioAPI(Context(), data, "GET", "/api/kept?" + query, nullptr, &answer, &info)) return "";
  std::string line = answer.Get("line").Str();
  if (line.empty()) return "";
  std::string id = answer.Get("id").Str();
  *confirm = [info, id] {
    Value body = object({{"id", id}});
    (void)studioCall(Context(), info, "POST", "/api/kept/said", &body, nullptr);
  };
  return line;
}

// Sends one presence report when the last one is at least `gap` old; never waits for it.
void tellStudio(Server& s, const std::string& name) {
  fs::path root = s.openRoot();
  if (root.empty()) return;
  ExternalPing& ping = s.ping();
  {
    std::lock_guard<std::mutex> l(ping.mu);
    auto now = std::chrono::steady_clock::now();
    if (ping.last != std::chrono::steady_clock::time_point{} && now - ping.last < ping.gap) return;
    ping.last = now;
  }
  std::thread([data = s.projects().deps().Data, root, name] {
    quietly([&] {
      Value body = object({{"folder", root.string()}, {"name", name}});
      (void)studioAPI(Context(), data, "POST", "/api/external-agent", &body, nullptr, nullptr);
    });
  }).detach();
}

// Reports one call at once and every `beat` while it runs; the returned operation ends the reports
// with a last one, once however often it is called.
std::function<void()> working(Server& s, const std::string& name) {
  tellStudio(s, name);
  struct BeatState {
    std::mutex mu;  // guards stop
    std::condition_variable cv;
    bool stop = false;
  };
  auto st = std::make_shared<BeatState>();
  std::chrono::milliseconds beat = s.ping().beat;
  std::thread ticker([&s, st, name, beat] {
    std::unique_lock<std::mutex> l(st->mu);
    while (!st->cv.wait_for(l, beat, [&] { return st->stop; })) {
      l.unlock();
      tellStudio(s, name);
      l.lock();
    }
  });
  // The call does not wait for its ticker to wake and end: that would cost a short call more than
  // its own work. The ticker only reaches the server, which lives as long as the process serves.
  ticker.detach();
  auto once = std::make_shared<std::once_flag>();
  return [&s, st, name, once] {
    std::call_once(*once, [&] {
      {
        std::lock_guard<std::mutex> l(st->mu);
        st->stop = true;
      }
      st->cv.notify_all();
      tellStudio(s, name);
    });
  };
}

}  // namespace

Result<ToolResult> tellKept(Server& s, ToolCall& call, Result<ToolResult> got) {
  if (call.req.ctx.Done()) return got;
  if (!got && WireCode(got.error()) != 0) return got;
  fs::path root = s.openRoot();
  if (root.empty()) return got;
  std::string agent = agentName(call.req);
  std::string line;
  std::function<void()> confirm;
  quietly([&] { line = keptNote(s.projects().deps().Data, root, agent, &confirm); });
  if (line.empty() || call.req.ctx.Done()) return got;
  ToolResult result = got ? std::move(*got) : ToolResult::ErrorText(got.error().text());
  result.content.push_back(TextPart(line));
  if (confirm) quietly(confirm);
  return result;
}

void tellMadeFrom(const fs::path& data, const fs::path& root, const std::string& rev,
                  const std::string& from) {
  quietly([&] {
    Value body = object({{"folder", root.string()}, {"rev", rev}, {"from", from}});
    (void)studioAPI(Context(), data, "POST", "/api/kept/from", &body, nullptr, nullptr);
  });
}

namespace {

// A film write may wait on the studio's film lock behind other writes and keep texts aside in the
// project's history: far longer than a note.
constexpr long kFilmWriteMs = 120000;

// One film write handed to the studio: none when no studio takes it (none runs, or it has no such
// route); otherwise its JSON answer or its refusal. A studio that was found but did not answer may
// still place the write, so the server does not write over it: that is a failure the agent hears.
std::optional<Result<Value>> handFilm(Server& s, std::string_view path, const Value& body) {
  if (!s.handsFilmToStudio()) return std::nullopt;
  runinfo::RunInfo info;
  if (!runinfo::RunningIn(s.projects().deps().Data, &info)) return std::nullopt;
  runinfo::StudioRequest req{.Method = "POST",
                             .Url = info.Origin + std::string(path),
                             .Key = info.Key,
                             .JSONBody = jsval::Stringify(body),
                             .Timeout = std::chrono::milliseconds(kFilmWriteMs),
                             .MaxBody = 1u << 20};
  auto reply = runinfo::CallStudio(Context(), req);
  if (!reply)
    return Result<Value>(Fail(reply.error().Wrap("the studio did not answer the write of film.html: ")));
  if (reply->Status == 404 || reply->Status == 405) return std::nullopt;
  auto answer = jsval::Parse(reply->Body);
  if (reply->Status >= 200 && reply->Status <= 299 && answer) return Result<Value>(*answer);
  std::string message = answer ? answer->Get("error").Str() : "";
  if (message.empty())
    message = Sprintf("the studio did not take the write of film.html (%d)", reply->Status);
  std::string kind = answer ? answer->Get("kind").Str() : "";
  if (kind == "conflict") return Result<Value>(Fail(filmwrite::EditConflict(message)));
  if (kind == "invalid") return Result<Value>(Fail(filmwrite::EditInvalid(message)));
  return Result<Value>(Fail(message));
}

}  // namespace

std::optional<Result<std::string>> studioWriteFilm(Server& s, const RequestInfo& req, const fs::path& root,
                                                   std::string_view content, const std::string& from,
                                                   const std::optional<std::string>& expect,
                                                   std::string* note) {
  note->clear();
  // A film past what is ever read is no film to merge: it is written as it always was.
  if (content.size() > filmwrite::kFilmReadMaxBytes) return std::nullopt;
  Value body = object({{"folder", root.string()}, {"from", from}, {"agent", agentName(req)}});
  body.Set("content", Value::NewString(std::string(content)));
  if (expect) body.Set("expect", Value::NewString(*expect));
  auto answer = handFilm(s, "/api/agent-film/write", body);
  if (!answer) return std::nullopt;
  if (!*answer) return Result<std::string>(Fail((*answer).error()));
  if ((*answer)->Get("changed").Bool()) return Result<std::string>(std::string());
  Value told = (*answer)->Get("note");
  if (std::string line = told.Get("line").Str(); !line.empty()) {
    *note = line;
    quietly([&] {
      Value said = object({{"id", told.Get("id").Str()}});
      (void)studioAPI(Context(), s.projects().deps().Data, "POST", "/api/kept/said", &said, nullptr, nullptr);
    });
  }
  return Result<std::string>((*answer)->Get("rev").Str());
}

std::optional<Result<filmwrite::FilmEdit>> studioEditFilm(Server& s, const fs::path& root,
                                                          const std::string& base, const Value& ops) {
  Value body = object({{"folder", root.string()}, {"base", base}});
  body.Set("ops", ops);
  auto answer = handFilm(s, "/api/agent-film/edit", body);
  if (!answer) return std::nullopt;
  if (!*answer) return Result<filmwrite::FilmEdit>(Fail((*answer).error()));
  filmwrite::FilmEdit e;
  e.Rev = (*answer)->Get("rev").Str();
  e.Rebased = (*answer)->Get("rebased").Bool();
  return Result<filmwrite::FilmEdit>(std::move(e));
}

std::string studioOpenLine(const Context& ctx, const fs::path& data, const fs::path& root) {
  Value body = object({{"path", root.string()}});
  Value answer;
  runinfo::RunInfo info;
  if (!studioAPI(ctx, data, "POST", "/api/projects", &body, &answer, &info)) return "";
  std::string id = answer.Get("project").Get("id").Str();
  return id.empty() ? "" : studioLink(ctx, id, info);
}

std::string studioStatusLine(const Context& ctx, const fs::path& data, const fs::path& root) {
  Value answer;
  runinfo::RunInfo info;
  if (!studioAPI(ctx, data, "GET", "/api/projects", nullptr, &answer, &info)) return "";
  std::string want = resolved(root);
  if (want.empty()) return "";
  for (const auto& p : answer.Get("projects").Items()) {
    std::string id = p.Get("id").Str(), path = p.Get("path").Str();
    if (id.empty() || path.empty()) continue;
    std::string have = resolved(path);
    if (!have.empty() && have == want) return studioLink(ctx, id, info);
  }
  return "";
}

void addPresence(Server& s) {
  s.srv().Use([&s](RequestInfo& req, const Next& next) -> Result<Value> {
    if (req.method != "tools/call") return next();
    auto stop = working(s, clientName(req));
    struct Ender {
      std::function<void()>& f;
      ~Ender() { f(); }
    } end{stop};
    return next();
  });
}

}  // namespace fw::mcpserver
