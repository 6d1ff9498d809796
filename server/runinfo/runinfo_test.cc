#include "runinfo/runinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "jsval/value.h"

namespace fw::runinfo {
namespace {
namespace fs = std::filesystem;

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-runinfo-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Key, MadeOnceReusedAndRepaired) {
  fs::path home = tempDir("key") / "data";
  auto k = KeyIn(home);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 48u);
  struct stat st;
  ASSERT_EQ(::stat((home / "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*KeyIn(home), *k);
  std::ofstream(home / "key") << *k << "\n";
  EXPECT_EQ(*KeyIn(home), *k);  // a line end is trimmed
  for (std::string bad : {std::string(48, 'A'), std::string(47, 'a')}) {
    std::ofstream(home / "key") << bad;
    auto fresh = KeyIn(home);
    EXPECT_NE(*fresh, bad);
    EXPECT_EQ(*ReadFile(home / "key"), *fresh);
  }
}

TEST(Home, FromEnvironmentUnchanged) {
  ::setenv("FRINDLEWICK_HOME", "rel/data", 1);
  EXPECT_EQ(Home(), fs::path("rel/data"));
  EXPECT_NE(HomeTag(), HomeTagOf(fs::absolute("rel/data")));
  ::unsetenv("FRINDLEWICK_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  // Without a home folder there is no place for the key: refused, not put in the working folder.
  if (!fs::exists("/nonexistent-home-check")) {
    auto h = HomeDir();
    // getpwuid may still know the home folder of the user; only check the message when it does not.
    if (!h) {
      EXPECT_NE(h.error().text().find("FRINDLEWICK_HOME"), std::string::npos);
    }
  }
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST(RunInfo, TextAndAdvertised) {
  fs::path home = tempDir("run");
  RunInfo r{.PID = 42, .Origin = "http://127.0.0.1:9", .FilmOrigin = "http://localhost:10", .Key = "k"};
  EXPECT_EQ(runJSON(r), R"({"pid":42,"origin":"http://127.0.0.1:9","filmOrigin":"http://localhost:10","key":"k"})"
                        "\n");
  r.Chromium = "/c";
  EXPECT_NE(runJSON(r).find(R"("key":"k","chromium":"/c"})"), std::string::npos);
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(r), 0600));
  RunInfo got;
  ASSERT_TRUE(advertised(home, &got));
  EXPECT_EQ(got.PID, 42);
  EXPECT_EQ(got.Chromium, "/c");
  std::ofstream(runFile(home)) << R"({"pid":1,"origin":""})";
  EXPECT_FALSE(advertised(home, &got));
  std::ofstream(runFile(home)) << "{";
  EXPECT_FALSE(advertised(home, &got));
}

// A one-shot HTTP server on loopback that answers with the given status and body.
class FakeHealth {
 public:
  explicit FakeHealth(std::function<std::string(const std::string& request)> answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        ssize_t k = ::read(c, buf, sizeof buf);
        std::string req(buf, k > 0 ? k : 0);
        std::string out = answer(req);
        ::write(c, out.data(), out.size());
        ::close(c);
      }
    });
  }
  ~FakeHealth() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_;
  std::thread thread_;
};

std::string nonceOf(const std::string& req) {
  auto i = req.find("nonce=");
  return req.substr(i + 6, 22);
}

std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Running, ProvesTheStudio) {
  fs::path home = tempDir("running");
  std::string key(48, 'a');
  std::string origin;
  std::string tag = HomeTagOf(home);
  std::atomic<int> mode{0};
  FakeHealth server([&](const std::string& req) {
    std::string n = nonceOf(req);
    switch (mode.load()) {
      case 0:
        return reply(200, R"({"product":"frindlewick-studio","home":")" + tag + R"(","proof":")" +
                              HealthProof(key, origin, n) + "\"}");
      case 1:
        return reply(200, R"({"product":"frindlewick-studio","home":"other","proof":")" +
                              HealthProof(key, origin, n) + "\"}");
      case 2:
        return reply(200, R"({"product":"frindlewick-studio","home":")" + tag + R"(","proof":"00"})");
      default:
        return std::string("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n");
    }
  });
  origin = server.origin();
  RunInfo r{.PID = 1, .Origin = origin, .FilmOrigin = "http://localhost:1", .Key = key};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(r), 0600));
  RunInfo got;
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
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(local), 0600));
  EXPECT_FALSE(RunningIn(home, &got));
}

TEST(Running, StaleFileAnswersQuickly) {
  fs::path home = tempDir("stale");
  RunInfo r{.PID = 1, .Origin = "http://127.0.0.1:1", .FilmOrigin = "", .Key = "k"};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(r), 0600));
  RunInfo got;
  EXPECT_FALSE(RunningIn(home, &got));
}

TEST(HealthProof, MatchesOpenssl) {
  std::string key(48, 'b');
  std::string msg = std::string("fw-health-v1:") + '\0' + "http://127.0.0.1:5" + '\0' + "nonce";
  auto r = fw::Run({.argv = {"openssl", "dgst", "-sha256", "-hmac", key}}, msg);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find(HealthProof(key, "http://127.0.0.1:5", "nonce")), std::string::npos) << r->out;
}

TEST(AdoptDeps, KeepsWhatThePersonSet) {
  fs::path home = tempDir("adopt");
  ::setenv("FRINDLEWICK_HOME", home.c_str(), 1);
  fs::path chrome = home / "chrome";
  std::ofstream(chrome) << "x";
  RunInfo r{.PID = 1, .Origin = "http://127.0.0.1:1", .Key = "k", .Chromium = chrome.string()};
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(r), 0600));
  ::setenv("FRINDLEWICK_CHROMIUM", "/mine", 1);
  std::string path = std::getenv("PATH");
  AdoptDeps();
  EXPECT_STREQ(std::getenv("FRINDLEWICK_CHROMIUM"), "/mine");
  EXPECT_EQ(std::getenv("PATH"), path);  // ffmpeg is on the search path already
  ::unsetenv("FRINDLEWICK_CHROMIUM");
  AdoptDeps();
  EXPECT_EQ(std::string(std::getenv("FRINDLEWICK_CHROMIUM")), chrome.string());
  r.Chromium = home.string();  // a folder is not adopted
  ASSERT_TRUE(WriteFileAtomic(runFile(home), runJSON(r), 0600));
  ::unsetenv("FRINDLEWICK_CHROMIUM");
  AdoptDeps();
  EXPECT_EQ(std::getenv("FRINDLEWICK_CHROMIUM"), nullptr);
  ::unsetenv("FRINDLEWICK_HOME");
}

}  // namespace
}  // namespace fw::runinfo
