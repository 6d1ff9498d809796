// get against a studio of the test's own on loopback: the health check it must pass, the request it
// is sent and the replies it answers, on a data folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "cmd/frindlewick/get.h"
#include "cmd/frindlewick/internal.h"
#include "httpserve/server.h"
#include "jsval/value.h"
#include "runinfo/runinfo.h"

namespace fw::cli {
namespace {
namespace fs = std::filesystem;

// One request as the studio got it; the target keeps its escapes so that tests can check them.
struct Seen {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// A studio that answers its health route with a proof of its launch key and /api/get with a reply
// chosen by the test.
class FakeStudio {
 public:
  // Port 0 lets the system pick a free one, so the origin is known only after Listen. It must be
  // set before Serve, because the handler uses it in the proof.
  FakeStudio(fs::path home, std::string key)
      : home_(std::move(home)), key_(std::move(key)), srv_(std::move(*httpserve::Server::Listen(0))) {
    origin_ = "http://127.0.0.1:" + std::to_string(srv_->Port());
    srv_->Serve([this](httpserve::Exchange& x) { handle(x); });
  }
  // The handler works on this object's members, so the server is shut down before they are
  // destroyed.
  ~FakeStudio() { srv_->Shutdown(std::chrono::milliseconds(500)); }
  const std::string& origin() const { return origin_; }
  void reply(int status, std::string body) {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy, so the caller can look through it while the server thread adds more.
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  void handle(httpserve::Exchange& x) {
    Seen s;
    s.method = x.Method();
    s.target = x.RawPath() + (x.RawQuery().empty() ? "" : "?" + x.RawQuery());
    for (const auto& f : x.header()) {
      std::string name(f.name_string());
      // tolower is undefined for negative char values, hence the cast.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      s.headers[name] = std::string(f.value());
    }
    bool tooLarge = false;
    if (!x.ReadBody(1 << 20, &s.body, &tooLarge)) return;
    x.Res().set(boost::beast::http::field::content_type, "application/json");
    // Health checks return before anything is recorded, so seen() holds only the calls a test
    // counts.
    if (x.Path() == "/api/health") {
      std::string nonce;
      for (const auto& [name, value] : x.QueryParams())
        if (name == "nonce") nonce = value;
      jsval::Value v = jsval::Value::NewObject();
      v.Set("product", jsval::Value::NewString("frindlewick-studio"));
      v.Set("home", jsval::Value::NewString(runinfo::HomeTagOf(home_)));
      // The proof covers the key, the origin and the caller's nonce, so a studio made with a
      // different key gives one that does not match.
      v.Set("proof", jsval::Value::NewString(runinfo::HealthProof(key_, origin_, nonce)));
      x.Res().body().text = jsval::Stringify(v);
      return;
    }
    // One lock spans the recording and the reply, so status and body come from the same reply()
    // call.
    std::lock_guard l(mu_);
    seen_.push_back(s);
    x.Res().result(static_cast<unsigned>(status_));
    x.Res().body().text = body_;
  }

  fs::path home_;
  std::string key_;
  std::unique_ptr<httpserve::Server> srv_;
  std::string origin_;
  std::mutex mu_;  // guards status_, body_ and seen_
  int status_ = 200;
  std::string body_;
  std::vector<Seen> seen_;
};

// A data folder and a project of the test's own, with the working folder in the project.
class GetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder;
    // leftovers under the same name are removed first.
    root_ = fs::temp_directory_path() / ("fw-get-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "film" / "sub");
    fs::create_directories(root_ / "loose");
    std::ofstream(root_ / "film" / "film.html") << "<!doctype html><html><body></body></html>\n";
    old_ = fs::current_path();
    // Starting one level below the project makes get search upwards for it.
    fs::current_path(root_ / "film" / "sub");
  }
  void TearDown() override {
    // The working folder belongs to the whole process, so it is put back before the tree holding
    // it is deleted.
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  // Writes run.json naming the studio, as a live studio does.
  void advertise(const FakeStudio& s) {
    runinfo::RunInfo r;
    // This process's own id, so the file names a live process even after the fake studio is gone.
    r.PID = ::getpid();
    r.Origin = s.origin();
    r.Key = kKey;
    // A fatal assertion returns from the function it stands in, which must therefore return void;
    // the test itself carries on.
    ASSERT_TRUE(WriteFileAtomic(runinfo::runFile(root_ / "home"), runinfo::RunJSON(r), 0600));
  }
  // Runs the command in this process and returns its exit code with all it printed. The stream
  // must be closed before buf and len are read, as only a flush or close brings them up to date,
  // and the buffer is then the caller's to free.
  std::pair<int, std::string> get(const std::vector<std::string>& args) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = ::open_memstream(&buf, &len);
    int code = getCommand(args, runinfo::Dirs{.Data = root_ / "home"}, out);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return {code, text};
  }

  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";
  fs::path root_, old_;
};

// Pins the exact JSON for each way of writing options. "--prompt a --prompt b" becomes a list,
// while "--yes cat" takes cat as the value of yes, so consent is false and cat is sent nowhere.
// "--via=" is left out as empty, "--loud" before "--n=3" stays bare and becomes true, and "3"
// stays text.
TEST_F(GetTest, RequestsTheStudioSends) {
  FakeStudio s(root_ / "home", kKey);
  advertise(s);
  s.reply(200, R"({"ok":true,"code":0,"text":"made it"})");
  // The project's folder, not the "sub" folder get is run from.
  std::string folder = (root_ / "film").string();
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the request's JSON text
  };
  // The members go in alphabetical order.
  std::vector<Case> cases = {
      {{"picture", "--prompt", "a", "--prompt", "b"},
       R"({"args":{"prompt":["a","b"]},"folder":")" + folder + R"(","verb":"picture","yes":false})"},
      {{"picture", "--yes", "cat"},
       R"({"args":{},"folder":")" + folder + R"(","verb":"picture","yes":false})"},
      {{"picture", "--yes", "--prompt", "cat"},
       R"({"args":{"prompt":"cat"},"folder":")" + folder + R"(","verb":"picture","yes":true})"},
      {{"picture", "--yes=true"}, R"({"args":{},"folder":")" + folder + R"(","verb":"picture","yes":false})"},
      {{"voice", "--via=", "--model", "m1", "--loud", "--n=3", "--loud"},
       R"({"args":{"loud":[true,true],"n":"3"},"folder":")" + folder +
           R"(","model":"m1","verb":"voice","yes":false})"},
      {{"video", "--via", "home", "--text", "--x=y"},
       R"({"args":{"text":true,"x":"y"},"folder":")" + folder +
           R"(","verb":"video","via":"home","yes":false})"},
  };
  for (const auto& c : cases) {
    // Counting before and after shows that each run sends exactly one request; a retry or a second
    // call would fail here.
    size_t before = s.seen().size();
    auto [code, text] = get(c.args);
    EXPECT_EQ(code, 0) << text;
    EXPECT_EQ(text, "made it\n");
    auto seen = s.seen();
    ASSERT_EQ(seen.size(), before + 1) << c.args[0];
    const Seen& r = seen.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/get");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.headers.at("x-studio-key"), kKey);
    EXPECT_EQ(r.body, c.want);
  }
}

// Exit codes follow the reply's JSON, not the HTTP status: a 200 that says nothing still gives 1.
TEST_F(GetTest, RepliesAndFailures) {
  FakeStudio s(root_ / "home", kKey);
  advertise(s);
  struct Case {
    std::string name;
    int status;
    std::string reply;
    int code;
    std::string printed;
  };
  // Code 2 is passed on, while 7 or no code at all becomes 1. A reply with only "error" has that
  // printed, and an empty text is still a text, so just the line feed appears.
  std::vector<Case> cases = {
      {"success", 200, R"({"ok":true,"text":"saved media/a.png"})", 0, "saved media/a.png\n"},
      {"usage failure", 400, R"({"ok":false,"code":2,"text":"picture needs --prompt"})", 2,
       "picture needs --prompt\n"},
      {"failure", 500, R"({"ok":false,"code":1,"text":"the provider refused"})", 1, "the provider refused\n"},
      {"failure without a code", 500, R"({"ok":false,"text":"no credit"})", 1, "no credit\n"},
      {"failure of another code", 500, R"({"ok":false,"code":7,"text":"odd"})", 1, "odd\n"},
      {"only an error", 403, R"({"error":"bad key"})", 1, "bad key\n"},
      {"nothing said", 200, R"({})", 1, "Studio did not say how it went\n"},
      {"not JSON", 502, "<html>", 1, "Studio did not say how it went\n"},
      {"an empty text", 200, R"({"ok":false,"code":2,"text":""})", 2, "\n"},
  };
  for (const auto& c : cases) {
    s.reply(c.status, c.reply);
    auto [code, text] = get({"picture", "--prompt", "a"});
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(text, c.printed) << c.name;
  }

  // The listing comes from the studio, as text: all verbs, or one verb with its query escaped.
  s.reply(200, R"({"verbs":[],"note":"nothing yet","services":"made by us"})");
  // The note and the services text are joined with an empty line between them.
  EXPECT_EQ(get({}), std::pair(0, std::string("nothing yet\n\nmade by us\n")));
  EXPECT_EQ(get({"help"}).first, 0);
  EXPECT_EQ(get({"pic ture", "-h"}).first, 0);
  auto seen = s.seen();
  // The loop's requests are recorded too, so the three listings are counted back from the end; the
  // size check keeps those subtractions from wrapping around.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 3].target, "/api/get");
  EXPECT_EQ(seen[seen.size() - 3].method, "GET");
  EXPECT_EQ(seen[seen.size() - 3].headers.at("x-studio-key"), kKey);
  // The verb "help" asks for the full listing, so it adds no query.
  EXPECT_EQ(seen[seen.size() - 2].target, "/api/get");
  EXPECT_EQ(seen.back().target, "/api/get?verb=pic%20ture");
  // A failed listing exits with 2 whatever the status, unlike a failed generation, which gives 1
  // unless the reply's code is 2.
  s.reply(404, R"({"error":"no such verb: x"})");
  EXPECT_EQ(get({"x", "--help"}), std::pair(2, std::string("frindlewick get: no such verb: x\n")));
  s.reply(500, "oops");
  EXPECT_EQ(get({"x", "--help"}), std::pair(2, std::string("frindlewick get: Studio answered 500\n")));
}

TEST_F(GetTest, WithoutStudioOrProject) {
  // A run.json whose studio is gone, and a stranger on the port that cannot prove the key.
  {
    // The fake proves itself with a key other than the one advertise writes, so get must treat the
    // studio as not running and send it nothing.
    FakeStudio s(root_ / "home", "another key");
    advertise(s);
    auto [code, text] = get({"picture", "--prompt", "a"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, "frindlewick get: Studio is not running; start it with `frindlewick studio`\n");
    EXPECT_TRUE(s.seen().empty());
  }
  // The fake has shut down with its block, but run.json still names it; the outcome must be the
  // same as with a stranger on the port.
  EXPECT_EQ(get({"picture"}).second,
            "frindlewick get: Studio is not running; start it with `frindlewick studio`\n");
  // Listing still answers from the account on disk: signed out, nothing is connected.
  auto [code, text] = get({});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.starts_with("Nothing is connected for media here:")) << text;
  // With no studio to ask, an unknown verb still fails as a listing, with 2.
  EXPECT_EQ(get({"nope", "-h"}).first, 2);

  // "loose" has no project file in it. The missing project is reported before the studio is looked
  // for, so the code is 2 although none is running, and the folder is named without a trailing
  // slash.
  fs::current_path(root_ / "loose");
  EXPECT_EQ(get({"picture"}), std::pair(2, "frindlewick get: " + (root_ / "loose").string() +
                                               " is not in a project; `frindlewick studio` opens one\n"));
  // Listing works outside a project as well.
  EXPECT_EQ(get({"-h"}).first, 0);
}

}  // namespace
}  // namespace fw::cli
