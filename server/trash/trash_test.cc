/*
 * Checks moves into the trash on real temporary folders, with the machine's facts supplied through
 * Places: a hand-written mount table, a small device tree and a fixed clock. The tests that touch
 * the disk build a tree, call Move and then read the trash, the item's old place or both, so a
 * refusal has to leave the item as well as give its reason. Candidate, VolumeOf and the refusal
 * texts are checked with literal inputs and need no disk.
 */
#include "trash/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/format.h"
#include "jsval/value.h"

namespace fw::trash {
namespace {
namespace fs = std::filesystem;

// Owns one test's folder and removes it with all its contents at scope end. A copy would remove
// the same folder too, so pass it by reference, as desktopAt takes it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fw-trash-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer it is given, so the template has
    // to be a mutable string.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Replaces a file that is already there, which lets a loop rewrite one mount table. The stream is
// a temporary, so it is flushed and closed before put returns and the next call can read the
// bytes.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }

dev_t deviceOf(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_dev;
}

// A mount table naming one mount at `at` for the device of that folder.
std::string mountLine(const fs::path& at, std::string_view type, std::string_view source) {
  dev_t d = deviceOf(at);
  // The lone dash ends the optional fields, here "shared:1"; the type and the source are the two
  // fields after it.
  return Sprintf("36 1 %d:%d / %s rw,relatime shared:1 - %s %s rw\n", static_cast<int>(major(d)),
                 static_cast<int>(minor(d)), at.string(), type, source);
}

// Leaves trashDir empty, which selects the desktop trash, and puts dataHome inside the test's
// folder so that the person's own home trash is not used. mountInfo and sysRoot keep the machine's
// real paths until a test replaces them.
Places desktopAt(const TempDir& t) {
  Places p;
  p.dataHome = t.path / "data";
  p.uid = ::getuid();
  p.now = [] { return std::time_t{1765789200}; };
  return p;
}

// The extension starts at the last dot, so "archive.tar.gz" is numbered before ".gz" only. A
// leading dot starts no extension (".env 2"), while a trailing dot counts as an empty one ("notes
// 2.").
TEST(Candidate, NamesInTurn) {
  struct Case {
    std::string_view name;
    int n;
    std::string_view want;
  } cases[] = {
      {"photo.png", 1, "photo.png"},   {"photo.png", 2, "photo 2.png"},
      {"photo.png", 3, "photo 3.png"}, {"archive.tar.gz", 2, "archive.tar 2.gz"},
      {".env", 2, ".env 2"},           {"notes.", 2, "notes 2."},
      {"README", 4, "README 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Candidate(c.name, c.n), c.want) << c.name << " " << c.n;
}

// The order of the moves matters: the first clip.mp4 keeps its name and the second becomes "clip
// 2.mp4". Neither level of bin/deep exists beforehand, and the skill folder has to arrive with its
// nested file.
TEST(TrashDir, SameNamesGetFreeNamesAndTheFolderIsMade) {
  TempDir t;
  put(t.path / "a" / "clip.mp4", "first");
  put(t.path / "b" / "clip.mp4", "second");
  fs::create_directories(t.path / "c" / "skill" / "inner");
  put(t.path / "c" / "skill" / "inner" / "x.md", "x");
  // Only trashDir is set, so this way through Move has to do without a clock: calling the empty
  // now function would throw.
  Places p;
  p.trashDir = (t.path / "bin" / "deep").string();
  ASSERT_TRUE(Move(t.path / "a" / "clip.mp4", p));
  ASSERT_TRUE(Move(t.path / "b" / "clip.mp4", p));
  ASSERT_TRUE(Move(t.path / "c" / "skill", p));
  EXPECT_EQ(slurp(t.path / "bin" / "deep" / "clip.mp4"), "first");
  EXPECT_EQ(slurp(t.path / "bin" / "deep" / "clip 2.mp4"), "second");
  EXPECT_EQ(slurp(t.path / "bin" / "deep" / "skill" / "inner" / "x.md"), "x");
  EXPECT_FALSE(fs::exists(t.path / "a" / "clip.mp4"));
  EXPECT_FALSE(fs::exists(t.path / "c" / "skill"));
}

TEST(TrashDir, PlacesInTakesTheNamedFolder) {
  TempDir t;
  put(t.path / "x.txt", "x");
  auto st = Move(t.path / "x.txt", PlacesIn((t.path / "env-bin").string(), "", ""));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(slurp(t.path / "env-bin" / "x.txt"), "x");
}

TEST(HomeTrash, InfoFileNamesThePlaceAndTheDateAndNothingIsOverwritten) {
  TempDir t;
  Places p = desktopAt(t);
  // With its own table the result does not depend on what kind of volume holds the machine's
  // temporary folder.
  p.mountInfo = t.path / "mountinfo";
  put(p.mountInfo, mountLine(t.path, "ext4", "/dev/sda1"));
  put(t.path / "films" / "a b" / "shot%1.png", "one");
  put(t.path / "films" / "c" / "shot%1.png", "two");
  ASSERT_TRUE(Move(t.path / "films" / "a b" / "shot%1.png", p));
  auto st = Move(t.path / "films" / "c" / "shot%1.png", p);
  ASSERT_TRUE(st) << st.error().text();

  fs::path bin = t.path / "data" / "Trash";
  EXPECT_EQ(slurp(bin / "files" / "shot%1.png"), "one");
  EXPECT_EQ(slurp(bin / "files" / "shot%1 2.png"), "two");
  // The expected date goes through localtime_r because the info file holds local time; the test
  // then passes in any time zone.
  std::tm tm{};
  std::time_t when = 1765789200;
  ::localtime_r(&when, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  // Path is percent-encoded with its slashes kept: the space becomes %20 and the percent sign
  // itself %25, so "a b/shot%1.png" reads "a%20b/shot%251.png".
  std::string escaped = (t.path / "films").string() + "/a%20b/shot%251.png";
  EXPECT_EQ(slurp(bin / "info" / "shot%1.png.trashinfo"),
            "[Trash Info]\nPath=" + escaped + "\nDeletionDate=" + date + "\n");
  // The number goes into the info file's name, to pair it with the moved file, but Path keeps the
  // original name, which is the one to restore.
  EXPECT_NE(slurp(bin / "info" / "shot%1 2.png.trashinfo").find("/c/shot%251.png\n"), std::string::npos);
}

// Callers tell the two kinds of failure apart by AsRefused: null means there is no reason or drive
// to show, only the error's text.
TEST(HomeTrash, MissingItemIsAnErrorNotARefusal) {
  TempDir t;
  auto st = Move(t.path / "nothing.png", desktopAt(t));
  ASSERT_FALSE(st);
  EXPECT_EQ(AsRefused(st.error()), nullptr);
  EXPECT_NE(st.error().text().find("nothing.png"), std::string::npos);
}

TEST(Refusals, NetworkRemovableAndUnknownVolumesLeaveTheItem) {
  TempDir t;
  put(t.path / "vol" / "x.png", "x");
  // A fake block device tree: the partition's disk says it is removable.
  fs::path sys = t.path / "sys";
  // Only the disk's folder gets a "removable" file. The partition sdb1 has none, so the answer for
  // 8:17 is found by following the link and going up one level.
  fs::create_directories(sys / "block" / "sdb" / "sdb1");
  fs::create_directories(sys / "dev" / "block");
  put(sys / "block" / "sdb" / "removable", "1\n");
  fs::create_symlink("../../block/sdb/sdb1", sys / "dev" / "block" / "8:17");
  std::string removableLine = Sprintf("40 1 8:17 / %s rw - vfat /dev/sdb1 rw\n", (t.path / "vol").string());
  // The expected drive differs by case: the cifs share is named by its source, the nfs4 and sshfs
  // mounts by their folder, and with an empty table the item's own folder stands in.
  struct Case {
    std::string table;
    std::string why, drive;
  } cases[] = {
      {mountLine(t.path / "vol", "cifs", "//nas/films"), "network", "//nas/films"},
      {mountLine(t.path / "vol", "nfs4", "nas:/films"), "network", (t.path / "vol").string()},
      {mountLine(t.path / "vol", "fuse.sshfs", "ann@host:"), "network", (t.path / "vol").string()},
      {removableLine, "removable", (t.path / "vol").string()},
      {"", "no-volume", (t.path / "vol").string()},
  };
  // All cases use the same x.png, which works because every refusal must leave it in place; the
  // last check of each round proves that.
  for (const auto& c : cases) {
    Places p = desktopAt(t);
    p.sysRoot = sys;
    p.mountInfo = t.path / "mountinfo";
    put(p.mountInfo, c.table);
    // The removable case's table names a device other than the folder's: it is taken by path.
    auto st = Move(t.path / "vol" / "x.png", p);
    ASSERT_FALSE(st) << c.table;
    const Refused* r = AsRefused(st.error());
    ASSERT_NE(r, nullptr) << st.error().text();
    EXPECT_TRUE(st.error().Is(ErrRefused));
    EXPECT_EQ(r->Why, c.why) << c.table;
    EXPECT_EQ(r->Drive, c.drive) << c.table;
    EXPECT_EQ(r->Name, "x.png");
    EXPECT_EQ(st.error().text(), r->Text());
    EXPECT_EQ(slurp(t.path / "vol" / "x.png"), "x");
  }
}

TEST(Refusals, TextsAndReplyKeys) {
  Refused r{"a.png", "network", "//nas/films"};
  EXPECT_EQ(r.Text(),
            "a.png cannot go to the trash: it is on a network drive, where the trash cannot keep it. It was "
            "left where it is; the file manager can delete it for good");
  // The network sentence leaves the drive out, while this one and the "no-volume" one name it, so
  // Drive has to be filled for them.
  EXPECT_EQ(Refused({"b", "no-bin", "/media/x"}).Text(),
            "b cannot go to the trash: the trash cannot keep files of /media/x. It was left where it is; "
            "the file manager can delete it for good");
  EXPECT_EQ(Refused({"c", "no-volume", "/srv/in"}).Text(),
            "c cannot go to the trash: the system did not say which volume /srv/in is on, so its trash could "
            "not be checked. It was left where it is; the file manager can delete it for good");
  // Size and Holds are empty here, so their keys must be absent; the exact text also fixes the
  // order of the keys.
  EXPECT_EQ(jsval::Stringify(RefusedValue(r)), R"({"name":"a.png","why":"network","drive":"//nas/films"})");
  // A refusal wrapped by a caller is still found.
  Error wrapped = RefusedError(r).Wrap("library: ");
  ASSERT_NE(AsRefused(wrapped), nullptr);
  EXPECT_EQ(AsRefused(wrapped)->Drive, "//nas/films");
  EXPECT_EQ(AsRefused(Error("plain")), nullptr);
}

// Items on another device than the home trash go to the trash at the top of their own volume; when
// no such folder can be made, the move is refused.
TEST(VolumeTrash, TopFolderTrashOrNoBin) {
  TempDir t;
  // The home trash has to be on another device than the item, or Move would use it and never try
  // the volume's own trash.
  fs::path otherDevice = "/dev/shm";
  if (!fs::is_directory(otherDevice) || deviceOf(otherDevice) == deviceOf(t.path))
    GTEST_SKIP() << "needs a folder on another device";
  Places p = desktopAt(t);
  // This folder does not exist, so its device can only be learnt from a parent; the later check on
  // dataHome makes sure that Move did not create it.
  p.dataHome = otherDevice / "fw-trash-test-never-made";
  p.mountInfo = t.path / "mountinfo";
  put(p.mountInfo, mountLine(t.path / "vol", "ext4", "/dev/sda2"));
  put(t.path / "vol" / "shots" / "a.html", "a");
  ASSERT_TRUE(Move(t.path / "vol" / "shots" / "a.html", p));
  fs::path bin = t.path / "vol" / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(slurp(bin / "files" / "a.html"), "a");
  // In a volume's own trash Path is relative to the mounted folder, so it stays right when the
  // volume is mounted elsewhere.
  EXPECT_NE(slurp(bin / "info" / "a.html.trashinfo").find("\nPath=shots/a.html\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(p.dataHome));

  // A plain file under the trash folder's name makes creating that folder fail. The real folder
  // has to go first, since put cannot open a folder for writing.
  fs::remove_all(bin);
  put(bin, "a file where the trash folder would be");
  put(t.path / "vol" / "b.html", "b");
  auto st = Move(t.path / "vol" / "b.html", p);
  ASSERT_FALSE(st);
  ASSERT_NE(AsRefused(st.error()), nullptr);
  EXPECT_EQ(AsRefused(st.error())->Why, "no-bin");
  EXPECT_EQ(slurp(t.path / "vol" / "b.html"), "b");
}

// The table writes the space in a mount point as \040, as the kernel does, and its last line is
// malformed and has to be skipped without losing the others.
TEST(VolumeOf, DeepestMountOfTheDeviceWins) {
  std::string table =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "3 2 0:50 / /home/ann/my\\040films rw - nfs4 nas:/f rw\n"
      "garbage line\n";
  Volume v = VolumeOf(table, "/home/ann/my films/a.png", makedev(0, 50));
  EXPECT_EQ(v.mountPoint, "/home/ann/my films");
  EXPECT_EQ(v.fsType, "nfs4");
  EXPECT_EQ(VolumeOf(table, "/home/annex", makedev(8, 2)).mountPoint, "/home");
  // No mount has device 9:9, so the path decides. "/home" is a prefix of "/homework" as text but
  // not as a folder, which leaves "/".
  EXPECT_EQ(VolumeOf(table, "/homework", makedev(9, 9)).mountPoint, "/");
  EXPECT_FALSE(VolumeOf("", "/x", makedev(8, 1)).found);
}

}  // namespace
}  // namespace fw::trash
