#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"

namespace fw {
namespace {
namespace fs = std::filesystem;

inline constexpr ErrorId kErrTest{"test: sentinel"};

TEST(Error, WrapKeepsIdentity) {
  Error inner(kErrTest);
  Error outer = Errorf("render: %w", inner).Wrap("outer: ");
  EXPECT_EQ(outer.text(), "outer: render: test: sentinel");
  EXPECT_TRUE(outer.Is(kErrTest));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(Error("x").Is(kErrTest));
  EXPECT_FALSE(Errorf("plain %v", inner).Is(kErrTest));  // %v formats without keeping
}

TEST(Error, ResultConvertsFromAPlainExpected) {
  // Code written against std::expected still hands its answers to a Result, value and error alike.
  std::expected<int, Error> plain = 4;
  Result<int> four = plain;
  EXPECT_EQ(four.value(), 4);
  Result<int> failed = std::expected<int, Error>(Fail(kErrTest));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(kErrTest));
  Status ok = {};
  EXPECT_TRUE(ok);
  ok = Fail("late");
  EXPECT_EQ(ok.error().text(), "late");
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list{"a", "b"};
  Case cases[] = {
      {Sprintf("%s-%d", "x", 42), "x-42"},
      {Sprintf("%g", 1e6), "1e+06"},
      {Sprintf("%g", 123456.0), "123456"},
      {Sprintf("%g", 0.0001), "0.0001"},
      {Sprintf("%g", 0.00001), "1e-05"},
      {Sprintf("%g", 29.97), "29.97"},
      {Sprintf("%g", -0.5), "-0.5"},
      {Sprintf("%v", list), "[a b]"},
      {Sprintf("%v", Error("boom")), "boom"},
      {Sprintf("%q", "a\"b\n\x01é"), "\"a\\\"b\\n\\x01é\""},
      {Sprintf("%-*s|", 5, "ab"), "ab   |"},
      {Sprintf("%-*s|", 3, "中文"), "中文 |"},
      {Sprintf("%.1f%%", 12.345), "12.3%"},
      {Sprintf("%x", "\x01\xff"), "01ff"},
      {Sprintf("%d", static_cast<std::int64_t>(-3)), "-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Files, AtomicWriteAndExclusiveCreate) {
  fs::path dir = fs::temp_directory_path() / ("fw-base-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path f = dir / "key";
  ASSERT_TRUE(WriteFileAtomic(f, "secret", 0600));
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(f), "secret");
  ASSERT_TRUE(WriteFileAtomic(f, "two"));
  EXPECT_EQ(*ReadFile(f), "two");
  auto made = CreateFileExclusive(dir / "film.html", "a");
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  auto again = CreateFileExclusive(dir / "film.html", "b");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(*ReadFile(dir / "film.html"), "a");
  // No temporary files are left behind.
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] == '.';
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(ReadFile(dir / "missing"));
  fs::remove_all(dir);
}

TEST(Process, RunCollectsOutputAndExitCode) {
  auto r = fw::Run({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}}, "hello");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->code, 3);
  auto env = fw::Run({.argv = {"sh", "-c", "echo $FW_X"}, .env = {{"FW_X", "yes"}}});
  EXPECT_EQ(env->out, "yes\n");
  EXPECT_FALSE(fw::Run({.argv = {"no-such-program-fw"}}));
}

TEST(Process, TimeLimitKillsTheGroup) {
  auto start = std::chrono::steady_clock::now();
  auto r = fw::Run({.argv = {"sh", "-c", "sleep 30 & sleep 30"}}, {}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Process, WriteToDeadChildIsAnErrorNotADeath) {
  auto p = Process::Start({.argv = {"true"}, .in = Stdio::Pipe});
  ASSERT_TRUE(p);
  p->Wait();
  std::string big(1 << 20, 'x');
  ssize_t n = ::write(p->stdinFd(), big.data(), big.size());
  EXPECT_LT(n, 0);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace fw
