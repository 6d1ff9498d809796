#include "studio/routes_project.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "base/utf16.h"
#include "filmops/filmops.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "jsval/value.h"
#include "library/library.h"
#include "project/project.h"
#include "route/wire.h"
#include "studio/handover.h"
#include "studio/internal.h"

namespace fw::studio {
using library::ErrNoSuchProject;
using library::missingReason;
using library::Project;
using route::Ctx;
using route::fail;
using route::Obj;
using route::ObjectBody;
using route::RawJSON;
using route::rawValue;
using route::Router;
using route::writeJSON;
using routehost::Event;
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// An agent's film write as JSON: a film is read up to 16 MiB, and escaping can double its size.
constexpr std::size_t kAgentFilmBody = 2 * filmwrite::kFilmReadMaxBytes + 65536;

// The key check of both sockets: any refusal is a bare 401, before any upgrade.
bool socketKey(const Editor& e, Ctx& c) {
  std::string msg;
  if (e.authorized(c, true, &msg) == 0) return true;
  c.Answer(401, "", "");
  c.Abort();
  return false;
}

void editorEvents(const Editor& e, Ctx& c) {
  if (!socketKey(e, c)) return;
  EditorState* st = e.deps().State;
  if (!st) {
    c.Answer(503, "", "");
    c.Abort();
    return;
  }
  bool visible = c.Query("visible") != "0";
  route::TakeOver(c, [st, visible](boost::asio::ip::tcp::socket&& s, const route::Header& h) {
    st->serve(Handover{std::move(s), h}, visible, nullptr,
              [st](const std::shared_ptr<WsConn>& conn, const std::string& text) {
                auto v = jsval::Parse(text);
                if (!v || v->Kind() != jsval::kObject) return;
                Value vis = v->Get("visible");
                if (vis.Kind() == jsval::kBoolean) st->setVisible(conn, vis.Bool());
              });
  });
}

// One per-project socket's side of the connect sequence: events that arrive before the page has
// had its first messages wait in order, and a spend question sent at connect is not sent again.
struct ProjectSocket {
  std::mutex mu;
  bool live = false;
  bool closed = false;
  std::vector<Event> buffer;
  std::set<std::string> asked;
};

void projectEvents(const Editor& e, Ctx& c) {
  if (!socketKey(e, c)) return;
  auto p = e.library().ProjectByID(c.Param("id"));
  if (!p || p->MissingReason == "folder") {
    c.Answer(p || p.error().Is(ErrNoSuchProject) ? 404 : 500, "", "");
    c.Abort();
    return;
  }
  EditorState* st = e.deps().State;
  Watchers* w = e.deps().Watchers;
  if (!st || !w) {
    c.Answer(503, "", "");
    c.Abort();
    return;
  }
  Project project = *p;
  auto waiting = e.deps().Kept.WaitingAsks;
  StartFn start = [w, project, waiting](const std::shared_ptr<WsConn>& conn) -> std::function<void()> {
    auto ps = std::make_shared<ProjectSocket>();
    std::weak_ptr<WsConn> weak = conn;
    auto unsubscribe = w->Subscribe(project.Path, [ps, weak](const Event& ev) {
      std::lock_guard<std::mutex> l(ps->mu);
      if (ps->closed) return;
      if (!ps->live) {
        ps->buffer.push_back(ev);
        return;
      }
      std::string id = askEventID(ev);
      if (!id.empty() && ps->asked.count(id)) return;
      if (auto c = weak.lock()) c->send(ev);
    });
    conn->send(Event{.type = "project", .project = project});
    if (missingReason(project.Path) == "film") {
      w->FilmMissingSeen(project.Path);
      conn->send(Event{.type = "film-missing"});
    }
    {
      std::lock_guard<std::mutex> l(ps->mu);
      std::vector<Event> asks;
      if (waiting) asks = waiting(project.Path);
      for (const auto& ask : asks) {
        conn->send(ask);
        if (std::string id = askEventID(ask); !id.empty()) ps->asked.insert(id);
      }
      for (const auto& ev : ps->buffer) {
        std::string id = askEventID(ev);
        if (!id.empty() && ps->asked.count(id)) continue;
        conn->send(ev);
      }
      ps->buffer.clear();
      ps->live = true;
    }
    return [ps, unsubscribe] {
      {
        std::lock_guard<std::mutex> l(ps->mu);
        ps->closed = true;
        ps->buffer.clear();
      }
      unsubscribe();
    };
  };
  route::TakeOver(c, [st, start](boost::asio::ip::tcp::socket&& s, const route::Header& h) {
    st->serve(Handover{std::move(s), h}, std::nullopt, start, nullptr);
  });
}

void getProject(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, false, &p)) return;
  auto film = e.writes().SettleProjectFilm(p.Path, false);
  if (!film) {
    fail(c, 500, film.error().text());
    return;
  }
  // A rename can have moved the folder while the film was read: the project at its new place then.
  if (missingReason(p.Path) == "folder" && !e.Admit(c, false, &p)) return;
  std::string folder;
  if (filmorigin::Pages* pages = e.deps().Pages) folder = pages->FolderOf(p);
  Obj o;
  o.Add("project", RawJSON{routehost::ProjectJSON(p)});
  o.Add("folder", folder);
  o.Add("text", film->Text);
  o.Add("rev", film->Rev);
  o.Add("value", rawValue(film->Value));
  o.Add("doc", rawValue(film->Doc));
  o.Add("problems", film->Problems);
  if (missingReason(p.Path) == "film") o.Add("filmMissing", true);
  writeJSON(c, 200, o);
}

void edit(const Editor& e, Ctx& c) {
  Project p;
  if (!e.Admit(c, true, &p)) return;
  Value v;
  if (!ObjectBody(c, &v)) return;
  std::string base;
  Value ops = Value::NewArray();
  if (Value b = v.Get("base"); b.Kind() == jsval::kString) base = b.Str();
  if (Value o = v.Get("ops"); !o.IsUndefined() && o.Kind() != jsval::kNull) ops = o;
  // "undo" is read by the editor's own bookkeeping; the edit is the same either way.
  auto r = e.writes().PersonEditFilm(p.Path, base, ops);
  if (r) {
    Watchers* w = e.deps().Watchers;
    if (!w || w->Note(p.Path, r->Rev)) {
      if (w) w->Emit(p.Path, Event{.type = "film", .rev = r->Rev});
    }
    Obj o;
    o.Add("text", r->Text);
    o.Add("rev", r->Rev);
    o.Add("value", rawValue(r->Value));
    o.Add("doc", rawValue(r->Doc));
    o.Add("rebased", r->Rebased);
    writeJSON(c, 200, o);
    return;
  }
  const Error& err = r.error();
  bool conflict = err.Is(filmops::ErrConflict);
  if (!conflict && !err.Is(filmops::ErrInvalid)) {
    fail(c, 500, err.text());
    return;
  }
  std::string message = err.text();
  if (auto ee = filmops::AsEditError(err)) message = ee->message;
  std::string rev;
  Value doc;
  if (auto now = filmwrite::ReadProjectFilm(p.Path)) {
    rev = now->Rev;
    doc = now->Doc;
  }
  Obj o;
  o.Add("error", message);
  o.Add("rev", rev);
  o.Add("doc", rawValue(doc));
  writeJSON(c, conflict ? 409 : 422, o);
  c.Abort();
}

void kept(const Editor& e, Ctx& c) {
  std::string folder = c.Query("folder");
  if (folder.empty() || folder[0] != '/') {
    writeJSON(c, 200, Obj{{"line", nullptr}});
    return;
  }
  std::string real = filmwrite::rootKey(folder);
  std::string agent = c.Query("agent");
  if (agent.empty()) agent = "pid:unknown";
  agent.resize(Utf16PrefixBytes(agent, 200));
  const auto& noteFor = e.deps().Kept.NoteFor;
  std::optional<KeptNote> note;
  if (noteFor) note = noteFor(real, agent);
  if (!note) {
    writeJSON(c, 200, Obj{{"line", nullptr}});
    return;
  }
  writeJSON(c, 200, Obj{{"id", note->id}, {"line", note->line}});
}

// A film revision as filmdoc::RevOf gives it: 16 lowercase hexadecimal digits.
bool isRev(const Value& v) {
  if (v.Kind() != jsval::kString || v.Str().size() != 16) return false;
  for (char ch : v.Str())
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

void keptFrom(const Editor& e, Ctx& c) {
  Value v;
  if (!ObjectBody(c, &v)) return;
  Value folder = v.Get("folder"), rev = v.Get("rev"), from = v.Get("from");
  if (folder.Kind() != jsval::kString || folder.Str().empty() || folder.Str()[0] != '/' || !isRev(rev) ||
      !isRev(from)) {
    writeJSON(c, 400, Obj{{"error", "folder (absolute), rev and from (film revisions) are needed"}});
    return;
  }
  if (e.deps().Kept.MadeFrom) e.deps().Kept.MadeFrom(filmwrite::rootKey(folder.Str()), rev.Str(), from.Str());
  writeJSON(c, 200, Obj{{"ok", true}});
}

void keptSaid(const Editor& e, Ctx& c) {
  Value v;
  if (!ObjectBody(c, &v)) return;
  bool ok = false;
  if (Value id = v.Get("id"); id.Kind() == jsval::kString && e.deps().Kept.NoteSaid)
    ok = e.deps().Kept.NoteSaid(id.Str());
  writeJSON(c, 200, Obj{{"ok", ok}});
}

// The project folder an agent's film write names: absolute, an existing folder, and one a project
// may be (not the data folder, a system folder or the home itself, as the MCP server's own opening
// checks); "" (answered) otherwise.
std::string writeFolder(const Editor& e, Ctx& c, const Value& v) {
  Value folder = v.Get("folder");
  std::error_code ec;
  if (folder.Kind() != jsval::kString || folder.Str().empty() || folder.Str()[0] != '/' ||
      !fs::is_directory(folder.Str(), ec)) {
    writeJSON(c, 400, Obj{{"error", "folder must be an absolute path of an existing project folder"}});
    return "";
  }
  if (auto safe = project::CheckSafe(folder.Str(), e.library().guarded()); !safe) {
    writeJSON(c, 400, Obj{{"error", safe.error().text()}});
    return "";
  }
  return filmwrite::rootKey(folder.Str());
}

// Tells the project's pages of the film an agent's write left on disk, at once, as the person's edit
// does: the folder watcher then does not announce it again.
void announceFilm(const Editor& e, const std::string& root, const std::string& rev) {
  Watchers* w = e.deps().Watchers;
  if (w && w->Note(root, rev)) w->Emit(root, Event{.type = "film", .rev = rev});
}

// The answer to a film write the pipeline refused: its kind (invalid, conflict or none) and message.
void writeRefused(Ctx& c, const Error& err) {
  std::string kind = err.Is(filmops::ErrConflict) ? "conflict" : err.Is(filmops::ErrInvalid) ? "invalid" : "";
  writeJSON(c,
            kind.empty()         ? 500
            : kind == "conflict" ? 409
                                 : 422,
            Obj{{"error", err.text()}, {"kind", kind}});
  c.Abort();
}

// An MCP server's whole write of film.html ("content", made from the film of revision "from"; with
// "expect", only while the film is still of that revision), placed and settled here so that writes of
// several agents are merged one at a time. Answers the revision on disk and, for a named "agent", the
// note it is to be told (to confirm at /kept/said), or "changed" when the film was no longer of the
// expected revision (nothing written).
void agentFilmWrite(const Editor& e, Ctx& c) {
  Value v;
  if (!ObjectBody(c, &v, kAgentFilmBody)) return;
  std::string root = writeFolder(e, c, v);
  if (root.empty()) return;
  Value content = v.Get("content"), from = v.Get("from"), expect = v.Get("expect");
  if (content.Kind() != jsval::kString || (!from.IsUndefined() && from.Kind() != jsval::kString) ||
      (!expect.IsUndefined() && !isRev(expect))) {
    writeJSON(c, 400,
              Obj{{"error", "content (text), from and expect (film revisions, optional) are needed"}});
    return;
  }
  std::optional<std::string> want;
  if (!expect.IsUndefined()) want = expect.Str();
  std::string agent = v.Get("agent").Kind() == jsval::kString ? v.Get("agent").Str() : "";
  agent.resize(Utf16PrefixBytes(agent, 200));
  // A writer that does not know what it made its text from says nothing, and the merge finds a base.
  auto placed = e.writes().WriteAgentFilm(root, content.Str(), isRev(from) ? from.Str() : "", want, agent);
  if (!placed) return writeRefused(c, placed.error());
  if (placed->Rev.empty()) {
    writeJSON(c, 200, Obj{{"changed", true}});
    return;
  }
  announceFilm(e, root, placed->Rev);
  Obj o;
  o.Add("rev", placed->Rev);
  if (placed->Note) o.Add("note", Obj{{"id", placed->Note->ID}, {"line", placed->Note->Line}});
  writeJSON(c, 200, o);
}

// An MCP server's film_edit: the ops applied here, through the studio's pipeline, as an agent's edit.
void agentFilmEdit(const Editor& e, Ctx& c) {
  Value v;
  if (!ObjectBody(c, &v, kAgentFilmBody)) return;
  std::string root = writeFolder(e, c, v);
  if (root.empty()) return;
  std::string base;
  if (Value b = v.Get("base"); b.Kind() == jsval::kString) base = b.Str();
  Value ops = v.Get("ops");
  if (ops.IsUndefined()) ops = Value::NewArray();
  auto edited = e.writes().EditProjectFilm(root, base, ops);
  if (!edited) return writeRefused(c, edited.error());
  announceFilm(e, root, edited->Rev);
  writeJSON(c, 200, Obj{{"rev", edited->Rev}, {"rebased", edited->Rebased}});
}

}  // namespace

void eventRoutes(Router& r, const std::shared_ptr<Editor>& e) {
  r.Handle("GET", "/api/events", {[e](Ctx& c) { editorEvents(*e, c); }});
  r.Handle("GET", "/api/projects/:id/events", {[e](Ctx& c) { projectEvents(*e, c); }});
}

void projectReadRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.GET("/projects/:id", {[e](Ctx& c) { getProject(*e, c); }});
  api.POST("/projects/:id/edit", {[e](Ctx& c) { edit(*e, c); }});
}

void keptRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.GET("/kept", {[e](Ctx& c) { kept(*e, c); }});
  api.POST("/kept/said", {[e](Ctx& c) { keptSaid(*e, c); }});
  api.POST("/kept/from", {[e](Ctx& c) { keptFrom(*e, c); }});
}

void agentFilmRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.POST("/agent-film/write", {[e](Ctx& c) { agentFilmWrite(*e, c); }});
  api.POST("/agent-film/edit", {[e](Ctx& c) { agentFilmEdit(*e, c); }});
}

}  // namespace fw::studio
