/*
 * Checks how a studio keeps its key, reads its folders from the environment, advertises itself in
 * a run file and proves over HTTP that it is the process the file names. Most tests make a private
 * folder with tempDir, write a run file there from RunJSON, and ask advertised, RunningIn or
 * AdoptDeps what they make of it. The proof test puts a real loopback server behind the advertised
 * origin. Some tests change environment variables of the whole process, so tests must not run side
 * by side in threads.
 */
#include "runinfo/runinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "httpserve/server.h"
#include "jsval/value.h"
#include "runinfo/dirs.h"

namespace fw::runinfo {
namespace {
namespace fs = std::filesystem;

// The process id keeps two runs of the test program out of each other's folders. Whatever an
// earlier process with the same id left is removed first, so a test starts with an empty folder.
fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-runinfo-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Key, MadeOnceReusedAndRepaired) {
  // Only the parent exists at this point; KeyIn has to make the data folder itself before it can
  // store the key.
  fs::path home = tempDir("key") / "data";
  auto k = KeyIn(home);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 48u);
  struct stat st;
  ASSERT_EQ(::stat((home / "key").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: the owner reads and
  // writes, nobody else does.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*KeyIn(home), *k);
  std::ofstream(home / "key") << *k << "\n";
  EXPECT_EQ(*KeyIn(home), *k);  // a line end is trimmed
  // Each value breaks one rule: the first has the right length but capital letters, the second has
  // good letters but is one short. KeyIn must replace either with a new key.
  for (std::string bad : {std::string(48, 'A'), std::string(47, 'a')}) {
    std::ofstream(home / "key") << bad;
    auto fresh = KeyIn(home);
    EXPECT_NE(*fresh, bad);
    // The new key must reach the file too, with no line end added; otherwise the next call would
    // make yet another one.
    EXPECT_EQ(*ReadFile(home / "key"), *fresh);
  }
}

TEST(Home, FromEnvironmentUnchanged) {
  ::setenv("FRINDLEWICK_HOME", "rel/data", 1);
  // A relative value stays relative: Home does not resolve it against the working folder.
  EXPECT_EQ(*Home(), fs::path("rel/data"));
  // The tag follows the path as spelled, so the relative and the absolute name of this one folder
  // give different tags.
  EXPECT_NE(HomeTag(), HomeTagOf(fs::absolute("rel/data")));
  ::unsetenv("FRINDLEWICK_HOME");
  // Copied into a string before the variable is unset, since the pointer getenv gave need not stay
  // valid after that.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  // Without a home folder there is no place for the key: refused, not put in the working folder.
  if (!fs::exists("/nonexistent-home-check")) {
    auto h = Home();
    // getpwuid may still know the home folder of the user; only check the message when it does not.
    if (!h) {
      EXPECT_NE(h.error().text().find("FRINDLEWICK_HOME"), std::string::npos);
    }
  }
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

// The one reading of the folders the environment names, as a program's start takes them.
TEST(Dirs, FromEnvironmentOnce) {
  const char* names[] = {"FRINDLEWICK_HOME",    "FRINDLEWICK_LIBRARY",        "FRINDLEWICK_SKILLS",
                         "FRINDLEWICK_EXPORTS", "FRINDLEWICK_TRASH_DIR",      "XDG_DATA_HOME",
                         "XDG_CACHE_HOME",      "FRINDLEWICK_EXAMPLES_INDEX", "LOCALAPPDATA"};
  // The optional tells a variable that was unset from one set to "", so the loop at the end can
  // bring back either state.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  ::setenv("FRINDLEWICK_HOME", "/d/data", 1);
  ::setenv("FRINDLEWICK_SKILLS", "/d/skills", 1);
  ::setenv("FRINDLEWICK_TRASH_DIR", "/d/trash", 1);
  ::setenv("XDG_CACHE_HOME", "/d/cache", 1);
  ::setenv("LOCALAPPDATA", "", 1);
  // At this point four variables hold paths, LOCALAPPDATA is set but empty, and the other four are
  // unset.
  Dirs d = DirsFromEnvironment();
  EXPECT_EQ(d.Data, fs::path("/d/data"));
  EXPECT_EQ(d.DataVar, "/d/data");
  EXPECT_EQ(d.Skills, "/d/skills");
  EXPECT_EQ(d.Trash, "/d/trash");
  EXPECT_EQ(d.XdgCacheHome, "/d/cache");
  // An unset variable reads as "" in these plain text fields; only an optional field such as
  // LocalAppData can tell unset from empty.
  EXPECT_EQ(d.Library, "");
  EXPECT_EQ(d.ExamplesIndex, "");
  EXPECT_EQ(d.LocalAppData, std::optional<std::string>(""));  // set to "" still counts as set
  ::unsetenv("FRINDLEWICK_HOME");
  // With its variable gone, the data folder falls back to one below the user's home, which can be
  // checked only where a home is known.
  if (!d.UserHome.empty()) {
    EXPECT_EQ(DirsFromEnvironment().Data, d.UserHome / ".frindlewick");
  }
  for (const auto& [n, v] : saved) {
    if (v) {
      ::setenv(n.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(n.c_str());
    }
  }
}

TEST(RunInfo, TextAndAdvertised) {
  fs::path home = tempDir("run");
  RunInfo r{.PID = 42, .Origin = "http://127.0.0.1:9", .FilmOrigin = "http://localhost:10", .Key = "k"};
  // The text is compared whole, so member order and the closing line end are part of the format.
  // Chromium is empty here and must be left out, not written as "".
  EXPECT_EQ(RunJSON(r),
            R"({"pid":42,"origin":"http://127.0.0.1:9","filmOrigin":"http://localhost:10","key":"k"})"
            "\n");
  r.Chromium = "/c";
  // The closing brace in the searched text also shows that nothing follows chromium while the
  // ffmpeg folder is empty.
  EXPECT_NE(RunJSON(r).find(R"("key":"k","chromium":"/c"})"), std::string::npos);
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  RunInfo got;
  ASSERT_TRUE(advertised(home, &got));
  EXPECT_EQ(got.PID, 42);
  EXPECT_EQ(got.Chromium, "/c");
  // This parses as JSON, but with an empty origin and no key it advertises no studio.
  std::ofstream(runFile(home)) << R"({"pid":1,"origin":""})";
  EXPECT_FALSE(advertised(home, &got));
  // A file cut off in the middle gives false like any other unusable one.
  std::ofstream(runFile(home)) << "{";
  EXPECT_FALSE(advertised(home, &got));
}

// A stand-in studio's health route on loopback, answered as the test says.
class FakeHealth {
 public:
  // Port 0 lets the system pick a free port, so the origin is known only once the server listens.
  explicit FakeHealth(httpserve::Handler answer) : srv_(std::move(*httpserve::Server::Listen(0))) {
    srv_->Serve(std::move(answer));
  }
  // Shutting down here ends the handler's use of the test's local variables, which it holds by
  // reference.
  ~FakeHealth() { srv_->Shutdown(std::chrono::milliseconds(500)); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(srv_->Port()); }

 private:
  std::unique_ptr<httpserve::Server> srv_;
};

// Gives the first nonce of the query, or "" when the request has none.
std::string nonceOf(const httpserve::Exchange& x) {
  for (const auto& [name, value] : x.QueryParams())
    if (name == "nonce") return value;
  return "";
}

void reply(httpserve::Exchange& x, int status, const std::string& body) {
  x.Res().result(static_cast<unsigned>(status));
  x.Res().body().text = body;
}

TEST(Running, ProvesTheStudio) {
  fs::path home = tempDir("running");
  std::string key(48, 'a');
  // Filled in after the server has its port. The handler reads it only when a request comes, and
  // the first one is sent by RunningIn further down.
  std::string origin;
  std::string tag = HomeTagOf(home);
  // Atomic because the test changes it while the server's own threads may read it.
  std::atomic<int> mode{0};
  // Must be declared after the variables its handler captures: locals are destroyed in reverse
  // order, so the server stops before they go.
  FakeHealth server([&](httpserve::Exchange& x) {
    std::string n = nonceOf(x);
    switch (mode.load()) {
      case 0:
        return reply(x, 200,
                     R"({"product":"frindlewick-studio","home":")" + tag + R"(","proof":")" +
                         HealthProof(key, origin, n) + "\"}");
      case 1:
        // The proof is right here and only the home tag is wrong, so a studio of another data
        // folder must be refused on the tag alone.
        return reply(x, 200,
                     R"({"product":"frindlewick-studio","home":"other","proof":")" +
                         HealthProof(key, origin, n) + "\"}");
      case 2:
        // The other way round: the tag fits, but the proof was not made with the key.
        return reply(x, 200, R"({"product":"frindlewick-studio","home":")" + tag + R"(","proof":"00"})");
      default:
        // Mode 3 lands here: a redirect is not an answer that proves anything.
        x.Res().set(boost::beast::http::field::location, "/x");
        return reply(x, 302, "");
    }
  });
  origin = server.origin();
  RunInfo r{.PID = 1, .Origin = origin, .FilmOrigin = "http://localhost:1", .Key = key};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  RunInfo got;
  // The handler builds its proof from the key, the origin and the nonce of this request, so an
  // answer recorded for another nonce would not fit.
  EXPECT_TRUE(RunningIn(home, &got));
  EXPECT_EQ(got.Origin, origin);
  for (int m : {1, 2, 3}) {
    mode = m;
    EXPECT_FALSE(RunningIn(home, &got)) << m;
  }
  // localhost instead of 127.0.0.1, or an empty key, is never the studio.
  mode = 0;
  RunInfo local = r;
  local.Origin = "http://localhost:" + origin.substr(origin.rfind(':') + 1);
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(local), 0600));
  EXPECT_FALSE(RunningIn(home, &got));
}

TEST(Running, StaleFileAnswersQuickly) {
  fs::path home = tempDir("stale");
  // Port 1 normally has no listener, so the connection is refused, as with a file left behind by a
  // studio that has ended.
  RunInfo r{.PID = 1, .Origin = "http://127.0.0.1:1", .FilmOrigin = "", .Key = "k"};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  RunInfo got;
  EXPECT_FALSE(RunningIn(home, &got));
}

TEST(HealthProof, MatchesOpenssl) {
  std::string key(48, 'b');
  // Zero bytes divide the three parts, so text cannot move from one to the next and give the same
  // message. They are added as single characters because a string literal would be cut at the
  // first zero.
  std::string msg = std::string("fw-health-v1:") + '\0' + "http://127.0.0.1:5" + '\0' + "nonce";
  auto r = fw::Run({.argv = {"openssl", "dgst", "-sha256", "-hmac", key}}, msg);
  ASSERT_TRUE(r);
  // openssl prints a label before the digest, hence a search and not a comparison. The key's 48
  // letters are used as they are, not decoded from hex.
  EXPECT_NE(r->out.find(HealthProof(key, "http://127.0.0.1:5", "nonce")), std::string::npos) << r->out;
}

TEST(AdoptDeps, KeepsWhatThePersonSet) {
  fs::path home = tempDir("adopt");
  ::setenv("FRINDLEWICK_HOME", home.c_str(), 1);
  fs::path chrome = home / "chrome";
  // Any regular file will do as the browser: this one is not even executable and is still adopted.
  std::ofstream(chrome) << "x";
  // No server answers at this origin, yet the paths are adopted: AdoptDeps goes by the run file
  // without needing a live studio.
  RunInfo r{.PID = 1, .Origin = "http://127.0.0.1:1", .Key = "k", .Chromium = chrome.string()};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  const ToolPaths mine{.Chromium = "/mine"};
  // A browser path that is already set wins over the advertised one; the next check shows that an
  // empty one is filled.
  EXPECT_EQ(AdoptDeps(mine, home), mine);  // ffmpeg is on the search path already
  EXPECT_EQ(AdoptDeps(ToolPaths{}, home).Chromium, chrome.string());
  r.Chromium = home.string();  // a folder is not adopted
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  EXPECT_EQ(AdoptDeps(ToolPaths{}, home).Chromium, "");
  // An ffmpeg that cannot be found gives way to the studio's ffmpeg folder.
  fs::path bin = home / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  r.FFmpegDir = bin.string();
  ASSERT_TRUE(WriteFileAtomic(runFile(home), RunJSON(r), 0600));
  // A name no search path holds, which makes AdoptDeps turn to the advertised folder.
  ToolPaths adopted = AdoptDeps(ToolPaths{.Ffmpeg = "no-such-ffmpeg-here"}, home);
  EXPECT_EQ(adopted.Ffmpeg, (bin / "ffmpeg").string());
  EXPECT_EQ(adopted.Ffprobe, "ffprobe");  // the folder has none
  // The run file still names the ffmpeg folder, but the default ffmpeg is found and so stays. This
  // needs ffmpeg on the search path of the machine that runs the test.
  EXPECT_EQ(AdoptDeps(ToolPaths{}, home), ToolPaths{});
  ::unsetenv("FRINDLEWICK_HOME");
}

}  // namespace
}  // namespace fw::runinfo
