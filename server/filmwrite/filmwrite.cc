#include "filmwrite/filmwrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "filmdoc/check.h"
#include "filmdoc/reader.h"
#include "filmdoc/writer.h"
#include "filmops/filmops.h"
#include "filmwrite/internal.h"
#include "filmwrite/locks.h"
#include "history/saving.h"
#include "project/project.h"

namespace fw::filmwrite {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

std::string joinLines(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); i++) {
    if (i) out += '\n';
    out += v[i];
  }
  return out;
}

// A size in MiB as the person reads it: "16 MiB", "30.5 MiB".
std::string sizeText(std::uintmax_t bytes) {
  if (bytes % (1u << 20) == 0) return Sprintf("%d MiB", bytes >> 20);
  return Sprintf("%.1f MiB", static_cast<double>(bytes) / (1u << 20));
}

// Turns an unexpected fault inside an operation into an invalid edit; the locks it took are released
// by their own scopes on the way out.
template <class T, class F>
Result<T> guard(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return Fail(EditInvalid(Sprintf("内部错误:%v", std::string(e.what()))));
  } catch (...) {
    return Fail(EditInvalid("内部错误:unknown"));
  }
}

Result<int> tempFor(const fs::path& real, unsigned mode, fs::path* name) {
  int err = EEXIST;
  for (int i = 0; i < 101; i++) {
    *name = fs::path(real.string() + "." + RandomHex(4) + ".tmp");
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    err = errno;
    if (err != EEXIST) break;
  }
  return Fail(Sprintf("open %s: %s", name->string(), std::strerror(err)));
}

// An outside program that opened the file by its name just before the names were exchanged writes
// into the file taken out a moment later (its open looked the name up before the exchange and
// truncates after it). Such an open is already running, so it lands within moments: a file taken out
// is dropped only once it stayed as read through this pause.
constexpr std::chrono::milliseconds kLateOpenGrace{2};

bool sameStat(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The text of the file just taken out under the name `tmp`; `settled` is false when something wrote
// it while it was read or during the grace pause (the text is then read again after the pause).
struct TakenOut {
  std::string text;
  bool settled = false;
};
TakenOut examineTakenOut(const fs::path& tmp, std::string_view dropIf) {
  struct stat before, after;
  bool had = ::stat(tmp.c_str(), &before) == 0;
  auto text = ReadFile(tmp);
  TakenOut t{text ? std::move(*text) : std::string(), false};
  if (!had || !text || t.text != dropIf) return t;
  std::this_thread::sleep_for(kLateOpenGrace);
  if (::stat(tmp.c_str(), &after) == 0 && sameStat(before, after)) {
    t.settled = true;
    return t;
  }
  text = ReadFile(tmp);
  t.text = text ? std::move(*text) : std::string();
  return t;
}

// Puts the finished temporary file in place of `real` by exchanging the two, then checks what it
// took out: an outside program's rename or in-place write that landed after the caller's read, or
// lands on the file taken out within moments of the exchange, is swapped back in, so it is never lost
// under an older-based text. Owns `tmp` on every way out. Gives true when replaced, false when the
// file held another text (nothing changed), or the system's failure. `fallback` is set when the file
// system cannot exchange names.
Result<bool> swapIn(const fs::path& tmp, const fs::path& real, const std::string& expected,
                    std::string_view data, bool* fallback) {
  *fallback = false;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) != 0) {
    int e = errno;
    if (e == ENOENT) {
      // Nothing to exchange with: a missing file holds the empty text, and it must still be
      // missing when ours takes its name.
      if (!expected.empty()) {
        ::unlink(tmp.c_str());
        return false;
      }
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, real.c_str(), RENAME_NOREPLACE) == 0) return true;
      e = errno;
      ::unlink(tmp.c_str());
      if (e == EEXIST) return false;
    } else if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      *fallback = true;
      return false;
    } else {
      ::unlink(tmp.c_str());
    }
    return Fail(Sprintf("rename %s: %s", real.string(), std::strerror(e)));
  }
  TakenOut out = examineTakenOut(tmp, expected);
  if (out.settled) {
    ::unlink(tmp.c_str());
    return true;
  }
  // `tmp` holds a write newer than the caller's read. Put it back; when what comes out is not the
  // text we placed, or is written as it comes out, yet another write landed meanwhile, and that one
  // goes back in its turn.
  std::string placed(data), held = std::move(out.text);
  for (int round = 0; round < 10; round++) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) != 0)
      return Fail(Sprintf("rename %s: %s", real.string(), std::strerror(errno)));
    TakenOut back = examineTakenOut(tmp, placed);
    if (back.settled) {
      ::unlink(tmp.c_str());
      return false;
    }
    placed = std::move(held);
    held = std::move(back.text);
  }
  // Writers that never pause: the newest stays in place and the one before it stays beside it.
  return false;
}

}  // namespace

bool NamesFilm(std::string_view rel) {
  std::string s(rel);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string clean = fs::path(s).lexically_normal().string();
  if (clean.size() != 9) return false;
  for (std::size_t i = 0; i < 9; i++) {
    char c = clean[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "film.html"[i]) return false;
  }
  return true;
}

namespace {

// Programs that write film.html in place (cp, shell redirection, many editors) empty it first. An
// empty or white-space film that changed this recently is taken as such a write under way, never
// as a film to start afresh from.
constexpr std::chrono::milliseconds kWritingWindow{1000};
constexpr std::chrono::milliseconds kWritingPause{150};
constexpr int kWritingWaits = 20;

bool beingWritten(const fs::path& root, const ProjectFilm& rec) {
  if (rec.Oversize || !blank(rec.Text)) return false;
  struct stat st;
  if (::stat((root / "film.html").c_str(), &st) != 0) return false;  // missing: nothing under way
  auto mod =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - mod < kWritingWindow;
}

struct Settled {
  ProjectFilm film;
  bool sharedConflict = false;  // every attempt found the file changed
};

// Merges an agent's write with the person's edits and puts the merge in place. The agent's text is
// kept aside before it is replaced, and when it cannot be kept it stays as it is: the note to the
// agent says its write is kept, so that must be true.
Result<Settled> settle(personedits::Store& st, const fs::path& root, bool wait,
                       std::chrono::milliseconds pause) {
  std::string key = rootKey(root);
  for (int attempt = 0;; attempt++) {
    auto rec = ReadProjectFilm(root);
    if (!rec) return Fail(rec.error());
    if (rec->Value.IsUndefined() || InsideTag(rec->Text)) return Settled{*rec};
    if (wait && attempt < 20 && st.FilmToMerge(key, rec->Rev)) {
      std::this_thread::sleep_for(pause);
      auto again = ReadFile(root / "film.html");
      if (!again || *again != rec->Text) continue;
    }
    auto merge = st.MergeFilmWrite(key, rec->Rev, rec->Value);
    if (!merge) return Settled{*rec};
    filmdoc::FilmRead checked = filmdoc::ReadFilm(merge->Value);
    if (checked.doc.IsUndefined()) {
      merge = st.MergeRejected(key, rec->Rev, rec->Value);
      if (!merge) return Settled{*rec};
      checked = filmdoc::ReadFilm(merge->Value);
      if (checked.doc.IsUndefined()) return Settled{*rec};
    }
    auto merged = rec->Read ? filmdoc::FilmHtmlOver(merge->Value, rec->Text, *rec->Read)
                            : filmdoc::FilmHtml(merge->Value, rec->Text);
    if (!merged) {
      st.MergeFailed(key, rec->Rev);
      return Fail(EditInvalid(Sprintf("合并结果无法写回 film.html:%v", merged.error())));
    }
    std::string note = "Kept the person's edits over a write of film.html: ";
    for (std::size_t i = 0; i < merge->Kept.size(); i++) note += (i ? "; " : "") + merge->Kept[i].Words;
    if (auto kept = st.KeepAside(key, {{"agent.html", rec->Text}, {"merged.html", *merged}}, note); !kept) {
      st.MergeFailed(key, rec->Rev);
      return Fail(kept.error().Wrap("the texts of a merge could not be kept aside: "));
    }
    auto done = Replace(root / "film.html", rec->Text, *merged);
    if (!done) {
      st.MergeFailed(key, rec->Rev);
      return Fail(done.error());
    }
    if (!*done) {
      if (attempt < 20) continue;
      return Settled{*rec, true};
    }
    std::string rev = filmdoc::RevOf(*merged);
    st.FilmMerged(key, merge->Value, rev, merge->Kept);
    return Settled{ProjectFilm{*merged, rev, merge->Value, checked.doc, checked.problems}};
  }
}

// Settles a write waiting to be merged, without waiting (the caller holds the film lock), and gives
// the film as it then stands on disk.
Result<ProjectFilm> settledFilm(personedits::Store& st, const fs::path& root,
                                std::chrono::milliseconds pause) {
  auto s = settle(st, root, false, pause);
  if (!s) return Fail(s.error());
  if (s->sharedConflict) return ReadProjectFilm(root);
  return std::move(s->film);
}

Result<bool> removeIfStill(const fs::path& path, const std::optional<std::string>& bytes) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  if (!bytes) return false;  // the file came back meanwhile
  auto cur = ReadFile(path);
  if (!cur) return Fail(cur.error());
  if (*cur != *bytes) return false;
  if (::unlink(path.c_str()) != 0) return Fail(Sprintf("remove %s: %s", path.string(), std::strerror(errno)));
  return true;
}

Status settleFile(personedits::Store& st, const std::string& key, const fs::path& abs,
                  const std::string& rel) {
  for (int pass = 0; pass < 10; pass++) {
    std::optional<std::string> bytes;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(abs, ec))) {
      auto r = ReadFile(abs);
      if (!r) return {};
      bytes = std::move(*r);
    }
    personedits::FileChange ch = st.MergeFileWrite(key, rel, bytes);
    if (!ch.Change) return {};
    std::string base = abs.filename().string();
    Status kept =
        st.KeepAside(key, {{"agent." + base, bytes.value_or("")}, {"merged." + base, ch.Merged.value_or("")}},
                     "Kept the person's edits over a write of " + rel);
    if (!kept) return Fail(kept.error().Wrap("the texts of a merge could not be kept aside: "));
    Result<bool> done = ch.Merged ? Replace(abs, bytes.value_or(""), *ch.Merged) : removeIfStill(abs, bytes);
    if (!done) return Fail(done.error());
    if (*done) return {};
  }
  return {};
}

}  // namespace

Error EditInvalid(std::string message) { return Error(std::move(message), filmops::ErrInvalid); }
Error EditConflict(std::string message) { return Error(std::move(message), filmops::ErrConflict); }

personedits::KeepHook KeepInHistory(std::shared_ptr<history::Stores> stores) {
  return [stores = std::move(stores)](const std::string& key, const personedits::KeptFiles& files,
                                      const std::string& message) -> Status {
    try {
      auto id = history::KeepAside(*stores, fs::path(key), files, message);
      if (!id) return Fail(id.error());
      return {};
    } catch (const std::exception& e) {
      return Fail(Sprintf("keepAside: %v", std::string(e.what())));
    }
  };
}

Pipeline::Pipeline(PipelineDeps d)
    : history_(d.History ? std::move(d.History) : std::make_shared<history::Stores>()),
      mergeWait_(d.MergeWait),
      placing_(std::move(d.Placing)),
      settlesAgents_(d.SettlesAgentWrites) {
  edits_.Configure(0, d.KeepAside ? std::move(d.KeepAside) : KeepInHistory(history_), nullptr,
                   std::move(d.Log));
}

bool IsWriteTemp(std::string_view name) {
  if (name.size() < 14 || !name.ends_with(".tmp")) return false;
  std::string_view hex = name.substr(name.size() - 12, 8);
  if (name[name.size() - 13] != '.') return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

// Removes the pipeline's leftover temporary files of one folder. A running write's temporary file is
// seconds old at most; while it holds an older file for an instant (the exchange of names) the writer
// holds the folder's lock, which the sweep takes too.
int sweepFolder(const fs::path& folder) {
  constexpr auto kOlderThan = std::chrono::minutes(1);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  int swept = 0;
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsWriteTemp(it->path().filename().string())) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    auto mod = fs::last_write_time(it->path(), e2);
    if (e2 || now - mod < kOlderThan) continue;
    if (::unlink(it->path().c_str()) == 0) swept++;
  }
  ::close(dir);
  return swept;
}

}  // namespace

int SweepWriteTemps(const fs::path& root) {
  // Only the folders that hold one are locked and swept, each under its own lock.
  std::set<fs::path> folders;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      if (name == ".git" || name == "node_modules") it.disable_recursion_pending();
      continue;
    }
    if (IsWriteTemp(name)) folders.insert(it->path().parent_path());
  }
  int swept = 0;
  for (const fs::path& f : folders) swept += sweepFolder(f);
  return swept;
}

bool InsideTag(std::string_view text) {
  auto lt = text.rfind('<');
  if (lt == std::string_view::npos) return false;
  auto gt = text.rfind('>');
  return gt == std::string_view::npos || lt > gt;
}

jsval::Value EmptyFilm() {
  Value stage = Value::NewObject();
  stage.Set("w", Value::NewNumber(1920));
  stage.Set("h", Value::NewNumber(1080));
  Value film = Value::NewObject();
  film.Set("stage", stage);
  film.Set("tracks", Value::NewArray());
  return film;
}

namespace {

std::string tooLargeToRead(std::uintmax_t size) {
  return Sprintf(
      "film.html is %s (%d bytes), more than the %s (%d bytes) a film is read at: it was not read. "
      "A film is its clips; long texts and pictures belong in pages and files of their own.",
      sizeText(size), size, sizeText(kFilmReadMaxBytes), kFilmReadMaxBytes);
}

// A film that is not read: its revision is taken from the file a part at a time, so a change of it
// still tells the pages, and no copy of it is held.
Result<ProjectFilm> oversized(const fs::path& file, std::uintmax_t size) {
  ProjectFilm f;
  auto rev = filmdoc::RevOfFile(file);
  if (!rev) return Fail(rev.error());
  f.Rev = std::move(*rev);
  f.Oversize = size;
  f.Problems = {tooLargeToRead(size)};
  return f;
}

// A film.html that is a link with no usable target inside the project: never read, never written.
bool linkLeadsOut(const fs::path& root) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(root / "film.html", ec)) && !project::FilmTarget(root);
}

}  // namespace

Result<ProjectFilm> ReadProjectFilm(const fs::path& root) {
  ProjectFilm f;
  // A link out of the project, or to nothing, is no film: what it leads to is not the project's.
  auto file = project::FilmTarget(root);
  Result<std::string> text = std::string();
  if (file) {
    std::uintmax_t size = 0;
    text = ReadFileAtMost(*file, kFilmReadMaxBytes, &size);
    if (!text && text.error().Is(ErrFileTooLarge)) return oversized(*file, size);
    std::error_code ec;
    if (!text && fs::exists(fs::symlink_status(*file, ec)) && fs::exists(*file, ec))
      return Fail(text.error());
    // A file that went meanwhile reads as the empty text.
    if (!text) text = std::string();
  }
  f.Text = std::move(*text);
  f.Rev = filmdoc::RevOf(f.Text);
  if (blank(f.Text)) {
    f.Problems = {"film.html is empty"};
    return f;
  }
  auto read = std::make_shared<filmdoc::FilmText>(filmdoc::ReadFilmText(f.Text));
  f.Doc = read->Doc;
  f.Problems = read->Problems;
  if (!f.Doc.IsUndefined()) f.Value = read->Film;
  f.Read = std::move(read);
  return f;
}

Result<fs::path> target(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (!ec && fs::is_symlink(st)) {
    fs::path real = fs::canonical(path, ec);
    if (ec) {
      // A link whose target does not exist yet: the target it names, resolved from the link's folder.
      fs::path to = fs::read_symlink(path, ec);
      if (ec) return Fail(Sprintf("resolve %s: %s", path.string(), ec.message()));
      return to.is_absolute() ? to : (path.parent_path() / to).lexically_normal();
    }
    return real;
  }
  return path;
}

Result<bool> Replace(const fs::path& path, const std::optional<std::string>& expected,
                     std::string_view data) {
  auto real = target(path);
  if (!real) return Fail(real.error());
  struct stat st;
  bool haveStat = ::stat(real->c_str(), &st) == 0;
  unsigned mode = 0644;
  if (haveStat) {
    if (!S_ISREG(st.st_mode)) return Fail(Sprintf("%s 不是普通文件", path.filename().string()));
    mode = st.st_mode & 0777;
  }
  fs::path tmp;
  auto fd = tempFor(*real, mode, &tmp);
  if (!fd) return Fail(fd.error());
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(*fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += n;
  }
  if (!err && haveStat && ::fchmod(*fd, mode) != 0) err = errno;
  if (!err && ::fsync(*fd) != 0) err = errno;
  if (::close(*fd) != 0 && !err) err = errno;
  if (err) {
    cleanup();
    return Fail(Sprintf("write %s: %s", tmp.string(), std::strerror(err)));
  }
  // The comparison and the rename must be one step for every writer of this folder, also in other
  // processes (an agent's MCP server beside the studio): otherwise two writers can both find the text
  // they read and the second rename silently drops the first one's write. A lock on the folder makes
  // the window exclusive; writers that check nothing need no lock.
  int dirLock = -1;
  if (expected) {
    dirLock = ::open(real->parent_path().empty() ? "." : real->parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirLock >= 0) {
      while (::flock(dirLock, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  struct DirLock {
    int fd;
    ~DirLock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } unlockAtEnd{dirLock};
  if (expected) {
    bool fallback = false;
    auto swapped = swapIn(tmp, *real, *expected, data, &fallback);
    if (!fallback) return swapped;
    auto cur = ReadFile(*real);
    if (!cur) {
      std::error_code ec;
      if (fs::exists(*real, ec)) {
        cleanup();
        return Fail(cur.error());
      }
      if (!expected->empty()) {
        cleanup();
        return false;
      }
    } else if (*cur != *expected) {
      cleanup();
      return false;
    }
  }
  if (::rename(tmp.c_str(), real->c_str()) != 0) {
    int e = errno;
    cleanup();
    return Fail(Sprintf("rename %s: %s", real->string(), std::strerror(e)));
  }
  return true;
}

void Pipeline::placing(const fs::path& root, const std::string& rev, const std::string& from) {
  if (from.empty()) return;
  edits_.FilmMadeFrom(rootKey(root), rev, from);
  if (placing_) placing_(root, rev, from);
}

Result<Changed> Pipeline::change(const fs::path& root, bool person, const FilmFn& fn) {
  int writingWaits = 0;
  for (int attempt = 0; attempt < 11; attempt++) {
    // An agent's edit settles a write still waiting too, so that it is made on the film as it stands.
    auto read = person || settlesAgents_ ? settledFilm(edits_, root, mergeWait_) : ReadProjectFilm(root);
    if (!read) return Fail(read.error());
    ProjectFilm rec = std::move(*read);
    if (rec.Oversize)
      return Fail(
          EditInvalid(Sprintf("film.html 有 %d 字节,超过读取上限 "
                              "%d(%s),没有读取也没有写入;请精简内容或把大段内容移到单独的页面文件",
                              rec.Oversize, kFilmReadMaxBytes, sizeText(kFilmReadMaxBytes))));
    if (linkLeadsOut(root))
      return Fail(EditInvalid("film.html 是指向项目之外的链接,没有读取也没有写入;请把影片放进项目文件夹"));
    if (beingWritten(root, rec)) {
      // Settled like any outside write: wait for the writer to finish before editing.
      if (++writingWaits > kWritingWaits) return Fail(EditConflict("film.html keeps changing: try again"));
      std::this_thread::sleep_for(kWritingPause);
      attempt--;
      continue;
    }
    Value working = rec.Value.IsUndefined() ? EmptyFilm() : jsval::Clone(rec.Value);
    auto next = fn(working, rec);
    if (!next) return Fail(next.error());
    if (next->IsUndefined()) return Changed{rec, rec};
    auto text =
        rec.Read ? filmdoc::FilmHtmlOver(*next, rec.Text, *rec.Read) : filmdoc::FilmHtml(*next, rec.Text);
    if (!text) return Fail(EditInvalid(Sprintf("这次编辑无法写回 film.html:%v", text.error())));
    // A value the checks pass can still print as a page the reader refuses (a clip style that
    // would move the picture, say); such a film is never written, so what is on disk stays readable.
    if (filmdoc::FilmText back = filmdoc::ReadFilmText(*text); back.Doc.IsUndefined())
      return Fail(EditInvalid(joinLines(back.Problems)));
    if (text->size() > kFilmMaxBytes)
      return Fail(EditInvalid(Sprintf(
          "编辑后 film.html 超过 %dKB(%d 字节,上限 %d),没有写入;请精简内容或把大段内容移到单独的页面文件",
          256, text->size(), kFilmMaxBytes)));
    std::string rev = filmdoc::RevOf(*text);
    if (!person) placing(root, rev, rec.Rev);
    auto done = Replace(root / "film.html", rec.Text, *text);
    if (!done) return Fail(done.error());
    if (!*done) continue;
    if (person) edits_.FilmWritten(rootKey(root), rec.Value, *next, rev);
    if (!person && settlesAgents_) {
      // Made on the settled film, so the merge keeps all of it unless the person's edits stand over
      // some of it; what then stands is the answer.
      auto now = settledFilm(edits_, root, mergeWait_);
      if (!now) return Fail(now.error());
      if (now->Rev != rev) return Changed{std::move(*now), rec};
    }
    Value copy = jsval::Clone(*next);
    filmdoc::FilmRead checked = filmdoc::ReadFilm(copy);
    return Changed{ProjectFilm{*text, rev, copy, checked.doc, checked.problems}, rec};
  }
  return Fail(EditConflict("film.html keeps changing: try again"));
}

Result<FilmEdit> Pipeline::editFilm(const fs::path& root, std::string_view base, bool person,
                                    const Value& ops) {
  if (ops.Kind() == jsval::kArray && ops.Len() > static_cast<std::size_t>(kMaxOps))
    return Fail(EditInvalid(Sprintf("一次编辑最多 %d 个操作,请分批", kMaxOps)));
  return guard<FilmEdit>([&]() -> Result<FilmEdit> {
    auto release = locks_.Film(root);
    Value keptDoc;
    auto changed = change(root, person, [&](Value working, const ProjectFilm& rec) -> Result<Value> {
      if (rec.Value.IsUndefined() && !blank(rec.Text)) return Fail(EditInvalid(joinLines(rec.Problems)));
      auto next = filmops::ApplyOps(working, ops);
      if (!next) {
        if (filmops::AsEditError(next.error())) return Fail(next.error());
        return Fail(EditInvalid(Sprintf("这次编辑的 ops 不合法:%v", next.error())));
      }
      Value probe = jsval::Clone(*next);
      filmdoc::FilmRead checked = filmdoc::ReadFilm(probe);
      if (checked.doc.IsUndefined()) return Fail(EditInvalid(joinLines(checked.problems)));
      keptDoc = checked.doc;
      return *next;
    });
    if (!changed) return Fail(changed.error());
    FilmEdit e;
    e.Text = changed->After.Text;
    e.Rev = changed->After.Rev;
    e.Value = changed->After.Value;
    e.Doc = keptDoc.IsUndefined() ? changed->After.Doc : keptDoc;
    e.Rebased = !base.empty() && base != changed->Before.Rev;
    return e;
  });
}

Result<FilmEdit> Pipeline::PersonEditFilm(const fs::path& root, std::string_view base, const Value& ops) {
  return editFilm(root, base, true, ops);
}

Result<FilmEdit> Pipeline::EditProjectFilm(const fs::path& root, std::string_view base, const Value& ops) {
  return editFilm(root, base, false, ops);
}

Result<ProjectFilm> Pipeline::SettleProjectFilm(const fs::path& root, bool wait) {
  return guard<ProjectFilm>([&]() -> Result<ProjectFilm> {
    auto release = locks_.Film(root);
    sweepFolder(root);  // the film's own; the whole project is swept when it is opened
    auto s = settle(edits_, root, wait, mergeWait_);
    if (!s) return Fail(s.error());
    if (s->sharedConflict) return ReadProjectFilm(root);
    return s->film;
  });
}

Status Pipeline::SettleFiles(const fs::path& root, const std::optional<std::vector<std::string>>& paths) {
  std::string key = rootKey(root);
  if (edits_.Tracked(key).empty()) return {};
  auto r = guard<bool>([&]() -> Result<bool> {
    auto release = locks_.Files(root);
    std::vector<std::string> tracked = edits_.Tracked(key);
    const std::vector<std::string>& todo = paths ? *paths : tracked;
    for (const auto& p : todo) {
      if (std::find(tracked.begin(), tracked.end(), p) == tracked.end()) continue;
      auto abs = project::Inside(root, p);
      if (!abs) return Fail(abs.error().ToError());
      if (auto s = settleFile(edits_, key, *abs, p); !s) return Fail(s.error());
    }
    return true;
  });
  if (!r) return Fail(r.error());
  return {};
}

Status Pipeline::WriteProjectFile(const fs::path& root, std::string_view rel, std::string_view data,
                                  std::string_view from) {
  auto abs = project::Inside(root, rel);
  if (!abs) return Fail(abs.error().ToError());
  std::error_code ec;
  if (fs::exists(*abs, ec) && !fs::is_regular_file(*abs, ec)) return Fail(Sprintf("%s 不是普通文件", rel));
  fs::create_directories(abs->parent_path(), ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", abs->parent_path().string(), ec.message()));
  Release release;
  if (NamesFilm(rel)) {
    release = locks_.Film(root);
    if (settlesAgents_ && abs->filename() == "film.html") {
      auto placed = placeAgentFilm(root, data, from, std::nullopt);
      if (!placed) return Fail(placed.error());
      return {};
    }
    placing(root, filmdoc::RevOf(data), std::string(from));
  }
  auto r = Replace(*abs, std::nullopt, data);
  if (!r) return Fail(r.error());
  return {};
}

Status Pipeline::EditProjectFileText(const fs::path& root, std::string_view rel,
                                     const std::function<Result<std::string>(const std::string&)>& fn) {
  auto abs = project::Inside(root, rel);
  if (!abs) return Fail(abs.error().ToError());
  Release release;
  const bool film = NamesFilm(rel);
  if (film) release = locks_.Film(root);
  const bool settled = film && settlesAgents_ && abs->filename() == "film.html";
  for (int attempt = 0; attempt < 11; attempt++) {
    std::error_code ec;
    auto st = fs::status(*abs, ec);
    if (ec || !fs::exists(st)) return Fail(Sprintf("%s 不存在", rel));
    if (!fs::is_regular_file(st)) return Fail(Sprintf("%s 不是普通文件", rel));
    if (settled) {
      // The replacement runs on the film once a write still waiting is settled.
      auto now = settle(edits_, root, false, mergeWait_);
      if (!now) return Fail(now.error());
    }
    auto text = ReadFile(*abs);
    if (!text) return Fail(text.error());
    auto next = fn(*text);
    if (!next) return Fail(next.error());
    if (settled) {
      std::string was = filmdoc::RevOf(*text);
      auto placed = placeAgentFilm(root, *next, was, was);
      if (!placed) return Fail(placed.error());
      if (*placed) return {};
      continue;
    }
    if (film) placing(root, filmdoc::RevOf(*next), filmdoc::RevOf(*text));
    auto done = Replace(*abs, *text, *next);
    if (!done) return Fail(done.error());
    if (*done) return {};
  }
  std::string shown(rel);
  for (char& c : shown)
    if (c == '\\') c = '/';
  return Fail(EditConflict(fs::path(shown).lexically_normal().string() + " keeps changing: try again"));
}

Result<AgentFilmWrite> Pipeline::WriteAgentFilm(const fs::path& root, std::string_view data,
                                                std::string_view from,
                                                const std::optional<std::string>& expect,
                                                const std::string& agent) {
  // The checks of every project file write: a film.html that leads out of the project, or that is
  // not a file, is refused before anything is written.
  auto abs = project::Inside(root, "film.html");
  if (!abs) return Fail(abs.error().ToError());
  std::error_code ec;
  if (fs::exists(*abs, ec) && !fs::is_regular_file(*abs, ec))
    return Fail(std::string("film.html 不是普通文件"));
  return guard<AgentFilmWrite>([&]() -> Result<AgentFilmWrite> {
    auto release = locks_.Film(root);
    auto placed = placeAgentFilm(root, data, from, expect);
    if (!placed) return Fail(placed.error());
    AgentFilmWrite w;
    if (!*placed) return w;
    w.Rev = std::move(**placed);
    if (!agent.empty()) w.Note = edits_.NoteFor(rootKey(root), agent);
    return w;
  });
}

Result<std::optional<std::string>> Pipeline::placeAgentFilm(const fs::path& root, std::string_view data,
                                                            std::string_view from,
                                                            const std::optional<std::string>& expect) {
  const fs::path file = root / "film.html";
  const std::string rev = filmdoc::RevOf(data);
  for (int attempt = 0; attempt < 11; attempt++) {
    auto read = settlesAgents_ ? settledFilm(edits_, root, mergeWait_) : ReadProjectFilm(root);
    if (!read) return Fail(read.error());
    ProjectFilm now = std::move(*read);
    if (expect && now.Rev != *expect) return std::optional<std::string>();
    // A film that is not read (too large, or a link out of the project) is replaced as it always
    // was: there is no text to compare with or to merge.
    const bool unread = now.Oversize || linkLeadsOut(root);
    placing(root, rev, std::string(from));
    auto done = Replace(file, unread ? std::nullopt : std::optional<std::string>(now.Text), data);
    if (!done) return Fail(done.error());
    if (!*done) continue;
    if (!settlesAgents_ || unread) return std::optional<std::string>(rev);
    auto after = settledFilm(edits_, root, mergeWait_);
    if (!after) return Fail(after.error());
    return std::optional<std::string>(after->Rev);
  }
  return Fail(EditConflict("film.html keeps changing: try again"));
}

}  // namespace fw::filmwrite
