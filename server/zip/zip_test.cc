#include "zip/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/process.h"

namespace fw::zip {
namespace {
namespace fs = std::filesystem;

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/fw-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(d), nullptr);
    dir = d;
  }
  void TearDown() override { fs::remove_all(dir); }
  // unzip's own output for the options, and its exit code.
  std::pair<int, std::string> unzip(std::vector<std::string> args) {
    args.insert(args.begin(), "unzip");
    // Names marked UTF-8 are shown as such only in a UTF-8 locale.
    auto r = fw::Run({.argv = args, .env = {{"LC_ALL", "C.UTF-8"}}});
    EXPECT_TRUE(r);
    return {r ? r->code : -1, r ? r->out : ""};
  }
  fs::path dir;
};

// What unzip reads back: every member's bytes, in list order, stored, named in UTF-8.
TEST_F(ZipTest, MembersFromBytesAndFilesReadBackStoredAndInOrder) {
  ASSERT_TRUE(WriteFileAtomic(dir / "on-disk.log", "from a file\n"));
  fs::path out = dir / "bundle.zip";
  std::string big(300000, 'x');
  std::vector<ZipEntry> entries{{.Name = "report.txt", .Data = "the report\n"},
                                {.Name = "logs/studio/on-disk.log", .File = dir / "on-disk.log"},
                                {.Name = "turns/日本語 ü.jsonl", .Data = big},
                                {.Name = "empty.txt"}};
  ASSERT_TRUE(ZipFiles(Context(), out, entries));
  EXPECT_EQ(unzip({"-tq", out.string()}).first, 0);
  auto [code, listing] = unzip({"-Z1", out.string()});
  EXPECT_EQ(listing, "report.txt\nlogs/studio/on-disk.log\nturns/日本語 ü.jsonl\nempty.txt\n");
  auto [vcode, verbose] = unzip({"-v", out.string()});
  EXPECT_EQ(verbose.find("Defl"), std::string::npos) << verbose;
  EXPECT_EQ(unzip({"-p", out.string(), "logs/studio/on-disk.log"}).second, "from a file\n");
  EXPECT_EQ(unzip({"-p", out.string(), "turns/日本語 ü.jsonl"}).second, big);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second archive of the same name replaces the first.
  ASSERT_TRUE(ZipFiles(Context(), out, {{.Name = "only.txt", .Data = "1"}}));
  EXPECT_EQ(unzip({"-Z1", out.string()}).second, "only.txt\n");
}

TEST_F(ZipTest, RefusalsLeaveNothingOrTheOldArchive) {
  fs::path out = dir / "a.zip";
  ASSERT_TRUE(ZipFiles(Context(), out, {{.Name = "old.txt", .Data = "old"}}));
  auto dup = ZipFiles(Context(), out, {{.Name = "a", .Data = "1"}, {.Name = "a", .Data = "2"}});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text().find("two members named \"a\""), std::string::npos);
  EXPECT_FALSE(ZipFiles(Context(), out, {{.Name = "gone", .File = dir / "no-such-file"}}));
  EXPECT_EQ(unzip({"-Z1", out.string()}).second, "old.txt\n");

  auto nowhere = ZipFiles(Context(), dir / "no-such-folder" / "b.zip", {{.Name = "x", .Data = "1"}});
  EXPECT_FALSE(nowhere);

  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto stopped = ZipFiles(ctx, dir / "c.zip", {{.Name = "x", .Data = "1"}});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrCancelled));
  EXPECT_FALSE(fs::exists(dir / "c.zip"));
}

TEST_F(ZipTest, AnArchiveWithoutMembersIsStillAnArchive) {
  fs::path out = dir / "empty.zip";
  ASSERT_TRUE(ZipFiles(Context(), out, {}));
  // unzip says "zipfile is empty" with its warning code 1, not a broken archive's 9.
  EXPECT_EQ(unzip({"-l", out.string()}).first, 1);
  EXPECT_EQ(fs::file_size(out), 22u);
}

}  // namespace
}  // namespace fw::zip
