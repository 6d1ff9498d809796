/*
 * Implements both directions of a JSON-RPC connection over one line stream. Serve reads lines on
 * its caller's thread and hands each message to State, which queues requests for worker threads,
 * runs notifications in place and gives answers to the threads waiting in Call. One mutex guards
 * the shared tables and counters, and handlers run without it. Workers hold State by shared
 * pointer, so it can outlive the Peer. At the end, contexts are cancelled and waiting calls failed
 * before Serve waits for handlers.
 */
#include "mcpserver/jsonrpc.h"

#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"

namespace fw::mcpserver {

using jsval::Value;

namespace {

struct CodeId {
  int code;
  const ErrorId* id;
};
// Read in both directions: WireError goes from code to identity, WireCode from identity to code. A
// new code needs a row here, or WireError turns it into ErrInternal.
constexpr CodeId kCodes[] = {{kParseError, &ErrParse},
                             {kInvalidRequest, &ErrInvalidRequest},
                             {kMethodNotFound, &ErrMethodNotFound},
                             {kInvalidParams, &ErrInvalidParams},
                             {kInternalError, &ErrInternal}};

Value str(std::string_view s) { return Value::NewString(std::string(s)); }

bool validID(const Value& id) { return id.Kind() == jsval::kString || id.Kind() == jsval::kNumber; }

}  // namespace

Error WireError(int code, std::string message) {
  for (const auto& c : kCodes)
    if (c.code == code) return Error(std::move(message), *c.id);
  return Error(std::move(message), ErrInternal);
}

int WireCode(const Error& e) {
  for (const auto& c : kCodes)
    if (e.Is(*c.id)) return c.code;
  // 0 means that the error has none of the five identities; runRequest then answers with
  // kInternalError.
  return 0;
}

Value IDNum(std::int64_t n) { return Value::NewNumber(static_cast<double>(n)); }

struct Peer::State {
  // Shared by the waiting Call and the table, so the result survives when the reader removes the
  // entry before the caller wakes.
  struct Pending {
    bool done = false;
    Result<Value> result = Value();
  };
  struct Running {
    CancelFunc cancel;
    bool cancelled = false;  // by the other peer: its answer is not sent
  };

  std::shared_ptr<LineStream> stream;
  RequestFn onRequest;
  NotifyFn onNotify;
  std::mutex mu;               // guards everything below
  std::condition_variable cv;  // a pending call was answered, a handler ended, or the peer closed
  std::int64_t nextId = 0;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  // The JSON text keeps the number 1 and the string "1" apart as keys.
  std::map<std::string, std::shared_ptr<Running>> running;  // by the id's JSON text
  // Counts accepted requests from startRequest to the end of runRequest, queued ones included;
  // Serve waits for it to reach 0.
  int handlers = 0;
  bool closed = false;
  // Handler tasks are kept for the next request rather than made anew for each: a new thread costs
  // more than the round trip of a small call.
  std::deque<std::function<void()>> work;
  int idleWorkers = 0;
  std::condition_variable workCv;  // work queued, or the peer closed

  static void submit(const std::shared_ptr<State>& self, std::function<void()> job) {
    std::unique_lock<std::mutex> l(self->mu);
    self->work.push_back(std::move(job));
    if (self->idleWorkers > 0) {
      self->workCv.notify_one();
      return;
    }
    l.unlock();
    std::thread([self] { workLoop(self); }).detach();
  }

  // Queued work is looked at before `closed`, so jobs accepted before the close still run and
  // bring `handlers` down. A worker that finds no work leaves when the peer is closed or four
  // others are already idle.
  static void workLoop(const std::shared_ptr<State>& self) {
    std::unique_lock<std::mutex> l(self->mu);
    for (;;) {
      if (self->work.empty()) {
        if (self->closed || self->idleWorkers >= kKeptWorkers) return;
        self->idleWorkers++;
        self->workCv.wait(l, [&] { return !self->work.empty() || self->closed; });
        self->idleWorkers--;
        continue;
      }
      auto job = std::move(self->work.front());
      self->work.pop_front();
      // The job takes `mu` itself in runRequest, so running it under the lock would deadlock.
      l.unlock();
      job();
      l.lock();
    }
  }
  static constexpr int kKeptWorkers = 4;

  Status send(const Value& msg) { return stream->WriteLine(jsval::Stringify(msg)); }

  void answerError(const Value& id, int code, std::string_view message) {
    auto err = Value::NewObject();
    err.Set("code", Value::NewNumber(code));
    err.Set("message", str(message));
    auto msg = Value::NewObject();
    msg.Set("jsonrpc", str("2.0"));
    msg.Set("id", validID(id) ? id : Value::NewNull());
    msg.Set("error", err);
    (void)send(msg);
  }

  // The running requests' contexts are ended after `mu` is released: a handler waiting in a call of
  // its own to the other peer (an elicitation) has a hook on its context that takes `mu`.
  void failPending() {
    std::vector<CancelFunc> cancels;
    {
      std::lock_guard<std::mutex> l(mu);
      closed = true;
      for (auto& [id, p] : pending) {
        p->done = true;
        p->result = Fail(ErrClosed);
      }
      pending.clear();
      for (auto& [id, r] : running) cancels.push_back(r->cancel);
      cv.notify_all();
      workCv.notify_all();
    }
    for (auto& c : cancels) c();
  }

  void cancelRunning(const Value& id) {
    CancelFunc cancel;
    {
      std::lock_guard<std::mutex> l(mu);
      auto it = running.find(jsval::Stringify(id));
      if (it == running.end()) return;
      // Set under the lock before the context ends, so a handler that stops because of the cancel
      // finds the mark and sends no answer. An id that has already finished is not in the table
      // and is ignored.
      it->second->cancelled = true;
      cancel = it->second->cancel;
    }
    cancel();
  }

  void onAnswer(const Value& msg) {
    const Value* id = msg.Member("id");
    if (!id || id->Kind() != jsval::kNumber) return;  // not an id of ours
    std::shared_ptr<Pending> p;
    {
      std::lock_guard<std::mutex> l(mu);
      auto it = pending.find(static_cast<std::int64_t>(id->Num()));
      if (it == pending.end()) return;
      p = it->second;
      // Removing the entry makes a second answer to the same id, or one that comes after the call
      // was cancelled, fall out at the lookup above.
      pending.erase(it);
      if (const Value* e = msg.Member("error"); e && e->Kind() == jsval::kObject) {
        p->result =
            Fail(Error(Sprintf("%s (code %d)", e->Get("message").Str(), e->Get("code").Num()), ErrRemote));
      } else {
        p->result = msg.Get("result");
      }
      p->done = true;
    }
    cv.notify_all();
  }

  static void runRequest(const std::shared_ptr<State>& self, Incoming in, std::shared_ptr<Running> run) {
    Result<Value> out = Fail(WireError(kInternalError, "Internal error"));
    // An exception that left a detached thread would end the whole process, so each kind is turned
    // into an internal error answer.
    try {
      out = self->onRequest(in);
    } catch (const std::exception& e) {
      out = Fail(WireError(kInternalError, Sprintf("Internal error: %s", e.what())));
    } catch (...) {
      out = Fail(WireError(kInternalError, "Internal error"));
    }
    bool quiet;
    {
      std::lock_guard<std::mutex> l(self->mu);
      quiet = run->cancelled;
      // Erased before the answer goes out, so the other peer may use the id again as soon as it
      // has read the answer.
      self->running.erase(jsval::Stringify(in.id));
    }
    if (!quiet) {
      if (out) {
        auto msg = Value::NewObject();
        msg.Set("jsonrpc", str("2.0"));
        msg.Set("id", in.id);
        // A handler's result that is not an object is replaced by an empty one.
        msg.Set("result", out->Kind() == jsval::kObject ? *out : Value::NewObject());
        (void)self->send(msg);
      } else {
        int code = WireCode(out.error());
        self->answerError(in.id, code ? code : kInternalError, out.error().text());
      }
    }
    std::lock_guard<std::mutex> l(self->mu);
    // Counted down only after the answer was sent, so Serve's wait covers the write as well as the
    // handler.
    self->handlers--;
    self->cv.notify_all();
  }

  // Runs on the reader's thread and enters the request in `running` before queueing it, so a
  // cancel read from the next line already finds it.
  static void startRequest(const std::shared_ptr<State>& self, Incoming in, const Context& connCtx) {
    auto [ctx, cancel] = Context::WithCancel(connCtx);
    in.ctx = ctx;
    auto run = std::make_shared<Running>();
    run->cancel = cancel;
    {
      std::lock_guard<std::mutex> l(self->mu);
      std::string key = jsval::Stringify(in.id);
      if (self->running.count(key)) {
        // An id still in use cannot be told apart in the answers.
        self->answerError(in.id, kInvalidRequest, "Invalid Request: the id of a request still running");
        return;
      }
      self->running[key] = run;
      self->handlers++;
    }
    submit(self, [self, in = std::move(in), run]() mutable { runRequest(self, std::move(in), run); });
  }

  // Sorts by shape: no method but a result or error is an answer, a method with an id is a
  // request, a method without one is a notification. An id that is present but neither text nor
  // number, such as null, makes the message invalid instead of a notification.
  static void onMessage(const std::shared_ptr<State>& self, const Value& msg, const Context& connCtx) {
    if (msg.Kind() != jsval::kObject) return self->answerError(Value(), kInvalidRequest, "Invalid Request");
    const Value* method = msg.Member("method");
    const Value* id = msg.Member("id");
    if (!method) {
      if (msg.Has("result") || msg.Has("error")) return self->onAnswer(msg);
      return self->answerError(id ? *id : Value(), kInvalidRequest, "Invalid Request");
    }
    if (msg.Get("jsonrpc").Str() != "2.0" || method->Kind() != jsval::kString || (id && !validID(*id))) {
      return self->answerError(id ? *id : Value(), kInvalidRequest, "Invalid Request");
    }
    Value params = msg.Get("params");
    if (!params.IsUndefined() && params.Kind() != jsval::kObject && params.Kind() != jsval::kArray) {
      return self->answerError(id ? *id : Value(), kInvalidRequest,
                               "Invalid Request: params must be structured");
    }
    Incoming in{id ? *id : Value(), method->Str(), params, connCtx};
    if (id) return startRequest(self, std::move(in), connCtx);
    // The cancel is acted on first, then the notification still goes to onNotify like the others.
    if (in.method == "notifications/cancelled") self->cancelRunning(params.Get("requestId"));
    if (self->onNotify) self->onNotify(in);
  }
};

Peer::Peer(std::shared_ptr<LineStream> stream, RequestFn onRequest, NotifyFn onNotify)
    : s_(std::make_shared<State>()) {
  s_->stream = std::move(stream);
  s_->onRequest = std::move(onRequest);
  s_->onNotify = std::move(onNotify);
}

// Fails waiting calls and cancels running requests but does not wait for the handlers.
Peer::~Peer() { s_->failPending(); }

Status Peer::Serve(const Context& ctx, std::chrono::milliseconds drain) {
  auto [connCtx, endConn] = Context::WithCancel(ctx);
  // The loop below sits in ReadLine and does not look at `ctx`; closing the stream is how the end
  // of the context reaches it.
  DoneHook hook = ctx.OnDone([s = s_] { s->stream->Close(); });
  Status ended;
  for (;;) {
    auto line = s_->stream->ReadLine();
    if (!line) {
      if (line.error().Is(ErrLineTooLong)) {
        s_->answerError(Value(), kParseError, "Parse error: message too long");
        continue;
      }
      if (!line.error().Is(ErrEndOfInput)) ended = Fail(line.error());
      break;
    }
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto msg = jsval::Parse(*line);
    if (!msg) {
      s_->answerError(Value(), kParseError, "Parse error");
      continue;
    }
    if (msg->Kind() == jsval::kArray) {
      s_->answerError(Value(), kInvalidRequest, "Invalid Request: batches are not supported");
      continue;
    }
    State::onMessage(s_, *msg, connCtx);
  }
  // Handlers must be told to stop, and their own pending calls failed, before the wait below;
  // otherwise one blocked in Call could use up the whole drain. The stream is closed last so that
  // finishing handlers can still write their answers.
  endConn();
  s_->failPending();
  std::unique_lock<std::mutex> l(s_->mu);
  s_->cv.wait_for(l, drain, [&] { return s_->handlers == 0; });
  l.unlock();
  s_->stream->Close();
  return ended;
}

Result<Value> Peer::Call(std::string_view method, Value params, const Context& ctx) {
  auto p = std::make_shared<State::Pending>();
  std::int64_t id;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->closed) return Fail(ErrClosed);
    id = ++s_->nextId;
    // Entered before sending, since the answer may be read on the other thread before send
    // returns.
    s_->pending[id] = p;
  }
  auto msg = Value::NewObject();
  msg.Set("jsonrpc", str("2.0"));
  msg.Set("id", IDNum(id));
  msg.Set("method", str(method));
  if (!params.IsUndefined()) msg.Set("params", params);
  if (auto sent = s_->send(msg); !sent) {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->pending.erase(id);
    return Fail(Error("mcp: sending the request failed", ErrClosed));
  }
  // The hook takes `mu` before notifying, so the end of `ctx` can't slip in between the wait's
  // check and its sleep and be missed.
  DoneHook hook = ctx.OnDone([s = s_] {
    std::lock_guard<std::mutex> l(s->mu);
    s->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(s_->mu);
  s_->cv.wait(l, [&] { return p->done || ctx.Done(); });
  // When the answer and the end of `ctx` coincide, the answer wins and no cancel is sent.
  if (p->done) return std::move(p->result);
  s_->pending.erase(id);
  l.unlock();
  auto note = Value::NewObject();
  note.Set("requestId", IDNum(id));
  note.Set("reason", str("cancelled"));
  (void)Notify("notifications/cancelled", note);
  return Fail(ErrCancelled);
}

Status Peer::Notify(std::string_view method, Value params) {
  auto msg = Value::NewObject();
  msg.Set("jsonrpc", str("2.0"));
  msg.Set("method", str(method));
  if (!params.IsUndefined()) msg.Set("params", params);
  return s_->send(msg);
}

}  // namespace fw::mcpserver
