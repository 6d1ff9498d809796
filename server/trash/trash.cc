#include "trash/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"

namespace fw::trash {
namespace fs = std::filesystem;

std::string Refused::Text() const {
  // Worded for the desktop trash and the file manager of this platform.
  std::string reason;
  if (Why == "nuke") {
    reason = "the trash of " + Drive + " is set to delete files right away";
  } else if (Why == "no-bin") {
    reason = "the trash cannot keep files of " + Drive;
  } else if (Why == "policy") {
    reason = "a policy here has the trash delete files right away";
  } else if (Why == "network") {
    reason = "it is on a network drive, where the trash cannot keep it";
  } else if (Why == "no-volume") {
    reason = "the system did not say which volume " + Drive + " is on, so its trash could not be checked";
  } else if (Why == "removable") {
    reason = "it is on a removable drive, where the trash cannot keep it";
  } else {
    reason = "it is " + Size + ", more than the trash of " + Drive + " holds (" + Holds + ")";
  }
  return Name + " cannot go to the trash: " + reason +
         ". It was left where it is; the file manager can delete it for good";
}

const Refused* AsRefused(const Error& e) { return e.Detail<Refused>(); }

Error RefusedError(Refused r) {
  std::string text = r.Text();
  return Error::WithDetail(std::move(text), ErrRefused, 0, std::move(r));
}

jsval::Value RefusedValue(const Refused& r) {
  jsval::Value v = jsval::Value::NewObject();
  v.Set("name", jsval::Value::NewString(r.Name));
  v.Set("why", jsval::Value::NewString(r.Why));
  v.Set("drive", jsval::Value::NewString(r.Drive));
  if (!r.Size.empty()) v.Set("size", jsval::Value::NewString(r.Size));
  if (!r.Holds.empty()) v.Set("holds", jsval::Value::NewString(r.Holds));
  return v;
}

Places PlacesIn(std::string trashDir, std::string_view xdgDataHome, std::string_view home) {
  Places p;
  p.trashDir = std::move(trashDir);
  if (xdgDataHome.starts_with('/')) {
    p.dataHome = xdgDataHome;
  } else if (!home.empty()) {
    p.dataHome = fs::path(home) / ".local" / "share";
  }
  p.uid = ::getuid();
  return p;
}

std::string Candidate(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  std::size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return Sprintf("%s %d%s", stem, n, ext);
}

namespace {

// Candidates tried before giving up: far more than any trash folder holds of one name.
constexpr int kMaxCandidates = 100000;

std::string errnoText(int e) { return std::strerror(e); }

// Mount tables escape blanks, tabs, line feeds and backslashes as three octal digits.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool holds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return true;
  if (!path.starts_with(mountPoint)) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// One line of the table, or nothing for a line of another shape.
std::optional<Volume> parseMountLine(std::string_view line) {
  auto f = splitBlanks(line);
  std::size_t sep = 0;
  for (std::size_t i = 6; i < f.size(); ++i)
    if (f[i] == "-") {
      sep = i;
      break;
    }
  if (sep == 0 || sep + 2 >= f.size()) return std::nullopt;
  Volume v;
  v.found = true;
  std::string_view dev = f[2];
  std::size_t colon = dev.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  v.devMajor = static_cast<unsigned>(std::strtoul(std::string(dev.substr(0, colon)).c_str(), nullptr, 10));
  v.devMinor = static_cast<unsigned>(std::strtoul(std::string(dev.substr(colon + 1)).c_str(), nullptr, 10));
  v.mountPoint = unescapeMount(f[4]);
  v.fsType = unescapeMount(f[sep + 1]);
  v.source = unescapeMount(f[sep + 2]);
  return v;
}

}  // namespace

Volume VolumeOf(std::string_view text, const fs::path& real, dev_t dev) {
  Volume byDev, byPath;
  std::string path = real.string();
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto v = parseMountLine(line);
    if (!v || !holds(v->mountPoint, path)) continue;
    // Later lines of one mount point cover earlier ones (a mount over a mount), so >= keeps the last.
    bool sameDev = v->devMajor == major(dev) && v->devMinor == minor(dev);
    if (sameDev && (!byDev.found || v->mountPoint.size() >= byDev.mountPoint.size())) byDev = *v;
    if (!byPath.found || v->mountPoint.size() >= byPath.mountPoint.size()) byPath = *v;
  }
  return byDev.found ? byDev : byPath;
}

bool NetworkFsType(std::string_view t) {
  static constexpr std::string_view kNetwork[] = {"nfs",
                                                  "nfs4",
                                                  "cifs",
                                                  "smb3",
                                                  "smbfs",
                                                  "ncpfs",
                                                  "afs",
                                                  "coda",
                                                  "9p",
                                                  "ceph",
                                                  "glusterfs",
                                                  "lustre",
                                                  "davfs",
                                                  "fuse.sshfs",
                                                  "fuse.rclone",
                                                  "fuse.s3fs",
                                                  "fuse.gcsfuse",
                                                  "fuse.davfs2",
                                                  "fuse.curlftpfs",
                                                  "fuse.glusterfs",
                                                  "fuse.cephfs",
                                                  "fuse.smbnetfs",
                                                  "fuse.gvfsd-fuse"};
  for (auto n : kNetwork)
    if (t == n) return true;
  return false;
}

namespace {

struct Item {
  fs::path path;  // cleaned
  std::string name;
  fs::path real;  // the folder it really lies in, joined with its name
  struct stat st;
};

Result<Item> lookItem(const fs::path& given) {
  Item it;
  it.path = given.lexically_normal();
  if (it.path.has_filename() == false && it.path.has_parent_path()) it.path = it.path.parent_path();
  it.name = it.path.filename().string();
  if (::lstat(it.path.c_str(), &it.st) != 0)
    return Fail(Sprintf("trash: %s: %s", it.path.string(), errnoText(errno)));
  return it;
}

// Whether the block device major:minor says it is removable; partitions ask their disk.
bool removableDevice(const fs::path& sysRoot, unsigned maj, unsigned min) {
  if (maj == 0) return false;  // no block device: tmpfs, overlay and the like
  std::error_code ec;
  fs::path dev = fs::canonical(sysRoot / "dev" / "block" / Sprintf("%d:%d", maj, min), ec);
  if (ec) return false;
  for (fs::path p : {dev / "removable", dev.parent_path() / "removable"}) {
    auto text = ReadFile(p);
    if (text) return !text->empty() && (*text)[0] == '1';
  }
  return false;
}

// The refusal for the volume an item really lies on, or nothing when its trash may hold it.
std::optional<Refused> refuse(const Item& it, const Volume& v, const Places& places) {
  Refused r;
  r.Name = it.name;
  if (!v.found) {
    r.Why = "no-volume";
    r.Drive = it.real.parent_path().string();
    return r;
  }
  r.Drive = v.mountPoint;
  if (v.source.starts_with("//") || NetworkFsType(v.fsType)) {
    r.Why = "network";
    if (v.source.starts_with("//")) r.Drive = v.source;
    return r;
  }
  if (removableDevice(places.sysRoot, v.devMajor, v.devMinor)) {
    r.Why = "removable";
    return r;
  }
  return std::nullopt;
}

// A trash folder of one's own: a real folder (no link) owned by the user, made when missing.
bool ownFolder(const fs::path& p, uid_t uid) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

struct Bin {
  fs::path dir;  // holds files/ and info/
  fs::path top;  // for a volume's trash, its top folder (paths are written relative to it)
  bool home = false;
};

// The device of a path, or of the nearest folder above it that exists.
std::optional<dev_t> deviceOf(fs::path p) {
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// The home trash for items on its own device, else the trash at the top of the item's volume:
// `.Trash/$uid` when an administrator made a sticky `.Trash`, else `.Trash-$uid`.
std::optional<Bin> binFor(const Item& it, const Volume& v, const Places& places) {
  Bin b;
  if (!places.dataHome.empty()) {
    fs::path home = places.dataHome / "Trash";
    auto dev = deviceOf(home);
    if (dev && *dev == it.st.st_dev) {
      std::error_code ec;
      fs::create_directories(home, ec);
      if (ec || !ownFolder(home, places.uid)) return std::nullopt;
      b.dir = home;
      b.home = true;
      return b;
    }
  }
  fs::path top = v.mountPoint;
  b.top = top;
  struct stat st;
  fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      ownFolder(shared / std::to_string(places.uid), places.uid)) {
    b.dir = shared / std::to_string(places.uid);
    return b;
  }
  fs::path own = top / (".Trash-" + std::to_string(places.uid));
  if (!ownFolder(own, places.uid)) return std::nullopt;
  b.dir = own;
  return b;
}

// RFC 2396 escaping of a path's bytes, as trash info files want it; slashes stay.
std::string escapePath(std::string_view s) { return PercentEncode(s, "/-_.~"); }

std::string infoText(const Item& it, const Bin& b, const Places& places) {
  std::string where = b.home ? it.path.string() : it.real.lexically_relative(b.top).string();
  std::time_t t = places.now ? places.now() : std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  return "[Trash Info]\nPath=" + escapePath(where) + "\nDeletionDate=" + date + "\n";
}

// Writes the info file of a free name (created exclusively, so it reserves the name) and renames
// the item beside it; a name taken meanwhile moves on to the next candidate.
Status moveIntoBin(const Item& it, const Bin& b, const Volume& v, const Places& places) {
  fs::path files = b.dir / "files", info = b.dir / "info";
  if (!ownFolder(files, places.uid) || !ownFolder(info, places.uid))
    return Fail(RefusedError(Refused{it.name, "no-bin", v.mountPoint}));
  std::string text = infoText(it, b, places);
  for (int n = 1; n <= kMaxCandidates; ++n) {
    std::string cand = Candidate(it.name, n);
    fs::path infoPath = info / (cand + ".trashinfo");
    int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(Sprintf("trash: %s: %s", infoPath.string(), errnoText(errno)));
    }
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int closed = ::close(fd);
    if (!written || closed != 0) {
      ::unlink(infoPath.c_str());
      return Fail(Sprintf("trash: could not write %s", infoPath.string()));
    }
    fs::path target = files / cand;
    if (::renameat2(AT_FDCWD, it.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    ::unlink(infoPath.c_str());
    if (e == EEXIST) continue;
    // Never copied across volumes: the item stays where it is.
    if (e == EXDEV) return Fail(RefusedError(Refused{it.name, "no-bin", v.mountPoint}));
    return Fail(Sprintf("trash: could not move %s: %s", it.name, errnoText(e)));
  }
  return Fail(Sprintf("trash: no free name for %s", it.name));
}

Status moveToTrash(const fs::path& given, const Places& places) {
  auto it = lookItem(given);
  if (!it) return Fail(it.error());
  std::error_code ec;
  fs::path parent = fs::canonical(it->path.parent_path(), ec);
  auto table = ReadFile(places.mountInfo);
  if (ec || !table) {
    return Fail(RefusedError(Refused{it->name, "no-volume", it->path.parent_path().string()}));
  }
  it->real = parent / it->name;
  Volume v = VolumeOf(*table, it->real, it->st.st_dev);
  if (auto r = refuse(*it, v, places)) return Fail(RefusedError(*r));
  auto bin = binFor(*it, v, places);
  if (!bin) return Fail(RefusedError(Refused{it->name, "no-bin", v.mountPoint}));
  return moveIntoBin(*it, *bin, v, places);
}

// The trash folder of FRINDLEWICK_TRASH_DIR: the item under the first free candidate name.
Status intoDir(const fs::path& given, const fs::path& dir) {
  fs::path path = given.lexically_normal();
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  std::string name = path.filename().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Sprintf("trash: %s: %s", dir.string(), ec.message()));
  for (int n = 1; n <= kMaxCandidates; ++n) {
    fs::path target = dir / Candidate(name, n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) continue;
    return Fail(Sprintf("trash: could not move %s: %s", name, errnoText(errno)));
  }
  return Fail(Sprintf("trash: no free name for %s", name));
}

}  // namespace

fs::path HomeBin(const Places& places) {
  if (!places.trashDir.empty()) return places.trashDir;
  if (places.dataHome.empty()) return {};
  return places.dataHome / "Trash";
}

Status Move(const fs::path& path, const Places& places) {
  if (!places.trashDir.empty()) return intoDir(path, places.trashDir);
  return moveToTrash(path, places);
}

}  // namespace fw::trash
