#include "studio/library.h"

#include <sys/stat.h>

#include <mutex>

namespace fw::studio {
namespace fs = std::filesystem;

namespace {

std::mutex& libMu() {
  static std::mutex mu;
  return mu;
}
std::vector<Project>& registry() {
  static std::vector<Project> list;
  return list;
}
std::string& listingFailure() {
  static std::string text;
  return text;
}

// The path with the links of its longest existing leading part resolved, the rest appended.
fs::path realish(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return p;
  fs::path head = abs, tail;
  while (true) {
    fs::path r = fs::canonical(head, ec);
    if (!ec) return tail.empty() ? r : (r / tail).lexically_normal();
    if (!head.has_relative_path()) return abs;
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
}

}  // namespace

Result<std::vector<Project>> ListProjects() {
  std::lock_guard<std::mutex> l(libMu());
  if (!listingFailure().empty()) return Fail(listingFailure());
  return registry();
}

Result<Project> ProjectByID(std::string_view id) {
  auto list = ListProjects();
  if (!list) return Fail(list.error());
  for (const auto& p : *list)
    if (p.ID == id) return p;
  return Fail(Error(std::string(ErrNoSuchProject.text), ErrNoSuchProject, 404));
}

std::string missingReason(const fs::path& folder) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "folder";
  fs::path film = folder / "film.html";
  if (::lstat(film.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "film";
  return "";
}

bool within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  fs::path p = realish(path), f = realish(folder);
  auto pi = p.begin(), fi = f.begin();
  for (; fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

void putProject(const Project& p) {
  std::lock_guard<std::mutex> l(libMu());
  for (auto& q : registry())
    if (q.ID == p.ID) {
      q = p;
      return;
    }
  registry().push_back(p);
}

void clearProjects() {
  std::lock_guard<std::mutex> l(libMu());
  registry().clear();
  listingFailure().clear();
}

void failListing(std::string text) {
  std::lock_guard<std::mutex> l(libMu());
  listingFailure() = std::move(text);
}

}  // namespace fw::studio
