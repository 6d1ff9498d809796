#include "history/saving.h"

#include <sys/stat.h>

#include <chrono>
#include <set>

#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "history/store.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptMerges = 50;

std::string baseName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The tree entries of the files' base names, each blob stored; the first of a base name wins.
Result<std::string> storeEntries(const Repo& repo, const std::map<std::string, std::string>& files) {
  std::string entries;
  std::set<std::string> seen;
  for (const auto& [name, bytes] : files) {  // std::map: bytewise order
    std::string base = baseName(name);
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos ||
        !seen.insert(base).second)
      continue;
    auto id = repo.git({"hash-object", "-w", "--stdin"}, &bytes);
    if (!id) return Fail(id.error());
    entries += "100644 blob " + filmdoc::JSTrim(*id) + "\t" + base + std::string(1, '\0');
  }
  return entries;
}

Status keepNewest(const Repo& repo) {
  auto refs = repo.git({"for-each-ref", "--sort=refname", "--format=%(refname)", "refs/frindlewick/merges/"});
  if (!refs) return Fail(refs.error());
  std::vector<std::string> names;
  for (auto line : filmdoc::jsFields(*refs)) names.emplace_back(line);
  for (std::size_t i = 0; i + kKeptMerges < names.size(); ++i)
    if (auto del = repo.git({"update-ref", "-d", names[i]}); !del) return Fail(del.error());
  return {};
}

}  // namespace

Result<std::string> KeepAside(const fs::path& root, const std::map<std::string, std::string>& files,
                              std::string_view message) {
  if (filmDirLinked(root))
    return Fail(HistoryError(
        409, "foreign", "this project's .film folder is a link, so Studio does not keep versions in it"));
  fs::path store = storeOf(root);
  struct stat st;
  if (::lstat((store / "HEAD").c_str(), &st) != 0) {
    auto made = queued(root, [&] { return ready(root); });
    if (!made) return Fail(made.error());
  }
  auto mine = ours(store);
  if (!mine) return Fail(mine.error());
  if (!*mine)
    return Fail(HistoryError(
        409, "", "this project's version history was not made by Studio, so Studio does not use it"));
  Repo repo = openRepo(root, store);
  auto entries = storeEntries(repo, files);
  if (!entries) return Fail(entries.error());
  auto tree = repo.git({"mktree", "-z"}, &*entries);
  if (!tree) return Fail(tree.error());
  std::string text(message.substr(0, Utf16PrefixBytes(message, 2000)));
  auto commit = repo.git({"commit-tree", filmdoc::JSTrim(*tree), "-m", text});
  if (!commit) return Fail(commit.error());
  std::string id = filmdoc::JSTrim(*commit);
  if (id.size() <= 7) return Fail(HistoryError(500, "", "git made no commit"));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string stamp = std::to_string(ms);
  if (stamp.size() < 15) stamp.insert(0, 15 - stamp.size(), '0');
  std::string ref = "refs/frindlewick/merges/" + stamp + "-" + id.substr(0, 8);
  if (auto up = repo.git({"update-ref", ref, id, ""}); !up) return Fail(up.error());
  if (auto kept = keepNewest(repo); !kept) return Fail(kept.error());
  return id;
}

}  // namespace fw::history
