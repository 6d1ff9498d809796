/*
 * Replaces an install folder with the content of a gzip tar by exchanging two folder names, and
 * clears away what such replacements leave behind. ReplaceInstallFolder unpacks and checks the
 * package in a hidden sibling folder and swaps only when both steps succeed.
 * LeftoverInstallFolders finds siblings by the same name prefixes, and
 * RemoveLeftoverInstallFolders deletes the list it is given. Listing and removing must not overlap
 * a running replacement, because the folder being unpacked carries one of those prefixes too.
 */
#include "desktop/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/process.h"
#include "base/random.h"
#include "desktop/lines.h"
#include "desktop/update.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> installFailed(const std::string& why) {
  return std::unexpected(Error(why, ErrUpdateInstallFailed));
}

// For "/opt/app" and "old" this gives ".app.old-". Creating and finding folders both use it, so
// the names cannot drift apart.
std::string hiddenPrefix(const fs::path& install, std::string_view kind) {
  return "." + install.filename().string() + "." + std::string(kind) + "-";
}

// tar refuses members that climb out with ".." or start at "/", and keeps no owner of the package.
Status unpack(const fs::path& into, std::string_view package) {
  // The package goes to tar on standard input, which "--file=-" selects, so it needs no file of
  // its own on disk.
  auto r = Run({.argv = {"tar", "--extract", "--gzip", "--file=-", "--no-same-owner", "--directory=" + into.string()}},
               package, std::chrono::minutes(5));
  if (!r) return installFailed(Sprintf("tar 没能启动:%s", r.error().text()));
  if (r->code != 0) return installFailed(Sprintf("安装包解不开:%s", r->err.substr(0, 400)));
  return {};
}

Status holdsProgram(const fs::path& folder, std::string_view program) {
  struct stat st {};
  fs::path p = folder / std::string(program);
  // lstat does not follow links, so a symbolic link under the program's name is refused, as is a
  // file without the owner's execute bit.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return installFailed(Sprintf("安装包里没有可执行的 %s", std::string(program)));
  return {};
}

}  // namespace

Result<fs::path> ReplaceInstallFolder(const fs::path& install, std::string_view package, std::string_view program) {
  struct stat st {};
  // A link to a folder is refused too, since the later exchange would swap the link itself and not
  // the folder behind it. The mode read here is given to the new folder before the swap.
  if (install.empty() || ::lstat(install.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return installFailed(Sprintf("安装目录 %s 不是文件夹", install.string()));
  fs::path parent = install.parent_path();
  // The new folder shares the parent of the old one because a rename works only within one file
  // system.
  fs::path fresh = parent / (hiddenPrefix(install, "new") + RandomHex(6));
  if (::mkdir(fresh.c_str(), 0755) != 0)
    return installFailed(Sprintf("建不了 %s:%s", fresh.string(), std::strerror(errno)));
  // Errors from the removal are ignored so that the first failure is the one reported.
  auto drop = [&](const Error& e) -> Result<fs::path> {
    std::error_code ec;
    fs::remove_all(fresh, ec);
    return std::unexpected(e);
  };
  if (auto s = unpack(fresh, package); !s) return drop(s.error());
  if (auto s = holdsProgram(fresh, program); !s) return drop(s.error());
  ::chmod(fresh.c_str(), st.st_mode & 07777);
  // The exchange is atomic, so the install path never goes missing. From here on `fresh` names the
  // old build, and drop must no longer be called.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0)
    return drop(installFailed(Sprintf("换不了安装目录:%s", std::strerror(errno))).error());
  // The old build now lies at the new folder's name; it is named as what the next start removes.
  fs::path old = parent / (hiddenPrefix(install, "old") + RandomHex(6));
  // A failed rename is no error, as the new build is already in place. The old one keeps its
  // ".new-" name, which LeftoverInstallFolders also finds.
  if (::rename(fresh.c_str(), old.c_str()) != 0) return fresh;
  return old;
}

std::vector<fs::path> LeftoverInstallFolders(const fs::path& install) {
  std::vector<fs::path> out;
  if (install.empty()) return out;
  std::string older = hiddenPrefix(install, "old"), newer = hiddenPrefix(install, "new");
  std::error_code ec;
  // A listing error ends the loop, and the folders found so far are returned.
  for (fs::directory_iterator it(install.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool named = (name.starts_with(older) && name.size() > older.size()) ||
                 (name.starts_with(newer) && name.size() > newer.size());
    std::error_code kind;
    // is_directory follows links, so links are ruled out first.
    if (named && !it->is_symlink(kind) && it->is_directory(kind)) out.push_back(it->path());
  }
  return out;
}

int RemoveLeftoverInstallFolders(const std::vector<fs::path>& folders, Log* log) {
  int removed = 0;
  for (const auto& f : folders) {
    std::error_code ec;
    fs::remove_all(f, ec);
    // A folder that cannot be removed is logged and left out of the count, and the rest are still
    // tried.
    if (ec) {
      if (log) log->Info(kUpdaterTarget, Sprintf("残留的旧版本目录 %s 暂时删不掉:%s", f.string(), ec.message()));
      continue;
    }
    if (log) log->Info(kUpdaterTarget, Sprintf("删掉残留的旧版本目录 %s", f.string()));
    ++removed;
  }
  return removed;
}

}  // namespace fw::desktop
