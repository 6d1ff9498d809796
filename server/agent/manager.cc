/*
 * Runs assistant turns for each project root, one at a time, each on its own detached thread.
 * Prompt or Steer hands a message to startLocked, and the thread then runs task: wait out the
 * previous turn, snapshot the folder, run the model and its tools, record the changes, start the
 * next queued message, send the done event. State's one mutex guards projects and turns; emit
 * takes it itself, so it must not be held when an event is sent. A permission request or question
 * blocks the turn's thread in ask until resolve stores a reply and wakes it, the wait runs out or
 * the turn is cancelled.
 */
#include "agent/manager.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/calls.h"
#include "agent/changes.h"
#include "agent/internal.h"
#include "agent/request_internal.h"
#include "agent/shell.h"
#include "agent/store.h"
#include "agent/turn.h"
#include "base/context.h"
#include "base/random.h"
#include "jsval/object.h"

namespace fw::agent {

using jsval::Value;

namespace {

// A message waiting to become a turn. TurnID stays empty while it is queued; task gives it one
// when it leaves the queue.
struct PromptIn {
  std::string Session, TurnID, Text;
  std::vector<Image> Images;
  std::string Model;
};

struct Turn {
  std::string Session, ID;
  CancelFunc Cancel;
  // Every event as it went out, in order: a page that replays them drops the ones its socket
  // already brought by comparing them one for one, so none may be merged or rewritten.
  std::vector<Value> Events;
  Context Done;  // ends when the turn's task has finished everything, its done event included
  CancelFunc Finish;
};

// One open request. It is shared between the thread blocked in ask and the caller of resolve, so
// either may drop its hold first.
struct Pending {
  std::string Kind;
  std::mutex Mu;  // guards Reply
  std::optional<Value> Reply;
  CancelFunc Wake;
};

// Last outlives Running: it is what the next turn waits on even when Running is already cleared.
// Model is that of the turn started last, and Steer falls back on it.
struct Project {
  explicit Project(const std::string& root) : Root(root), Store(root) {}
  std::string Root;
  agent::Store Store;
  std::shared_ptr<Tools> ToolSession;
  std::string Model;
  std::shared_ptr<Turn> Running, Last;
  std::deque<PromptIn> Queue;
  std::map<std::string, std::shared_ptr<Pending>, std::less<>> Waiting;
  Approvals Allow;
};

// A tool session shared by the turns that use it; closed when the last one lets go.
std::shared_ptr<Tools> shareSession(std::unique_ptr<Tools> t) {
  // The deleter closes before it frees, so a session that Manager::Close has already closed gets a
  // second Close; a Tools implementation must accept that.
  return std::shared_ptr<Tools>(t.release(), [](Tools* p) {
    p->Close();
    delete p;
  });
}

Value imagesLog(Store& store, const std::vector<Image>& images) {
  Value list = Value::NewArray();
  for (const Image& img : images) {
    // A picture that cannot be saved is still listed, with an empty file name, so the log keeps
    // its size and type. Data of "PNG" is listed with 3 bytes.
    auto saved = store.SaveImage(img.MIME, img.Data);
    list.Append(jsval::Object({{"bytes", Value::NewNumber(static_cast<double>(img.Data.size()))},
                          {"file", Value::NewString(saved ? *saved : "")},
                          {"mimeType", Value::NewString(img.MIME)}}));
  }
  return list;
}

// A turn that went well carries stopReason, a failed one carries error, and balance is added only
// to a failure that Outcome marks with Balance. A cancelled turn can arrive here as ok with the
// stop reason "cancelled".
Value doneEvent(const Turn& t, const Outcome& o) {
  std::map<std::string, Value> f{{"key", Value::NewString(t.Session)},
                                 {"kind", Value::NewString("done")},
                                 {"ok", Value::NewBool(o.Ok)},
                                 {"turnId", Value::NewString(t.ID)}};
  if (o.Ok) f["stopReason"] = Value::NewString(o.StopReason);
  if (!o.Ok) f["error"] = Value::NewString(o.Error);
  if (!o.Ok && o.Balance)
    f["balance"] = jsval::Object({{"provider", Value::NewString("home")}, {"url", Value::NewNull()}});
  return jsval::Object(f);
}

}  // namespace

struct Manager::State : std::enable_shared_from_this<Manager::State> {
  ManagerDeps D;
  mutable std::mutex Mu;  // guards Projects, every project's and turn's fields, Closed and Tasks
  std::condition_variable TasksDone;
  std::map<std::string, std::shared_ptr<Project>> Projects;
  bool Closed = false;
  int Tasks = 0;  // turn tasks not yet finished

  // Creates the project on first use. Mu must be held, as for find, which leaves unknown roots
  // uncreated and gives null.
  std::shared_ptr<Project> projectLocked(const std::string& root) {
    auto& p = Projects[root];
    if (!p) p = std::make_shared<Project>(root);
    return p;
  }
  std::shared_ptr<Project> find(const std::string& root) const {
    auto it = Projects.find(root);
    return it == Projects.end() ? nullptr : it->second;
  }

  // The caller holds Mu and has checked that nothing runs in the project and that the manager is
  // not closed; neither is checked again here.
  void startLocked(const std::shared_ptr<Project>& p, PromptIn in) {
    auto [ctx, cancel] = Context::WithCancel(Context());
    auto t = std::make_shared<Turn>();
    t->Session = in.Session;
    t->ID = in.TurnID;
    t->Cancel = cancel;
    // Done is a context used as a one-time signal: Finish cancels it, which releases whoever waits
    // on it.
    std::tie(t->Done, t->Finish) = Context::WithCancel(Context());
    std::shared_ptr<Turn> prev = p->Last;
    p->Running = t;
    p->Last = t;
    p->Model = in.Model;
    // Counted under the lock before the thread exists, so Close cannot see zero tasks while one is
    // about to begin.
    ++Tasks;
    // The thread is detached and holds State through self, so a turn that outlasts Manager::Close
    // still has its data.
    std::thread([self = shared_from_this(), p, t, prev, ctx, in = std::move(in)]() mutable {
      self->task(p, t, prev, ctx, std::move(in));
    }).detach();
  }

  void task(const std::shared_ptr<Project>& p, const std::shared_ptr<Turn>& t, const std::shared_ptr<Turn>& prev,
            const Context& ctx, PromptIn in) {
    // This turn may have been started before the previous one sent its done event. Waiting here
    // keeps the events of the two turns from mixing, and their folder snapshots too.
    if (prev) prev->Done.Wait();
    auto before = TakeSnapshot(p->Root);
    // An unreadable folder is logged but does not stop the turn.
    if (!before)
      p->Store.Log(t->ID, "changes-error", {{"error", Value::NewString("the project folder could not be read")}});
    Outcome out = runTurn(ctx, p, t, in);
    // Ends the turn's context after a normal finish as well, so nothing derived from it goes on
    // waiting.
    t->Cancel();
    RecordTurnChanges(p->Store, t->ID, before);
    {
      // Clearing Running and starting the next message happen under one lock, so no Prompt can
      // slip in ahead of the queue.
      std::lock_guard lock(Mu);
      if (p->Running == t) p->Running = nullptr;
      if (!p->Queue.empty() && !Closed && !p->Running) {
        PromptIn next = std::move(p->Queue.front());
        p->Queue.pop_front();
        next.TurnID = NewTurnID();
        // Overrides the model stored when the message was queued with the project's current one.
        next.Model = p->Model;
        startLocked(p, std::move(next));
      }
    }
    // Sent after Running has moved on, so Working may already be false when this event arrives,
    // and the replay given by Manager::Running does not contain it.
    emit(*p, *t, doneEvent(*t, out), std::nullopt);
    // Must follow the done event, since the next turn starts its work on this signal.
    t->Finish();
    std::lock_guard lock(Mu);
    // Last of all, so Close's wait also covers the change record and the done event.
    --Tasks;
    TasksDone.notify_all();
  }

  Result<std::shared_ptr<Tools>> toolsFor(Project& p) {
    {
      std::lock_guard lock(Mu);
      if (p.ToolSession) return p.ToolSession;
    }
    if (!D.Tools) return Fail("agent: 没有工具");
    // Made without Mu, because starting a session may take time and would hold up the whole
    // manager.
    auto made = D.Tools(p.Root);
    if (!made) return Fail(made.error());
    // Declared before the lock below and so destroyed after it: a session that is not kept closes
    // with Mu already released.
    std::shared_ptr<Tools> fresh = shareSession(std::move(*made));
    std::lock_guard lock(Mu);
    if (Closed) return Fail(ErrClosed);  // `fresh` closes as it goes
    if (!p.ToolSession) p.ToolSession = fresh;
    return p.ToolSession;
  }

  Outcome runTurn(const Context& ctx, const std::shared_ptr<Project>& p, const std::shared_ptr<Turn>& t,
                  const PromptIn& in) {
    std::shared_ptr<Tools> session;  // held for the turn once made
    CallDeps cd{.Tools = nullptr,
                .Watching = [this, p] { return D.Watching && D.Watching(p->Root); },
                .Ask = [this, p, t](const Context& c, std::string_view kind,
                                    const std::function<Value(std::string_view)>& ev) { return ask(c, *p, *t, kind, ev); },
                .Approvals = &p->Allow,
                .ShellPath = D.ShellPath};
    TurnDeps td;
    td.Request = RequestDeps{.Chat = D.Chat, .Sleep = D.Sleep, .Stall = D.Stall};
    td.Manual = D.Manual;
    td.Vision = D.Vision;
    td.Emit = [this, p, t](Value e) { emit(*p, *t, std::move(e), std::nullopt); };
    td.EmitLogged = [this, p, t](Value e, Value logged) { emit(*p, *t, std::move(e), std::move(logged)); };
    // Captures cd by reference because getTools fills in cd.Tools later; a copy taken here would
    // keep the null pointer.
    td.RunCalls = [&cd](Runner& r, const std::vector<ToolCall>& calls) { return RunCalls(r, cd, calls); };
    td.OwnTools = {ShellSpec()};
    Runner r(ctx, std::move(td), p->Store, {.Session = in.Session, .Turn = in.TurnID, .Model = in.Model});
    // Made inside the turn, after its prompt is logged: a session that fails to start still
    // leaves the turn's log with the prompt it failed.
    auto getTools = [&]() -> Result<Tools*> {
      auto t = toolsFor(*p);
      if (!t) return Fail(t.error());
      // The local share keeps the session alive until runTurn returns, even if Close takes the
      // project's share meanwhile; cd.Tools is only a raw pointer to it.
      session = *t;
      cd.Tools = session.get();
      return session.get();
    };
    return r.Run(getTools, in.Text, in.Images);
  }

  void emit(Project& p, Turn& t, Value event, std::optional<Value> logged) {
    {
      std::lock_guard lock(Mu);
      // Kept before it is sent, so a page that has received an event can count on finding it in
      // the running turn's replay.
      t.Events.push_back(event);
    }
    // When a separate record is given, the log takes its fields, but the kind is still the event's
    // own; pages and the replay get the full event.
    const Value& rec = logged ? *logged : event;
    std::map<std::string, Value> fields;
    for (const std::string& k : rec.Keys())
      if (k != "kind") fields[k] = rec.Get(k);
    p.Store.Log(t.ID, event.Get("kind").Str(), fields);
    if (!D.Sink) return;
    // The sink is looked up for each event, so one that appears in mid-turn gets the events from
    // then on.
    if (agent::Sink s = D.Sink(p.Root)) s(event);
  }

  std::optional<Value> ask(const Context& ctx, Project& p, Turn& t, std::string_view kind,
                           const std::function<Value(std::string_view)>& build) {
    std::string id = "r_" + randBase36(10);
    auto pend = std::make_shared<Pending>();
    pend->Kind = std::string(kind);
    auto [wait, wake] = Context::WithCancel(ctx);
    pend->Wake = wake;
    {
      std::lock_guard lock(Mu);
      // Registered before the event goes out, since an answer may come back as soon as a page sees
      // the id.
      p.Waiting[id] = pend;
    }
    emit(p, t, build(id), std::nullopt);
    // Ends on whichever comes first: the wake from resolve, the end of the turn's context, or
    // D.Wait.
    TimeLimit limit(wait, D.Wait);
    limit.Ctx().Wait();
    std::optional<Value> reply;
    {
      std::lock_guard lock(Mu);
      // Erased before the reply is read. An answer accepted just as the time ran out is therefore
      // still used, and a later one gets ErrNotPending rather than being lost.
      p.Waiting.erase(id);
    }
    {
      std::lock_guard lock(pend->Mu);
      reply = pend->Reply;
    }
    emit(p, t,
         jsval::Object({{"key", Value::NewString(t.Session)},
                   {"kind", Value::NewString("settled")},
                   {"requestId", Value::NewString(id)},
                   {"what", Value::NewString(std::string(kind))}}),
         std::nullopt);
    // Nothing means that no answer came in time or the turn ended; a null value means the person
    // dismissed the request.
    return reply;
  }

  Status resolve(const std::string& root, std::string_view id, std::string_view kind, Value reply,
                 std::map<std::string, Value> note) {
    std::string turn;
    std::shared_ptr<Project> p;
    {
      std::lock_guard lock(Mu);
      p = find(root);
      if (!p) return Fail(ErrNotPending);
      auto it = p->Waiting.find(id);
      // An answer of the wrong kind is refused and leaves the request open for the right one.
      if (it == p->Waiting.end() || it->second->Kind != kind) return Fail(ErrNotPending);
      std::shared_ptr<Pending> pend = it->second;
      p->Waiting.erase(it);
      {
        std::lock_guard plock(pend->Mu);
        // Stored before the wake, so the woken thread finds it.
        pend->Reply = std::move(reply);
      }
      pend->Wake();
      // Still the turn that asked: it cannot leave ask before it takes Mu, which is held here.
      if (p->Running) turn = p->Running->ID;
    }
    note["requestId"] = Value::NewString(std::string(id));
    p->Store.Log(turn, std::string(kind) + "-answer", note);
    return {};
  }
};

std::string randBase36(int n) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  while (std::ssize(out) < n) {
    // Twice the bytes needed, so one draw nearly always suffices. Byte 251 gives 251 % 36 = 35,
    // "z"; without the skip, 252 to 255 would make "0" to "3" more frequent than the rest.
    for (unsigned char b : RandomBytes(static_cast<std::size_t>(n) * 2)) {
      if (b >= 252) continue;  // 252 = 7 × 36: only whole rounds keep the digits uniform
      out += kDigits[b % 36];
      if (std::ssize(out) == n) break;
    }
  }
  return out;
}

std::string NewTurnID() { return "local:" + randBase36(10); }

Manager::Manager(ManagerDeps deps) : s_(std::make_shared<State>()) {
  if (deps.Stall <= std::chrono::milliseconds(0)) deps.Stall = std::chrono::minutes(5);
  if (deps.Wait <= std::chrono::milliseconds(0)) deps.Wait = kAskWait;
  s_->D = std::move(deps);
}

Manager::~Manager() { Close(); }

Status Manager::Prompt(const std::string& root, std::string_view session, std::string_view turn, std::string text,
                       std::vector<Image> images, std::string_view model) {
  if (!ValidID(session) || !ValidID(turn) || model.empty()) return Fail(ErrBadTurn);
  std::lock_guard lock(s_->Mu);
  if (s_->Closed) return Fail(ErrClosed);
  auto p = s_->projectLocked(root);
  // Checked under the same lock that starts the turn, so of two prompts at once only one gets
  // through.
  if (p->Running) return Fail(ErrBusy);
  s_->startLocked(p, PromptIn{std::string(session), std::string(turn), std::move(text), std::move(images),
                              std::string(model)});
  return {};
}

Result<bool> Manager::Steer(const std::string& root, std::string_view session, std::string text,
                            std::vector<Image> images) {
  if (!ValidID(session)) return Fail(ErrBadTurn);
  std::shared_ptr<Project> p;
  std::string running;
  Value note;
  {
    std::lock_guard lock(s_->Mu);
    if (s_->Closed) return Fail(ErrClosed);
    p = s_->projectLocked(root);
    if (!p->Running) {
      if (p->Model.empty()) return Fail(ErrNoModel);
      s_->startLocked(p, PromptIn{std::string(session), NewTurnID(), std::move(text), std::move(images), p->Model});
      return true;
    }
    running = p->Running->ID;
    // Text and images are copied, not moved, because the log entry below still needs them.
    p->Queue.push_back(PromptIn{std::string(session), "", text, images, p->Model});
  }
  // Written after the lock is released, since saving pictures is file work; it goes to the log of
  // the turn that was running when the message came.
  p->Store.Log(running, "steer",
               {{"images", imagesLog(p->Store, images)},
                {"session", Value::NewString(std::string(session))},
                {"text", Value::NewString(std::move(text))}});
  return false;
}

void Manager::Cancel(const std::string& root, std::string_view session) {
  std::shared_ptr<Project> p;
  std::string cancelled;
  {
    std::lock_guard lock(s_->Mu);
    p = s_->find(root);
    if (!p) return;
    std::erase_if(p->Queue, [&](const PromptIn& in) { return in.Session == session; });
    if (p->Running && p->Running->Session == session) {
      // Only asks the turn to stop. It stays the running turn until its task ends, so a Prompt
      // right after this can still get ErrBusy.
      p->Running->Cancel();
      cancelled = p->Running->ID;
    }
  }
  if (!cancelled.empty()) p->Store.Log(cancelled, "cancel", {{"session", Value::NewString(std::string(session))}});
}

Status Manager::Permission(const std::string& root, std::string_view requestId, std::optional<std::string> option) {
  Value v = option ? Value::NewString(*option) : Value::NewNull();
  return s_->resolve(root, requestId, "permission", v, {{"optionId", v}});
}

Status Manager::Answer(const std::string& root, std::string_view requestId, Value answers) {
  return s_->resolve(root, requestId, "question", answers, {{"answers", answers}});
}

RunningTurn Manager::Running(const std::string& root) const {
  std::lock_guard lock(s_->Mu);
  auto p = s_->find(root);
  if (!p || !p->Running) return {};
  return RunningTurn{p->Running->Session, p->Running->ID, p->Running->Events, true};
}

bool Manager::Working(const std::string& root) const {
  std::lock_guard lock(s_->Mu);
  auto p = s_->find(root);
  return p && p->Running;
}

void Manager::Close() {
  std::unique_lock lock(s_->Mu);
  if (s_->Closed) return;  // once: the destructor after an explicit Close does not wait again
  s_->Closed = true;
  for (auto& [_, p] : s_->Projects) {
    // Emptied under the lock that set Closed, so an ending task finds nothing to start.
    p->Queue.clear();
    if (p->Running) p->Running->Cancel();
  }
  // The wait releases Mu, which the tasks need in order to finish.
  s_->TasksDone.wait_for(lock, kCloseWait, [this] { return s_->Tasks == 0; });
  std::vector<std::shared_ptr<Tools>> sessions;
  for (auto& [_, p] : s_->Projects)
    if (p->ToolSession) sessions.push_back(std::move(p->ToolSession));
  // Sessions are closed without Mu, so a slow one does not block turns that are still ending.
  lock.unlock();
  // Closed now even while a turn that did not stop still holds one: its calls then fail, and the
  // session is freed once that turn lets go.
  for (const auto& t : sessions) t->Close();
}

}  // namespace fw::agent
