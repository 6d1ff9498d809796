/*
 * Turns project files into git trees and back. keepFiles scans paths into a Tree, copies media
 * into the git folder's media directory under their SHA-256, and gives git the plain files plus a
 * short pointer text for each media file; writeTree then makes a tree object of the result.
 * readVersion goes the other way, telling pointers from ordinary files by their content, and
 * writeFiles puts back only files whose content differs. The repo's hash table serves both
 * directions, and is saved once a scan or a write has succeeded.
 */
#include "history/trees.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "history/errors.h"
#include "history/internal.h"
#include "history/store_internal.h"
#include "history/stores.h"
#include "history/tables.h"
#include "history/tables_internal.h"
#include "history/trees_internal.h"
#include "pagerefs/closure.h"
#include "pagerefs/refs.h"
#include "project/project.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {

bool lowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string modeOf(const FileStat& st) { return st.exec ? "100755" : "100644"; }

void report(const Progress& p, std::string_view phase, std::int64_t done, std::int64_t total) {
  if (p) p(phase, done, total);
}

// Where an existing project file is read from; nothing when the project rules refuse it.
std::optional<fs::path> inProject(const fs::path& root, std::string_view path) {
  if (pagerefs::isStudioState(path)) {
    struct stat st;
    // lstat does not follow links, so a .film that is a symlink is refused, and so is a symlinked
    // file below.
    if (::lstat((root / ".film").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    fs::path p = root / std::string(path);
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return p;
  }
  auto in = project::Inside(root, path);
  if (!in) return std::nullopt;
  return *in;
}

}  // namespace

std::string pointerText(std::string_view sha256, std::int64_t size) {
  // These exact bytes matter: pointerId hashes them and parsePointer matches them piece by piece,
  // so a change here makes pointers in existing versions read as plain files.
  return "frindlewick-media 1\nsha256 " + std::string(sha256) + "\nsize " + std::to_string(size) + "\n";
}

std::optional<Media> parsePointer(std::string_view c) {
  if (c.size() < 61 || c.size() > 139) return std::nullopt;
  constexpr std::string_view head = "frindlewick-media 1\nsha256 ";
  // The head is 27 bytes, so this asks for at least 98: head, 64 hash digits, "\nsize " and the
  // last newline. A text of just 98 has no size digits and is refused below; the shortest that
  // parses has 99.
  if (!c.starts_with(head) || c.size() < head.size() + 64 + 7) return std::nullopt;
  std::string_view sha = c.substr(head.size(), 64);
  std::string_view rest = c.substr(head.size() + 64);
  if (!lowerHex(sha) || !rest.starts_with("\nsize ") || !rest.ends_with('\n')) return std::nullopt;
  // Six characters go to "\nsize " and one to the closing newline: "\nsize 12\n" has 9, which
  // leaves the 2 digits "12". The length check above keeps the subtraction from wrapping.
  std::string_view digits = rest.substr(6, rest.size() - 7);
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    n = n * 10 + (d - '0');
  }
  return Media{std::string(sha), n};
}

std::string pointerId(const Repo& repo, std::string_view sha256, std::int64_t size) {
  return blobId(repo.Algo, pointerText(sha256, size));
}

bool isMedia(std::string_view path, std::int64_t size) {
  // The limit is 1 MiB and exclusive: a file of exactly 1048576 bytes is media only if its
  // extension says so.
  return size > 1048576 || isMediaExt(pagerefs::extOf(path));
}

fs::path mediaPath(const Repo& repo, std::string_view sha256) {
  return repo.GitDir / "media" / std::string(sha256);
}

bool unsafeTreePath(std::string_view path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return true;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return true;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // Backslashes split too, so "a\..\b" shows its ".." piece. The loop runs one step past the end
    // to push the last piece; a trailing slash gives an empty piece, which is refused below.
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto p : pieces)
    if (p.empty() || p == "." || p == ".." || p.find('\0') != std::string_view::npos ||
        project::SegIs(p, ".git"))
      return true;
  return project::SegIs(pieces[0], ".film") && !pagerefs::isStudioState(path);
}

Result<Tree> readVersion(const Repo& repo, std::string_view commit) {
  auto idOut = repo.git({"rev-parse", std::string(commit) + "^{tree}"});
  if (!idOut) return Fail(idOut.error());
  std::string treeId = JSTrim(*idOut);
  // The key uses the tree id and not the commit, so commits with the same content share one entry.
  // A git tree never changes under its id, so a kept entry cannot go stale; the git folder keeps
  // projects apart.
  std::string key = repo.GitDir.string() + '\0' + treeId;
  if (auto kept = repo.stores->CachedTree(key)) return *kept;
  // With -z each record ends in NUL and paths come unquoted; -l adds the size. A record such as
  // "100644 blob <id> 120", a tab and "shots/a.html" gives mode, type, id and size as fields 0 to
  // 3.
  auto out = repo.git({"ls-tree", "-r", "-z", "-l", "--full-tree", treeId});
  if (!out) return Fail(out.error());
  Tree tree;
  std::vector<std::string> candidates;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view rec = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    std::size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) continue;
    auto f = JSFields(rec.substr(0, tab));
    // Submodules are listed as "commit" with "-" for a size, which stoll below would throw on.
    if (f.size() < 4 || f[1] != "blob") continue;
    std::string path(rec.substr(tab + 1));
    if (unsafeTreePath(path)) continue;
    Entry e{std::string(f[2]), std::string(f[0]), std::stoll(std::string(f[3])), std::nullopt};
    // Only blobs within the length range parsePointer accepts are read, so the contents of large
    // files are not loaded just to look for pointers.
    if (*e.Size >= 61 && *e.Size <= 139) candidates.push_back(e.Oid);
    tree[path] = std::move(e);
  }
  auto blobs = readBlobs(repo, candidates);
  if (!blobs) return Fail(blobs.error());
  // An ordinary small file that happens to fall in the range does not parse, so its media stays
  // empty and it is treated as plain.
  for (auto& [path, e] : tree)
    if (auto b = blobs->find(e.Oid); b != blobs->end()) e.media = parsePointer(b->second);
  repo.stores->KeepTree(key, tree);
  return tree;
}

Result<std::string> writeTree(const Repo& repo, const Tree& tree) {
  // The process id and random digits give each call an index of its own, so calls running at once
  // do not mix their entries and the store's usual index is untouched.
  fs::path index =
      repo.GitDir / Sprintf("frindlewick-index-%d-%s", static_cast<int>(::getpid()), RandomHex(4));
  std::string records;
  // The NUL is built as a one-character string because appending the literal "\0" would add
  // nothing, and -z needs it to end each record.
  for (const auto& [path, e] : tree) records += e.Mode + " " + e.Oid + "\t" + path + std::string(1, '\0');
  EnvList env = {"GIT_INDEX_FILE=" + index.string()};
  auto added = repo.git({"update-index", "-z", "--add", "--index-info"}, &records, env);
  // A failed update-index is carried in id instead of being returned at once, so the temporary
  // index is removed on that path too.
  Result<std::string> id =
      added ? repo.git({"write-tree"}, nullptr, env) : Result<std::string>(Fail(added.error()));
  ::unlink(index.c_str());
  if (!id) return Fail(id.error());
  return JSTrim(*id);
}

Result<bool> sameAs(const Repo& repo, std::string_view path, const Entry* e) {
  if (!e) return false;
  auto st = repo.hashes->stat(path);
  // A missing file counts as different, not as an error; only a failed hash is an error.
  if (!st) return false;
  if (!e->media) {
    // Sizes are compared first because a mismatch settles the answer without reading the file.
    if (e->Size && *e->Size != st->size) return false;
    auto b = repo.hashes->blob(path, &*st);
    if (!b) return Fail(b.error());
    return *b == e->Oid;
  }
  if (st->size != e->media->Size) return false;
  auto s = repo.hashes->sha256(path, &*st);
  if (!s) return Fail(s.error());
  return *s == e->media->Sha256;
}

Result<std::optional<Entry>> entryNow(const Repo& repo, std::string_view path, const Entry* previous) {
  if (!inProject(repo.Root, path)) return std::optional<Entry>();
  auto st = repo.hashes->stat(path);
  if (!st) return std::optional<Entry>();
  if (previous) {
    auto same = sameAs(repo, path, previous);
    if (!same) return Fail(same.error());
    // Unchanged content keeps its old entry in its old form, even if isMedia would now choose
    // differently. keepFiles then sees the same id and stores nothing.
    if (*same) return std::optional<Entry>(*previous);
  }
  if (isMedia(path, st->size)) {
    auto sha = repo.hashes->sha256(path, &*st);
    if (!sha) return Fail(sha.error());
    // Size stays empty because the blob is the pointer, not the file; sameAs compares the real
    // size through media.
    return std::optional<Entry>(
        Entry{pointerId(repo, *sha, st->size), modeOf(*st), std::nullopt, Media{*sha, st->size}});
  }
  auto b = repo.hashes->blob(path, &*st);
  if (!b) return Fail(b.error());
  return std::optional<Entry>(Entry{*b, modeOf(*st), st->size, std::nullopt});
}

std::optional<fs::path> landing(const fs::path& root, std::string_view path) {
  if (pagerefs::isStudioState(path)) {
    struct stat st;
    if (::lstat((root / ".film").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Unlike inProject, this does not ask that the file exists, since it may be about to be
    // created.
    return root / std::string(path);
  }
  auto in = project::Inside(root, path);
  if (!in) return std::nullopt;
  return *in;
}

Status keepMedia(const Repo& repo, std::string_view path, std::string_view sha256, std::int64_t size) {
  fs::path target = mediaPath(repo, sha256);
  struct stat st;
  // The name is the content's hash, so an existing entry is taken as these same bytes and nothing
  // is copied.
  if (::lstat(target.c_str(), &st) == 0) return {};
  auto changed = [&] {
    return HistoryError(409, "changed", std::string(path) + " changed while it was being kept: try again");
  };
  if (::mkdir(target.parent_path().c_str(), 0755) != 0 && errno != EEXIST)
    return Fail(Sprintf("mkdir %s: %s", target.parent_path().string(), std::strerror(errno)));
  auto src = inProject(repo.Root, path);
  if (!src) return Fail(changed());
  auto before = repo.hashes->stat(path);
  // The SHA-256 was taken when the folder was scanned: a file rewritten since then is caught here
  // (the hash table reads it again only when its stat key moved), so no content is ever stored
  // under another content's name.
  if (before) {
    auto now = repo.hashes->sha256(path, &*before);
    if (!now || *now != sha256 || before->size != size) return Fail(changed());
  }
  // The copy is made under a temporary name and renamed at the end, so the final name does not
  // appear while its content is partial or unchecked.
  fs::path tmp = TempSuffixed(target);
  Status done = CloneFile(*src, tmp);
  auto after = repo.hashes->stat(path);
  if (done) {
    std::string got(sha256);
    // If the file's stat key moved or the file vanished during the copy, the copy itself is
    // hashed. It is kept when the hash still matches, so a mere touch does not fail the call.
    if (!before || !after || before->key() != after->key()) {
      auto h = hashFile(tmp, "sha256", "");
      if (!h) {
        done = Fail(h.error());
      } else {
        got = *h;
      }
    }
    if (done && got != sha256) done = Fail(changed());
  }
  // Stored copies are read-only because their bytes must go on matching their name.
  if (done && ::chmod(tmp.c_str(), 0444) != 0)
    done = Fail(Sprintf("chmod %s: %s", tmp.string(), std::strerror(errno)));
  if (done) done = RenameRetrying(tmp, target, kCheckoutRenameTries);
  if (!done) ::unlink(tmp.c_str());
  return done;
}

namespace {

// Stores the changed plain files and the pointers of changed media in one git run; git's ids win.
Status storeBlobs(const Repo& repo, const std::vector<std::string>& changed, Tree& tree, bool anyMedia) {
  fs::path tmpDir = repo.GitDir / "frindlewick-tmp";
  // The destructor removes the pointer files on every way out, errors included. It is off when
  // there is no media, as the folder is not made then.
  struct Cleanup {
    fs::path dir;
    bool on;
    ~Cleanup() {
      std::error_code ec;
      if (on) fs::remove_all(dir, ec);
    }
  } cleanup{tmpDir, anyMedia};
  if (anyMedia) {
    ::mkdir(tmpDir.c_str(), 0755);
    struct stat st;
    // The folder may be left from an earlier run, so the mkdir result is not looked at; what
    // counts is that a real directory, not a link, is there now.
    if (::lstat(tmpDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail(HistoryError(
          409, "", "this project's version history was not made by Studio, so Studio does not use it"));
  }
  std::vector<std::string> listed;  // the tree paths whose file is in the list, in order
  std::string input;
  for (const auto& path : changed) {
    Entry& e = tree.at(path);
    if (e.media) {
      fs::path ptr = tmpDir / (e.Oid + ".ptr");
      if (auto st = WriteFileAtomic(ptr, pointerText(e.media->Sha256, e.media->Size), CheckoutWrite(0644));
          !st)
        return st;
      input += ptr.string() + "\n";
    } else {
      auto abs = inProject(repo.Root, path);
      if (!abs) {
        // The file went away after the scan, so it leaves the tree. It must not reach listed
        // either, or the ids below would shift onto the wrong paths.
        tree.erase(path);
        continue;
      }
      input += abs->string() + "\n";
    }
    listed.push_back(path);
  }
  if (listed.empty()) return {};
  // --no-filters stores the bytes as they are, without line-ending or other conversion. git prints
  // one id per input line in the same order, so the n-th id belongs to the n-th entry of listed.
  auto out = repo.git({"hash-object", "-w", "--no-filters", "--stdin-paths"}, &input);
  if (!out) return Fail(out.error());
  std::string_view ids = JSTrimView(*out);
  for (const auto& path : listed) {
    std::size_t nl = ids.find('\n');
    std::string id(ids.substr(0, nl));
    ids = nl == std::string_view::npos ? std::string_view() : ids.substr(nl + 1);
    // A plain file edited between scan and store gets another id here. The tree has to name the
    // object git really wrote, or it would point at one that may not exist.
    if (!id.empty() && id != tree.at(path).Oid) tree.at(path).Oid = id;
  }
  return {};
}

}  // namespace

Result<Tree> keepFiles(const Repo& repo, std::vector<std::string> paths, const Tree* previous,
                       const Progress& progress) {
  // hash-object reads one path per line, so a path with a line break would split in two and put
  // the ids out of step.
  std::erase_if(paths, [](const std::string& p) { return p.find_first_of("\n\r") != std::string::npos; });
  std::sort(paths.begin(), paths.end());
  Tree tree;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Entry* prev = nullptr;
    if (previous)
      if (auto it = previous->find(paths[i]); it != previous->end()) prev = &it->second;
    auto e = entryNow(repo, paths[i], prev);
    if (!e) return Fail(e.error());
    if (*e) tree[paths[i]] = std::move(**e);
    report(progress, "scan", static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(paths.size()));
  }
  std::vector<std::string> changed, media;
  for (const auto& [path, e] : tree) {
    const Entry* prev = nullptr;
    if (previous)
      if (auto it = previous->find(path); it != previous->end()) prev = &it->second;
    // The same id as in the previous version means the content was stored with that version, so it
    // needs neither a media copy nor a git write.
    if (prev && prev->Oid == e.Oid) continue;
    changed.push_back(path);
    if (e.media) media.push_back(path);
  }
  // Media bytes are stored before any pointer goes to git, so a failure here leaves no new pointer
  // to content that was not kept.
  for (std::size_t i = 0; i < media.size(); ++i) {
    const Media& m = *tree.at(media[i]).media;
    if (auto st = keepMedia(repo, media[i], m.Sha256, m.Size); !st) return Fail(st.error());
    report(progress, "store", static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(media.size()));
  }
  if (auto st = storeBlobs(repo, changed, tree, !media.empty()); !st) return Fail(st.error());
  repo.hashes->save();
  return tree;
}

namespace {

bool regularFile(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes of a media entry: the store's copy, else another project file whose content is checked
// to be the same (a record of the hash table alone could be stale).
Result<std::optional<fs::path>> mediaSource(const Repo& repo, std::string_view path, const Media& m) {
  fs::path stored = mediaPath(repo, m.Sha256);
  if (regularFile(stored)) return std::optional<fs::path>(stored);
  for (const auto& other : repo.hashes->withSha256(m.Sha256)) {
    // The path being written is no source for itself: writeFiles comes here only after finding its
    // content different.
    if (other == path) continue;
    auto at = landing(repo.Root, other);
    if (!at || !regularFile(*at)) continue;
    auto sha = repo.hashes->sha256(other, nullptr);
    if (sha && *sha == m.Sha256) return std::optional<fs::path>(*at);
  }
  // An empty result is not an error: writeMedia turns it into false, and writeFiles lists the path
  // as missing.
  return std::optional<fs::path>();
}

Result<bool> writeMedia(const Repo& repo, const std::string& path, const Entry& e, const fs::path& at,
                        unsigned mode) {
  auto src = mediaSource(repo, path, *e.media);
  if (!src) return Fail(src.error());
  if (!*src) return false;
  fs::path tmp = TempSuffixed(at);
  Status st = CloneFile(**src, tmp);
  // The store's copy is 0444, so the wanted mode is set on the temporary file before the rename
  // puts it in place.
  if (st && ::chmod(tmp.c_str(), mode) != 0)
    st = Fail(Sprintf("chmod %s: %s", tmp.string(), std::strerror(errno)));
  if (st) st = RenameRetrying(tmp, at, kCheckoutRenameTries);
  if (!st) {
    ::unlink(tmp.c_str());
    return Fail(st.error());
  }
  // Recording the known hash against the new stat key lets the next comparison skip reading the
  // file.
  if (auto now = repo.hashes->stat(path)) repo.hashes->know(path, *now, e.media->Sha256, "");
  return true;
}

}  // namespace

Result<Written> writeFiles(const Repo& repo, const Tree& tree, const std::vector<std::string>* paths,
                           const Progress& progress) {
  std::vector<std::string> list;
  // A null list means the whole tree. Asked paths the tree does not hold are dropped here and
  // appear in neither result list.
  if (paths) {
    for (const auto& p : *paths)
      if (tree.contains(p)) list.push_back(p);
  } else {
    for (const auto& [p, e] : tree) list.push_back(p);
  }
  std::vector<std::string> toWrite, oids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Entry& e = tree.at(list[i]);
    auto same = sameAs(repo, list[i], &e);
    if (!same) return Fail(same.error());
    // Files already equal are not rewritten and appear in neither written nor missing.
    if (!*same) {
      toWrite.push_back(list[i]);
      if (!e.media) oids.push_back(e.Oid);
    }
    report(progress, "scan", static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(list.size()));
  }
  // The plain contents are all read before the first write, so a failure to read them leaves the
  // project folder as it was.
  auto blobs = readBlobs(repo, oids);
  if (!blobs) return Fail(blobs.error());
  Written out;
  for (std::size_t i = 0; i < toWrite.size(); ++i) {
    const std::string& path = toWrite[i];
    const Entry& e = tree.at(path);
    // A path refused here ends up in missing and the loop goes on, as it does when the content
    // cannot be found. A failed write instead ends the call, with files written before it left in
    // place.
    auto at = landing(repo.Root, path);
    bool wrote = false;
    if (at) {
      std::error_code ec;
      fs::create_directories(at->parent_path(), ec);
      unsigned mode = e.Mode == "100755" ? 0755 : 0644;
      if (e.media) {
        auto w = writeMedia(repo, path, e, *at, mode);
        if (!w) return Fail(w.error());
        wrote = *w;
      } else if (auto b = blobs->find(e.Oid); b != blobs->end()) {
        if (auto st = WriteFileAtomic(*at, b->second, CheckoutWrite(mode)); !st) return Fail(st.error());
        if (auto now = repo.hashes->stat(path)) repo.hashes->know(path, *now, "", e.Oid);
        wrote = true;
      }
    }
    (wrote ? out.written : out.missing).push_back(path);
    report(progress, "write", static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(toWrite.size()));
  }
  repo.hashes->save();
  return out;
}

}  // namespace fw::history
