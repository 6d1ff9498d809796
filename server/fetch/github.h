// Fetching a folder of a GitHub repository without git: the branch or tag resolved to a commit
// through GitHub's REST API, the folder's files listed at that commit, and downloaded from the
// raw-file origin by up to four workers. "use-git" failures tell the engine to take the git road.
//   fetch::GithubClient gh{.hosts = hosts};
//   auto [commit, folder] = *gh.resolveCommit(ctx, "ann", "films", tree, false);
//   auto files = gh.listFiles(ctx, "ann", "films", commit, folder);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/http.h"

namespace fw::fetch {

// The origins the client talks to (scheme and host, no trailing "/"); empty: GitHub's own.
struct GithubHosts {
  std::string API;
  std::string Raw;
  std::string api() const { return API.empty() ? "https://api.github.com" : API; }
  std::string raw() const { return Raw.empty() ? "https://raw.githubusercontent.com" : Raw; }
};

// One file of a listing: its path below the fetched folder ("/" separators) and its listed size.
struct RemoteFile {
  std::string Path;
  std::int64_t Size = 0;
};

// What resolveCommit gives: the commit id and the folder segments below the branch or tag.
struct ResolvedTree {
  std::string Commit;
  std::vector<std::string> Folder;
};

// A client for one fetch; it keeps no state between calls. Every call is bound to its context and
// sends no credentials.
struct GithubClient {
  GithubHosts hosts;
  std::shared_ptr<const httpclient::HttpClient> client;   // null: the default client
  std::chrono::milliseconds retry{0};         // the retry unit; 0 or less: 500 ms
  bool strict = false;                        // every listed path must pass strictPath (skills)

  // Sends one GET (Accept the type or GitHub's JSON type, User-Agent "Frindlewick-Studio"),
  // trying a transport failure again after 1, 2, 4, 8 retry units. `onHead` and `onBody` are as
  // httpclient::HttpGet's. Errors: the context's when it ended; fetch failure 502 "network" after 5 failures.
  Status request(const Context& ctx, const std::string& url, const std::string& accept,
                 const std::function<bool(const httpclient::HttpHead&)>& onHead,
                 const std::function<Status(std::string_view)>& onBody, bool* gotHead = nullptr) const;

  // The commit of the branch or tag that the tree segments begin with (HEAD without them) and
  // the folder after it. Errors: fetch failure "use-git" (409; not found, private, rate limit), "ref"
  // (404; no candidate is a branch or tag), "failed" (502); request failures as they came.
  Result<ResolvedTree> resolveCommit(const Context& ctx, const std::string& owner, const std::string& repo,
                                     const std::optional<std::vector<std::string>>& tree, bool blob) const;

  // The files of the folder at the commit, in the listing's order (links, sub-modules and unsafe
  // paths left out). Errors: fetch failure "no-folder" (404), "use-git" (409; incomplete listing, rate
  // limit), "failed" (502, or 422 for a strict client and a refused path); read and JSON failures
  // as they came.
  Result<std::vector<RemoteFile>> listFiles(const Context& ctx, const std::string& owner, const std::string& repo,
                                            const std::string& commit, const std::vector<std::string>& folder) const;

  // Downloads the files into the destination (largest first, up to four at once, each tried up
  // to five times), calling `onBytes` with each count of newly received bytes, from the worker
  // tasks, possibly at once. Errors: the first failure of any file (fetch failure 422 for a path out of
  // the folder, 502 "failed" for a refused file, 502 "network" for a broken download); the
  // context's error; folder creation failures as they came.
  Status downloadFiles(const Context& ctx, const std::string& owner, const std::string& repo,
                       const std::string& commit, const std::vector<std::string>& folder,
                       const std::vector<RemoteFile>& files, const std::filesystem::path& dest,
                       const std::function<void(std::int64_t)>& onBytes) const;

  // The pause after the n-th failed attempt: 2^(n-1) retry units.
  std::chrono::milliseconds wait(int n) const;
};

// Each segment encoded, joined with "/".
std::string encodePath(const std::vector<std::string>& segments);
// Whether the status is 2xx.
bool okStatus(const httpclient::HttpHead& h);

}  // namespace fw::fetch
