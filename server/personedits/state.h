// The store's records, inside the package only: what one project keeps of the person's film and
// files, its notes and acknowledgements, and the undo record of a film merge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filmmerge/kept.h"
#include "personedits/ordered.h"

namespace fw::personedits::detail {

struct Version {
  std::string hash;                 // KeptHash, HashOf of the bytes, or "-" for an absent file
  filmmerge::KeptPtr film;          // a film version
  std::optional<std::string> data;  // a file version's deflated bytes; none when absent
  std::int64_t size = 0;            // what it counts against the byte limit
  bool person = false;
  bool anchor = false;  // never dropped by the versions limit
  std::string changed;  // the person's changed unit keys joined by "\n", "file", or empty
  bool over = false;    // an agent's write the person's edits stood over
  bool gap = false;     // a version right before it was dropped
};

struct Record {
  std::vector<Version> versions;       // oldest first
  std::optional<std::string> ours;     // files: the person's current text (none: absent)
  std::optional<std::string> seen;     // files: the text last seen on disk
  std::optional<std::string> seenRev;  // film: the revision last seen
  filmmerge::KeptPtr film;             // film: the person's current film
  std::int64_t at = 0;                 // files: stamp of the person's last write
  bool isSeen(const std::string& rev) const { return seenRev && *seenRev == rev; }
};

struct Ack {
  std::string agent;
  std::vector<std::string> keys;
  std::string hash;  // of the version the agent was told about
  std::int64_t at = 0;
  std::int64_t since = 0;  // the earliest stamp of the person's edits it covers
};

struct Undo {
  std::string rev;
  std::optional<std::string> seenRev;
  std::vector<Version> versions;
  Ordered<std::string> said;
  Ordered<std::int64_t> edited;
  Ordered<Nothing> added, mine, taken;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::shared_ptr<Ack>> acks;
  std::vector<std::string> ackHash;
  std::vector<std::int64_t> ackAt;
};

struct Project {
  Record film;
  Ordered<std::shared_ptr<Record>> files;  // relative path -> record, first recorded first
  Ordered<std::string> said;               // unit key -> words, still to be told
  std::unordered_map<std::string, std::set<std::string>> told;
  std::vector<std::shared_ptr<Ack>> acks;      // the film's, oldest first
  std::unordered_map<std::string, Ack> acked;  // file key -> its acknowledgement
  std::unordered_map<std::string, std::int64_t> asked;
  Ordered<std::int64_t> edited;  // least recently edited first
  Ordered<Nothing> added, mine, taken;
  std::vector<std::pair<std::string, std::string>> renames;
  std::optional<Undo> undo;
  // The revision of each text of film.html the store took a version from -> that version's hash,
  // oldest first: how the film a write was made from is found among the versions.
  Ordered<std::string> revs;
  // The revision of an outside write of film.html -> the revision of the text its writer made it
  // from (what it last read or wrote), as the writer told before putting it in place.
  Ordered<std::string> origins;
};

// Remembers that the text of revision rev held the film of that hash (the most recent kRevsKept).
void rememberRev(Project& p, const std::string& rev, const std::string& hash);

// Removes from the set every key inside a changed clip or entry key (the key itself included).
void dropHeld(Ordered<Nothing>& set, std::string_view key);

// The key of a file: "file", NUL, path.
inline std::string fileKey(const std::string& rel) { return std::string("file") + '\0' + rel; }

}  // namespace fw::personedits::detail
