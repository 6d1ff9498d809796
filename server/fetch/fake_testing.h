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
#include <set>
#include <string>
#include <vector>

#include "base/encode.h"
#include "base/files.h"
#include "base/process.h"
#include "fetch/fetch.h"
#include "httpserve/server.h"
#include "jsval/value.h"

namespace fw::fetch::testing {

namespace fs = std::filesystem;

// Runs git (outside the fetch's runner) for building the fixtures; a failure ends the test run.
inline std::string gitOK(const fs::path& dir, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"git", "-c", "user.name=Fixture", "-c", "user.email=fixture@example.com"});
  auto r = Run({.argv = args, .cwd = dir, .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}}},
               input);
  if (!r || r->code != 0) {
    std::fprintf(stderr, "fixture git %s failed: %s\n", args[5].c_str(), r ? r->err.c_str() : r.error().what());
    std::abort();
  }
  return r->out;
}

class FakeHub {
 public:
  // An answer the test puts before the stand-in's own; gives true when it answered.
  using Intercept = std::function<bool(httpserve::Exchange& x)>;

  FakeHub() {
    root_ = fs::temp_directory_path() / ("fw-fakehub-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    srv_ = std::move(*httpserve::Server::Listen(0));
    srv_->Serve([this](httpserve::Exchange& x) { serve(x); });
  }
  ~FakeHub() {
    srv_->Shutdown(std::chrono::milliseconds(500));
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(srv_->Port()); }
  GithubHosts hosts() const { return {origin() + "/api", origin() + "/raw"}; }

  // Makes the repository ("github" or "gitlab", its path) with one commit of the files on the
  // branch, and more branches or tags pointing at it. Gives the commit id.
  std::string repo(const std::string& host, const std::string& path, const std::map<std::string, std::string>& files,
                   const std::string& branch = "main", const std::vector<std::string>& moreRefs = {}) {
    fs::path work = root_ / "work" / host / path;
    fs::remove_all(work);
    fs::create_directories(work);
    gitOK(work, {"init", "-q", "-b", branch});
    for (const auto& [name, text] : files) {
      fs::create_directories((work / name).parent_path());
      (void)WriteFileAtomic(work / name, text);
    }
    gitOK(work, {"add", "-A"});
    gitOK(work, {"commit", "-q", "--allow-empty", "-m", "fixture"});
    for (const auto& ref : moreRefs) {
      if (ref.starts_with("tag:")) {
        gitOK(work, {"tag", ref.substr(4)});
      } else {
        gitOK(work, {"branch", ref});
      }
    }
    fs::path bare = bareOf(host, path);
    fs::remove_all(bare);
    fs::create_directories(bare.parent_path());
    gitOK(bare.parent_path(), {"clone", "-q", "--bare", work.string(), bare.string()});
    gitOK(bare, {"config", "uploadpack.allowFilter", "true"});
    gitOK(bare, {"config", "uploadpack.allowAnySHA1InWant", "true"});
    gitOK(bare, {"config", "http.receivepack", "false"});
    return trimmed(gitOK(bare, {"rev-parse", "HEAD"}));
  }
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
      return runGit(ctx, all, call);
    };
  }

  fs::path bareOf(const std::string& host, const std::string& path) const { return root_ / host / (path + ".git"); }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  static std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t at = s.find(sep, start);
      out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) return out;
      start = at + 1;
    }
  }
  static void answer(httpserve::Exchange& x, int status, std::string body, const std::string& type = "text/plain") {
    x.Res().result(static_cast<boost::beast::http::status>(status));
    x.Res().set(boost::beast::http::field::content_type, type);
    x.Res().body().text = std::move(body);
  }
  std::optional<RunResult> git(const fs::path& bare, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = Run({.argv = args, .cwd = bare});
    if (!r) return std::nullopt;
    return *r;
  }
  bool hidden(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    return private_.contains(path);
  }

  static std::string unescape(const std::string& s) {
    std::string out = s;
    (void)PercentDecode(s, false, &out);  // an escape that does not decode stays as it came
    return out;
  }

  void serve(httpserve::Exchange& x) {
    // Segments split before decoding, as GitHub reads an encoded "/" inside a tree name.
    auto segs = split(x.RawPath().substr(1), '/');
    for (auto& seg : segs) seg = unescape(seg);
    Intercept icpt;
    {
      std::lock_guard<std::mutex> l(mu_);
      hits_[segs[0]]++;
      icpt = intercept_;
    }
    if (icpt && icpt(x)) return;
    if (segs[0] == "api") return api(x, segs);
    if (segs[0] == "raw") return raw(x, segs);
    if (segs[0] == "git") return smartHTTP(x, segs);
    answer(x, 404, "not found");
  }

  // /api/repos/:owner/:repo/commits/:ref... and /api/repos/:owner/:repo/git/trees/:tree
  void api(httpserve::Exchange& x, const std::vector<std::string>& segs) {
    if (segs.size() < 5 || segs[1] != "repos") return answer(x, 404, R"({"message":"Not Found"})");
    std::string path = segs[2] + "/" + segs[3];
    fs::path bare = bareOf("github", path);
    if (hidden(path) || !fs::exists(bare)) return answer(x, 404, R"({"message":"Not Found"})", "application/json");
    if (segs[4] == "commits") {
      std::string ref;
      for (size_t i = 5; i < segs.size(); i++) ref += (i > 5 ? "/" : "") + segs[i];
      auto r = git(bare, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
      if (!r || r->code != 0) return answer(x, 422, R"({"message":"No commit found"})", "application/json");
      return answer(x, 200, r->out, "application/vnd.github.sha");
    }
    if (segs.size() == 7 && segs[4] == "git" && segs[5] == "trees") return tree(x, bare, segs[6]);
    answer(x, 404, R"({"message":"Not Found"})", "application/json");
  }

  void tree(httpserve::Exchange& x, const fs::path& bare, const std::string& name) {
    auto r = git(bare, {"ls-tree", "-r", "-t", "-l", "-z", name});
    if (!r || r->code != 0) return answer(x, 404, R"({"message":"Not Found"})", "application/json");
    jsval::Value items = jsval::Value::NewArray();
    std::vector<jsval::Value> list;
    for (const auto& e : split(r->out, '\0')) {
      if (e.empty()) continue;
      // "<mode> <type> <sha> <size>\t<path>"
      size_t tab = e.find('\t');
      auto f = split(e.substr(0, tab), ' ');
      std::vector<std::string> words;
      for (auto& w : f)
        if (!w.empty()) words.push_back(w);
      jsval::Value item = jsval::Value::NewObject();
      item.Set("path", jsval::Value::NewString(e.substr(tab + 1)));
      item.Set("mode", jsval::Value::NewString(words[0]));
      item.Set("type", jsval::Value::NewString(words[1]));
      item.Set("sha", jsval::Value::NewString(words[2]));
      if (words[1] == "blob") item.Set("size", jsval::Value::NewNumber(std::stod(words[3])));
      list.push_back(item);
    }
    jsval::Value out = jsval::Value::NewObject();
    out.Set("tree", jsval::Value::NewArray(list));
    out.Set("truncated", jsval::Value::NewBool(false));
    answer(x, 200, jsval::Stringify(out), "application/json");
  }

  // /raw/:owner/:repo/:commit/:path...
  void raw(httpserve::Exchange& x, const std::vector<std::string>& segs) {
    if (segs.size() < 5) return answer(x, 404, "404: Not Found");
    std::string path = segs[1] + "/" + segs[2], file;
    for (size_t i = 4; i < segs.size(); i++) file += (i > 4 ? "/" : "") + segs[i];
    fs::path bare = bareOf("github", path);
    if (hidden(path) || !fs::exists(bare)) return answer(x, 404, "404: Not Found");
    auto r = git(bare, {"cat-file", "blob", segs[3] + ":" + file});
    if (!r || r->code != 0) return answer(x, 404, "404: Not Found");
    answer(x, 200, r->out, "application/octet-stream");
  }

  // /git/:host/... through git http-backend (CGI).
  void smartHTTP(httpserve::Exchange& x, const std::vector<std::string>& segs) {
    if (segs.size() < 3) return answer(x, 404, "not found");
    std::string info;
    for (size_t i = 2; i < segs.size(); i++) info += "/" + segs[i];
    std::string repoPath = info.substr(1, info.find(".git") == std::string::npos ? 0 : info.find(".git") - 1);
    if (segs[1] == "github" && hidden(repoPath)) return answer(x, 404, "Repository not found.");
    std::string body;
    bool tooLarge = false;
    if (x.Method() == "POST" && !x.ReadBody(64u << 20, &body, &tooLarge)) return answer(x, 413, "too large");
    const auto& h = x.header();
    auto field = [&](std::string_view name) {
      auto it = h.find(name);
      return it == h.end() ? std::string() : std::string(it->value());
    };
    ProcessOptions o{.argv = {"git", "http-backend"},
                     .env = {{"GIT_PROJECT_ROOT", (root_ / segs[1]).string()},
                             {"GIT_HTTP_EXPORT_ALL", "1"},
                             {"REQUEST_METHOD", x.Method()},
                             {"PATH_INFO", info},
                             {"QUERY_STRING", x.RawQuery()},
                             {"CONTENT_TYPE", field("Content-Type")},
                             {"CONTENT_LENGTH", std::to_string(body.size())},
                             {"HTTP_CONTENT_ENCODING", field("Content-Encoding")},
                             {"GIT_PROTOCOL", field("Git-Protocol")},
                             {"REMOTE_ADDR", "127.0.0.1"}}};
    auto r = Run(o, body);
    if (!r) return answer(x, 500, r.error().text());
    size_t end = r->out.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string::npos) {
      end = r->out.find("\n\n");
      skip = 2;
    }
    if (end == std::string::npos) return answer(x, 500, "http-backend said nothing");
    int status = 200;
    for (const auto& line : split(r->out.substr(0, end), '\n')) {
      std::string l = trimmed(line);
      size_t colon = l.find(':');
      if (colon == std::string::npos) continue;
      std::string k = l.substr(0, colon), v = l.substr(colon + 1);
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      if (k == "Status") {
        status = std::atoi(v.c_str());
      } else {
        x.Res().set(k, v);
      }
    }
    x.Res().result(static_cast<boost::beast::http::status>(status));
    x.Res().body().text = r->out.substr(end + skip);
  }

  fs::path root_;
  std::unique_ptr<httpserve::Server> srv_;
  std::mutex mu_;  // guards private_, intercept_ and hits_
  std::set<std::string> private_;
  Intercept intercept_;
  std::map<std::string, int> hits_;
};

}  // namespace fw::fetch::testing
