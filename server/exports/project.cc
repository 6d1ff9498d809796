/*
 * Lists a project's files with their sizes and copies that list into a ZIP archive or a plain
 * folder. ExportProject finishes the listing before anything is written, then hands it to
 * asArchive or asFolder. Both write under a temporary name first and give the copy its final name
 * at the end. Both report through one Pace, whose total is the sum of the listed sizes.
 * ProjectSizes runs the same walk without copying.
 */
#include "exports/project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/files.h"
#include "base/paths.h"
#include "exports/names.h"
#include "zip/zip.h"

namespace fw::exports {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// The names a part may have, and the order in which ProjectSizes reports them. ProjectFiles skips
// a requested name not in this list before it becomes a path, so "cache" or "../x" reaches no
// folder.
const std::vector<std::string> kParts{"history", "chat", "logs"};

bool leftOut(const std::string& name) {
  return name == ".git" || name == "node_modules" || name == ".DS_Store";
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Compares the lowered names first, so "b.txt" comes before "C.txt". Names equal when lowered,
// such as "A" and "a", are settled by their bytes; otherwise their order would depend on the
// directory listing.
bool byName(const std::string& a, const std::string& b) {
  std::string la = lower(a), lb = lower(b);
  return la != lb ? la < lb : a < b;
}

// Whether `real` is `root` or lies below it, element by element (both real paths).
bool within(const fs::path& real, const fs::path& root) {
  // Whole elements are compared, so /p/film2 does not count as lying in /p/film, as it would with
  // a text prefix.
  auto r = root.begin(), p = real.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == real.end() || *p != *r) return false;
  return true;
}

// What one listing walks with: the project's real place and who may allow a file outside it.
struct Walk {
  fs::path realRoot;
  std::string excluded;
  fs::path excludedReal;  // the excluded path's real place, so a folder reached another way is known
  const OutsideCheck* outside = nullptr;
};

// The path a file is read from: its real location when inside the project or allowed, else none.
std::optional<fs::path> readable(const Walk& w, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  if (within(real, w.realRoot)) return real;
  if (*w.outside && (*w.outside)(path.string())) return real;
  return std::nullopt;  // a link out of the project that nobody allowed
}

// Appends to `out` in order, depth first. `prefix` is the path inside the export and is empty only
// at the project's top.
void collect(std::vector<ProjectFile>& out, const fs::path& folder, const std::string& prefix,
             const Walk& w) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return;
  std::sort(names.begin(), names.end(), byName);
  for (const std::string& n : names) {
    fs::path path = folder / n;
    // .film is held back at the top alone, since ProjectFiles adds its chosen pieces itself; a
    // .film folder deeper down is copied like other folders.
    if (leftOut(n) || (prefix.empty() && n == ".film")) continue;
    if (!w.excluded.empty() && CleanPath(path.string()) == w.excluded) continue;
    std::string name = prefix.empty() ? n : prefix + "/" + n;
    std::error_code se;
    auto st = fs::status(path, se);
    if (se) continue;
    bool link = fs::is_symlink(fs::symlink_status(path, se));
    if (fs::is_directory(st)) {
      // Following links to folders could recurse without end when one points at a parent. The
      // equivalent test finds the excluded folder when its path is spelled differently, as when
      // the project is opened through a link.
      if (link || (!w.excludedReal.empty() && fs::equivalent(path, w.excludedReal, se))) continue;
      collect(out, path, name, w);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    auto real = readable(w, path);
    if (!real) continue;
    auto size = fs::file_size(*real, se);
    if (se) continue;
    out.push_back({name, *real, static_cast<std::int64_t>(size)});
  }
}

Walk walkOf(const fs::path& root, const std::string& excluded, const OutsideCheck& outside) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  Walk w{ec ? root : real, excluded.empty() ? "" : CleanPath(excluded), {}, &outside};
  if (!excluded.empty()) {
    // canonical needs an existing path, so an excluded folder that is not there yet is known by
    // its cleaned text alone.
    fs::path ex = fs::canonical(excluded, ec);
    if (!ec) w.excludedReal = ex;
  }
  return w;
}

std::int64_t sum(const std::vector<ProjectFile>& files) {
  std::int64_t n = 0;
  for (const auto& f : files) n += f.Size;
  return n;
}

// The copy's progress: phase "copying" and floor(B / T x 99) / 100, at most every 200 ms but for the
// first report and the one when all is copied.
struct Pace {
  const Sink& sink;
  std::int64_t total;
  std::optional<std::chrono::steady_clock::time_point> last;
  bool ended = false;  // the report of all copied was made
  void operator()(std::int64_t done) {
    auto now = std::chrono::steady_clock::now();
    // `last` is empty on the first call, so that one reports at once. The call that reaches the
    // total passes the 200 ms rule, and later ones are dropped.
    if (ended || (last && done < total && now - *last < std::chrono::milliseconds(200))) return;
    ended = done >= total;
    last = now;
    // With 50 of 200 bytes done, 0.25 x 99 is 24.75, floored to 24, which gives 0.24; a full copy
    // gives 0.99. The queue sets 1 itself when the job is done.
    double share = std::floor(static_cast<double>(done) / static_cast<double>(total) * 99) / 100;
    sink.Step("copying", share);
  }
};

Status cancelled() { return Fail(Error("cancelled", ErrCancelled)); }

Status asArchive(const Context& ctx, const Job& job, const Sink& sink, const std::string& base,
                 const std::vector<ProjectFile>& files, Pace& pace) {
  auto free = FreeFile(sink.Folder, base, ".zip");
  if (!free) return Fail(free.error());
  fs::path partial = PartialOf(*free, job.ID);
  // Reported before a byte is written, so the queue can remove the partial file if the run fails
  // or is cancelled.
  sink.Outputs({partial.string()});
  std::vector<zip::ZipEntry> entries;
  for (const auto& f : files) entries.push_back({.Name = base + "/" + f.Name, .File = f.File});
  pace(0);
  auto st = zip::ZipFiles(ctx, partial, entries,
                          [&](std::uint64_t stored) { pace(static_cast<std::int64_t>(stored)); });
  if (!st) {
    Tidy(partial);
    return ctx.Done() ? cancelled() : st;
  }
  pace(pace.total);
  auto placed = PlaceFree(partial, sink.Folder, base, ".zip");
  if (!placed) return Fail(placed.error());
  sink.Outputs({placed->string()});
  return {};
}

// Removes the staging folder on every way out.
struct Staging {
  fs::path dir;
  ~Staging() { Tidy(dir); }
};

Status asFolder(const Context& ctx, const Job& job, const Sink& sink, const std::string& base,
                const std::vector<ProjectFile>& files, Pace& pace) {
  auto free = FreeFile(sink.Folder, base, "");
  if (!free) return Fail(free.error());
  fs::path final = *free;
  Staging staging{PartialOf(final, job.ID)};
  std::error_code ec;
  // Made even when there is nothing to copy, so an empty project gives an empty folder.
  fs::create_directories(staging.dir, ec);
  if (ec) return Fail(Error("export: " + staging.dir.string() + ": " + ec.message()));
  pace(0);
  std::int64_t done = 0;
  for (const auto& f : files) {
    if (ctx.Done()) return cancelled();
    fs::path to = staging.dir / fs::path(f.Name);
    // Folders are made for the files in them, so a project folder without a listed file does not
    // appear in the copy.
    fs::create_directories(to.parent_path(), ec);
    if (ec) return Fail(Error("export: " + to.parent_path().string() + ": " + ec.message()));
    if (auto st = CopyFile(f.File, to); !st) return st;
    done += f.Size;
    pace(std::min(done, pace.total));
  }
  pace(pace.total);
  if (ctx.Done()) return cancelled();
  // Finding a free name and renaming are separate steps, so the name can be taken in between.
  // ErrTaken leads to a new name, for at most kFreeNameTries renames; another error ends the
  // export.
  for (int tries = 1;; ++tries) {
    auto st = RenameSafely(staging.dir, final);
    if (st) break;
    if (!st.error().Is(ErrTaken)) return st;
    if (tries >= kFreeNameTries) return Fail(NoFreeName(sink.Folder, base, ""));
    free = FreeFile(sink.Folder, base, "");  // a folder of that name came meanwhile
    if (!free) return Fail(free.error());
    final = *free;
  }
  sink.Outputs({final.string()});
  return {};
}

}  // namespace

std::vector<ProjectFile> ProjectFiles(const fs::path& root, const std::vector<std::string>& parts,
                                      const std::string& excluded, const OutsideCheck& outside) {
  Walk w = walkOf(root, excluded, outside);
  std::vector<ProjectFile> out;
  collect(out, root, "", w);
  for (const char* settings : {"subtitles.json", "settings.json"}) {
    fs::path p = root / ".film" / settings;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) continue;
    auto real = readable(w, p);
    if (!real) continue;
    auto size = fs::file_size(*real, ec);
    if (!ec) out.push_back({std::string(".film/") + settings, *real, static_cast<std::int64_t>(size)});
  }
  for (const auto& part : parts) {
    if (std::find(kParts.begin(), kParts.end(), part) == kParts.end()) continue;
    collect(out, root / ".film" / part, ".film/" + part, w);
  }
  return out;
}

Value ProjectSizes(const fs::path& root, const OutsideCheck& outside) {
  Value v = Value::NewObject();
  v.Set("work", Value::NewNumber(static_cast<double>(sum(ProjectFiles(root, {}, "", outside)))));
  Walk w = walkOf(root, "", outside);
  for (const auto& part : kParts) {
    std::error_code ec;
    fs::path dir = root / ".film" / part;
    if (!fs::exists(dir, ec)) {
      v.Set(part, Value::NewNull());
      continue;
    }
    std::vector<ProjectFile> files;
    collect(files, dir, ".film/" + part, w);
    v.Set(part, Value::NewNumber(static_cast<double>(sum(files))));
  }
  return v;
}

Status ExportProject(const Context& ctx, const Job& job, const Sink& sink) {
  const Ask ask = job.Parsed ? *job.Parsed : Ask{};
  const std::string base = BaseName(job.Name, ask);
  std::error_code ec;
  fs::path folder = fs::absolute(sink.Folder, ec);
  if (ec) folder = sink.Folder;
  OutsideCheck outside = sink.Outside ? OutsideCheck(sink.Outside) : OutsideCheck();
  auto files = ProjectFiles(job.Folder, ask.Parts, folder.string(), outside);
  // An empty project sums to 0. Raising the total to 1 keeps Pace from dividing by zero, and the
  // closing report still gives 0.99.
  Pace pace{sink, std::max<std::int64_t>(1, sum(files)), std::nullopt, false};
  if (ask.As == "folder") return asFolder(ctx, job, sink, base, files, pace);
  return asArchive(ctx, job, sink, base, files, pace);
}

}  // namespace fw::exports
