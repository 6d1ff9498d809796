/*
 * Supplies the editor's files and the checks on their names. safeName reduces a request path to a
 * relative name, editorType picks a content type by extension, and UITree::Read gets the bytes
 * from the embedded bundle or from a folder, writing its output only on success.
 */
#include "studio/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/paths.h"
#include "editorui/editorui.h"
#include "studio/internal.h"

namespace fw::studio {
namespace fs = std::filesystem;

UITree UITree::BuiltIn() { return UITree(); }

UITree UITree::Folder(fs::path dir) {
  UITree t;
  t.builtIn_ = false;
  t.dir_ = std::move(dir);
  return t;
}

bool UITree::Read(std::string_view name, std::string* out) const {
  if (builtIn_) {
    bool found = false;
    std::string_view data = editorui::Find(name, &found);
    if (!found) return false;
    *out = std::string(data);
    return true;
  }
  fs::path file = dir_ / std::string(name);
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A linked folder on the way must not lead the editor's files out of their folder.
  std::error_code ec;
  fs::path real = fs::canonical(file, ec), root = fs::canonical(dir_, ec);
  // With root /ui, a file at /etc/x gives ../etc/x, which starts with ".." and is refused. If the
  // first canonical call fails and the second clears ec, real is empty, so its relative path is
  // empty and refused too.
  if (ec || real.lexically_relative(root).empty() || *real.lexically_relative(root).begin() == "..")
    return false;
  // O_NONBLOCK keeps the open from waiting on a pipe put there since lstat, and O_NOFOLLOW fails
  // on a link; fstat then checks the file actually opened.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  std::string data;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return true;
}

bool safeName(std::string_view path, std::string* name) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return false;
  std::size_t i = 0;
  // The bound includes path.size() so that a trailing slash yields one last, empty element: for
  // "a/", i reaches 2 and the name is refused.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == "." || el == "..") return false;
    i = j + 1;
  }
  *name = std::string(path);
  return true;
}

std::string_view editorType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  std::string ext = AsciiLower(FileExtension(name));
  if (ext.empty()) return "";
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "";
}

}  // namespace fw::studio
