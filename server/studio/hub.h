// The studio's per-project event hub: whatever has news about a project emits it here, and it
// reaches every socket subscribed to that project. While a project has a subscriber its folder is
// watched, so changes made on disk by other programs reach the pages too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "routehost/events.h"
#include "studio/events.h"
#include "studio/watch.h"

namespace fw::studio {

using Subscriber = std::function<void(const routehost::Event&)>;

class Watchers : public routehost::ProjectHub {
 public:
  // `log` hears what the folder watchers cannot tell a caller; `writes` is the pipeline their
  // settling of outside writes goes through (null: one of the hub's own); `timing` is each folder
  // watcher's.
  explicit Watchers(problems::Log log = {}, std::shared_ptr<filmwrite::Pipeline> writes = nullptr,
                    WatchTiming timing = {})
      : log_(std::move(log)),
        writes_(writes ? std::move(writes) : std::make_shared<filmwrite::Pipeline>()),
        timing_(timing) {}
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // The pipeline the folder watchers settle outside writes through.
  filmwrite::Pipeline& writes() const { return *writes_; }

  // Told of every event a folder watcher sends and of every "film" and "files" event given to Emit
  // (project key, event), before the subscribers: a change the studio announces itself leaves its
  // watcher quiet. Set while the router is built (ListenChanges), before any project is watched.
  std::function<void(const std::string&, const routehost::Event&)> OnChange;
  // Chains the listener after OnChange (see routehost::ProjectHub).
  void ListenChanges(std::function<void(const std::string& root, const routehost::Event& e)> f) override;

  // The callback receives every later event of the project; the first subscription of a project
  // starts its folder watcher. The returned function acts once; the last one stops the watcher.
  std::function<void()> Subscribe(const std::string& root, Subscriber cb);
  // Delivers the event to the project's current subscribers; dropped when it has none.
  void Emit(const std::string& root, const routehost::Event& e) override;
  // An "export" event with the job (see route::ProjectEvents).
  void ExportChanged(const std::string& root, const jsval::Value& job) override;
  // A spend question's "ask", "asked" or "notice" event (see route::ProjectEvents).
  void SpendChanged(const std::string& root, const std::string& type, const std::string& id,
                    const jsval::Value& ask, const jsval::Value& notice) override;
  // The keys of all watched projects, in no set order.
  std::vector<std::string> Roots() override;
  bool Watching(const std::string& root) override;
  // Stops every folder watcher and forgets every project and subscription; waits for the watchers'
  // tasks to end.
  void CloseAll();
  // Marks the revision as announced for the project; false when its watcher already announced it
  // (true when nothing watches the project).
  bool Note(const std::string& root, const std::string& rev);
  // Waits until the project's folder watcher has its watches in place, so that every later change
  // is seen; false when the project is not watched or the limit passed first.
  bool Ready(const std::string& root, std::chrono::milliseconds limit);
  // A page was told on its own that the project's film is missing: the film's return must be
  // announced even when it comes back unchanged before the watcher saw it go.
  void FilmMissingSeen(const std::string& root);
  // Carries a watched project and its subscribers over to its new path.
  void Move(const std::string& oldRoot, const std::string& newRoot);

 private:
  struct Watched {
    std::string key;
    std::shared_ptr<Folder> f;
    std::map<std::uint64_t, Subscriber> subs;
  };
  std::shared_ptr<Folder> start(const std::shared_ptr<Watched>& w);
  void retire(std::shared_ptr<Folder> f);
  void reap(bool all);

  const problems::Log log_;
  const std::shared_ptr<filmwrite::Pipeline> writes_;  // shared with the folders, which may outlive the hub
  const WatchTiming timing_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Watched>> byRoot_;
  std::map<std::uint64_t, std::shared_ptr<Watched>> subOf_;
  std::uint64_t nextID_ = 0;
  std::mutex retiredMu_;
  std::vector<std::shared_ptr<Folder>> retired_;  // closed watchers whose tasks may still run
};

}  // namespace fw::studio
