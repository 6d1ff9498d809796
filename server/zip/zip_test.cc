/*
 * Writes archives into a fresh temporary folder per test and reads them back with unzip and
 * python3, so the format is judged by independent readers. The fixture makes and removes the
 * folder and wraps unzip, while a free function runs a short Python script over an archive.
 * Failure cases check the returned error and then the folder, where either nothing or the earlier
 * archive may remain. The progress callback doubles as a hook that changes a file or cancels
 * between two chunks, which makes those cases repeatable without threads.
 */
#include "zip/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/process.h"

namespace fw::zip {
namespace {
namespace fs = std::filesystem;

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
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
    // A run that could not be started gives -1, which no expected exit code here equals.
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
  // unzip -v prints the method of each member, and a name starting with "Defl" would mean that
  // something had been compressed.
  EXPECT_EQ(verbose.find("Defl"), std::string::npos) << verbose;
  EXPECT_EQ(unzip({"-p", out.string(), "logs/studio/on-disk.log"}).second, "from a file\n");
  EXPECT_EQ(unzip({"-p", out.string(), "turns/日本語 ü.jsonl"}).second, big);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mode is 0666 less the umask, so 0644 is what a umask of 022 leaves.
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
  // Both failures above aimed at the same path, one with a repeated name and one with a missing
  // file, yet the first archive must still list its single member.
  EXPECT_EQ(unzip({"-Z1", out.string()}).second, "old.txt\n");

  auto nowhere = ZipFiles(Context(), dir / "no-such-folder" / "b.zip", {{.Name = "x", .Data = "1"}});
  EXPECT_FALSE(nowhere);

  // The context has ended before the call, so even one small in-memory member must not get an
  // archive written.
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
  // With no members the file is just the end record, 22 bytes when it has no comment.
  EXPECT_EQ(fs::file_size(out), 22u);
}

// python3's zipfile reads the archive back: every member's name, flags, size and bytes.
std::string pythonRead(const fs::path& archive) {
  // testzip returns None only when the members' checksums match. The first line printed is the
  // member count and the last name, or "-" for none; up to three lines follow, each with name,
  // flags, recorded size and the length actually read.
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(len(z.infolist()), z.infolist()[-1].filename if z.infolist() else '-')\n"
      "for i in z.infolist()[:3]: print(i.filename, hex(i.flag_bits), i.file_size, len(z.read(i)))\n";
  auto r =
      fw::Run({.argv = {"python3", "-c", script, archive.string()}, .env = {{"PYTHONIOENCODING", "utf-8"}}},
              {}, std::chrono::seconds(120));
  EXPECT_TRUE(r);
  EXPECT_EQ(r ? r->code : -1, 0) << (r ? r->err : "");
  return r ? r->out : "";
}

TEST_F(ZipTest, PythonAndUnzipReadNamesFlagsAndTheZip64Count) {
  fs::path out = dir / "names.zip";
  ASSERT_TRUE(ZipFiles(Context(), out,
                       {{.Name = "caf\u00e9/a.txt", .Data = "abc"},
                        {.Name = "..\\..\\evil.txt", .Data = "x"},
                        {.Name = "C:/win.txt", .Data = ""}}));
  // Flag 0x800 is bit 11, the UTF-8 mark, expected on plain ASCII names too. Each backslash or
  // colon has become one underscore, so "C:/win.txt" reads back as "C_/win.txt" with its slash
  // kept.
  EXPECT_EQ(pythonRead(out),
            "3 C_/win.txt\ncaf\u00e9/a.txt 0x800 3 3\n.._.._evil.txt 0x800 1 1\nC_/win.txt 0x800 0 0\n");
  EXPECT_EQ(unzip({"-tq", out.string()}).first, 0);
  // Names that differ only where they are mapped would overwrite each other.
  EXPECT_FALSE(ZipFiles(Context(), out, {{.Name = "a:b", .Data = "1"}, {.Name = "a\\b", .Data = "2"}}));

  // 65,535 members need the ZIP64 end records; the 22-byte end record then carries 0xFFFF.
  std::vector<ZipEntry> many;
  // Odd numbers get one byte and even ones none, so empty and non-empty members alternate and
  // offsets do not advance evenly.
  for (int i = 0; i < 65535; ++i) many.push_back({.Name = std::to_string(i), .Data = i % 2 ? "o" : ""});
  fs::path big = dir / "many.zip";
  ASSERT_TRUE(ZipFiles(Context(), big, many));
  // Names count from 0, so the last of 65535 is "65534"; that first line is 5 + 1 + 5 + 1 = 12
  // characters long.
  EXPECT_EQ(pythonRead(big).substr(0, 12), "65535 65534\n");
  EXPECT_EQ(unzip({"-tq", big.string()}).first, 0);
  std::ifstream in(big, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 98u);
  // Counted from the end of the file: the ZIP64 end record takes 56 bytes, its locator 20 and the
  // ordinary end record 22, so the first starts 98 bytes back and the locator 42.
  EXPECT_EQ(bytes.substr(bytes.size() - 98, 4), std::string("PK\x06\x06", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 42, 4), std::string("PK\x06\x07", 4));
  // The two 16-bit member counts sit at offset 8 of the 22-byte end record, hence 14 bytes from
  // the end.
  EXPECT_EQ(bytes.substr(bytes.size() - 14, 4), std::string("\xff\xff\xff\xff", 4));
}

TEST_F(ZipTest, AFileThatShrinksOrACancelStopsTheArchive) {
  // At 5 MiB the file needs two chunks of the 4 MiB buffer, which leaves a point between them for
  // the callback to act.
  fs::path file = dir / "film.mov";
  ASSERT_TRUE(WriteFileAtomic(file, std::string(5u << 20, 'f')));
  // After the first 4 MiB are stored the file loses its end, as when another program rewrites it.
  auto shrunk = ZipFiles(Context(), dir / "a.zip", {{.Name = "clips/film.mov", .File = file}},
                         [&](std::uint64_t stored) {
                           // Cutting to 1 MiB puts the end of the file before the 4 MiB already
                           // copied, so the next read finds nothing although 1 MiB is still owed.
                           if (stored == (4u << 20)) fs::resize_file(file, 1u << 20);
                         });
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().text(), "clips/film.mov: changed while it was being zipped");
  EXPECT_FALSE(fs::exists(dir / "a.zip"));

  // The callback above left the file at 1 MiB, so it is written again at full size to get two
  // chunks.
  ASSERT_TRUE(WriteFileAtomic(file, std::string(5u << 20, 'f')));
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::vector<std::uint64_t> totals;
  auto stopped =
      ZipFiles(ctx, dir / "b.zip", {{.Name = "m.mov", .File = file}, {.Name = "n.txt", .Data = "n"}},
               [&, cancel = cancel](std::uint64_t stored) {
                 totals.push_back(stored);
                 cancel();
               });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "cancelled");
  // One total proves that the callback ran once: neither the remaining 1 MiB nor the second member
  // was stored.
  EXPECT_EQ(totals, std::vector<std::uint64_t>{4u << 20});  // stopped before the next chunk
  EXPECT_FALSE(fs::exists(dir / "b.zip"));
}

}  // namespace
}  // namespace fw::zip
