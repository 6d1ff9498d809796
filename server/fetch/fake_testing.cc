/*
 * Runs a loopback web server that plays a Git host for tests, with real git repositories on disk
 * behind it. repo() commits a map of files in a work tree and clones it to a bare repository under
 * root_; the request handlers then read only that bare copy. Each request enters through serve(),
 * which counts it, lets the test's intercept answer first, and otherwise dispatches on the first
 * path segment to api(), raw() or smartHTTP(). Handlers and the test share private_, intercept_
 * and hits_ under mu_.
 */
#include "fetch/fake_testing.h"

#include "httpserve/server.h"

namespace fw::fetch::testing {

FakeHub::FakeHub() {
  // The process id keeps test processes apart and the counter keeps hubs within one process apart.
  // A folder left by an earlier process with the same id is cleared before use.
  root_ = fs::temp_directory_path() /
          ("fw-fakehub-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  fs::remove_all(root_);
  fs::create_directories(root_);
  // Port 0 asks the system for a free port; origin() reads the chosen one back.
  srv_ = std::move(*httpserve::Server::Listen(0));
  srv_->Serve([this](httpserve::Exchange& x) { serve(x); });
}

FakeHub::~FakeHub() {
  // The server goes down before the folder is removed, because the handlers read repositories in
  // it and use this object's members.
  srv_->Shutdown(std::chrono::milliseconds(500));
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string FakeHub::repo(const std::string& host, const std::string& path,
                          const std::map<std::string, std::string>& files, const std::string& branch,
                          const std::vector<std::string>& moreRefs) {
  // For "github" and "ann/films" the work tree is work/github/ann/films and the bare clone
  // github/ann/films.git. Both are deleted first, so a second call with the same path replaces the
  // repository.
  fs::path work = root_ / "work" / host / path;
  fs::remove_all(work);
  fs::create_directories(work);
  gitOK(work, {"init", "-q", "-b", branch});
  for (const auto& [name, text] : files) {
    fs::create_directories((work / name).parent_path());
    (void)WriteFileAtomic(work / name, text);
  }
  gitOK(work, {"add", "-A"});
  // --allow-empty gives even an empty file map a commit, which the refs below and the final
  // rev-parse need.
  gitOK(work, {"commit", "-q", "--allow-empty", "-m", "fixture"});
  for (const auto& ref : moreRefs) {
    // "tag:v1" makes the tag v1; a string without the prefix names a branch. Either way the ref
    // points at the one commit.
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
  // Partial clones (--filter) and fetching an object by its bare id are both refused by
  // upload-pack unless the repository allows them.
  gitOK(bare, {"config", "uploadpack.allowFilter", "true"});
  gitOK(bare, {"config", "uploadpack.allowAnySHA1InWant", "true"});
  gitOK(bare, {"config", "http.receivepack", "false"});
  return trimmed(gitOK(bare, {"rev-parse", "HEAD"}));
}

std::atomic<int>& FakeHub::counter() {
  static std::atomic<int> n{0};
  return n;
}

std::string FakeHub::trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Keeps empty pieces, so "a//b" gives "a", "", "b", and an empty string gives one empty piece. The
// result is therefore never empty, which lets serve() read segs[0] unchecked.
std::vector<std::string> FakeHub::split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

void FakeHub::answer(httpserve::Exchange& x, int status, std::string body, const std::string& type) {
  x.Res().result(static_cast<boost::beast::http::status>(status));
  x.Res().set(boost::beast::http::field::content_type, type);
  x.Res().body().text = std::move(body);
}

// nullopt means the run itself failed; a git that ran and exited non-zero is a value with its code
// set, so callers test both.
std::optional<RunResult> FakeHub::git(const fs::path& bare, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto r = Run({.argv = args, .cwd = bare});
  if (!r) return std::nullopt;
  return *r;
}

// Takes mu_ itself, and the mutex is not recursive: call it only without the lock, as the handlers
// do.
bool FakeHub::hidden(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  return private_.contains(path);
}

std::string FakeHub::unescape(const std::string& s) {
  std::string out = s;
  (void)PercentDecode(s, false, &out);  // an escape that does not decode stays as it came
  return out;
}

void FakeHub::serve(httpserve::Exchange& x) {
  // Segments split before decoding, as GitHub reads an encoded "/" inside a tree name.
  auto segs = split(x.RawPath().substr(1), '/');
  for (auto& seg : segs) seg = unescape(seg);
  Intercept icpt;
  {
    // The intercept is copied under the lock but called after it is released, so it may itself
    // call hits() or makePrivate() without a deadlock. Counting comes first, so intercepted
    // requests show in hits() too.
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

void FakeHub::api(httpserve::Exchange& x, const std::vector<std::string>& segs) {
  if (segs.size() < 5 || segs[1] != "repos") return answer(x, 404, R"({"message":"Not Found"})");
  std::string path = segs[2] + "/" + segs[3];
  fs::path bare = bareOf("github", path);
  // A hidden repository gets the same answer as one that does not exist.
  if (hidden(path) || !fs::exists(bare))
    return answer(x, 404, R"({"message":"Not Found"})", "application/json");
  if (segs[4] == "commits") {
    std::string ref;
    // A ref may span segments: commits/feature/x arrives as two and is joined back to "feature/x".
    for (size_t i = 5; i < segs.size(); i++) ref += (i > 5 ? "/" : "") + segs[i];
    // ^{commit} follows an annotated tag to its commit, and makes rev-parse fail for an object
    // that leads to none.
    auto r = git(bare, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    if (!r || r->code != 0) return answer(x, 422, R"({"message":"No commit found"})", "application/json");
    return answer(x, 200, r->out, "application/vnd.github.sha");
  }
  // Exactly seven segments, as in api/repos/ann/films/git/trees/main, so a slash inside the tree
  // name must come encoded as %2F.
  if (segs.size() == 7 && segs[4] == "git" && segs[5] == "trees") return tree(x, bare, segs[6]);
  answer(x, 404, R"({"message":"Not Found"})", "application/json");
}

void FakeHub::tree(httpserve::Exchange& x, const fs::path& bare, const std::string& name) {
  // -r descends into folders while -t still lists the folders themselves; -l adds sizes, and -z
  // ends entries with NUL and leaves unusual names unquoted.
  auto r = git(bare, {"ls-tree", "-r", "-t", "-l", "-z", name});
  if (!r || r->code != 0) return answer(x, 404, R"({"message":"Not Found"})", "application/json");
  jsval::Value items = jsval::Value::NewArray();
  std::vector<jsval::Value> list;
  for (const auto& e : split(r->out, '\0')) {
    // The NUL after the last entry makes split() give one empty piece at the end.
    if (e.empty()) continue;
    // "<mode> <type> <sha> <size>\t<path>"
    size_t tab = e.find('\t');
    auto f = split(e.substr(0, tab), ' ');
    // git pads the size column with spaces, so splitting on one space gives empty words; without
    // them the order is mode, type, sha, size.
    std::vector<std::string> words;
    for (auto& w : f)
      if (!w.empty()) words.push_back(w);
    jsval::Value item = jsval::Value::NewObject();
    item.Set("path", jsval::Value::NewString(e.substr(tab + 1)));
    item.Set("mode", jsval::Value::NewString(words[0]));
    item.Set("type", jsval::Value::NewString(words[1]));
    item.Set("sha", jsval::Value::NewString(words[2]));
    // For entries other than blobs git prints "-" as the size, which std::stod would throw on.
    if (words[1] == "blob") item.Set("size", jsval::Value::NewNumber(std::stod(words[3])));
    list.push_back(item);
  }
  jsval::Value out = jsval::Value::NewObject();
  out.Set("tree", jsval::Value::NewArray(list));
  out.Set("truncated", jsval::Value::NewBool(false));
  answer(x, 200, jsval::Stringify(out), "application/json");
}

void FakeHub::raw(httpserve::Exchange& x, const std::vector<std::string>& segs) {
  if (segs.size() < 5) return answer(x, 404, "404: Not Found");
  std::string path = segs[1] + "/" + segs[2], file;
  // raw/ann/films/main/intro/film.html gives file "intro/film.html", read below as the object
  // "main:intro/film.html". Asking for a blob makes a folder's path fail, and so answer 404.
  for (size_t i = 4; i < segs.size(); i++) file += (i > 4 ? "/" : "") + segs[i];
  fs::path bare = bareOf("github", path);
  if (hidden(path) || !fs::exists(bare)) return answer(x, 404, "404: Not Found");
  auto r = git(bare, {"cat-file", "blob", segs[3] + ":" + file});
  if (!r || r->code != 0) return answer(x, 404, "404: Not Found");
  answer(x, 200, r->out, "application/octet-stream");
}

void FakeHub::smartHTTP(httpserve::Exchange& x, const std::vector<std::string>& segs) {
  if (segs.size() < 3) return answer(x, 404, "not found");
  std::string info;
  for (size_t i = 2; i < segs.size(); i++) info += "/" + segs[i];
  // With info "/ann/films.git/info/refs", ".git" is found at 10, so 9 characters from index 1 give
  // "ann/films", the form makePrivate() stores.
  std::string repoPath = info.substr(1, info.find(".git") == std::string::npos ? 0 : info.find(".git") - 1);
  if (segs[1] == "github" && hidden(repoPath)) return answer(x, 404, "Repository not found.");
  std::string body;
  bool tooLarge = false;
  // Only a POST has its body read, up to 64 MiB; other methods hand git an empty input and a
  // length of 0.
  if (x.Method() == "POST" && !x.ReadBody(64u << 20, &body, &tooLarge)) return answer(x, 413, "too large");
  const auto& h = x.header();
  auto field = [&](std::string_view name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : std::string(it->value());
  };
  // The CGI variables git http-backend works from. Project root plus PATH_INFO locates the bare
  // repository; GIT_HTTP_EXPORT_ALL is needed because repo() puts no git-daemon-export-ok file in
  // it. The content encoding lets git unpack a gzipped request, and GIT_PROTOCOL carries the
  // protocol version the client asked for.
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
  // CGI output is headers, a blank line, then the body. Either line ending is accepted, and skip
  // is the length of the separator found, so the body starts right after it.
  size_t end = r->out.find("\r\n\r\n");
  size_t skip = 4;
  if (end == std::string::npos) {
    end = r->out.find("\n\n");
    skip = 2;
  }
  if (end == std::string::npos) return answer(x, 500, "http-backend said nothing");
  // A CGI program may leave out Status on success, hence 200. For "Status: 404 Not Found" atoi
  // stops at the space and gives 404.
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

std::string FakeHub::origin() const { return "http://127.0.0.1:" + std::to_string(srv_->Port()); }

}  // namespace fw::fetch::testing
