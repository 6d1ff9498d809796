/*
 * Checks that several spellings of one folder give one key, and that the film lock admits one
 * thread at a time yet holds up neither the file lock nor another Locks object.
 */
#include "filmwrite/locks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace fw::filmwrite {
namespace {
namespace fs = std::filesystem;

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-studio-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(RootKey, OneKeyForEverySpelling) {
  // The temporary folder may itself lie behind a link, which rootKey resolves, so the expected
  // text starts from the resolved form.
  fs::path d = fs::canonical(tempDir("rootkey"));
  fs::create_directories(d / "proj");
  fs::create_directories(d / "sib");
  fs::create_directory_symlink(d / "proj", d / "link");
  std::string want = (d / "proj").string();
  fs::path cwd = fs::current_path();
  // The relative spellings only mean the project from inside d; the old working folder is put back
  // for later tests.
  fs::current_path(d);
  for (fs::path p : {d / "proj", d / "." / "proj", d / "sib" / ".." / "proj", fs::path("proj"), d / "link",
                     fs::path("proj/")})
    EXPECT_EQ(rootKey(p), want) << p;
  fs::current_path(cwd);
  EXPECT_EQ(rootKey(d / "new" / ".." / "new2"), (d / "new2").string());
}

TEST(Locks, SerialiseOneProjectOnly) {
  fs::path d = tempDir("locks");
  std::atomic<int> inside{0}, most{0};
  Locks locks;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&] {
      auto release = locks.Film(d);
      int now = ++inside;
      most = std::max(most.load(), now);
      // Staying inside for a while gives the other threads time to overlap, which would raise
      // `most` above 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(most.load(), 1);
  auto film = locks.Film(d);
  auto files = locks.Files(d);  // does not wait for the film lock
  Locks other;
  auto elsewhere = other.Film(d);  // another owner's locks are its own
  film();
  film();  // a second call does nothing
}

}  // namespace
}  // namespace fw::filmwrite
