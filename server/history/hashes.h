// The file hash cache: per project folder and object format, the git blob id and SHA-256 of project
// files, remembered by their stat key (size, modification time, file index) in memory and in
// `.film/cache/history-files.json`, so an unchanged file is never read again.
//
//   auto h = stores.HashesOf(root, "sha1");   // history::Stores
//   auto id = h->blob("shots/a.html", nullptr);   // reads the file only when its stat key changed
//   h->save();
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::history {

// What the disk says of a plain file.
struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t ino = 0;
  bool exec = false;  // any execute bit
  // "size:mtimeNs:ino".
  std::string key() const;
};

// What is remembered of one path: the stat key when hashed and the hashes (empty: not computed).
struct Known {
  std::string key, sha256, blob;
};

class Hashes {
 public:
  Hashes(std::filesystem::path root, std::string algo);

  const std::filesystem::path& root() const { return root_; }
  const std::string& algo() const { return algo_; }
  // The plain file at the project path (links followed), or nothing for anything else or a failure.
  std::optional<FileStat> stat(std::string_view path) const;
  // The file's SHA-256 (hex), read only when the stat key changed; `st` null: stat it now.
  // Errors: notThere (404) when the file is gone or not plain; a read failure unchanged.
  Result<std::string> sha256(std::string_view path, const FileStat* st);
  // The file's git blob id in the table's format, under the same terms.
  Result<std::string> blob(std::string_view path, const FileStat* st);
  // Records hashes known without reading (a file just written from a version); empty leaves as is.
  void know(std::string_view path, const FileStat& st, std::string_view sha256, std::string_view blob);
  // The paths remembered with that SHA-256, in byte order, whatever their stat key.
  std::vector<std::string> withSha256(std::string_view sha256);
  // Writes the cache file when something changed; a failure is silent and retried next time.
  void save();
  // Fills the table from cache file text; text of another shape leaves it as it is.
  void load(std::string_view text);

 private:
  Known& entry(std::string_view path, const FileStat& st);  // with mu_ held
  Result<std::string> hashOf(std::string_view path, const FileStat* st, bool sha);

  const std::filesystem::path root_;
  const std::string algo_;
  const std::filesystem::path file_;
  // Guards files_ and dirty_; held while a file is read to hash it and while the cache is written.
  std::mutex mu_;
  std::map<std::string, Known, std::less<>> files_;
  bool dirty_ = false;
};

}  // namespace fw::history
