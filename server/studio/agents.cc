/*
 * Takes reports from outside agent programs, keeps each project's agent for a limited time and
 * hands out single-use keys for links. A report's folder becomes a root key and its cleaned name
 * goes to Seen, which sets a due time; the timer thread later passes overdue entries to expire.
 * Changes that are announced hold emitMu_ throughout and mu_ just for the map, so events keep the
 * order of the changes. The emit callback may therefore call State, but Seen or Move from inside
 * it would deadlock. Open keys have a lock of their own and are cleared out when new ones are
 * made.
 */
#include "studio/agents.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/format.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"
#include "studio/editor.h"
#include "studio/internal.h"

namespace fw::studio {
using library::Project;
using route::Ctx;
using route::fail;
using route::Obj;
using route::ReadBody;
using route::Router;
using route::writeJSON;

namespace {

// A surrogate or a value beyond U+10FFFF sets bad, and nothing is appended. Four bytes hold the
// longest UTF-8 sequence.
void appendUTF8(std::string& out, UChar32 c) {
  char buf[4];
  std::int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, 4, c, bad);
  if (!bad) out.append(buf, static_cast<std::size_t>(n));
}

// Covers the control ranges and invisible format characters such as the soft hyphen. U+2028 and
// U+2029 are separators by category, not format characters, so they are named on their own.
bool dropped(UChar32 c) {
  bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  return control || u_charType(c) == U_FORMAT_CHAR || c == 0x2028 || c == 0x2029;
}

}  // namespace

// The first pass decodes and filters, the second folds each run of white space into one space and
// cuts the length. For example "  a\t\nb " gives "a b".
std::string cleanExternalName(std::string_view name) {
  std::vector<UChar32> kept;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(name.size()); i < n;) {
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    // Must come before the dropped test: these three are control characters and would vanish,
    // joining the words on either side.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c != ' ' && dropped(c)) continue;
    kept.push_back(c);
  }
  std::string out;
  std::size_t count = 0;
  bool gap = false;
  for (UChar32 c : kept) {
    if (u_isUWhiteSpace(c)) {
      // A gap is only remembered here and written once another character follows, so leading white
      // space adds nothing.
      gap = !out.empty();
      continue;
    }
    if (gap) {
      // The limit of 64 counts code points, not bytes, and includes the spaces written between
      // words.
      if (count == 64) break;
      out += ' ';
      count++;
      gap = false;
    }
    if (count == 64) break;
    appendUTF8(out, c);
    count++;
  }
  return out;
}

// timer_ is the last member declared, so the locks, the map and closed_ exist before the thread
// starts using them.
ExternalAgents::ExternalAgents(std::chrono::milliseconds idle, EmitFn emit)
    : idle_(idle), emit_(std::move(emit)), timer_([this] { timerLoop(); }) {}

ExternalAgents::~ExternalAgents() {
  // The loop ends only once closed_ is set, so joining before Close would wait forever.
  Close();
  if (timer_.joinable()) timer_.join();
}

bool ExternalAgents::Seen(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> e(emitMu_);
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return false;
    auto it = byRoot_.find(key);
    if (it == byRoot_.end()) {
      // Only a new key is turned away when the map is full; entries already there can still be
      // renewed.
      if (byRoot_.size() >= kMaxEntries) return false;
      it = byRoot_.emplace(key, Sighting{name, 0, {}}).first;
      changed = true;
    } else if (it->second.name != name) {
      it->second.name = name;
      changed = true;
    }
    // The timer notes an entry's gen before it calls expire. Raising it here makes such a pending
    // expiry miss, so a report that arrives just in time keeps the entry.
    it->second.gen++;
    it->second.due = std::chrono::steady_clock::now() + idle_;
  }
  cv_.notify_all();
  if (changed && emit_) emit_(key, true, name);
  return true;
}

void ExternalAgents::expire(const std::string& key, std::uint64_t gen) {
  std::lock_guard<std::mutex> e(emitMu_);
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(key);
    // Between the timer's scan and this point the entry may have been renewed, moved or cleared.
    // Only the generation that was found overdue may be ended.
    if (closed_ || it == byRoot_.end() || it->second.gen != gen) return;
    byRoot_.erase(it);
  }
  if (emit_) emit_(key, false, "");
}

void ExternalAgents::Move(const std::string& oldKey, const std::string& newKey) {
  if (oldKey == newKey) return;
  std::lock_guard<std::mutex> e(emitMu_);
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(oldKey);
    if (closed_ || it == byRoot_.end()) return;
    Sighting moved = std::move(it->second);
    byRoot_.erase(it);
    // The old entry is already erased, so when the new key is taken it is simply lost and the one
    // there stays. No event is sent for a move.
    if (byRoot_.count(newKey)) return;
    moved.gen++;
    moved.due = std::chrono::steady_clock::now() + idle_;
    byRoot_.emplace(newKey, std::move(moved));
  }
  cv_.notify_all();
}

std::pair<bool, std::string> ExternalAgents::State(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = byRoot_.find(key);
  if (it == byRoot_.end()) return {false, ""};
  return {true, it->second.name};
}

void ExternalAgents::Close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    byRoot_.clear();
  }
  cv_.notify_all();
}

void ExternalAgents::timerLoop() {
  std::unique_lock<std::mutex> l(mu_);
  while (!closed_) {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> due;
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [key, s] : byRoot_) {
      if (s.due <= now) {
        due.emplace_back(key, s.gen);
      } else if (s.due < next) {
        next = s.due;
      }
    }
    if (!due.empty()) {
      // expire takes emitMu_ and then mu_, so mu_ must be free here. The map may change meanwhile,
      // which is why the loop then scans again from the start.
      l.unlock();
      for (const auto& [key, gen] : due) expire(key, gen);
      l.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      // With no entries there is no time to wait for. Seen, Move and Close notify, and a spurious
      // wake-up merely causes another scan.
      cv_.wait(l);
    } else {
      cv_.wait_until(l, next);
    }
  }
}

std::string OpenKeys::Make(const std::string& to) {
  auto key = runinfo::NewNonce();
  std::string k = key ? *key : "";
  std::lock_guard<std::mutex> l(mu_);
  auto now = std::chrono::steady_clock::now();
  // Keys that are never used would pile up otherwise; each new key clears out those older than ten
  // minutes.
  std::erase_if(keys_, [&](const auto& kv) { return now - kv.second.made > kLife; });
  if (!k.empty()) keys_[k] = KeyEntry{to, now};
  return k;
}

std::optional<std::string> OpenKeys::Take(std::string_view key) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  KeyEntry e = std::move(it->second);
  // Erased before the age is checked, so a stale key is used up too. Finding and erasing under one
  // lock lets just one of two simultaneous callers have the address.
  keys_.erase(it);
  if (std::chrono::steady_clock::now() - e.made > kLife) return std::nullopt;
  return e.to;
}

namespace {

void reported(Editor& e, ExternalAgents& agents, Ctx& c) {
  std::string body;
  if (!ReadBody(c, &body)) return;
  auto v = jsval::Parse(body);
  if (!v) return fail(c, 400, "the body is not JSON");
  std::string folder = v->Get("folder").Kind() == jsval::kString ? v->Get("folder").Str() : "";
  if (folder.empty() || folder[0] != '/') return fail(c, 400, "folder must be an absolute path");
  if (folder.size() > 4096) return fail(c, 400, "folder is too long");
  std::string key = filmwrite::rootKey(folder);
  // Stays false when the project is not being watched or the registry refuses the report; the
  // answer is 200 all the same.
  bool shown = false;
  Watchers* w = e.deps().Watchers;
  if (w && w->Watching(key)) {
    std::string name = v->Get("name").Kind() == jsval::kString ? v->Get("name").Str() : "";
    shown = agents.Seen(key, cleanExternalName(name));
  }
  writeJSON(c, 200, Obj{{"ok", true}, {"shown", shown}});
}

void agentState(const Editor& e, ExternalAgents& agents, Ctx& c) {
  Project p;
  if (!e.Admit(c, false, &p)) return;
  auto [busy, name] = agents.State(filmwrite::rootKey(p.Path));
  writeJSON(c, 200, Obj{{"busy", busy}, {"name", name}});
}

void openKey(Editor& e, Ctx& c) {
  std::string body;
  if (!ReadBody(c, &body)) return;
  auto v = jsval::Parse(body);
  if (!v) return fail(c, 400, "the body is not JSON");
  std::string to = v->Get("to").Str();
  if (!localTo(to)) return fail(c, 400, "to must be a local address");
  OpenKeys* keys = e.deps().Opens;
  if (!keys) return fail(c, 404, "no such API");
  std::string key = keys->Make(to);
  if (key.empty()) return fail(c, 500, "no key could be made");
  writeJSON(c, 200, Obj{{"key", key}});
}

}  // namespace

ExternalAgents& Editor::agents() const {
  if (d_.Agents) return *d_.Agents;
  // Requests may arrive here at the same time, and call_once makes sure they share one registry.
  // It has no callback, so its entries show up only through State.
  std::call_once(ownAgentsOnce_, [this] {
    ownAgents_ = std::make_shared<ExternalAgents>(std::chrono::seconds(10), nullptr);
  });
  return *ownAgents_;
}

void Editor::renameProject(const std::string& oldRoot, const std::filesystem::path& newRoot) const {
  std::string newKey = filmwrite::rootKey(newRoot);
  if (d_.Watchers) d_.Watchers->Move(oldRoot, newKey);
  agents().Move(filmwrite::rootKey(oldRoot), newKey);
  // The person's recent edits travel with the folder, so an agent's next write is still merged with them.
  writes().edits().Rekey(filmwrite::rootKey(oldRoot), newKey);
}

// The handlers hold the shared pointer, so the editor lives at least as long as the routes.
void externalAgentRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  api.POST("/external-agent", {[e](Ctx& c) { reported(*e, e->agents(), c); }});
  api.GET("/projects/:id/external-agent", {[e](Ctx& c) { agentState(*e, e->agents(), c); }});
  api.POST("/open-key", {[e](Ctx& c) { openKey(*e, c); }});
}

}  // namespace fw::studio
