/*
 * Works out what a turn did to the project's files and stores it. A snapshot taken before the turn
 * is compared with a fresh one; each differing text file gets a line diff, grouped into hunks and
 * clipped to a budget per file and per turn. When a limit is hit the record is not dropped but
 * marked as cut, with less detail. The result is turned into JSON and back by a pair of functions
 * that must agree on key names. RecordTurnChanges ties this together and needs the earlier
 * snapshot, since the old texts exist nowhere else here.
 */
#include "agent/changes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "agent/internal.h"
#include "agent/store.h"
#include "base/ascii.h"
#include "base/files.h"
#include "base/utf16.h"

namespace fw::agent {

namespace fs = std::filesystem;
using jsval::Value;

namespace {

// Judges by the ending alone, without regard to case: NOTES.MD counts as text.
bool textName(std::string_view name) {
  static const std::array<std::string_view, 22> exts{
      ".html", ".htm", ".css", ".js",  ".cjs", ".mjs",  ".jsx", ".ts",   ".tsx", ".json", ".md",
      ".txt",  ".srt", ".vtt", ".svg", ".xml", ".yaml", ".yml", ".toml", ".py",  ".sh",   ".csv"};
  std::string lower = AsciiLower(name);
  for (std::string_view e : exts)
    if (lower.ends_with(e)) return true;
  return false;
}

// The walk of one snapshot: counts and the running total of text bytes.
class Walker {
 public:
  explicit Walker(const fs::path& root) : root_(root) {}

  // Gives nothing only when the root itself cannot be opened. The snapshot is moved out, so a
  // Walker serves for one run.
  std::optional<Snapshot> Run() {
    DIR* d = ::opendir(root_.c_str());
    if (!d) return std::nullopt;
    walk(d, "", 0);
    return std::move(snap_);
  }

 private:
  // Walks the open folder `d` (closed here) whose entries are at `depth`; false stops the whole walk.
  bool walk(DIR* d, const std::string& rel, int depth) {
    bool go = true;
    while (go) {
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string name = e->d_name;
      // The dot test also drops "." and "..", without which the walk would descend into itself.
      if (name.empty() || name[0] == '.' || name == "node_modules") continue;
      // Tested before taking one more entry, so a folder holding exactly the limit is not marked
      // as cut.
      if (snap_.Files.size() >= kSnapshotFiles) {
        snap_.Cut = true;
        go = false;
        break;
      }
      go = entry(rel.empty() ? name : rel + "/" + name, name, depth);
    }
    ::closedir(d);
    // A false passes up through entry to each parent's loop, which ends the whole walk while every
    // level still closes its own folder.
    return go;
  }

  bool entry(const std::string& rel, const std::string& name, int depth) {
    fs::path p = root_ / rel;
    struct stat st {};
    // lstat does not follow links: a symbolic link is neither folder nor regular file here and is
    // left out, so links cannot cause loops or lead outside the root. An entry that cannot be
    // examined is skipped.
    if (::lstat(p.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
      // Too deep to open; its siblings are still walked, unlike at the file limit.
      if (depth >= kSnapshotDepth) {
        snap_.Cut = true;
        return true;
      }
      DIR* sub = ::opendir(p.c_str());
      return sub ? walk(sub, rel, depth + 1) : true;
    }
    if (!S_ISREG(st.st_mode)) return true;
    // Seconds and nanoseconds are joined into one count, so two times compare as plain integers.
    SeenFile f{.Size = st.st_size, .MTime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    auto size = static_cast<std::uintmax_t>(st.st_size);
    // Only the film.html directly in the root has its own size limit and ignores the running
    // total. Its bytes still count toward that total for the files read after it.
    bool read = rel == "film.html" ? size <= kFilmTextMax
                                   : textName(name) && size <= kTextMax && total_ + size <= kTextsMax;
    if (read) {
      // When the read fails or was not allowed, the file is still listed, with Kept false, so a
      // change can be noticed by size and time but not shown.
      if (auto text = ReadFile(p)) {
        f.Text = std::move(*text);
        f.Kept = true;
        total_ += f.Text.size();
      }
    }
    snap_.Files.emplace(rel, std::move(f));
    return true;
  }

  fs::path root_;
  Snapshot snap_;
  std::uintmax_t total_ = 0;
};

// Gives the byte length of the first `runes` characters, or of the whole text if it is shorter.
std::size_t runePrefix(std::string_view s, std::size_t runes) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < s.size() && n < runes; ++n) {
    std::size_t len = 1;
    DecodeRune(s, at, &len);
    at += len;
  }
  return at;
}

// Keeps at most `limit` hunk lines (whole hunks while they fit, then a cut one) and lines of at most
// 1,001 characters; gives the lines kept.
int clipHunks(FileChange& fc, int limit) {
  int kept = 0;
  std::vector<Hunk> out;
  for (Hunk& h : fc.Hunks) {
    // Earlier hunks use up the room: with a limit of 10 and hunks of 7 and 8 lines, the second
    // keeps 3.
    int room = limit - kept;
    if (room <= 0) {
      fc.Cut = true;
      break;
    }
    if (std::ssize(h.Lines) > room) {
      // Only the lines are shortened; the hunk's starts and counts still describe it uncut.
      h.Lines.resize(room);
      fc.Cut = true;
    }
    kept += static_cast<int>(h.Lines.size());
    out.push_back(std::move(h));
    if (fc.Cut) break;
  }
  if (out.size() < fc.Hunks.size()) fc.Cut = true;
  fc.Hunks = std::move(out);
  for (Hunk& h : fc.Hunks)
    for (std::string& line : h.Lines) {
      // Each line begins with its marker character, which counts toward the limit.
      std::size_t at = runePrefix(line, kHunkLineRunes);
      if (at < line.size()) {
        line.resize(at);
        fc.Cut = true;
      }
    }
  return kept;
}

// The hunks and counts of one text file whose sides differ; false when no diff could be made.
bool lineDiff(FileChange& fc, std::string_view a, std::string_view b) {
  // Checked on the raw texts, before any line is copied.
  if (static_cast<std::size_t>(lineCount(a)) + lineCount(b) > kDiffLines) return false;
  auto script = editScript(splitLines(a), splitLines(b), Clock::now() + kDiffDeadline);
  if (!script) return false;
  // Three unchanged lines are kept around each change.
  fc.Hunks = hunksOf(*script, 3);
  // Counted before clipHunks shortens anything, so the totals stay exact even when the shown lines
  // are cut. Indexing l[0] relies on the marker hunksOf puts on each line.
  int added = 0, removed = 0;
  for (const Hunk& h : fc.Hunks)
    for (const std::string& l : h.Lines) {
      added += l[0] == '+';
      removed += l[0] == '-';
    }
  fc.Added = added;
  fc.Removed = removed;
  return true;
}

// ChangesFromValue reads these same keys.
Value hunkValue(const Hunk& h) {
  Value v = Value::NewObject();
  v.Set("oldStart", Value::NewNumber(h.OldStart));
  v.Set("oldLines", Value::NewNumber(h.OldLines));
  v.Set("newStart", Value::NewNumber(h.NewStart));
  v.Set("newLines", Value::NewNumber(h.NewLines));
  Value lines = Value::NewArray();
  for (const std::string& l : h.Lines) lines.Append(Value::NewString(l));
  v.Set("lines", lines);
  return v;
}

}  // namespace

std::optional<Snapshot> TakeSnapshot(const fs::path& root) { return Walker(root).Run(); }

// Each line keeps its line break, so "a\nb" gives "a\n" and "b", and a last line that merely
// gained or lost its break counts as different.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Agrees with the size of splitLines without copying: "a\nb" gives 2, "a\n" gives 1 and an empty
// text 0.
int lineCount(std::string_view text) {
  int n = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n');
}

// Finds a longest common subsequence of lines and gives the edits in order, or nothing when the
// input is too large or the deadline passes. Equal lines at both ends are taken off first, so the
// table covers only the middle.
std::optional<std::vector<EditOp>> editScript(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b, Clock::time_point deadline) {
  if (a.size() + b.size() > kDiffLines) return std::nullopt;
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  std::size_t suf = 0;
  // The bounds leave out the prefix, so a line is not matched twice: for x,x against x the prefix
  // takes one and the suffix none.
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf])
    ++suf;
  std::size_t l = a.size() - pre - suf, k = b.size() - pre - suf;
  // Widened to 64 bits before multiplying. When one side's middle is empty no table is needed, so
  // its size does not matter.
  if (l > 0 && k > 0 && static_cast<std::uint64_t>(l + 1) * (k + 1) > kDiffCells) return std::nullopt;
  std::vector<EditOp> out;
  for (std::size_t i = 0; i < pre; ++i) out.push_back({' ', a[i]});
  if (l == 0 || k == 0) {
    for (std::size_t i = 0; i < l; ++i) out.push_back({'-', a[pre + i]});
    for (std::size_t j = 0; j < k; ++j) out.push_back({'+', b[pre + j]});
  } else {
    // Numbers each distinct line, so the table compares integers: p,q,p becomes 0,1,0. Sharing the
    // map between both sides gives equal lines equal numbers.
    std::unordered_map<std::string_view, int> ids;
    std::vector<int> x(l), y(k);
    for (std::size_t i = 0; i < l; ++i)
      x[i] = ids.emplace(a[pre + i], static_cast<int>(ids.size())).first->second;
    for (std::size_t j = 0; j < k; ++j)
      y[j] = ids.emplace(b[pre + j], static_cast<int>(ids.size())).first->second;
    const std::size_t w = k + 1;
    // Cell (i, j) holds the length of the longest common subsequence of x from i and y from j; the
    // extra row and column stay 0. The length is at most min(l, k), which must stay within 65,535
    // if the limits are raised.
    std::vector<std::uint16_t> t((l + 1) * w, 0);
    // Filled from the end, because a cell needs the row below and the cell to its right.
    for (std::size_t i = l; i-- > 0;) {
      // The clock is read once in 64 rows to keep its cost small; a deadline of max means no
      // limit.
      if (i % 64 == 0 && deadline != Clock::time_point::max() && Clock::now() > deadline) return std::nullopt;
      for (std::size_t j = k; j-- > 0;)
        t[i * w + j] =
            x[i] == y[j] ? t[(i + 1) * w + j + 1] + 1 : std::max(t[(i + 1) * w + j], t[i * w + j + 1]);
    }
    // Changes are held until the next equal line, so that within one block all removals come
    // before the additions.
    std::vector<const std::string*> minus, plus;
    auto flush = [&] {
      for (const std::string* s : minus) out.push_back({'-', *s});
      for (const std::string* s : plus) out.push_back({'+', *s});
      minus.clear();
      plus.clear();
    };
    std::size_t i = 0, j = 0;
    while (i < l || j < k) {
      if (i < l && j < k && x[i] == y[j]) {
        flush();
        out.push_back({' ', a[pre + i]});
        ++i, ++j;
      } else if (j == k || (i < l && t[(i + 1) * w + j] >= t[i * w + j + 1])) {
        // Reached when b is used up or when dropping this line keeps at least as long a match; a
        // tie goes to removal. Lines p,q against q,p give -p, then q unchanged, then +p.
        minus.push_back(&a[pre + i++]);
      } else {
        plus.push_back(&b[pre + j++]);
      }
    }
    // Writes out changes that no equal line follows.
    flush();
  }
  for (std::size_t i = a.size() - suf; i < a.size(); ++i) out.push_back({' ', a[i]});
  return out;
}

std::vector<Hunk> hunksOf(const std::vector<EditOp>& script, int context) {
  std::vector<Hunk> out;
  const std::size_t n = script.size();
  std::size_t i = 0;
  int oldBefore = 0, newBefore = 0;  // lines of each side before index i
  // The only place where i moves, so the two line counts always match it.
  auto advance = [&](std::size_t to) {
    for (; i < to; ++i) {
      oldBefore += script[i].Kind != '+';
      newBefore += script[i].Kind != '-';
    }
  };
  while (true) {
    std::size_t change = i;
    while (change < n && script[change].Kind == ' ') ++change;
    if (change == n) break;
    // Steps back for the leading context, but not past i, where the previous hunk ended.
    advance(change - std::min<std::size_t>(change - i, context));
    Hunk h;
    int oldAt = oldBefore, newAt = newBefore;
    std::size_t end = change;  // one past the last changed line of the hunk
    for (std::size_t j = change; j < n;) {
      if (script[j].Kind != ' ') {
        end = ++j;
        continue;
      }
      std::size_t run = j;
      while (run < n && script[run].Kind == ' ') ++run;
      // Changes separated by up to twice the context share a hunk: with 3, a gap of 6 unchanged
      // lines joins them and a gap of 7 starts a new hunk.
      if (run == n || run - j > static_cast<std::size_t>(2 * context)) break;
      j = run;
    }
    std::size_t stop = std::min(n, end + context);
    for (std::size_t j = i; j < stop; ++j) {
      const EditOp& op = script[j];
      std::string_view line = op.Line;
      // The break is dropped for display, so a line that differs only in its final break appears
      // as a removal and an addition with the same text.
      if (line.ends_with('\n')) line.remove_suffix(1);
      h.Lines.push_back(std::string(1, op.Kind) + std::string(line));
      h.OldLines += op.Kind != '+';
      h.NewLines += op.Kind != '-';
    }
    // Starts count from 1, but a side without lines gives the line before the change: an added
    // file has old start 0 and old count 0.
    h.OldStart = h.OldLines ? oldAt + 1 : oldAt;
    h.NewStart = h.NewLines ? newAt + 1 : newAt;
    out.push_back(std::move(h));
    advance(stop);
  }
  return out;
}

// A rough count of removed and added lines for when no script could be made: everything between
// the common start and the common end counts, even equal lines in between. From "x\ny\nz\n" to
// "x\nw\nv\nz\n" it gives 1 and 2.
std::pair<int, int> countsByText(std::string_view a, std::string_view b) {
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  std::size_t nl = a.substr(0, pre).rfind('\n');
  // Moves the common start back to the beginning of a line, so that a partly equal line counts as
  // changed.
  pre = nl == std::string_view::npos ? 0 : nl + 1;
  std::string_view ra = a.substr(pre), rb = b.substr(pre);
  std::size_t suf = 0;
  while (suf < ra.size() && suf < rb.size() && ra[ra.size() - 1 - suf] == rb[rb.size() - 1 - suf]) ++suf;
  auto atLineStart = [](std::string_view rest, std::size_t from) {
    return from == 0 || rest[from - 1] == '\n';
  };
  // The common end must begin at a line start on both sides; otherwise its partial first line is
  // given up. In the example above, "\nz\n" shrinks to "z\n".
  if (suf > 0 && !(atLineStart(ra, ra.size() - suf) && atLineStart(rb, rb.size() - suf))) {
    std::string_view tail = ra.substr(ra.size() - suf);
    std::size_t first = tail.find('\n');
    suf = first == std::string_view::npos ? 0 : suf - (first + 1);
  }
  return {lineCount(ra.substr(0, ra.size() - suf)), lineCount(rb.substr(0, rb.size() - suf))};
}

Changes Diff(const Snapshot& before, const fs::path& root) {
  Changes c;
  auto after = TakeSnapshot(root);
  // With the folder unreadable, a comparison would report each file as removed; an empty, cut
  // result is given instead.
  if (!after) {
    c.Cut = true;
    return c;
  }
  // The set merges both sides' paths without repeats and in sorted order, which also fixes the
  // order in which files draw on the hunk budget.
  std::set<std::string> paths;
  for (const auto& [p, _] : before.Files) paths.insert(p);
  for (const auto& [p, _] : after->Files) paths.insert(p);
  int budget = kTurnHunkLines;
  // Stands in for the missing side of an added or removed file: an empty text that counts as kept,
  // so the whole file appears as added or removed lines.
  static const SeenFile kNone{.Kept = true};
  for (const std::string& p : paths) {
    auto bi = before.Files.find(p);
    auto ai = after->Files.find(p);
    const SeenFile* o = bi == before.Files.end() ? nullptr : &bi->second;
    const SeenFile* n = ai == after->Files.end() ? nullptr : &ai->second;
    // Equal size and time are taken as unchanged without looking at the texts.
    if (o && n && o->Size == n->Size && o->MTime == n->MTime) continue;
    // Catches a file that was rewritten with the same content.
    if (o && n && o->Kept && n->Kept && o->Text == n->Text) continue;
    FileChange fc{.Path = p, .Change = !o ? "added" : !n ? "removed" : "changed"};
    const SeenFile& os = o ? *o : kNone;
    const SeenFile& ns = n ? *n : kNone;
    // Without both texts only the path and the kind of change are reported; the counts stay unset,
    // which is not the same as 0.
    if (!os.Kept || !ns.Kept) {
      c.Files.push_back(std::move(fc));
      continue;
    }
    bool made = lineDiff(fc, os.Text, ns.Text);
    if (!made) {
      auto [removed, added] = countsByText(os.Text, ns.Text);
      fc.Removed = removed;
      fc.Added = added;
      fc.Hunks.clear();
      fc.Cut = true;
    }
    // Limited to "changed": adding or removing an empty file has zero counts too, but must still
    // be reported.
    if (fc.Change == "changed" && *fc.Added == 0 && *fc.Removed == 0) continue;
    // When the budget is used up the limit is 0, so later files keep their counts but lose their
    // hunks and are marked as cut.
    if (made) budget -= clipHunks(fc, std::min(kFileHunkLines, budget));
    c.Files.push_back(std::move(fc));
  }
  // If either walk stopped early, a path missing on one side may merely not have been reached, so
  // the whole list is marked.
  c.Cut = before.Cut || after->Cut;
  auto film = before.Files.find("film.html");
  // Requires the old text to have been kept, because RecordTurnChanges saves that text.
  c.FilmLost = film != before.Files.end() && film->second.Kept && !after->Files.contains("film.html");
  return c;
}

Value ChangesValue(const Changes& c) {
  Value files = Value::NewArray();
  for (const FileChange& f : c.Files) {
    Value v = Value::NewObject();
    v.Set("path", Value::NewString(f.Path));
    v.Set("change", Value::NewString(f.Change));
    // Left out when unknown, so a reader can tell "not counted" from 0.
    if (f.Added) v.Set("added", Value::NewNumber(*f.Added));
    if (f.Removed) v.Set("removed", Value::NewNumber(*f.Removed));
    if (!f.Hunks.empty()) {
      Value hunks = Value::NewArray();
      for (const Hunk& h : f.Hunks) hunks.Append(hunkValue(h));
      v.Set("hunks", hunks);
    }
    if (f.Cut) v.Set("cut", Value::NewBool(true));
    files.Append(v);
  }
  Value v = Value::NewObject();
  v.Set("files", files);
  v.Set("cut", Value::NewBool(c.Cut));
  if (c.FilmLost) v.Set("filmLost", Value::NewBool(true));
  return v;
}

Changes ChangesFromValue(const Value& v) {
  Changes c{.Cut = v.Get("cut").Bool(), .FilmLost = v.Get("filmLost").Bool()};
  Value files = v.Get("files");
  // A value without a list of files gives no files instead of an error.
  if (files.Kind() != jsval::kArray) return c;
  for (const Value& f : files.Items()) {
    FileChange fc{.Path = f.Get("path").Str(), .Change = f.Get("change").Str(), .Cut = f.Get("cut").Bool()};
    // Has keeps an absent count unset on the way back.
    if (f.Has("added")) fc.Added = static_cast<int>(f.Get("added").Num());
    if (f.Has("removed")) fc.Removed = static_cast<int>(f.Get("removed").Num());
    Value hunks = f.Get("hunks");
    if (hunks.Kind() == jsval::kArray)
      for (const Value& h : hunks.Items()) {
        Hunk hk{.OldStart = static_cast<int>(h.Get("oldStart").Num()),
                .OldLines = static_cast<int>(h.Get("oldLines").Num()),
                .NewStart = static_cast<int>(h.Get("newStart").Num()),
                .NewLines = static_cast<int>(h.Get("newLines").Num())};
        Value lines = h.Get("lines");
        if (lines.Kind() == jsval::kArray)
          for (const Value& l : lines.Items()) hk.Lines.push_back(l.Str());
        fc.Hunks.push_back(std::move(hk));
      }
    c.Files.push_back(std::move(fc));
  }
  return c;
}

void RecordTurnChanges(Store& store, std::string_view turn, const std::optional<Snapshot>& before) {
  Changes c;
  // Without an earlier snapshot there is nothing to compare with, so an empty list marked as cut
  // is stored.
  if (!before) {
    c.Cut = true;
  } else {
    c = Diff(*before, store.root());
  }
  // Store errors are logged and not returned, so a failed record does not fail the turn.
  auto note = [&](const Error& e) {
    store.Log(turn, "changes-error", {{"error", Value::NewString(e.text())}});
  };
  // Done before SaveChanges, so the flag is stored only if the old film text was saved. FilmLost
  // is set only by Diff, which ran with `before` present and found film.html in it, so both
  // lookups hold.
  if (c.FilmLost)
    if (auto st = store.SaveFilmBefore(turn, before->Files.at("film.html").Text); !st) {
      note(st.error());
      c.FilmLost = false;
    }
  if (auto st = store.SaveChanges(turn, c); !st) note(st.error());
}

}  // namespace fw::agent
