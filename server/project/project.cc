#include "project/project.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"

namespace fw::project {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kCodeMarkers = {"package.json", "Cargo.toml", "go.mod",
                                                          "pyproject.toml"};

// Folds "." and ".." lexically and drops a trailing separator, like the cleaning of a path text.
fs::path clean(const fs::path& p) { return CleanPath(p.string(), false); }

Result<fs::path> absClean(const fs::path& dir) {
  std::error_code ec;
  fs::path a = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return Fail(Sprintf("%s: %s", dir.string(), ec.message()));
  return clean(a);
}

bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The path with its links resolved; for a path that does not exist yet, its nearest existing
// ancestor is resolved and the rest joined back on.
fs::path resolvedForm(const fs::path& p) {
  std::vector<fs::path> tail;
  fs::path cur = p;
  for (;;) {
    std::error_code ec;
    fs::path r = fs::canonical(cur, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) r /= *it;
      return r;
    }
    fs::path parent = cur.parent_path();
    if (parent == cur || cur.filename().empty()) return p;
    tail.push_back(cur.filename());
    cur = parent;
  }
}

// Whether `p` is `base` or below it, compared segment by segment.
bool within(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

// A guarded folder as given and with its links resolved; none for "".
std::vector<fs::path> forms(const fs::path& folder) {
  if (folder.empty()) return {};
  auto abs = absClean(folder);
  if (!abs) return {};
  return {*abs, resolvedForm(*abs)};
}

// Folders that are the system's own but hold places of people's work (a project may go inside).
constexpr std::array<std::string_view, 10> kSystemFolders = {"/tmp", "/var", "/var/tmp", "/home", "/opt",
                                                             "/srv", "/mnt", "/media",   "/root", "/run"};
// Folders whose whole tree is the system's: nothing in them is a person's film.
constexpr std::array<std::string_view, 12> kSystemTrees = {
    "/etc", "/usr", "/proc", "/sys", "/dev", "/boot", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// The one place of people's files inside a system tree: the shared-memory volume, a scratch disk.
constexpr std::string_view kScratch = "/dev/shm";

bool systemForm(const fs::path& c) {
  if (within(c, fs::path(kScratch))) return c == fs::path(kScratch);
  for (std::string_view f : kSystemFolders)
    if (c == fs::path(f)) return true;
  for (std::string_view t : kSystemTrees)
    if (within(c, fs::path(t))) return true;
  return false;
}

std::optional<std::string> unsafeReason(const fs::path& abs, const Guarded& guarded) {
  const fs::path candidates[] = {abs, resolvedForm(abs)};
  auto homes = forms(guarded.UserHome);
  // The data folder of the studio: projects must never be made inside it.
  auto datas = forms(guarded.Data);
  for (const fs::path& c : candidates) {
    if (c == c.parent_path()) return "文件系统根目录";
    if (systemForm(c)) return "系统目录";
    for (const fs::path& h : homes) {
      if (c == h) return "用户主目录";
    }
    for (const fs::path& h : homes) {
      if (h.native().starts_with(c.native() + "/")) return "用户主目录的上级目录";
    }
    for (const fs::path& seg : c) {
      const std::string& s = seg.native();
      if (!s.empty() && s[0] == '.') return "路径里有隐藏目录 " + s;
    }
    for (const fs::path& d : datas) {
      if (within(c, d)) return "Frindlewick 数据目录";
      if (within(d, c)) return "Frindlewick 数据目录的上级目录";
    }
  }
  return std::nullopt;
}

// Unicode simple case folding of a UTF-8 text, by code point; bytes that are not UTF-8 stay apart.
std::u32string fold(std::string_view s) {
  std::u32string out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c < 0) {
      out.push_back(0x110000 + b[start]);  // outside Unicode, so it matches only the same byte
      i = start + 1;
    } else {
      out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
  }
  return out;
}

bool forbidden(const std::vector<std::string>& segs) {
  if (segs.empty()) return false;
  if (segs[0] == ".." || SegIs(segs[0], ".film")) return true;
  for (const auto& s : segs) {
    if (SegIs(s, ".git")) return true;
  }
  return false;
}

// The segments of `p` below `base`, or none when it is not below it.
std::optional<std::vector<std::string>> below(const fs::path& p, const fs::path& base) {
  if (!within(p, base)) return std::nullopt;
  std::vector<std::string> segs;
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (!bi->empty()) ++pi;
  }
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) segs.push_back(pi->native());
  }
  return segs;
}

bool windowsAbsolute(std::string_view rel) {
  if (rel.size() >= 2 && rel[0] == '\\' && rel[1] == '\\') return true;  // UNC and device paths
  if (rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':' &&
      (rel[2] == '\\' || rel[2] == '/')) {
    return true;
  }
  return false;
}

}  // namespace

std::string PathError::Text() const { return Sprintf("%s 不是项目内的路径", Rel); }

Error PathError::ToError() const { return Error(Text(), ErrNotInside); }

Result<fs::path> Locate(const fs::path& dir) {
  auto abs = absClean(dir);
  if (!abs) return Fail(abs.error());
  for (fs::path d = *abs;;) {
    if (entryExists(d / "film.html")) return d;
    fs::path parent = d.parent_path();
    if (parent == d) return Fail(ErrNotProject);
    d = parent;
  }
}

bool SystemFolder(const fs::path& abs) {
  fs::path c = clean(abs);
  return systemForm(c) || systemForm(resolvedForm(c));
}

Status CheckSafe(const fs::path& dir, const Guarded& guarded) {
  // The system would read the path only up to the NUL: another folder than the one named.
  if (dir.native().find('\0') != std::string::npos)
    return Fail(Errorf("%w:%s(%s);请换一个专门的子目录", Error(ErrUnsafeRoot), Quote(dir.native()),
                       "路径里有 NUL 字符"));
  auto abs = absClean(dir);
  if (!abs) return Fail(abs.error());
  if (auto reason = unsafeReason(*abs, guarded))
    return Fail(Errorf("%w:%s(%s);请换一个专门的子目录", Error(ErrUnsafeRoot), abs->string(), *reason));
  return {};
}

Status CheckHolder(const fs::path& dir, const Guarded& guarded) {
  if (dir.native().find('\0') != std::string::npos) return CheckSafe(dir, guarded);
  auto abs = absClean(dir);
  if (!abs) return Fail(abs.error());
  // A project in it, as a plain name: the rules that refuse it then are those of the folder's path.
  if (auto reason = unsafeReason(*abs / "film", guarded))
    return Fail(Errorf("%w:%s(%s);请换一个专门的子目录", Error(ErrUnsafeRoot), abs->string(), *reason));
  return {};
}

Result<Opened> Open(const fs::path& dir, const Guarded& guarded) {
  if (auto safe = CheckSafe(dir, guarded); !safe) return Fail(safe.error());
  auto abs = absClean(dir);
  if (!abs) return Fail(abs.error());
  std::error_code ec;
  fs::create_directories(*abs, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", abs->string(), ec.message()));
  fs::path film = *abs / "film.html";
  if (entryExists(film)) return Opened{*abs, false};
  for (std::string_view marker : kCodeMarkers) {
    if (entryExists(*abs / marker)) {
      return Fail(Errorf("%w:%s 里有 %s;请换一个子目录,例如 %s", Error(ErrCodeProject), abs->string(), marker,
                         (*abs / "film").string()));
    }
  }
  // Written aside and linked into place, so a crash or a concurrent Open never leaves a partial film.
  auto created = CreateFileExclusive(film, kDefaultFilm, 0644);
  if (!created) return Fail(created.error());
  return Opened{*abs, *created};
}

std::expected<fs::path, PathError> Inside(const fs::path& root, std::string_view rel) {
  auto refuse = [&] { return std::unexpected(PathError{std::string(rel)}); };
  // Agents send Windows forms on every system: drive letters, UNC paths and stream names must not
  // reach the file system. A colon has no place in a portable project path.
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel[0] == '/' || windowsAbsolute(rel) ||
      rel.find(':') != std::string_view::npos) {
    return refuse();
  }
  std::vector<std::string> segs;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rel.size();
    std::string seg(rel.substr(i, j - i));
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." && !segs.empty() && segs.back() != "..") {
      segs.pop_back();
    } else {
      segs.push_back(std::move(seg));
    }
  }
  if (segs.empty() || forbidden(segs)) return refuse();
  auto absRoot = absClean(root);
  if (!absRoot) return refuse();
  fs::path joined = *absRoot;
  for (const auto& s : segs) joined /= s;

  // On disk the path must stay inside too: a link may lead out of the project or into a guarded folder.
  std::error_code ec;
  fs::path realRoot = fs::canonical(*absRoot, ec);
  if (ec) return refuse();
  fs::path near = joined;
  while (!entryExists(near)) near = near.parent_path();
  fs::path realNear = fs::canonical(near, ec);
  if (ec) return refuse();
  auto inner = below(realNear, realRoot);
  if (!inner || forbidden(*inner)) return refuse();
  return joined;
}

std::optional<fs::path> FilmTarget(const fs::path& root) {
  fs::path film = root / "film.html";
  std::error_code ec;
  auto st = fs::symlink_status(film, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  if (!fs::is_symlink(st)) return film;
  fs::path real = fs::canonical(film, ec);
  if (!ec) {
    if (!Inside(root, "film.html") || !fs::is_regular_file(fs::status(real, ec))) return std::nullopt;
    return real;
  }
  // A link to a file still to be made: the place it names, when that is inside the project.
  fs::path to = fs::read_symlink(film, ec);
  if (ec) return std::nullopt;
  fs::path base = fs::absolute(root, ec).lexically_normal();
  if (ec) return std::nullopt;
  fs::path named = (to.is_absolute() ? to : base / to).lexically_normal();
  std::string rel = named.lexically_relative(base).generic_string();
  if (rel.empty() || !Inside(root, rel)) return std::nullopt;
  return named;
}

bool Landable(std::string_view rel) {
  if (!rel.starts_with("assets/")) return false;
  for (unsigned char c : rel) {
    if (c == '\\' || c == ':' || c < 0x20) return false;
  }
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view seg = rel.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

bool SegIs(std::string_view seg, std::string_view name) {
  seg = seg.substr(0, seg.find(':'));
  while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
  return fold(seg) == fold(name);
}

}  // namespace fw::project
