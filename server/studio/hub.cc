/*
 * Keeps one folder watcher per project key and passes its events, and those given to Emit, on to
 * the project's subscribers. byRoot_ finds a project's entry by key and subOf_ finds the same
 * entry by subscription id; mu_ guards both. Callbacks are copied out under mu_ and called after
 * it is released, so they may call back into the hub. A watcher that is no longer needed goes
 * through retire, which closes it, and then reap, which joins it, both outside mu_.
 */
#include "studio/hub.h"

#include <filesystem>

#include "filmwrite/locks.h"

namespace fw::studio {
using routehost::Event;
namespace fs = std::filesystem;

namespace {

// The key a folder had before it moved away: the links of its longest existing leading part
// resolved and the rest appended as it is.
std::string realish(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return p;
  fs::path head = abs, tail;
  // Each failed try moves the last name of head to the front of tail. With /link pointing to /data
  // and nothing at /link/a, the path /link/a/b fails, then /link/a fails, then /link resolves and
  // the result is /data/a/b.
  for (;;) {
    fs::path r = fs::canonical(head, ec);
    if (!ec) return (tail.empty() ? r : (r / tail).lexically_normal()).string();
    if (!head.has_relative_path()) return abs.string();
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
}

}  // namespace

// The watchers' callbacks hold a bare this, so their tasks must have ended before the members go.
Watchers::~Watchers() { CloseAll(); }

std::shared_ptr<Folder> Watchers::start(const std::shared_ptr<Watched>& w) {
  std::weak_ptr<Watched> weak = w;
  // Tells the callback which folder it belongs to, though that folder is known only after
  // watchFolder returns. The callers hold mu_ until w->f is set as well, so an early event from
  // another thread waits for both.
  auto holder = std::make_shared<Folder*>(nullptr);
  auto f = Folder::watchFolder(
      w->key,
      [this, weak, holder](const Event& e) {
        std::vector<Subscriber> to;
        std::string key;
        {
          std::lock_guard<std::mutex> l(mu_);
          auto entry = weak.lock();
          // Events of a watcher that was replaced or closed are dropped.
          if (!entry || entry->f.get() != *holder) return;
          key = entry->key;
          for (auto& [id, cb] : entry->subs) to.push_back(cb);
        }
        if (OnChange) OnChange(key, e);
        // A subscriber removed after the copy was taken can still get this one event.
        for (auto& cb : to) cb(Event(e));
      },
      log_, writes_, timing_);
  *holder = f.get();
  return f;
}

void Watchers::retire(std::shared_ptr<Folder> f) {
  if (!f) return;
  f->close();
  std::lock_guard<std::mutex> l(retiredMu_);
  retired_.push_back(std::move(f));
}

void Watchers::reap(bool all) {
  std::vector<std::shared_ptr<Folder>> done;
  {
    std::lock_guard<std::mutex> l(retiredMu_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (all || (*it)->finished()) {
        done.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joining may block, so it waits until retiredMu_ is free and retire can go on meanwhile.
  for (auto& f : done) f->join();
}

std::function<void()> Watchers::Subscribe(const std::string& root, Subscriber cb) {
  reap(false);
  std::string key = filmwrite::rootKey(root);
  std::uint64_t id;
  std::shared_ptr<Folder> finished;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto& w = byRoot_[key];
    if (!w) {
      w = std::make_shared<Watched>();
      w->key = key;
      w->f = start(w);
    } else if (w->f && w->f->gone()) {
      // A watcher that saw the folder go reports nothing more; a folder that came back is watched
      // afresh for everyone subscribed to it.
      finished = std::move(w->f);
      w->f = start(w);
    }
    id = ++nextID_;
    w->subs[id] = std::move(cb);
    subOf_[id] = w;
  }
  retire(std::move(finished));
  auto once = std::make_shared<std::once_flag>();
  // The returned function finds its entry by id, not by root, so it still works after Move has
  // changed the key. It captures the hub and must not run once the hub is destroyed.
  return [this, id, once] {
    std::call_once(*once, [this, id] {
      std::shared_ptr<Folder> stop;
      {
        std::lock_guard<std::mutex> l(mu_);
        auto it = subOf_.find(id);
        if (it == subOf_.end()) return;
        auto w = it->second;
        subOf_.erase(it);
        w->subs.erase(id);
        auto cur = byRoot_.find(w->key);
        // Only the entry byRoot_ still holds under this key is erased, not another that took its
        // place.
        if (w->subs.empty() && cur != byRoot_.end() && cur->second == w) {
          byRoot_.erase(cur);
          stop = std::move(w->f);
        }
      }
      retire(std::move(stop));
      reap(false);
    });
  };
}

void Watchers::ExportChanged(const std::string& root, const jsval::Value& job) {
  Event ev;
  ev.type = "export";
  ev.job = job;
  Emit(root, ev);
}

void Watchers::SpendChanged(const std::string& root, const std::string& type, const std::string& id,
                            const jsval::Value& ask, const jsval::Value& notice) {
  Emit(root, Event{.type = type, .ask = ask, .id = id, .notice = notice});
}

void Watchers::ListenChanges(std::function<void(const std::string& root, const routehost::Event& e)> f) {
  // The earlier listener is moved into the new one before the assignment, so listeners run in the
  // order they were added.
  OnChange = [before = std::move(OnChange), f = std::move(f)](const std::string& root,
                                                              const routehost::Event& e) {
    if (before) before(root, e);
    f(root, e);
  };
}

void Watchers::Emit(const std::string& root, const Event& e) {
  std::string key = filmwrite::rootKey(root);
  std::vector<Subscriber> to;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(key);
    if (it == byRoot_.end()) return;
    for (auto& [id, cb] : it->second->subs) to.push_back(cb);
  }
  // Other types, such as "export", go to the subscribers only.
  if (OnChange && (e.type == "film" || e.type == "files")) OnChange(key, e);
  for (auto& cb : to) cb(Event(e));
}

std::vector<std::string> Watchers::Roots() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (auto& [k, w] : byRoot_) out.push_back(k);
  return out;
}

bool Watchers::Watching(const std::string& root) {
  std::string key = filmwrite::rootKey(root);
  std::lock_guard<std::mutex> l(mu_);
  auto it = byRoot_.find(key);
  return it != byRoot_.end() && !it->second->subs.empty();
}

void Watchers::CloseAll() {
  std::vector<std::shared_ptr<Folder>> stop;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [k, w] : byRoot_)
      if (w->f) stop.push_back(std::move(w->f));
    byRoot_.clear();
    subOf_.clear();
  }
  for (auto& f : stop) retire(std::move(f));
  reap(true);
}

bool Watchers::Note(const std::string& root, const std::string& rev) {
  std::string key = filmwrite::rootKey(root);
  std::shared_ptr<Folder> f;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(key);
    if (it != byRoot_.end()) f = it->second->f;
  }
  return f ? f->note(rev) : true;
}

bool Watchers::Ready(const std::string& root, std::chrono::milliseconds limit) {
  std::string key = filmwrite::rootKey(root);
  std::shared_ptr<Folder> f;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(key);
    if (it != byRoot_.end()) f = it->second->f;
  }
  // The wait uses a copied pointer and not mu_, so the hub stays usable meanwhile.
  return f && f->walked(limit);
}

void Watchers::FilmMissingSeen(const std::string& root) {
  std::string key = filmwrite::rootKey(root);
  std::shared_ptr<Folder> f;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(key);
    if (it != byRoot_.end()) f = it->second->f;
  }
  if (f) f->missingSeen();
}

void Watchers::Move(const std::string& oldRoot, const std::string& newRoot) {
  if (oldRoot == newRoot) return;
  std::vector<std::shared_ptr<Folder>> stop;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = byRoot_.find(filmwrite::rootKey(oldRoot));
    // After the folder has moved, its old path may no longer give the key it was watched under, so
    // that key is rebuilt from the part that still exists.
    if (it == byRoot_.end()) it = byRoot_.find(realish(oldRoot));
    if (it == byRoot_.end()) return;
    std::string key = filmwrite::rootKey(newRoot);
    auto w = it->second;
    if (key == w->key) return;
    byRoot_.erase(it);
    if (w->f) stop.push_back(std::move(w->f));
    auto other = byRoot_.find(key);
    if (other != byRoot_.end()) {
      auto o = other->second;
      if (o->f) stop.push_back(std::move(o->f));
      for (auto& [id, cb] : o->subs) {
        // Ids come from one counter, so the two sets of subscribers cannot clash. subOf_ must
        // follow, or an unsubscribe would look in the emptied entry.
        w->subs[id] = std::move(cb);
        subOf_[id] = w;
      }
      o->subs.clear();
    }
    // start reads the key from the entry, so it is set first.
    w->key = key;
    w->f = start(w);
    byRoot_[key] = w;
  }
  for (auto& f : stop) retire(std::move(f));
}

}  // namespace fw::studio
