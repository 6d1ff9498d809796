// Version trees: a project folder as a git tree and back. Media and files over 1 MiB are not put
// into git: their bytes are kept once, named by their SHA-256, in the store's `media` folder, and
// the tree holds a small pointer blob in their place. Every call runs under the project's history
// lock (queued).
//
//   auto tree = history::keepFiles(repo, paths, previous ? &*previous : nullptr, progress);
//   auto id = history::writeTree(repo, *tree);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw::history {

struct Media {
  std::string Sha256;
  std::int64_t Size = 0;
};

// One file of a version.
struct Entry {
  std::string Oid;                   // the blob's id; for media, the pointer blob's
  std::string Mode;                  // "100644" or "100755"
  std::optional<std::int64_t> Size;  // the blob's size; absent for media made from the folder
  std::optional<Media> media;
};

using Tree = std::map<std::string, Entry>;  // by project path, in byte order

struct Written {
  std::vector<std::string> written, missing;
};

}  // namespace fw::history
