/*
 * Checks which symbolic links in a project's assets folder may be read, given the outside folders
 * listed as places in links.json of a data folder. The fixture builds a fresh tree on disk for
 * each test, and the tests fill links.json through Add or by hand. They then compare the answers
 * of Places, Allowed and ReadableLink with links that really exist on the file system.
 */
#include "medialinks/medialinks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/files.h"

namespace fw::medialinks {
namespace {
namespace fs = std::filesystem;

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test processes apart. Tests of one process reuse the same path, so
    // leftovers of an aborted run are removed first.
    root = fs::temp_directory_path() / ("fw-links-" + std::to_string(::getpid()));
    fs::remove_all(root);
    data = root / "data";
    project = root / "proj";
    outside = root / "media";
    fs::create_directories(data);
    fs::create_directories(project / "assets");
    fs::create_directories(project / "media");
    fs::create_directories(outside / "sub");
    fs::create_directories(root / "media-other");
    std::ofstream(outside / "a.mp4") << "a";
    std::ofstream(outside / "sub" / "b.png") << "b";
    std::ofstream(root / "media-other" / "c.png") << "c";
    // Canonical needs an existing path, so it follows the creation. Were the temp folder itself
    // reached through a link, the strings compared below could differ from the resolved paths.
    outside = fs::canonical(outside);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, data, project, outside;
};

TEST_F(Links, NothingAllowedWithoutTheFile) {
  fs::create_symlink(outside / "a.mp4", project / "assets" / "a.mp4");
  EXPECT_TRUE(Places(data).empty());
  EXPECT_FALSE(ReadableLink(data, project, project / "assets" / "a.mp4"));
}

TEST_F(Links, ReadsOnlyAbsolutePaths) {
  // The upper-case key is read like "places", and the relative path and the number are dropped
  // without losing the valid entry beside them.
  std::ofstream(data / "links.json") << R"({"PLACES":["rel/x", 3, "/abs/y"]})";
  EXPECT_EQ(Places(data), std::vector<std::string>{"/abs/y"});
}

TEST_F(Links, AddSortsSkipsMissingAndRewrites) {
  std::ofstream(data / "links.json") << R"({"places":["rel/x", 3, "/zz"]})";
  ASSERT_TRUE(Add(data, {outside, root / "nope"}));
  // The old file's relative path and number are gone after the rewrite too, and "nope" is left out
  // because no such folder exists.
  EXPECT_EQ(*ReadFile(data / "links.json"),
            "{\n  \"places\": [\n    \"" + outside.string() + "\",\n    \"/zz\"\n  ]\n}\n");
  // Adding a recorded place again must not list it twice.
  ASSERT_TRUE(Add(data, {outside}));
  EXPECT_EQ(Places(data).size(), 2u);
  // "fresh" does not exist yet, so Add has to make the folder and still write an empty list.
  ASSERT_TRUE(Add(data / "fresh", {}));
  EXPECT_EQ(*ReadFile(data / "fresh" / "links.json"), "{\n  \"places\": []\n}\n");
  // A folder name with a quote, a backslash, a line feed and a letter past ASCII, escaped in place.
  fs::path odd = outside / "q\"\\\n\xC3\xA9";
  fs::create_directories(odd);
  ASSERT_TRUE(Add(data / "odd", {odd}));
  EXPECT_EQ(*ReadFile(data / "odd" / "links.json"),
            "{\n  \"places\": [\n    \"" + outside.string() + "/q\\\"\\\\\\n\xC3\xA9\"\n  ]\n}\n");
}

TEST_F(Links, ReadableOnlyUnderAssetsInsideAPlace) {
  ASSERT_TRUE(Add(data, {outside}));
  // create_symlink throws when something already stands at the path, so each call needs a new one.
  auto link = [&](fs::path target, fs::path at) {
    fs::create_symlink(target, at);
    return ReadableLink(data, project, at);
  };
  EXPECT_TRUE(link(outside / "a.mp4", project / "assets" / "a.mp4"));
  EXPECT_TRUE(link(outside / "sub" / "b.png", project / "assets" / "b.png"));
  EXPECT_TRUE(link(outside, project / "assets" / "whole"));
  EXPECT_FALSE(link(outside / "a.mp4", project / "media" / "a.mp4"));
  fs::create_directories(project / "Assets");
  EXPECT_FALSE(link(outside / "a.mp4", project / "Assets" / "a.mp4"));
  // A sibling whose name begins with the place's name is outside it.
  EXPECT_FALSE(link(root / "media-other" / "c.png", project / "assets" / "c.png"));
  fs::create_symlink(outside / "gone.mp4", project / "assets" / "broken.mp4");
  EXPECT_FALSE(ReadableLink(data, project, project / "assets" / "broken.mp4"));
  EXPECT_TRUE(InsidePlace(outside / "..media" / "x", outside));
  // A ".." that climbs out of assets/ leaves it, however the path is spelled.
  EXPECT_FALSE(ReadableLink(data, project, project / "assets" / ".." / "media" / "a.mp4"));
  // The link media/a.mp4 was made above, so the refusal comes from where the path leads and not
  // from a missing file.
  EXPECT_FALSE(ReadableLink(data, project / "." / "", project / "assets" / ".." / "media" / "a.mp4"));
  // No "sub" was created in the project, so its ".." has to be resolved in the path's text.
  EXPECT_TRUE(ReadableLink(data, project / "sub" / "..", project / "assets" / "." / "a.mp4"));
}

TEST_F(Links, TheDataFolderIsNeverReadThroughALink) {
  // A place recorded before such places were refused: it holds the data folder and its launch key.
  ASSERT_TRUE(Add(data, {root}));
  std::ofstream(data / "key") << "secret";
  fs::create_symlink(data / "key", project / "assets" / "key.png");
  fs::create_symlink(data, project / "assets" / "data");
  fs::create_symlink(outside / "a.mp4", project / "assets" / "a.mp4");
  EXPECT_FALSE(ReadableLink(data, project, project / "assets" / "key.png"));
  EXPECT_FALSE(ReadableLink(data, project, project / "assets" / "data"));
  EXPECT_TRUE(ReadableLink(data, project, project / "assets" / "a.mp4"));
}

TEST_F(Links, HandEditsAreNoticed) {
  // Asked before the file exists: an answer remembered from here would fail the last check.
  EXPECT_FALSE(Allowed(data, outside / "a.mp4"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(data / "links.json") << "{\"places\":[\"" + outside.string() + "\"]}";
  EXPECT_TRUE(Allowed(data, outside / "a.mp4"));
}

TEST_F(Links, ConcurrentAddsKeepEveryPlace) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) {
    fs::path p = root / ("p" + std::to_string(i));
    fs::create_directories(p);
    // Eight threads add different folders to one links.json, so a read and rewrite that overlapped
    // another would lose places. The path is captured by copy because the loop's own ends with its
    // iteration.
    ts.emplace_back([&, p] { ASSERT_TRUE(Add(data, {p})); });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(Places(data).size(), 8u);
}

}  // namespace
}  // namespace fw::medialinks
