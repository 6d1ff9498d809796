/*
 * Remembers the content hashes of a project's files, so that a file whose size, modification time
 * and inode are unchanged need not be read again. loadHashes fills the table from the cache file,
 * hashOf computes a hash the first time it is asked for, and save writes the table back when
 * something changed. The table and its dirty mark are shared under mu_, which stays held while a
 * file is hashed, so one Hashes object hashes one file at a time.
 */
#include "history/hashes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "history/errors.h"
#include "history/internal.h"
#include "jsval/object.h"
#include "jsval/raw.h"
#include "jsval/value.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {

// Shared by all Hashes objects; hashFile raises it only on success, so a hash answered from the
// table does not count.
std::atomic<std::int64_t> hashedCount{0};

// SHA-256 for "sha256", SHA-1 for anything else.
DigestKind kindOf(std::string_view algo) { return algo == "sha256" ? DigestKind::SHA256 : DigestKind::SHA1; }

// lstat does not follow links, so a link to a folder gives false. missingOK excuses only a path
// that does not exist, not other failures.
bool realDir(const fs::path& p, bool missingOK) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return missingOK && errno == ENOENT;
  return S_ISDIR(st.st_mode);
}

fs::path native(const fs::path& root, std::string_view rel) { return root / std::string(rel); }

}  // namespace

// Size 12, time 5 and inode 7 give "12:5:7"; a change in any of the three makes the remembered
// hashes void.
std::string FileStat::key() const {
  return Sprintf("%d:%d:%d", size, mtimeNs, static_cast<std::int64_t>(ino));
}

// Git's blob id: the hash covers a header and then the content, so "hello" is hashed as "blob 5",
// a zero byte and "hello".
std::string blobId(std::string_view algo, std::string_view bytes) {
  Digester h(kindOf(algo));
  h.add(Sprintf("blob %d", bytes.size()));
  // The length is given because a view made from the bare literal would end at the zero byte and
  // be empty.
  h.add(std::string_view("\0", 1));
  h.add(bytes);
  return h.hex();
}

Result<std::string> hashFile(const fs::path& path, std::string_view algo, std::string_view prefix) {
  auto h = FileDigestHex(kindOf(algo), path, prefix);
  if (h) hashedCount.fetch_add(1, std::memory_order_relaxed);
  return h;
}

std::int64_t filesHashed() { return hashedCount.load(std::memory_order_relaxed); }

bool cacheDirOK(const fs::path& root) {
  return realDir(root / ".film", false) && realDir(root / ".film" / "cache", true);
}

Hashes::Hashes(fs::path root, std::string algo)
    : root_(std::move(root)),
      algo_(std::move(algo)),
      file_(root_ / ".film" / "cache" / "history-files.json") {}

// Follows links, so a link to a regular file is described by its target; folders and other kinds
// give nothing.
std::optional<FileStat> Hashes::stat(std::string_view path) const {
  struct stat st;
  if (::stat(native(root_, path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStat f;
  f.size = st.st_size;
  // 2 s and 5 ns become 2000000005.
  f.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f.ino = st.st_ino;
  f.exec = (st.st_mode & 0111) != 0;
  return f;
}

// The caller holds mu_ and keeps it while using the reference. A changed key clears both hashes at
// once, so neither can describe older content.
Known& Hashes::entry(std::string_view path, const FileStat& st) {
  std::string key = st.key();
  auto it = files_.find(path);
  if (it == files_.end()) it = files_.emplace(std::string(path), Known{}).first;
  if (it->second.key != key) {
    it->second = Known{std::move(key), "", ""};
    dirty_ = true;
  }
  return it->second;
}

Result<std::string> Hashes::hashOf(std::string_view path, const FileStat* given, bool sha) {
  std::optional<FileStat> st;
  if (given) {
    st = *given;
  } else {
    st = stat(path);
    if (!st) return Fail(notThere(path));
  }
  std::lock_guard lock(mu_);
  Known& k = entry(path, *st);
  std::string& slot = sha ? k.sha256 : k.blob;
  // An empty slot means not yet computed. The blob header takes its length from the stat, so a
  // stat handed in must describe the file as it is now.
  if (slot.empty()) {
    std::string prefix = sha ? std::string() : Sprintf("blob %d", st->size) + std::string(1, '\0');
    auto h = hashFile(native(root_, path), sha ? "sha256" : algo_, prefix);
    if (!h) return Fail(h.error());
    slot = std::move(*h);
    dirty_ = true;
  }
  return slot;
}

Result<std::string> Hashes::sha256(std::string_view path, const FileStat* st) {
  return hashOf(path, st, true);
}
Result<std::string> Hashes::blob(std::string_view path, const FileStat* st) {
  return hashOf(path, st, false);
}

// An empty hash leaves the remembered one alone, unless the stat differs from the stored key, in
// which case entry() has already cleared it.
void Hashes::know(std::string_view path, const FileStat& st, std::string_view sha, std::string_view blob) {
  std::lock_guard lock(mu_);
  Known& k = entry(path, st);
  if (!sha.empty()) k.sha256 = sha;
  if (!blob.empty()) k.blob = blob;
  dirty_ = true;
}

// Answers from the table without looking at the disk: files never hashed are not found, and a path
// listed may have changed since.
std::vector<std::string> Hashes::withSha256(std::string_view sha) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [path, k] : files_)
    if (k.sha256 == sha) out.push_back(path);
  return out;
}

void Hashes::save() {
  std::lock_guard lock(mu_);
  if (!dirty_) return;
  dirty_ = false;
  // The paths in byte order, as an object value would not keep them (it puts names like "1" first).
  std::map<std::string, jsval::Value> files;
  for (const auto& [path, k] : files_)
    files.emplace_hint(files.end(), path, jsval::Strings({k.key, k.sha256, k.blob}));
  std::string out = jsval::StringifyWithRaw(jsval::Object({{"v", 1}, {"algo", algo_}}),
                                            {{"files", jsval::StringifyInByteOrder(files)}});
  fs::path dir = file_.parent_path();
  // The folders are checked before mkdir, so that nothing is created through a link, and again
  // after it, because EEXIST also comes for a plain file or a link.
  bool ok = cacheDirOK(root_) && (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) && cacheDirOK(root_) &&
            WriteFileAtomic(file_, out, CheckoutWrite(0644)).has_value();
  // Marked again after a failure, so the next save retries.
  if (!ok) dirty_ = true;
}

// A table made with another algorithm is ignored whole, since its blob ids would not match this
// store's. Each record is [key, sha256, blob]: without a key it is skipped, and a missing hash
// stays empty until asked for.
void Hashes::load(std::string_view text) {
  auto v = jsval::Parse(text);
  if (!v || v->Kind() != jsval::kObject) return;
  jsval::Value ver = v->Get("v"), algo = v->Get("algo"), files = v->Get("files");
  if (ver.Kind() != jsval::kNumber || ver.Num() != 1 || algo.Kind() != jsval::kString ||
      algo.Str() != algo_ || files.Kind() != jsval::kObject)
    return;
  std::lock_guard lock(mu_);
  for (const auto& name : files.Keys()) {
    jsval::Value rec = files.Get(name);
    if (rec.Kind() != jsval::kArray || rec.Len() == 0 || rec.Index(0).Kind() != jsval::kString) continue;
    Known k;
    k.key = rec.Index(0).Str();
    if (rec.Len() > 1 && rec.Index(1).Kind() == jsval::kString) k.sha256 = rec.Index(1).Str();
    if (rec.Len() > 2 && rec.Index(2).Kind() == jsval::kString) k.blob = rec.Index(2).Str();
    files_[name] = std::move(k);
  }
}

// A cache that is absent, unreadable or malformed is no error; the table then starts empty and the
// files are hashed again.
std::shared_ptr<Hashes> loadHashes(const fs::path& root, std::string_view algo) {
  auto h = std::make_shared<Hashes>(root, std::string(algo));
  if (cacheDirOK(root)) {
    int fd =
        ::open((root / ".film" / "cache" / "history-files.json").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      std::string text;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      // Zero means the end was reached; after a read error the partial text is dropped.
      if (n == 0) h->load(text);
    }
  }
  return h;
}

}  // namespace fw::history
