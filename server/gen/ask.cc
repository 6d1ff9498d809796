/*
 * Carries a spend question from a blocked caller to the project's pages and one outcome back. Ask
 * files a Waiting under a fresh id, sends it and sleeps in await, until Answer, Stop or await
 * itself takes the entry out of waiting_. Whoever takes it out decides the outcome, so there is
 * one per question. mu_ guards the map and each question's own m its answer; the two are never
 * held together, nor held during a Send.
 */
#include "gen/ask.h"

#include <algorithm>

#include "base/random.h"
#include "filmwrite/locks.h"

namespace fw::gen {

namespace {

// An object of `id` followed by the members of `rest`, in their order.
jsval::Value withID(const std::string& id, const jsval::Value& rest) {
  auto o = jsval::Value::NewObject();
  o.Set("id", jsval::Value::NewString(id));
  for (const auto& k : rest.Keys()) o.Set(k, rest.Get(k));
  return o;
}

}  // namespace

std::string askState::shown(const std::string& root) const {
  std::string key = filmwrite::rootKey(root);
  // Returns the page's own entry rather than the computed key, since Send expects a string that
  // came from Roots. An unset Roots counts as no page.
  for (const auto& r : pages_.Roots ? pages_.Roots() : std::vector<std::string>{})
    if (filmwrite::rootKey(r) == key) return r;
  return "";
}

void askState::put(Waiting& w, gen::Answer a) {
  std::lock_guard<std::mutex> l(w.m);
  w.answer = a;
  w.cv.notify_all();
}

Result<gen::Answer> askState::Ask(const Context& ctx, const std::string& root, const Spend& s) {
  std::string page = shown(root);
  if (page.empty()) return gen::Answer::None;
  auto w = std::make_shared<Waiting>();
  std::string id = RandomUUID();
  w->root = filmwrite::rootKey(root);
  w->event = {.Type = "ask", .ID = "", .Ask = withID(id, SpendJSON(s)), .Notice = {}};
  {
    std::lock_guard<std::mutex> l(mu_);
    // Checked under the lock that files the question, so none can slip in after Stop has emptied
    // the map.
    if (stopped_) return gen::Answer::None;
    w->seq = ++next_;
    // Filed before it is sent, so an answer that comes straight back finds its id.
    waiting_[id] = w;
  }
  pages_.Send(page, w->event);
  gen::Answer outcome = await(ctx, id, w);
  pages_.Send(page, {.Type = "asked", .ID = id, .Ask = {}, .Notice = {}});
  return outcome;
}

// Waits for the answer, the wait's end or the context's; on either end the question is unfiled as
// Timeout unless someone unfiled it first, whose answer then holds.
gen::Answer askState::await(const Context& ctx, const std::string& id, const std::shared_ptr<Waiting>& w) {
  {
    DoneHook hook = ctx.OnDone([w] {
      std::lock_guard<std::mutex> l(w->m);
      w->gone = true;
      w->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(w->m);
    // An answer wins even when the context has ended too.
    if (w->cv.wait_for(l, wait_, [&] { return w->answer || w->gone; }) && w->answer) return *w->answer;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = waiting_.find(id);
    // Still filed means nobody has answered; erasing it here makes a later Answer return false.
    if (it != waiting_.end() && it->second == w) {
      waiting_.erase(it);
      return gen::Answer::Timeout;
    }
  }
  // Unfiled by an answer or the close at the same moment: its answer is on the way, if not there.
  std::unique_lock<std::mutex> l(w->m);
  // No time limit is needed: whoever erased the entry calls put right after. If Allow arrives just
  // as the wait runs out, Answer has returned true, so Timeout would contradict it.
  w->cv.wait(l, [&] { return w->answer.has_value(); });
  return *w->answer;
}

void askState::Tell(const std::string& root, const Notice& n) {
  std::string page = shown(root);
  if (page.empty()) return;
  pages_.Send(page, {.Type = "notice", .ID = "", .Ask = {}, .Notice = withID(RandomUUID(), NoticeJSON(n))});
}

bool askState::Answer(const std::string& id, bool allow) {
  std::shared_ptr<Waiting> w;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return false;
    w = it->second;
    waiting_.erase(it);
  }
  put(*w, allow ? gen::Answer::Allow : gen::Answer::Deny);
  return true;
}

std::vector<AskEvent> askState::Pending(const std::string& root) {
  std::string key = filmwrite::rootKey(root);
  std::vector<std::shared_ptr<Waiting>> open;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [id, w] : waiting_)
      if (w->root == key) open.push_back(w);
  }
  // The map is ordered by random id, so age comes from seq.
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->seq < b->seq; });
  std::vector<AskEvent> out;
  for (const auto& w : open) out.push_back(w->event);
  return out;
}

void askState::Stop() {
  std::vector<std::shared_ptr<Waiting>> open;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    for (auto& [id, w] : waiting_) open.push_back(w);
    waiting_.clear();
  }
  for (const auto& w : open) put(*w, gen::Answer::Timeout);
}

}  // namespace fw::gen
