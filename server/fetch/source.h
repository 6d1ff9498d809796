// Repository addresses as a person pastes them from the browser, the one failure record of every
// fetch step, the size cap of a fetch and the file-name rules every fetched file must pass.
//   auto src = fetch::parseRepoURL("github.com/ann/films/tree/main/intro");
//   if (!src) return src.error().Code();   // "url" or "host"
//   src->Web == "https://github.com/ann/films", (*src->Tree)[0] == "main"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::fetch {

// The identity of every fetch failure: why a fetch or a skill add failed, with the English text
// shown to the person unchanged, the HTTP status a route answers with and the code word the editor
// branches on ("url", "host", "ref", "access", "network", "failed", "timeout", "too-many", "too-big",
// "no-film", "no-skill", "no-folder", "use-git", "cancelled", "git", and the skill adder's own).
inline constexpr ErrorId ErrFetch{"fetch failed"};

// A fetch failure with that text, status and code word.
Error FetchError(std::string message, int status, std::string code);

// The GitHub web host, GitHub's "www." form and the GitLab web host.
inline constexpr std::string_view kGitHubWeb = "github.com";
inline constexpr std::string_view kGitLabWeb = "gitlab.com";

struct GithubRepo {
  std::string Owner;
  std::string Repo;
};

// A parsed repository address.
struct RepoSource {
  std::string Host;      // "github" or "gitlab"
  std::string Web;       // https://<web host>/<repository path>, no ".git"
  std::string CloneURL;  // Web + ".git"
  std::string Name;      // the repository path's last segment
  // The segments after "tree" or "blob": branch or tag and folder, undivided. Absent for an
  // address of the whole repository; never empty otherwise.
  std::optional<std::vector<std::string>> Tree;
  bool Blob = false;                 // the address named a file: the folder that holds it is fetched
  std::optional<GithubRepo> GitHub;  // absent for GitLab
};

// Reads a pasted address. Errors: a fetch failure 400 with code "url" (not a usable repository
// address, with the reason in words) or "host" (not on GitHub or GitLab, a user name, a port
// other than 443).
Result<RepoSource> parseRepoURL(std::string_view address);

// Whether a single file or folder name is refused: <>"|?* or a control character, empty, "." or
// "..", a separator or ":", a Windows device name (nul, COM1.txt, lpt³), a trailing dot or space,
// ".git".
bool badFileName(std::string_view name);

}  // namespace fw::fetch
