// Test support: a stand-in for GitHub and GitLab on loopback, built on real git. Repositories are
// bare git repositories made from a map of files; one server answers GitHub's REST calls that the
// fetch makes (commits, trees), its raw-file origin, and git's smart HTTP for both hosts through
// `git http-backend`. `runner()` gives a git runner that sends the hosts' clone addresses to it.
//   fetch::testing::FakeHub hub;
//   hub.repo("github", "ann/films", {{"intro/film.html", "<html>…"}});
//   fetch::FetchOptions o{.Library = lib, .Hosts = hub.hosts(), .Git = hub.runner()};
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/encode.h"
#include "base/files.h"
#include "base/process.h"
#include "fetch/fetch.h"
#include "fetch/git_internal.h"
#include "jsval/value.h"

namespace fw::httpserve {
class Exchange;
class Server;
}  // namespace fw::httpserve

namespace fw::fetch::testing {

namespace fs = std::filesystem;

// Runs git (outside the fetch's runner) for building the fixtures; a failure ends the test run.
inline std::string gitOK(const fs::path& dir, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"git", "-c", "user.name=Fixture", "-c", "user.email=fixture@example.com"});
  auto r = Run(
      {.argv = args, .cwd = dir, .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}}},
      input);
  if (!r || r->code != 0) {
    std::fprintf(stderr, "fixture git %s failed: %s\n", args[5].c_str(),
                 r ? r->err.c_str() : r.error().what());
    std::abort();
  }
  return r->out;
}

class FakeHub {
 public:
  // An answer the test puts before the stand-in's own; gives true when it answered.
  using Intercept = std::function<bool(httpserve::Exchange& x)>;

  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string origin() const;
  GithubHosts hosts() const { return {origin() + "/api", origin() + "/raw"}; }

  // Makes the repository ("github" or "gitlab", its path) with one commit of the files on the
  // branch, and more branches or tags pointing at it. Gives the commit id.
  std::string repo(const std::string& host, const std::string& path,
                   const std::map<std::string, std::string>& files, const std::string& branch = "main",
                   const std::vector<std::string>& moreRefs = {});
  // A GitHub repository that the API does not show (as a private one): git is refused too.
  void makePrivate(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    private_.insert(path);
  }
  void intercept(Intercept i) {
    std::lock_guard<std::mutex> l(mu_);
    intercept_ = std::move(i);
  }
  // How many requests have reached the stand-in, by the first segment of the path ("api", "raw",
  // "git").
  int hits(const std::string& kind) {
    std::lock_guard<std::mutex> l(mu_);
    return hits_[kind];
  }

  // A git runner that sends github.com and gitlab.com clone addresses to the stand-in.
  GitRunner runner() const {
    std::string o = origin();
    return [o](const Context& ctx, const std::vector<std::string>& args, const GitCall& call) {
      std::vector<std::string> all = {"-c", "url." + o + "/git/github/.insteadOf=https://github.com/",
                                      "-c", "url." + o + "/git/gitlab/.insteadOf=https://gitlab.com/",
                                      "-c", "protocol.http.allow=always"};
      all.insert(all.end(), args.begin(), args.end());
      return runGit("git", ctx, all, call);
    };
  }

  fs::path bareOf(const std::string& host, const std::string& path) const {
    return root_ / host / (path + ".git");
  }

 private:
  static std::atomic<int>& counter();
  static std::string trimmed(std::string s);
  static std::vector<std::string> split(const std::string& s, char sep);
  static void answer(httpserve::Exchange& x, int status, std::string body,
                     const std::string& type = "text/plain");
  std::optional<RunResult> git(const fs::path& bare, std::vector<std::string> args);
  bool hidden(const std::string& path);
  static std::string unescape(const std::string& s);
  void serve(httpserve::Exchange& x);
  // /api/repos/:owner/:repo/commits/:ref... and /api/repos/:owner/:repo/git/trees/:tree
  void api(httpserve::Exchange& x, const std::vector<std::string>& segs);
  void tree(httpserve::Exchange& x, const fs::path& bare, const std::string& name);
  // /raw/:owner/:repo/:commit/:path...
  void raw(httpserve::Exchange& x, const std::vector<std::string>& segs);
  // /git/:host/... through git http-backend (CGI).
  void smartHTTP(httpserve::Exchange& x, const std::vector<std::string>& segs);

  fs::path root_;
  std::unique_ptr<httpserve::Server> srv_;
  std::mutex mu_;  // guards private_, intercept_ and hits_
  std::set<std::string> private_;
  Intercept intercept_;
  std::map<std::string, int> hits_;
};

}  // namespace fw::fetch::testing
