/*
 * Copies a folder of skills into a fresh staging folder under limits on count, size and time, then
 * checks and describes what arrived. SkillAdds::stage drives it: sweep old stages, make a new one,
 * let the caller's fetch name the source, copy with SkillCopy, validate with skillsStaged, record
 * the origin and build the preview. Until the last step a guard removes the stage on any return.
 * The mutex covers just the sweep, so a slow fetch or copy does not hold up other users of the
 * adder.
 */
#include "skilladd/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "skilladd/staging_internal.h"
#include "skills/store.h"

namespace fw::skilladd {

namespace {

using Clock = std::chrono::steady_clock;

// The extensions of files that cannot run code: text, data and pictures.
const std::unordered_set<std::string>& harmlessExts() {
  // Entries are lowercase with their dot, because walkScripts lowercases a file's extension before
  // looking it up here.
  static const std::unordered_set<std::string> set = {".md",  ".markdown", ".txt",  ".json", ".yaml",
                                                      ".yml", ".toml",     ".png",  ".jpg",  ".jpeg",
                                                      ".gif", ".webp",     ".avif", ".bmp",  ".ico"};
  return set;
}

// Makes a plain error without a status or code, so the routes answer it with 500 and "failed".
Error sysErr(std::string_view op, const fs::path& p, int err) {
  return Error(std::string(op) + " " + p.string() + ": " + std::strerror(err));
}

Error tooMany() {
  return skillAddErr(413, "too-many", Sprintf("It has more than %d files, so it was not added.", kMaxFiles));
}
Error fileTooBig() {
  // The 5 is kMaxFileBytes in MiB (5242880 / 1048576), and the 20 in allTooBig is kMaxBytes;
  // change the messages together with the constants.
  return skillAddErr(413, "too-big", Sprintf("A file in it is bigger than %d MB, so it was not added.", 5));
}
Error allTooBig() {
  return skillAddErr(413, "too-big", Sprintf("It is bigger than %d MB, so it was not added.", 20));
}

fs::path cleaned(const fs::path& p) { return p.empty() ? p : fs::path(CleanPath(p.string(), false)); }

// Creates the folder and its missing parents with mode 0755.
Status makeFolders(const fs::path& dir) {
  std::error_code ec;
  // This follows links, so a link to a folder passes here; skillMine refuses one afterwards if it
  // is the last part of the path.
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto st = makeFolders(dir.parent_path()); !st) return st;
  // EEXIST passes so that another process making the same folder at this moment does no harm. It
  // also lets a plain file through, which skillMine's lstat then refuses.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(sysErr("mkdir", dir, errno));
  return {};
}

// One copy of a folder tree into a staging folder's `content`.
class SkillCopy {
 public:
  SkillCopy(fs::path root, Clock::time_point deadline, std::chrono::milliseconds limit)
      : root_(std::move(root)), deadline_(deadline), limit_(limit) {}

  // Copies the contents of src into dst, which must already exist, and calls itself through entry
  // for subfolders. The counters live in the object, so the limits hold for the whole tree and not
  // per folder.
  Status tree(const fs::path& src, const fs::path& dst);
  std::int64_t skipped() const { return skipped_; }

 private:
  Status entry(const fs::path& src, const fs::path& dst, const std::string& name, unsigned char type);
  Status file(const fs::path& src, const fs::path& dst);
  Status copyBytes(int in, int out, const fs::path& dst);
  // Asked once per entry. The copy of a single file is not interrupted, but its length is bounded
  // by kMaxFileBytes.
  Status late() const {
    if (Clock::now() > deadline_) return Fail(timeoutErr(limit_));
    return {};
  }
  // Counts folders and left-out entries, apart from the regular files in files_. The 500th passes
  // and the 501st fails.
  Status other() {
    if (++entries_ > kMaxEntries) return Fail(tooMany());
    return {};
  }
  Status leaveOut() {
    skipped_++;
    return other();
  }

  // The destination `content` folder, not the source: entry checks that each target path stays
  // below it.
  fs::path root_;
  Clock::time_point deadline_;
  // Used just for the wording of the timeout error; deadline_ is what gets compared.
  std::chrono::milliseconds limit_;
  int files_ = 0;
  int entries_ = 0;
  // Bytes really copied so far, not the sizes the listing showed.
  std::uint64_t total_ = 0;
  std::int64_t skipped_ = 0;
};

Status SkillCopy::tree(const fs::path& src, const fs::path& dst) {
  DIR* d = ::opendir(src.c_str());
  if (!d) return Fail(sysErr("open", src, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  // The listing streams: an oversized folder fails at the entry limit without being read whole.
  while (true) {
    // readdir gives null both at the end and on an error, and errno alone tells them apart, so it
    // must be zero before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return Fail(sysErr("readdir", src, errno));
      return {};
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type in the listing. lstat then keeps a link a link, and
    // DT_FIFO stands for any remaining kind, since entry leaves all of those out alike.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((src / name).c_str(), &st) != 0) return Fail(sysErr("lstat", src / name, errno));
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_FIFO;
    }
    if (auto st = entry(src / name, dst / name, name, type); !st) return st;
  }
}

Status SkillCopy::entry(const fs::path& src, const fs::path& dst, const std::string& name,
                        unsigned char type) {
  if (auto st = late(); !st) return st;
  // Passed over without counting: it adds neither to skipped nor to the entry limit.
  if (name == ".git") return {};
  if (fetch::badFileName(name))
    return Fail(
        skillAddErr(422, "failed", "A file in it is named \u201c" + name + "\u201d, which cannot be added."));
  if (!skillInside(root_, dst))
    return Fail(
        skillAddErr(422, "failed", "A file in it is named to land outside the skill, so it was not added."));
  if (type == DT_DIR) {
    if (auto st = other(); !st) return st;
    // An existing target is an error, so on a file system that ignores case, folders `Docs` and
    // `docs` do not merge silently. The chmod sets the mode again because the umask may have
    // narrowed it.
    if (::mkdir(dst.c_str(), 0755) != 0) return Fail(sysErr("mkdir", dst, errno));
    ::chmod(dst.c_str(), 0755);
    return tree(src, dst);
  }
  if (type != DT_REG) return leaveOut();
  return file(src, dst);
}

Status SkillCopy::file(const fs::path& src, const fs::path& dst) {
  struct stat seen {};
  // Looked at again because the entry may have changed since it was listed; the device and inode
  // seen here are compared after the opening.
  if (::lstat(src.c_str(), &seen) != 0) return Fail(sysErr("lstat", src, errno));
  if (!S_ISREG(seen.st_mode)) return leaveOut();
  if (static_cast<std::uint64_t>(seen.st_size) > kMaxFileBytes) return Fail(fileTooBig());
  if (++files_ > kMaxFiles) return Fail(tooMany());
  // Refuses before anything is written: with 18 MiB copied, a 3 MiB file fails, while a 2 MiB file
  // lands exactly on the limit and passes.
  if (static_cast<std::uint64_t>(seen.st_size) + total_ > kMaxBytes) return Fail(allTooBig());
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(sysErr("open", src, errno));
  std::unique_ptr<int, void (*)(int*)> inCloser(&in, [](int* fd) { ::close(*fd); });
  struct stat opened {};
  // A file swapped for a link or another file between the listing and the opening is left out.
  if (::fstat(in, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      !S_ISREG(opened.st_mode))
    return leaveOut();
  // O_EXCL makes an existing name or link at the target an error instead of writing through it.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return Fail(sysErr("open", dst, errno));
  Status copied = copyBytes(in, out, dst);
  // Some file systems report a failed write only at close, so its result counts, but an earlier
  // copy error takes precedence.
  if (::close(out) != 0 && copied) return Fail(sysErr("close", dst, errno));
  if (!copied) return copied;
  ::chmod(dst.c_str(), 0644);
  return {};
}

Status SkillCopy::copyBytes(int in, int out, const fs::path& dst) {
  // Reading stops one byte past the file limit, so a file that grows while it is copied cannot fill
  // the disk.
  std::uint64_t copied = 0;
  char buf[65536];
  while (copied <= kMaxFileBytes) {
    // For an endless file, 80 full buffers make 5242880 bytes, then want is 1; that extra byte
    // brings copied to 5242881, which ends the loop and fails the check below.
    std::size_t want = std::min<std::uint64_t>(sizeof buf, kMaxFileBytes + 1 - copied);
    ssize_t n = ::read(in, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysErr("read", dst, errno));
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again from off.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(sysErr("write", dst, errno));
      }
      off += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied > kMaxFileBytes) return Fail(fileTooBig());
  // Counts what was read, as the file may have grown since file() checked its listed size.
  total_ += copied;
  if (total_ > kMaxBytes) return Fail(allTooBig());
  return {};
}

// Recurses into real folders and does not follow links, so a link cycle cannot trap it. A folder
// that cannot be listed simply adds nothing.
void walkScripts(const fs::path& base, const fs::path& dir, Scripts& out, std::vector<std::string>& all) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (ec) {
      // The loop condition tests this same ec; left set, one unreadable entry would end the
      // listing.
      ec.clear();
      continue;
    }
    if (st.type() == fs::file_type::directory) {
      walkScripts(base, it->path(), out, all);
      continue;
    }
    if (st.type() != fs::file_type::regular) continue;
    out.files++;
    std::string name = it->path().filename().string();
    std::string ext = AsciiLower(FileExtension(name));
    // A file without an extension is listed too, since a script often has none; `README.MD` counts
    // as harmless after lowercasing.
    if (!ext.empty() && harmlessExts().contains(ext)) continue;
    all.push_back(it->path().lexically_relative(base).generic_string());
  }
}

}  // namespace

Error skillAddErr(int status, std::string_view code, std::string message) {
  return fetch::FetchError(std::move(message), status, std::string(code));
}

Error timeoutErr(std::chrono::milliseconds limit) {
  // Rounds to whole seconds but never below one: 60000 ms gives 60, and 400 ms gives 1 instead of
  // 0.
  long secs = std::max(1L, std::lround(static_cast<double>(limit.count()) / 1000.0));
  return skillAddErr(504, "timeout", Sprintf("It took longer than %d seconds, so it was stopped.", secs));
}

// Compares path text alone and resolves no links. For root /a/s, /a/s/x is inside, while /a/s
// itself (".") and /a/x ("../x") are not; a name such as "..x" is still inside.
bool skillInside(const fs::path& root, const fs::path& path) {
  fs::path rel = cleaned(path).lexically_relative(cleaned(root));
  if (rel.empty() || rel.is_absolute()) return false;
  std::string s = rel.string();
  return s != "." && s != ".." && !s.starts_with("../");
}

Result<fs::path> skillMine(const fs::path& mine) {
  fs::path dir = cleaned(mine);
  if (!dir.is_absolute()) return Fail(skillAddErr(500, "mine", "Your skills folder is not a full path."));
  if (auto st = makeFolders(dir); !st) return Fail(st.error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(skillAddErr(500, "mine", "Your skills folder must be a folder, not a link."));
  return dir;
}

void sweep(const fs::path& skillsDir) {
  std::error_code ec;
  auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Collected first and removed after the loop, because deleting entries during a directory
  // iteration may disturb it.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(skillsDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kStagePrefix)) continue;
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::directory) continue;
    auto mtime = fs::last_write_time(it->path(), e2);
    // A stage whose time cannot be read is kept, as its age is unknown.
    if (!e2 && mtime < cutoff) stale.push_back(it->path());
  }
  for (const auto& p : stale) (void)removeAllRetry(p, 3);  // a stage left behind goes next time
}

Result<std::pair<std::string, fs::path>> newStage(const fs::path& skillsDir) {
  while (true) {
    std::string id = RandomHex(12);
    fs::path dir = skillsDir / (std::string(kStagePrefix) + id);
    if (!skillInside(skillsDir, dir))
      return Fail(skillAddErr(400, "id", "That is not something waiting to be added."));
    // mkdir both tests and claims the name in one step, so two stagings cannot share a folder; a
    // taken id leads to another draw.
    if (::mkdir(dir.c_str(), 0755) == 0) return std::pair{id, dir};
    if (errno != EEXIST) return Fail(sysErr("mkdir", dir, errno));
  }
}

Result<std::int64_t> copySkillTree(const fs::path& from, const fs::path& content, Clock::time_point deadline,
                                   std::chrono::milliseconds limit) {
  SkillCopy copy(content, deadline, limit);
  if (auto st = copy.tree(from, content); !st) return Fail(st.error());
  return copy.skipped();
}

// Refuses the whole copy at the first bad skill, so a stage is previewed with all its skills valid
// or not at all.
Result<std::vector<StagedSkill>> skillsStaged(const fs::path& content) {
  auto dirs = skills::skillDirs(content);
  Error noSkill = skillAddErr(422, "no-skill", "There is no SKILL.md in it: it is not a skill.");
  if (dirs.empty()) return Fail(noSkill);
  std::vector<StagedSkill> out;
  std::set<std::string> names;
  for (const auto& dir : dirs) {
    auto text = ReadFile(dir / "SKILL.md");
    if (!text) return Fail(text.error());
    auto keys = skills::ParseSkillFile(*text).Keys;
    std::string name = skills::TrimSpace(keys["name"]);
    if (name.empty())
      return Fail(skillAddErr(422, "name", "A skill\u2019s SKILL.md does not give its name."));
    // Checked before the name is used as a path part in mineNamed.
    if (!RE2::FullMatch(name, skills::NamePattern()))
      return Fail(skillAddErr(422, "name",
                              "The skill\u2019s name \u201c" + name +
                                  "\u201d cannot be used: names are lowercase letters, digits and dashes."));
    // A name of the pattern is refused as a file name only for being a device's.
    if (fetch::badFileName(name))
      return Fail(skillAddErr(
          422, "name",
          "The skill\u2019s name \u201c" + name + "\u201d cannot be used: Windows keeps it for a device."));
    // mineNamed finds what to replace by name, so two skills with one name would lay claim to the
    // same place.
    if (!names.insert(name).second)
      return Fail(skillAddErr(422, "name", "Two skills in it are both named \u201c" + name + "\u201d."));
    auto skill = skills::At(dir, skills::Source::kMine);
    if (!skill) return Fail(noSkill);
    out.push_back({dir, std::move(*skill)});
  }
  return out;
}

Scripts skillScriptsIn(const fs::path& skillDir) {
  Scripts out;
  std::vector<std::string> all;
  walkScripts(skillDir, skillDir, out, all);
  // Sorting before cutting makes the kept paths independent of listing order: of 230, the first
  // 200 in byte order stay and truncated is set, while files still counts all regular files.
  std::sort(all.begin(), all.end());
  if (all.size() > static_cast<std::size_t>(kMaxScripts)) {
    all.resize(kMaxScripts);
    out.truncated = true;
  }
  out.paths = std::move(all);
  return out;
}

std::vector<fs::path> mineNamed(const fs::path& skillsDir, std::string_view name) {
  std::vector<fs::path> out;
  fs::path same = skillsDir / std::string(name);
  std::error_code ec;
  // Anything with that name counts, even a plain file or a dangling link, because it occupies the
  // place.
  if (fs::symlink_status(same, ec).type() != fs::file_type::not_found && !ec) out.push_back(same);
  for (const auto& s : skills::In(skillsDir)) {
    fs::path dir = s.Dir;
    // Also finds a skill whose record has this name but whose folder is called something else. The
    // last test keeps `same` from being listed twice.
    if (s.Name == name && cleaned(dir.parent_path()) == cleaned(skillsDir) && cleaned(dir) != cleaned(same))
      out.push_back(dir);
  }
  return out;
}

std::chrono::milliseconds SkillAdds::limit() const {
  return timeout.count() > 0 ? timeout : std::chrono::milliseconds(60000);
}

void SkillAdds::sweepNow(const fs::path& skillsDir) {
  // mu is not recursive, so a caller already holding it must not call this.
  std::lock_guard lock(mu);
  sweep(skillsDir);
}

Result<Staged> SkillAdds::stage(const fs::path& skillsDir, std::string_view from, std::string_view address,
                                const StageFetch& fetch) {
  sweepNow(skillsDir);
  auto made = newStage(skillsDir);
  if (!made) return Fail(made.error());
  auto [id, stagingDir] = *made;
  bool kept = false;
  // Holds references, so it sees the final value of kept; being declared after both variables, it
  // is destroyed before them.
  struct Cleanup {
    const fs::path& dir;
    const bool& kept;
    ~Cleanup() {
      if (!kept) (void)removeAllRetry(dir, 3);  // a leftover is swept within the hour
    }
  } cleanup{stagingDir, kept};

  auto got = fetch(stagingDir);
  if (!got) return Fail(got.error());
  struct stat st {};
  // lstat refuses a link even when it points to a folder.
  if (::lstat(got->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(skillAddErr(422, "failed", "What was fetched is not a folder, so it was not added."));
  fs::path content = stagingDir / "content";
  if (::mkdir(content.c_str(), 0755) != 0) return Fail(sysErr("mkdir", content, errno));
  // The time limit starts here, after fetch has returned, so the copy gets the full span.
  auto skipped = copySkillTree(*got, content, Clock::now() + limit(), limit());
  if (!skipped) return Fail(skipped.error());
  (void)removeAllRetry(stagingDir / ".raw", 3);  // the whole stage goes later anyway

  auto staged = skillsStaged(content);
  if (!staged) return Fail(staged.error());
  skills::SkillOrigin origin{std::string(from), std::string(address), ""};
  if (auto w = CreateFileExclusive(stagingDir / ".from", jsval::Stringify(skills::OriginValue(origin)), 0644);
      !w)
    return Fail(w.error());

  Staged out{id, {}, *skipped};
  for (const auto& s : *staged) {
    Scripts sc = skillScriptsIn(s.dir);
    // Whether the skill replaces something is judged at this moment; the skills folder may change
    // before a commit.
    out.skills.push_back({s.skill.Name, s.skill.Description, std::move(sc.paths), sc.truncated, sc.files,
                          fetch::folderSize(s.dir), !mineNamed(skillsDir, s.skill.Name).empty()});
  }
  // Set last, so a failure in any step above removes the stage.
  kept = true;
  return out;
}

}  // namespace fw::skilladd
