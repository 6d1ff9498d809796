/*
 * Runs the install functions on real folders and real tar archives under the temporary directory.
 * The fixture lays out an install folder "app" whose program file contains "old", and its helper
 * builds packages from a short list of files. The tests then read that file and list the names
 * beside the install folder, which shows whether a swap took place and what it left. The helper
 * keeps its sources in "src" in the same directory, so that name appears in the expected listings.
 */
#include "desktop/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/process.h"
#include "desktop/update.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test starts from a fresh directory and removes it afterwards. The process id in its name
// keeps test processes running side by side apart.
class InstallFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fw-install-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    install_ = dir_ / "app";
    fs::create_directories(install_);
    std::ofstream(install_ / "frindlewick_desktop") << "old";
    fs::permissions(install_ / "frindlewick_desktop", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A gzip tar of the files (name, content, executable), made by tar as the release does.
  std::string package(const std::vector<std::tuple<std::string, std::string, bool>>& files,
                      const std::vector<std::string>& extra = {}) {
    // Emptied on each call, so files of an earlier package do not slip into the next one.
    fs::path src = dir_ / "src";
    fs::remove_all(src);
    fs::create_directories(src);
    for (const auto& [name, text, exec] : files) {
      // Names may hold folders, as "lib/x" does, and these must exist before the file is written.
      fs::create_directories((src / name).parent_path());
      std::ofstream(src / name) << text;
      if (exec) fs::permissions(src / name, fs::perms::owner_all);
    }
    std::vector<std::string> argv = {"tar", "-czf", "-", "-C", src.string()};
    // The extra options go before ".", the member to pack.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(".");
    auto r = fw::Run({.argv = argv});
    EXPECT_TRUE(r && r->code == 0);
    return r ? r->out : "";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_, install_;
};

TEST_F(InstallFolder, SwapsInTheNewBuildAndLeavesTheOldForTheNextStart) {
  auto old =
      ReplaceInstallFolder(install_, package({{"frindlewick_desktop", "new", true}, {"lib/x", "y", false}}),
                           "frindlewick_desktop");
  ASSERT_TRUE(old) << old.error().what();
  EXPECT_EQ(readFile(install_ / "frindlewick_desktop"), "new");
  EXPECT_EQ(readFile(install_ / "lib" / "x"), "y");
  EXPECT_EQ(readFile(*old / "frindlewick_desktop"), "old");
  EXPECT_TRUE(old->filename().string().starts_with(".app.old-"));
  // Beside them, a link and a file of the same shape are not ours to remove.
  fs::create_directory_symlink(install_, dir_ / ".app.old-link");
  std::ofstream(dir_ / ".app.new-file") << "";
  // A real folder whose name is the bare prefix: with nothing after "old-" it does not count as a
  // leftover.
  fs::create_directory(dir_ / ".app.old-");
  auto left = LeftoverInstallFolders(install_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], *old);
  EXPECT_EQ(RemoveLeftoverInstallFolders(left, nullptr), 1);
  // The link, the plain file and the bare prefix folder survive; the old build alone is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{".app.new-file", ".app.old-", ".app.old-link", "app", "src"}));
}

// Whatever goes wrong, the install folder stays as it was and no unpacked folder is left.
TEST_F(InstallFolder, AFailedInstallLeavesTheInstallFolder) {
  // The first package fails in tar itself. The other three unpack and then fail the check for the
  // program: it is missing, lacks the execute bit, or is a folder because a file was packed
  // beneath its name.
  struct Case {
    const char* name;
    std::string pkg;
  } cases[] = {
      {"not a tar", "garbage bytes"},
      {"no program", package({{"other", "x", true}})},
      {"program not executable", package({{"frindlewick_desktop", "x", false}})},
      {"program is a folder", package({{"frindlewick_desktop/x", "x", true}})},
  };
  for (const auto& c : cases) {
    auto got = ReplaceInstallFolder(install_, c.pkg, "frindlewick_desktop");
    EXPECT_FALSE(got) << c.name;
    if (!got) {
      EXPECT_TRUE(got.error().Is(ErrUpdateInstallFailed)) << c.name;
    }
    EXPECT_EQ(readFile(install_ / "frindlewick_desktop"), "old") << c.name;
    // With just these two names left, the half-made ".app.new-" folder has been removed as well.
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "src"})) << c.name;
  }
  // The link leads to a valid install folder and the package is good, so the link itself is the
  // cause of the refusal.
  fs::create_directory_symlink(install_, dir_ / "link");
  EXPECT_FALSE(ReplaceInstallFolder(dir_ / "link", package({{"frindlewick_desktop", "x", true}}),
                                    "frindlewick_desktop"));
  EXPECT_EQ(readFile(install_ / "frindlewick_desktop"), "old");
}

// A member that climbs out of the package lands nowhere outside the new folder.
TEST_F(InstallFolder, MembersThatClimbOutStayIn) {
  // The transform renames the member to "../../escaped" inside the archive. Seen from the new
  // folder, which lies directly in dir_, that points to the parent of dir_; the first check below
  // covers a climb of one level. The call's result is ignored because what matters is where the
  // file lands.
  std::string pkg = package({{"frindlewick_desktop", "new", true}},
                            {"--transform=s,^\\./frindlewick_desktop$,../../escaped,"});
  (void)ReplaceInstallFolder(install_, pkg, "frindlewick_desktop");
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped"));
}

}  // namespace
}  // namespace fw::desktop
