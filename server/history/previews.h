// Browsable copies of old versions: each asked-for version is copied once into a temporary folder
// ("frindlewick-history-preview-<pid>-..."), the three most recently used are kept, and the rest
// removed. The copies a killed studio left are removed when the next previews are made.
//
//   history::Previews previews(stores);   // a history::Stores
//   auto got = previews.Get(root, "1a2b3c4");   // {Path, Missing}; 503 after Close
//   previews.Close();                           // removes every copy
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/stores.h"

namespace fw::history {

struct Prepared {
  std::filesystem::path Path;        // the temporary folder holding the version's files
  std::vector<std::string> Missing;  // paths of the version that could not be restored
};

class Previews {
 public:
  // The copy that makes a version's folder; CopyVersion in `stores` (which outlives the previews)
  // unless a test gives another.
  using Copier = std::function<Result<std::vector<std::string>>(
      const std::filesystem::path& root, std::string_view commit, const std::filesystem::path& dest)>;
  // Sweeps the copies of studios that no longer run from the system's temporary folder first.
  explicit Previews(Stores& stores, Copier copy = nullptr);
  ~Previews();

  // The folder of that version, copied on first request; a request while it is being copied waits
  // for that copy. Errors: 503 "version previews are closed", 400 "none" "which version?", and those
  // of the copy (a failed copy is not remembered).
  Result<Prepared> Get(const std::filesystem::path& root, std::string_view commit);
  // Drops the copies of those versions of the project (under any abbreviation) and removes them.
  void Invalidate(const std::filesystem::path& root, const std::vector<std::string>& commits);
  // Refuses later Gets, removes every copy and waits for removals in progress.
  void Close();

 private:
  struct Entry;
  void prepare(const std::string& key, const std::shared_ptr<Entry>& e, const std::filesystem::path& root,
               std::string_view commit);
  void forgetLocked(const std::string& key);
  void removeWhenSettled(std::shared_ptr<Entry> e);
  static void waitAndRemove(const std::shared_ptr<Entry>& e);

  Copier copy_;
  // Guards copies_, order_, closed_ and removing_; never held while copying, removing or waiting.
  std::mutex mu_;
  std::condition_variable removed_;  // signalled when removing_ drops
  std::map<std::string, std::shared_ptr<Entry>> copies_;
  std::list<std::string> order_;  // least recently used first
  bool closed_ = false;
  int removing_ = 0;  // removals of pushed-out copies still running
};

}  // namespace fw::history
