/*
 * Moves or renames an entry of a project and then repairs what pointed to it. moveFile checks the
 * request, renames the entry (a video or sound together with its subtitle files), changes the
 * clips of the film, and last rewrites the links in the pages. The order matters: until the film
 * has been changed the renames can be put back, while later failures are reported as a partly done
 * move that carries its counts. moveCheck goes through the same link rewriting without writing,
 * and moveMedia, repoint and relinkAfterMove offer the steps singly. Renames here are made so as
 * not to replace another entry.
 */
#include "projectfiles/moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "filmdoc/reader.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "pagelinks/pagelinks.h"
#include "projectfiles/imports.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/internal.h"
#include "projectfiles/listing.h"
#include "projectfiles/moves_internal.h"
#include "projectfiles/outside.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// How many times a page that keeps changing under the rewrite is read again before giving up.
constexpr int kRewriteTries = 10;
// Tested before a subfolder is entered, not for each file, so the folders already open are still
// finished and the list can end up somewhat longer.
constexpr std::size_t kMaxLinkedFiles = 5000;

// A failure after the move stood: the text and the detail say what had changed, the status is the
// failure's own.
Error partly(const Error& cause, std::string_view from, const Moved& done) {
  std::string text = Sprintf("%s was moved to %s, %d clips and %d pages were repointed, and then: %s",
                             std::string(from), done.path, done.clips, done.pages, cause.text());
  return Error::WithDetail(std::move(text), ErrMovedPartly, failStatus(cause), done);
}

// Folder part of a project-relative path: "." at the top.
std::string dirOf(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(rel.substr(0, slash));
}

bool isMedia(std::string_view name) {
  std::string_view k = kindOf(name);
  return k == "video" || k == "audio";
}

// A subtitle file of the stem: "<stem>.vtt" or "<stem>.<language tag>.vtt".
bool sidecarOf(const std::string& name, const std::string& stem) {
  // For the stem "clip" this accepts "clip.en.vtt" and "clip.pt-BR.vtt". "clip2.vtt" fails because
  // what follows the stem does not begin with a dot, and "clip.final.vtt" because the first part
  // of a tag has two or three letters.
  static const RE2 tagged(R"(^\.([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*)\.vtt$)");
  if (!name.starts_with(stem)) return false;
  std::string rest = name.substr(stem.size());
  return rest == ".vtt" || RE2::FullMatch(rest, tagged);
}

// Collects the files that can hold links, depth first in byte order. Symbolic links are skipped,
// so the walk cannot loop or leave the project; so are names with a leading dot and node_modules.
void walkLinked(const fs::path& dir, const std::string& rel, std::vector<std::string>& out) {
  for (const std::string& name : EntryNames(dir)) {
    if (name.starts_with(".")) continue;
    struct stat st;
    if (::lstat((dir / name).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      if (name != "node_modules" && out.size() < kMaxLinkedFiles) walkLinked(dir / name, path, out);
    } else if (S_ISREG(st.st_mode) && !pagelinks::LinkKind(name).empty()) {
      out.push_back(std::move(path));
    }
  }
}

// Renames without replacing whatever stands at the target, so that of two moves onto one name at
// once the second is refused instead of overwriting the first; a target that is the source itself
// (a change of letter case only) is renamed plainly. Gives 0 or the errno (EEXIST: taken).
int renameFresh(filmwrite::Pipeline& w, const fs::path& from, const fs::path& to) {
  if (sameEntry(from, to)) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is how a file system says that it does not know the flag. Other errors, EEXIST among
  // them, are final answers.
  if (errno != EINVAL) return errno;
  // A file system without the flag: the look and the rename under the folder's import lock, which
  // uploads and bring-ins into it take too.
  filmwrite::Release unlock = w.locks().Queue(importKey(to.parent_path()));
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The failure of a rename onto `rel`: 409 "<rel> is already there" when the name was taken.
Error renameError(const fs::path& from, const std::string& rel, int err) {
  // ENOTEMPTY comes from the plain rename, when a folder meets one that has entries.
  if (err == EEXIST || err == ENOTEMPTY) return filmwrite::fileError(rel + " is already there", 409);
  return SysError("rename", from, err);
}

// One subtitle file on its way. The absolute paths serve the file calls, the project-relative ones
// the messages and the link mapping.
struct PlannedSidecar {
  fs::path from, to;
  std::string fromRel, toRel;
};

// What moving a medium did: the subtitle files moved (or copied, when shared) in order.
struct MediaMoved {
  // Holds just the steps that succeeded, which is what an undo has to reverse.
  std::vector<PlannedSidecar> done;
  // Decides how to undo as well: copies are deleted, renamed files are renamed back.
  bool shared = false;
};

// The subtitle files of the medium and whether they are shared with another medium of its stem.
Result<std::vector<PlannedSidecar>> planSidecars(const fs::path& root, const fs::path& source,
                                                 const fs::path& target, bool* shared) {
  fs::path dir = source.parent_path();
  std::string stem = stemOf(source.filename().string()), newStem = stemOf(target.filename().string());
  std::vector<std::string> subs;
  *shared = false;
  // One pass over the folder finds both the subtitle files and a second medium of the same stem.
  // With clip.mp4 and clip.wav side by side, clip.vtt belongs to both and has to stay for the one
  // that is not moved.
  for (const std::string& name : EntryNames(dir)) {
    struct stat st;
    // The medium itself must be passed over, or it would count as the other medium and make its
    // subtitles look shared.
    if (name == source.filename().string() || ::lstat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (sidecarOf(name, stem)) {
      subs.push_back(name);
    } else if (stemOf(name) == stem && isMedia(name)) {
      *shared = true;
    }
  }
  std::vector<PlannedSidecar> plan;
  for (const std::string& name : subs) {
    PlannedSidecar p;
    p.fromRel = posixRel(root, dir / name);
    // What follows the stem is kept, language tag included: when clip.mp4 becomes take.mp4,
    // clip.en.vtt becomes take.en.vtt.
    p.toRel = posixRel(root, target.parent_path() / (newStem + name.substr(stem.size())));
    auto from = filmwrite::fileInside(root, p.fromRel, {});
    if (!from) return Fail(from.error());
    auto to = filmwrite::fileInside(root, p.toRel, {});
    if (!to) return Fail(to.error());
    p.from = *from;
    p.to = *to;
    // Nothing is to be done when the name stays, as when clip.mp4 becomes clip.mov in the same
    // folder. A shared file whose new name leads to the same entry is skipped too, since a copy
    // onto itself would find its target taken.
    if (p.from == p.to || (*shared && sameEntry(p.from, p.to))) continue;
    plan.push_back(std::move(p));
  }
  return plan;
}

// Puts back the subtitle files already moved, newest first; gives the failures of the undo.
std::vector<std::string> undoSidecars(filmwrite::Pipeline& w, const std::vector<PlannedSidecar>& done,
                                      bool copied) {
  std::vector<std::string> failures;
  // A failed step does not end the undo; the remaining files are still put back and the failures
  // are collected.
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    int err = copied ? (::unlink(it->to.c_str()) == 0 ? 0 : errno) : renameFresh(w, it->to, it->from);
    if (err != 0) failures.push_back(SysError(copied ? "remove" : "rename", it->to, err).text());
  }
  return failures;
}

// Moves a medium with its subtitles so that a failure leaves neither half behind: look at the
// targets, move or copy the subtitles, and rename the medium last.
Result<MediaMoved> mediaMove(filmwrite::Pipeline& w, const fs::path& root, const fs::path& source,
                             const fs::path& target, const std::string& targetRel) {
  MediaMoved m;
  auto plan = planSidecars(root, source, target, &m.shared);
  if (!plan) return Fail(plan.error());
  // Looks at the targets of the plan before anything is touched, so the common conflict needs no
  // undo. A name taken after this look is still caught by the rename or copy itself.
  for (const PlannedSidecar& p : *plan) {
    struct stat st;
    if (::lstat(p.to.c_str(), &st) == 0 && !sameEntry(p.from, p.to))
      return Fail(filmwrite::fileError(p.toRel + " is already there", 409));
  }
  // The caller gets the first cause unchanged when the undo worked. Otherwise the text lists the
  // cause and each file that could not be put back, with status 500.
  auto undo = [&](const Error& cause) -> Error {
    std::vector<std::string> failures = undoSidecars(w, m.done, m.shared);
    if (failures.empty()) return cause;
    std::string text = "Could not restore the subtitles after the media move failed\n" + cause.text();
    for (const std::string& f : failures) text += "\n" + f;
    return filmwrite::fileError(std::move(text), 500);
  };
  if (auto st = MakeParents(target.parent_path()); !st) return Fail(st.error());
  for (const PlannedSidecar& p : *plan) {
    Status moved = m.shared ? copyExcl(p.from, p.to) : Status();
    if (!m.shared)
      if (int err = renameFresh(w, p.from, p.to)) moved = Fail(renameError(p.from, p.toRel, err));
    if (!moved) return Fail(undo(moved.error()));
    // Recorded after success, so the file that failed is not part of the undo.
    m.done.push_back(p);
  }
  // The medium goes last: if it fails, it still stands at its old place and just the subtitles
  // have to return.
  if (int err = renameFresh(w, source, target)) return Fail(undo(renameError(source, targetRel, err)));
  return m;
}

// The renamed subtitle files as pairs for the page pass; none when they were copied.
std::vector<MoveSidecar> sidecarPairs(const MediaMoved& m) {
  std::vector<MoveSidecar> out;
  // Copied subtitles are still at their old path, so links to them hold and must not be changed.
  if (!m.shared)
    for (const PlannedSidecar& p : m.done) out.push_back({p.fromRel, p.toRel});
  return out;
}

// Renames the source to the destination, making its folders; a destination taken meanwhile is
// refused (409 "<targetRel> is already there").
Status renameEntry(filmwrite::Pipeline& w, const fs::path& source, const fs::path& target,
                   const std::string& targetRel) {
  // A target in a folder that does not exist yet is allowed; the rename would fail without its
  // parents.
  if (auto st = MakeParents(target.parent_path()); !st) return st;
  if (int err = renameFresh(w, source, target)) return Fail(renameError(source, targetRel, err));
  return {};
}

// Puts a moved entry and its subtitle files back where they were; gives the failures.
std::vector<std::string> undoMove(filmwrite::Pipeline& w, const fs::path& source, const fs::path& target,
                                  const MediaMoved& media) {
  std::vector<std::string> failures;
  // The entry goes back through the same rename, so a file that has meanwhile taken the old name
  // is not overwritten but reported. An empty result means that everything is back.
  if (int err = renameFresh(w, target, source)) failures.push_back(SysError("rename", target, err).text());
  for (std::string& f : undoSidecars(w, media.done, media.shared)) failures.push_back(std::move(f));
  return failures;
}

// The checks before a move: gives the source and destination (absolute) and the cleaned destination.
struct MovePlan {
  fs::path src, dst;
  std::string cleaned;
  bool regular = false;
};

// Settles what can be refused before the disk changes. The state can still change afterwards,
// which is why the renames look again for themselves.
Result<MovePlan> planMove(const fs::path& root, std::string_view from, std::string_view to) {
  MovePlan m;
  auto src = filmwrite::entryInside(root, from);
  if (!src) return Fail(src.error());
  if (auto st = filmwrite::askedInside(root, to); !st) return Fail(st.error());
  auto cleaned = filmwrite::cleanLast(to);
  if (!cleaned) return Fail(cleaned.error());
  auto dst = filmwrite::fileInside(root, *cleaned, {});
  if (!dst) return Fail(dst.error());
  m.src = *src, m.dst = *dst, m.cleaned = *cleaned;
  struct stat ss, ds;
  // lstat, because a link is moved as a link; its target need not exist.
  if (::lstat(m.src.c_str(), &ss) != 0)
    return Fail(filmwrite::fileError(std::string(from) + " is not there", 404));
  m.regular = S_ISREG(ss.st_mode);
  std::string a = m.src.filename().string(), b = m.dst.filename().string();
  // Folders are exempt, since their names carry no kind. clip.mp4 may become clip.mov, both being
  // video, but not clip.mp3.
  if ((m.regular || S_ISLNK(ss.st_mode)) && kindOf(a) != kindOf(b))
    return Fail(
        filmwrite::fileError(a + " can't be renamed " + b +
                             ": the ending says what a file is (a picture, a video, a sound or a page), "
                             "and this one would change it. "
                             "Keep an ending of the same kind"));
  // The same entry under both names is let through, for a change from "Clip.mp4" to "clip.mp4" on
  // a file system that ignores letter case.
  if (::lstat(m.dst.c_str(), &ds) == 0 && !sameEntry(m.src, m.dst))
    return Fail(filmwrite::fileError(m.cleaned + " is already there", 409));
  // The slash keeps neighbours apart: "shots" may move to "shots2/x" but not to "shots/x".
  if (m.dst.string().starts_with(m.src.string() + "/"))
    return Fail(filmwrite::fileError("a folder cannot go inside itself"));
  return m;
}

// Rewrites one page by compare-and-replace under the file lock: a write that lands between the read
// and the replacement is read again and rewritten, never overwritten. Gives whether it was written.
Result<bool> rewritePage(filmwrite::Pipeline& w, const fs::path& root, const fs::path& abs,
                         const std::string& rel, const std::string& before,
                         const pagelinks::PathMap& mapping) {
  std::string kind = pagelinks::LinkKind(rel);
  for (int attempt = 0; attempt < kRewriteTries; attempt++) {
    // Taken anew for each attempt and released at the end of it, so that other writers get their
    // turn between two tries.
    filmwrite::Release unlock = w.locks().Files(root);
    auto text = ReadFile(abs);
    // A page that can no longer be read, perhaps because it was removed since it was listed,
    // counts as not written and does not fail the move.
    if (!text) return false;
    // Two folders are needed because a page that moved itself has links counted from its old
    // place, which must now work from the new one. For a page that stayed both are the same.
    auto rw = pagelinks::RewriteLinks(*text, kind, dirOf(before), dirOf(rel), mapping);
    if (rw.changed == 0) return false;
    auto put = filmwrite::Replace(abs, *text, rw.text);
    if (!put) return Fail(put.error());
    // False means the file no longer held the text that was read; the next round starts from the
    // new text.
    if (!*put) continue;
    // Told after the replacement has landed and while the lock is still held, with the text before
    // and after.
    w.edits().FilesWritten(filmwrite::rootKey(root), {{rel, *text}}, {{rel, rw.text}});
    return true;
  }
  return Fail(filmwrite::fileError(rel + " keeps changing: try again", 409));
}

// The film's own links (in its head, say) under the film lock, after a pending outside write was
// merged; recorded as the person's write so that the watcher does not take it for an agent's.
Result<bool> rewriteFilmPage(filmwrite::Pipeline& w, const fs::path& root, const std::string& before,
                             const pagelinks::PathMap& mapping) {
  for (int attempt = 0; attempt < kRewriteTries; attempt++) {
    // Settling happens before the film lock is taken, so a write can slip in between the two.
    auto settled = w.SettleProjectFilm(root, false);
    if (!settled) return Fail(settled.error());
    filmwrite::Release unlock = w.locks().Film(root);
    auto rec = filmwrite::ReadProjectFilm(root);
    if (!rec) return Fail(rec.error());
    // A different revision shows that this has happened, and the film has to be settled again
    // before its text may be rewritten.
    if (rec->Rev != settled->Rev) continue;
    // film.html stands at the root, hence "." as the folder its links are written for.
    auto rw = pagelinks::RewriteLinks(rec->Text, "html", dirOf(before), ".", mapping);
    if (rw.changed == 0) return false;
    auto put = filmwrite::Replace(root / "film.html", rec->Text, rw.text);
    if (!put) return Fail(put.error());
    if (!*put) continue;
    filmdoc::FilmText read = filmdoc::ReadFilmText(rw.text);
    // The change is recorded when the new text reads back as a document; the file has been written
    // in either case.
    if (!read.Doc.IsUndefined())
      w.edits().FilmWritten(filmwrite::rootKey(root), rec->Value, read.Film, filmdoc::RevOf(rw.text));
    return true;
  }
  return Fail(filmwrite::EditConflict("film.html keeps changing: try again"));
}

// Runs after the rename, so the pages are found under their new paths. It stops at the first
// failure, and pages rewritten by then stay rewritten.
Status relinkPages(filmwrite::Pipeline& w, const fs::path& root, const std::string& old,
                   const std::string& now, const std::vector<MoveSidecar>& sidecars, int* pages) {
  pagelinks::PathMap mapping = [&](const std::string& t) {
    // Subtitle pairs are asked first because their new names do not follow from the medium's:
    // moving clip.mp4 says nothing about clip.en.vtt.
    for (const MoveSidecar& s : sidecars)
      if (t == s.from) return s.to;
    return movedTo(old, now, t);
  };
  for (const std::string& rel : linkedFiles(root)) {
    // Works out where the page stood before the move. With "a" moved to "b", "b/p.html" was
    // "a/p.html"; a page outside the moved entry keeps its path.
    std::string before = rel == now ? old : rel.starts_with(now + "/") ? old + rel.substr(now.size()) : rel;
    auto abs = filmwrite::fileInside(root, rel, {});
    if (!abs) return Fail(abs.error());
    auto wrote = rel == "film.html" ? rewriteFilmPage(w, root, before, mapping)
                                    : rewritePage(w, root, *abs, rel, before, mapping);
    if (!wrote) return Fail(wrote.error());
    // Counted through the pointer as the work goes on, so the caller knows the number even when a
    // later page fails.
    if (*wrote) (*pages)++;
  }
  return {};
}

// Paths are compared as text here, by prefix and by posixRel, so the root must be absolute and
// free of "." and "..". Links in it are not resolved.
fs::path absRoot(const fs::path& root) { return fs::absolute(root).lexically_normal(); }

}  // namespace

// Gives what had been done when the error is a partly done move, and null for other errors.
const Moved* moveDone(const Error& e) { return e.Is(ErrMovedPartly) ? e.Detail<Moved>() : nullptr; }

std::string movedTo(std::string_view o, std::string_view n, const std::string& t) {
  if (t == o) return std::string(n);
  // The slash after the old path is required: with "a" moved to "b", "a/x.png" becomes "b/x.png"
  // while "ab/x.png" stays.
  if (t.size() > o.size() && t.starts_with(o) && t[o.size()] == '/')
    return std::string(n) + t.substr(o.size());
  return t;
}

// Drops the folders and the last ending: "assets/clip 2.mp4" gives "clip 2".
std::string stemOf(std::string_view path) {
  auto slash = path.rfind('/');
  std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string ext = FileExtension(base);
  return base.substr(0, base.size() - ext.size());
}

std::vector<std::string> linkedFiles(const fs::path& root) {
  std::vector<std::string> out;
  walkLinked(root, "", out);
  return out;
}

// Compares device and inode without following links, so two links to one target are different
// entries. False when either path does not exist, which lets callers ask about a free target.
bool sameEntry(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Status copyExcl(const fs::path& source, const fs::path& target) {
  struct stat st;
  // stat follows a link, so the permission bits handed to the copy are those of the file behind
  // it.
  if (::stat(source.c_str(), &st) != 0) return Fail(SysError("stat", source, errno));
  return copyPlain(source, target, st.st_mode & 07777);
}

// The rename half of moveFile for callers that do the rest themselves. The pairs returned are
// meant for relinkAfterMove. The root is made absolute here but source and target are used as
// given, so they should be absolute too.
Result<std::vector<MoveSidecar>> moveMedia(filmwrite::Pipeline& w, const fs::path& root,
                                           const fs::path& source, const fs::path& target) {
  fs::path r = absRoot(root);
  auto moved = mediaMove(w, r, source, target, posixRel(r, target));
  if (!moved) return Fail(moved.error());
  return sidecarPairs(*moved);
}

Status personChangeFilm(filmwrite::Pipeline& w, const fs::path& root,
                        const std::function<Result<Value>(Value& film)>& fn) {
  // Exceptions thrown by fn or by the change end here as an ordinary error, so callers have one
  // kind of failure to handle.
  try {
    filmwrite::Release unlock = w.locks().Film(root);
    auto changed =
        w.change(root, true, [&](Value working, const filmwrite::ProjectFilm& rec) -> Result<Value> {
          Value none;
          // A film that has no readable value is handed over as an undefined Value, which fn has
          // to expect; repoint answers it with no change.
          return fn(rec.Value.IsUndefined() ? none : working);
        });
    if (!changed) return Fail(changed.error());
    return {};
  } catch (const std::exception& e) {
    return Fail(filmwrite::EditInvalid(Sprintf("内部错误:%v", std::string(e.what()))));
  } catch (...) {
    return Fail(filmwrite::EditInvalid("内部错误:unknown"));
  }
}

// Points the clips at the new path and gives how many were changed. A clip matches when its source
// is the moved entry or lies inside it: with "assets/a" moved to "assets/b", "assets/a/x.mp4" is
// changed and "assets/ab.mp4" is not.
Result<int> repoint(filmwrite::Pipeline& w, const fs::path& root, std::string_view old,
                    std::string_view now) {
  int n = 0;
  std::string prefix = std::string(old) + "/";
  auto st = personChangeFilm(w, root, [&](Value& film) -> Result<Value> {
    // Set back at the start of the callback, so a repeated run would not count clips twice.
    n = 0;
    // An undefined Value means that there is nothing to change. A film of an unexpected shape is
    // treated so and does not fail the move.
    if (film.Kind() != jsval::kObject) return Value();
    Value tracks = film.Get("tracks");
    if (tracks.Kind() != jsval::kArray) return Value();
    for (Value track : tracks.Items()) {
      if (track.Kind() != jsval::kObject) continue;
      Value clips = track.Get("clips");
      if (clips.Kind() != jsval::kArray) continue;
      // The clip is a copy of the Value, but it stands for the same object, so setting its source
      // changes the film that is returned below.
      for (Value clip : clips.Items()) {
        if (clip.Kind() != jsval::kObject) continue;
        Value src = clip.Get("src");
        if (src.Kind() != jsval::kString) continue;
        const std::string& s = src.Str();
        if (s == old) {
          clip.Set("src", Value::NewString(std::string(now)));
        } else if (s.starts_with(prefix)) {
          clip.Set("src", Value::NewString(std::string(now) + s.substr(old.size())));
        } else {
          continue;
        }
        n++;
      }
    }
    // With no clip matched the film is not handed back, and no change is made for it.
    return n ? film : Value();
  });
  if (!st) return Fail(st.error());
  return n;
}

// For an entry that was already renamed by the caller. On failure the error alone comes back,
// without the count of pages rewritten by then.
Result<int> relinkAfterMove(filmwrite::Pipeline& w, const fs::path& root, std::string_view old,
                            std::string_view now, const std::vector<MoveSidecar>& sidecars) {
  int pages = 0;
  if (auto st = relinkPages(w, absRoot(root), std::string(old), std::string(now), sidecars, &pages); !st)
    return Fail(st.error());
  return pages;
}

Result<Moved> moveFile(filmwrite::Pipeline& w, const fs::path& rootIn, std::string_view from,
                       std::string_view to) {
  fs::path root = absRoot(rootIn);
  auto plan = planMove(root, from, to);
  if (!plan) return Fail(plan.error());
  // Taken from the checked paths and not from the request, so that a differently written path
  // still compares equal to the sources of clips and links.
  std::string oldRel = posixRel(root, plan->src), newRel = posixRel(root, plan->dst);
  MediaMoved media;
  // Folders, links and other files have no subtitles to bring along; media then stays empty, and
  // an undo concerns the entry alone.
  if (plan->regular && isMedia(plan->src.filename().string())) {
    auto moved = mediaMove(w, root, plan->src, plan->dst, plan->cleaned);
    if (!moved) return Fail(moved.error());
    media = std::move(*moved);
  } else if (auto st = renameEntry(w, plan->src, plan->dst, plan->cleaned); !st) {
    return Fail(st.error());
  }
  // Starts with zero counts, which are right for a failure in the next step, and is filled in as
  // the steps succeed.
  Moved done{newRel, 0, 0};
  // The film is changed before the pages because this is the last step after which a failure can
  // still be undone by renaming.
  auto clips = repoint(w, root, oldRel, newRel);
  if (!clips) {
    // Nothing but the renames has happened: putting them back leaves the project as it was.
    if (undoMove(w, plan->src, plan->dst, media).empty()) return Fail(clips.error());
    return Fail(partly(clips.error(), from, done));
  }
  done.clips = *clips;
  // Pages are written one by one, so there is no way back from here; the failure tells how many
  // were done.
  if (auto st = relinkPages(w, root, oldRel, newRel, sidecarPairs(media), &done.pages); !st)
    return Fail(partly(st.error(), from, done));
  return done;
}

// A dry run before a move: lists, for the pages that would move, what the link rewriter reports as
// unseen. Nothing is renamed or written.
Result<std::vector<MovedUnseen>> moveCheck(const fs::path& rootIn, std::string_view from,
                                           std::string_view to) {
  fs::path root = absRoot(rootIn);
  auto slashed = [](std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
  };
  std::string o = slashed(from), n = slashed(to);
  pagelinks::PathMap mapping = [&](const std::string& t) { return movedTo(o, n, t); };
  std::vector<MovedUnseen> out;
  for (const std::string& rel : linkedFiles(root)) {
    // Pages outside the moved entry are passed over. For "a" this keeps "a" itself and "a/p.html",
    // not "ab.html".
    if (rel != o && !rel.starts_with(o + "/")) continue;
    auto abs = filmwrite::fileInside(root, rel, {});
    if (!abs) return Fail(abs.error());
    // An unreadable page is treated as an empty one and so has nothing to report.
    std::string text = ReadFile(*abs).value_or("");
    // The move has not happened yet, so rel is the old place and the new folder is worked out from
    // it. The rewritten text is dropped.
    auto rw = pagelinks::RewriteLinks(text, pagelinks::LinkKind(rel), dirOf(rel), dirOf(movedTo(o, n, rel)),
                                      mapping);
    if (!rw.unseen.empty()) out.push_back({rel, rw.unseen});
  }
  return out;
}

}  // namespace fw::projectfiles
