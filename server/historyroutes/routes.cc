/*
 * Serves a project's version history over HTTP: listing, changed files, previews, and the actions
 * that save, copy, delete, recover or switch versions. AddRoutes wraps each handler in guarded,
 * which counts it as a running call; the handler then admits the project, runs the history
 * operation and answers with JSON or through historyFail. Actions that change the history or the
 * folder also send a "history" event to the project's listeners. Automatic versions run beside the
 * routes, driven by change events and not counted as calls. Closing therefore stops them
 * separately, before it waits for the running calls and closes the previews.
 */
#include "historyroutes/routes.h"

#include <cmath>

#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmdoc/tagtext.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "guard/recycle.h"
#include "history/restore.h"
#include "history/saving.h"
#include "history/status.h"
#include "historyroutes/internal.h"
#include "jsval/convert.h"
#include "library/library.h"
#include "library/project.h"
#include "project/project.h"
#include "route/answer.h"

namespace fw::historyroutes {
using history::AutoConfig;
using history::AutoVersions;
using history::ChangesValue;
using history::CheckoutVersion;
using history::CheckVersion;
using history::CopyVersion;
using history::DeleteVersions;
using history::DiscardChanges;
using history::ErrHistory;
using history::LogOf;
using history::Progress;
using history::RecoverVersions;
using history::RestoreFilm;
using history::SaveVersion;
using history::StatusOf;
using history::StatusValue;
using history::VersionFilesChanged;
using history::VersionsValue;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::JSONValue;
using route::Obj;
using route::RawJSON;
using DepsPtr = std::shared_ptr<const RouteDeps>;
using ServicePtr = std::shared_ptr<HistoryService>;

// The closed check and the count share one lock with wait, so no call can slip in once wait has
// begun. Each true must be matched by exactly one leave; after false there must be none.
bool HistoryCalls::enter() {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return false;
  ++running_;
  return true;
}

// Notifies with the lock still held, so a waiter cannot see zero and return before notify_all is
// done. Waking it on every leave is harmless, as its predicate checks the count again.
void HistoryCalls::leave() {
  std::lock_guard<std::mutex> l(mu_);
  --running_;
  idle_.notify_all();
}

// Refuses new calls from here on, even when the wait runs out. True means that all calls left
// within the limit, at once if none was running; false means that some still run.
bool HistoryCalls::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  closed_ = true;
  return idle_.wait_for(l, limit, [&] { return running_ == 0; });
}

// A null argument gets a store set of its own, so stores is never null here. previews is built
// from *stores, and members are initialised in declaration order, so stores has to be declared
// before it.
HistoryService::HistoryService(std::shared_ptr<history::Stores> s)
    : stores(s ? std::move(s) : std::make_shared<history::Stores>()), previews(*stores) {}

// autos stays null when there is no event hub. The object is stopped but not destroyed, because
// the change listener set up in startAutos keeps a raw pointer to it.
void HistoryService::StopAutos() {
  if (autos) autos->Stop();
}

// The order matters: automatic saves bypass the call count and must be stopped by themselves, and
// previews must stay open while a counted preview request may still use them.
void HistoryService::Close() {
  StopAutos();
  (void)calls.wait(std::chrono::seconds(30));  // past the limit the close goes on without the late calls
  previews.Close();
}

int historyLimit(std::string_view text) {
  double n = jsval::StringToNumber(text);
  // NaN has to be caught before the cast, and clamping first keeps the number in int range. So
  // "0.5" gives 1, "2.9" gives 2, "-3" gives 1 and "5000" gives 1000.
  if (std::isnan(n) || n == 0) return 50;
  return static_cast<int>(std::floor(std::clamp(n, 1.0, 1000.0)));
}

std::vector<std::string> stringArray(const Value& v) {
  std::vector<std::string> out;
  if (v.Kind() != jsval::kArray) return out;
  for (const Value& item : v.Items()) {
    // One wrong item empties the whole list: ["a", 1] gives nothing, not "a", so a malformed
    // selection is not acted on in part.
    if (item.Kind() != jsval::kString) return {};
    out.push_back(item.Str());
  }
  return out;
}

// The trash's refusal comes first because recycleFail writes its own answer and returns true.
// History and project errors go to fail whole; the others are reduced to their text with a status
// chosen here.
void historyFail(Ctx& c, const fw::Error& err) {
  if (guard::recycleFail(c, err)) return;
  if (err.Is(ErrHistory) || library::IsProjectError(err)) return fail(c, err);
  if (err.Is(project::ErrUnsafeRoot) || err.Is(project::ErrCodeProject) || err.Is(project::ErrNotProject))
    return fail(c, 400, err.text());
  fail(c, 500, err.text());
}

namespace {

// An undefined value has no JSON text, and RawJSON needs some, so it becomes null.
std::string jsonOrNull(const Value& v) { return v.IsUndefined() ? "null" : jsval::Stringify(v); }

Result<Obj> filmFields(const std::string& root) {
  auto film = filmwrite::ReadProjectFilm(root);
  if (!film) return Fail(film.error());
  // value and doc are already JSON text; RawJSON puts them in as they stand instead of as quoted
  // strings.
  return Obj{{"text", film->Text},
             {"rev", film->Rev},
             {"value", RawJSON{jsonOrNull(film->Value)}},
             {"doc", RawJSON{jsonOrNull(film->Doc)}},
             {"problems", film->Problems}};
}

// The answer after an action changed the folder.
void restored(Ctx& c, const std::string& root, const std::string* commit,
              const std::vector<std::string>* missing) {
  // Reads the film again from the folder, so the answer shows what the action left on disk. A null
  // commit or missing leaves that member out: "film" sends only commit, "discard" only missing,
  // "checkout" both.
  auto fields = filmFields(root);
  if (!fields) return historyFail(c, fields.error());
  Obj out;
  if (commit) out.Add("commit", *commit);
  if (missing) out.Add("missing", *missing);
  auto text = fields->Marshal();
  if (!text) return historyFail(c, text.error());
  // The film's members follow in their order.
  auto members = jsval::Parse(*text);
  for (const auto& m : members->Members()) out.Add(m.key, RawJSON{jsval::Stringify(m.val)});
  route::writeJSON(c, 200, out);
}

// Does nothing without an event hub. moved is set by the actions that replace files in the folder,
// and stays false for save, delete and recover.
void emit(const DepsPtr& d, const std::string& root, std::string type, bool moved = false) {
  if (!d->Events) return;
  routehost::Event ev;
  ev.type = std::move(type);
  ev.moved = moved;
  d->Events->Emit(root, ev);
}

Progress progressOf(const DepsPtr& d, const std::string& root, std::string op) {
  // Everything is captured by value, so the callback does not depend on its caller's variables
  // staying alive. Each report becomes one event, with op telling listeners which action it
  // belongs to.
  return [d, root, op](std::string_view phase, std::int64_t done, std::int64_t total) {
    if (!d->Events) return;
    routehost::Event ev;
    ev.type = "history-progress";
    ev.op = op;
    ev.phase = std::string(phase);
    ev.done = done;
    ev.total = total;
    d->Events->Emit(root, ev);
  };
}

// Admits the call through the guard and leaves it on every way out.
route::HandlerFn guarded(ServicePtr svc, std::function<void(Ctx&)> fn) {
  return [svc, fn = std::move(fn)](Ctx& c) {
    if (!svc->calls.enter()) return fail(c, 503, "Studio is closing");
    // Created only after enter succeeded, so a refused call is not counted down. The destructor
    // also runs when fn throws; a missed leave would make Close wait out its full limit.
    struct Leave {
      HistoryCalls& calls;
      ~Leave() { calls.leave(); }
    } leave{svc->calls};
    fn(c);
  };
}

void listing(Ctx& c, const DepsPtr& d) {
  library::Project p;
  if (!d->Projects->Admit(c, false, &p)) return;
  int limit = historyLimit(c.Query("limit"));
  auto st = StatusOf(*d->Service->stores, p.Path);
  if (!st) return historyFail(c, st.error());
  // Deleted versions are listed only for exactly "deleted=1"; another value counts as no.
  auto log = LogOf(*d->Service->stores, p.Path, limit, c.Query("deleted") == "1", true);
  if (!log) return historyFail(c, log.error());
  route::writeJSON(c, 200,
                   Obj{{"status", RawJSON{jsval::Stringify(StatusValue(*st))}},
                       {"versions", RawJSON{jsval::Stringify(VersionsValue(log->Versions))}},
                       {"more", log->More},
                       {"deletedCount", log->DeletedCount.value_or(0)}});
}

void versionFiles(Ctx& c, const DepsPtr& d) {
  library::Project p;
  if (!d->Projects->Admit(c, false, &p)) return;
  auto files = VersionFilesChanged(*d->Service->stores, p.Path, c.Param("commit"));
  if (!files) return historyFail(c, files.error());
  route::writeJSON(c, 200, Obj{{"files", RawJSON{jsval::Stringify(ChangesValue(*files))}}});
}

void preview(Ctx& c, const DepsPtr& d, const ServicePtr& svc) {
  library::Project p;
  if (!d->Projects->Admit(c, false, &p)) return;
  std::string commit = c.Param("commit");
  // The film is read from the preview's own folder, so the project's current files play no part in
  // the answer.
  auto got = svc->previews.Get(p.Path, commit);
  if (!got) return historyFail(c, got.error());
  auto film = filmwrite::ReadProjectFilm(got->Path);
  if (!film) return historyFail(c, film.error());
  if (!d->FilmOrigin) return fail(c, 503, "version previews are closed");
  library::Project copy;
  // Gives the preview an identity apart from the live project: project "p1" at commit "abc"
  // becomes "p1/history/abc". The page then loads from the film origin under the token that serve
  // returns.
  copy.ID = p.ID + "/history/" + commit;
  copy.Path = got->Path.string();
  std::string token = d->FilmOrigin->serve(copy);
  route::writeJSON(c, 200,
                   Obj{{"folder", d->FilmOrigin->Origin() + "/p/" + token + "/"},
                       {"doc", RawJSON{jsonOrNull(film->Doc)}},
                       {"missing", got->Missing}});
}

void copyAction(Ctx& c, const DepsPtr& d, const library::Project& p, const Value& body) {
  std::string commit = jsval::MemberString(body.Get("commit"));
  // Checked before the project is created, so an unknown commit does not leave an empty new
  // project behind.
  if (auto st = CheckVersion(*d->Service->stores, p.Path, commit); !st) return historyFail(c, st.error());
  std::string name = JSTrim(jsval::MemberString(body.Get("name")));
  // The name was trimmed first, so one of spaces only also falls back: project "Trip" gives "Trip
  // copy".
  if (name.empty()) name = p.Name + " copy";
  auto made = d->Library->CreateProject(name);
  if (!made) return historyFail(c, made.error());
  // Progress goes to the source project's listeners, not to those of the new one.
  auto missing = CopyVersion(*d->Service->stores, p.Path, commit, made->Path, progressOf(d, p.Path, "copy"));
  if (!missing) return historyFail(c, missing.error());
  route::writeJSON(c, 200, Obj{{"project", RawJSON{routehost::ProjectJSON(*made)}}, {"missing", *missing}});
}

void saveAction(Ctx& c, const DepsPtr& d, const library::Project& p, const Value& body) {
  // Both settle steps must succeed before the version is taken; if either fails, the request ends
  // there and nothing is saved.
  if (auto settled = d->Writes->SettleProjectFilm(p.Path, false); !settled)
    return historyFail(c, settled.error());
  if (auto settled = d->Writes->SettleFiles(p.Path, std::nullopt); !settled)
    return historyFail(c, settled.error());
  auto id = SaveVersion(*d->Service->stores, p.Path, jsval::MemberString(body.Get("message")), "",
                        progressOf(d, p.Path, "save"));
  if (!id) return historyFail(c, id.error());
  emit(d, p.Path, "history");
  // An empty id is a success without a commit, answered as null.
  route::writeJSON(c, 200, Obj{{"commit", id->empty() ? JSONValue(nullptr) : JSONValue(*id)}});
}

void selectionAction(Ctx& c, const DepsPtr& d, const ServicePtr& svc, const library::Project& p,
                     const Value& body, bool del) {
  // Anything but an array of strings arrives here as an empty selection.
  auto sel = stringArray(body.Get("commits"));
  auto ids = del ? DeleteVersions(*d->Service->stores, p.Path, sel)
                 : RecoverVersions(*d->Service->stores, p.Path, sel);
  if (!ids) return historyFail(c, ids.error());
  // Uses the ids that DeleteVersions returned, not those asked for. Recovering leaves the previews
  // alone.
  if (del) svc->previews.Invalidate(p.Path, *ids);
  emit(d, p.Path, "history");
  route::writeJSON(c, 200, Obj{{"commits", *ids}});
}

void switchAction(Ctx& c, const DepsPtr& d, const std::string& action, const library::Project& p,
                  const Value& body) {
  // The files are about to be replaced by a version: what the person edited before is not to be merged
  // back over it when the watcher meets the new film.
  d->Writes->edits().FilmReplaced(filmwrite::rootKey(p.Path));
  // Each branch follows the same order: change the folder, send the event with moved set, then
  // answer with the film as it now stands.
  if (action == "film") {
    auto full = RestoreFilm(*d->Service->stores, p.Path, jsval::MemberString(body.Get("commit")),
                            progressOf(d, p.Path, "restore"));
    if (!full) return historyFail(c, full.error());
    emit(d, p.Path, "history", true);
    return restored(c, p.Path, &*full, nullptr);
  }
  if (action == "discard") {
    auto r = DiscardChanges(*d->Service->stores, p.Path, progressOf(d, p.Path, "discard"),
                            d->Library->deps().Trash);
    if (!r) return historyFail(c, r.error());
    emit(d, p.Path, "history", true);
    return restored(c, p.Path, nullptr, &r->Missing);
  }
  // Only a real boolean true counts; "true" as a string, 1 or an absent member all pass false to
  // CheckoutVersion.
  Value discard = body.Get("discard");
  auto r = CheckoutVersion(*d->Service->stores, p.Path, jsval::MemberString(body.Get("commit")),
                           discard.Kind() == jsval::kBoolean && discard.Bool(),
                           progressOf(d, p.Path, "checkout"), d->Library->deps().Trash);
  if (!r) return historyFail(c, r.error());
  emit(d, p.Path, "history", true);
  restored(c, p.Path, &r->Commit, &r->Missing);
}

// Names are checked against the list before the body is read. A name added to the list but not to
// the dispatch below would fall through to switchAction and run as a checkout.
void action(Ctx& c, const DepsPtr& d, const ServicePtr& svc) {
  library::Project p;
  if (!d->Projects->Admit(c, false, &p)) return;
  static const std::vector<std::string> known{"copy",    "film",    "save",    "delete",
                                              "recover", "discard", "checkout"};
  std::string a = c.Param("action");
  if (std::find(known.begin(), known.end(), a) == known.end()) return fail(c, 404, "no such history action");
  Value body = Value::NewObject();
  // "discard" takes no arguments, so its body is not read and an empty request is fine.
  if (a != "discard" && !route::ObjectBody(c, &body)) return;
  if (a == "copy") return copyAction(c, d, p, body);
  if (a == "save") return saveAction(c, d, p, body);
  if (a == "delete" || a == "recover") return selectionAction(c, d, svc, p, body, a == "delete");
  switchAction(c, d, a, p, body);
}

// The automatic versions over the studio's watchers, preferences and the assistant's turns.
void startAutos(const DepsPtr& d, const ServicePtr& svc) {
  routehost::ProjectHub* w = d->Events;
  // Without a hub there are no change events to drive automatic versions. The second test keeps a
  // repeated AddRoutes on the same service from starting them twice.
  if (!w || svc->autos) return;
  AutoConfig c = svc->autoTimes;
  // Reads the preferences each time it is asked, so switching the setting takes effect without a
  // restart.
  c.On = [lib = d->Library] { return lib->ReadPrefs().AutoVersions; };
  c.Working = d->Working ? d->Working : [](const std::string&) { return false; };
  c.Roots = [w] { return w->Roots(); };
  c.Save = [d](const std::string& root, std::string_view kind) -> Status {
    auto id = SaveVersion(*d->Service->stores, root, "", kind, nullptr);
    if (!id) {
      // Nobody waits on an automatic version: the log is the only place its failure shows.
      d->Log.Tell({.area = "history",
                   .step = "auto version",
                   .what = "an automatic version could not be saved: " + id.error().text(),
                   .project = root});
      return Fail(id.error());
    }
    // An empty id brought no new version, so listeners are not told.
    if (!id->empty()) emit(d, root, "history");
    return {};
  };
  svc->autos = std::make_unique<AutoVersions>(std::move(c));
  AutoVersions* autos = svc->autos.get();
  w->ListenChanges([autos](const std::string& root, const routehost::Event& ev) {
    // Reacts to changes of the film or files only. The "history" events sent after a save are
    // ignored, so a save does not count as a new change through its own event.
    if (ev.type == "film" || ev.type == "files") autos->Changed(root);
  });
  autos->Start();
}

}  // namespace

// Copies deps into shared, constant storage, so the handlers can outlive the caller's object.
// deps.Service must not be null: guarded uses it on every request.
void AddRoutes(route::Router::Group& api, const RouteDeps& deps) {
  auto d = std::make_shared<const RouteDeps>(deps);
  ServicePtr svc = d->Service;
  startAutos(d, svc);
  api.GET("/projects/:id/history", {guarded(svc, [d](Ctx& c) { listing(c, d); })});
  api.GET("/projects/:id/history/versions/:commit", {guarded(svc, [d](Ctx& c) { versionFiles(c, d); })});
  api.GET("/projects/:id/history/versions/:commit/preview",
          {guarded(svc, [d, svc](Ctx& c) { preview(c, d, svc); })});
  api.POST("/projects/:id/history/:action", {guarded(svc, [d, svc](Ctx& c) { action(c, d, svc); })});
}

}  // namespace fw::historyroutes
