#include "projectfiles/outside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/files.h"
#include "medialinks/medialinks.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/studio_testing.h"
#include "route/reply.h"

namespace fw::projectfiles {
namespace {
using namespace testing;
using jsval::Value;

std::string readOutside(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }

std::string bringBody(const std::vector<std::string>& paths, const std::string& extra = "") {
  std::string list;
  for (const std::string& p : paths) list += (list.empty() ? "" : ",") + route::QuoteJSON(p);
  return "{\"paths\":[" + list + "]" + extra + "}";
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Bring, LinksAreMadeOnceAndTheirPlaceRecorded) {
  FilesStudio st("bring-link");
  fs::path media = st.work / "media";
  WriteFile(media / "beach.mp4", "beach");
  fs::create_symlink(media, st.work / "via");  // the place is recorded by its resolved path
  std::string asked = (st.work / "via" / "beach.mp4").string();
  for (int i = 0; i < 2; i++) {
    Reply r = st.of("POST", "/files/bring", bringBody({asked}, ",\"mode\":\"link\""));
    EXPECT_EQ(r.body, R"({"landed":["assets/beach.mp4"]})");
  }
  EXPECT_EQ(names(st.root / "assets"), std::vector<std::string>{"beach.mp4"});
  EXPECT_EQ(fs::read_symlink(st.root / "assets" / "beach.mp4"), fs::canonical(media / "beach.mp4"));
  EXPECT_EQ(medialinks::Places(st.home),
            std::vector<std::string>{fs::canonical(media / "beach.mp4").string()});
  EXPECT_EQ(st.of("GET", "/files").status, 200);

  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {bringBody({"media/beach.mp4"}), 400, R"({"error":"a full path, please"})"},
           {bringBody({asked}, ",\"into\":\"shots\""), 400, R"({"error":"media goes in assets/"})"},
           {bringBody({asked}, ",\"into\":\"\""), 400, R"({"error":"media goes in assets/"})"},
           {R"({"paths":"x"})", 501, R"({"error":"no file dialog here: give the full paths"})"},
           {"[]", 501, R"({"error":"no file dialog here: give the full paths"})"},
       }) {
    Reply r = st.of("POST", "/files/bring", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
}

TEST(Bring, CopiesTakeFreeNamesAndLeaveHiddenEntriesOut) {
  FilesStudio st("bring-copy");
  WriteFile(st.work / "one" / "a.mp4", "first");
  WriteFile(st.work / "two" / "a.mp4", "second");
  fs::path tree = st.work / "Trip";
  WriteFile(tree / "clips" / "x.png", "x");
  WriteFile(tree / ".cache" / "junk", "junk");
  WriteFile(tree / ".DS_Store", "junk");
  fs::create_symlink("clips/x.png", tree / "link.png");
  Reply r = st.of(
      "POST", "/files/bring",
      bringBody({(st.work / "one" / "a.mp4").string(), (st.work / "two" / "a.mp4").string(), tree.string()},
                ",\"into\":\"assets/new\""));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"landed":["assets/new/a.mp4","assets/new/a 2.mp4","assets/new/Trip"]})");
  fs::path in = st.root / "assets" / "new";
  EXPECT_EQ(readOutside(in / "a.mp4"), "first");
  EXPECT_EQ(readOutside(in / "a 2.mp4"), "second");
  EXPECT_EQ(names(in / "Trip"), (std::vector<std::string>{"clips", "link.png"}));
  EXPECT_EQ(fs::read_symlink(in / "Trip" / "link.png"), "clips/x.png");
  EXPECT_EQ(names(in), (std::vector<std::string>{"Trip", "a 2.mp4", "a.mp4"}));  // no temporary copy left
  EXPECT_TRUE(medialinks::Places(st.home).empty());
}

// A copy is made under a hidden temporary name and renamed into place: the editor hears of what
// landed, never of the temporary.
TEST(Bring, TheEditorHearsOfTheLandedCopiesNotOfTheirTemporaries) {
  FilesStudio st("bring-watch");
  WriteFile(st.work / "beach.mp4", std::string(1 << 20, 'b'));
  WriteFile(st.work / "Trip" / "clips" / "x.png", "x");
  studio::testing::WSClient w(st.port(), "/api/projects/" + st.id + "/events", st.s->Key);
  ASSERT_TRUE(w.open);
  // Collects the paths of files events until those wanted came; false when they did not in time.
  std::set<std::string> heard;
  auto hear = [&](const std::set<std::string>& want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::includes(heard.begin(), heard.end(), want.begin(), want.end())) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::string f = w.next(std::chrono::milliseconds(500));
      if (studio::testing::WSClient::typeOf(f) != "files") continue;
      Value paths = jsval::Parse(f)->Get("paths");
      for (std::size_t i = 0; i < paths.Len(); i++) heard.insert(paths.Index(i).Str());
    }
    return true;
  };
  // Once a file written now is heard of, the watcher's watches are in place.
  WriteFile(st.root / "assets" / "ready.txt", "r");
  ASSERT_TRUE(hear({"assets/ready.txt"}));
  Reply r = st.of("POST", "/files/bring",
                  bringBody({(st.work / "beach.mp4").string(), (st.work / "Trip").string()}));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(hear({"assets/beach.mp4", "assets/Trip/clips/x.png"}));
  for (const std::string& p : heard) EXPECT_FALSE(p.find(".importing") != std::string::npos) << p;
}

TEST(Bring, AFailureAfterALandingSaysWhatLanded) {
  FilesStudio st("bring-partly");
  WriteFile(st.work / "a.mp4", "a");
  Reply r = st.of("POST", "/files/bring",
                  bringBody({(st.work / "a.mp4").string(), (st.work / "gone.mp4").string()}));
  EXPECT_EQ(r.status, 500) << r.body;
  Value v = FilesStudio::json(r);
  EXPECT_EQ(v.Get("landed").Len(), 1u) << r.body;
  EXPECT_EQ(v.Get("landed").Index(0).Str(), "assets/a.mp4");
  EXPECT_NE(v.Get("error").Str().find("gone.mp4"), std::string::npos) << r.body;
  EXPECT_EQ(readOutside(st.root / "assets" / "a.mp4"), "a");
}

TEST(Bring, NothingThatHoldsTheDataFolderIsLinked) {
  FilesStudio st("bring-home");
  WriteFile(st.home / "inside.png", "inside");
  fs::path above = st.home.parent_path();
  WriteFile(st.work / "fine.png", "fine");
  fs::create_directories(st.root / "assets");
  fs::create_symlink(st.work / "fine.png", st.root / "assets" / "l.png");
  for (const fs::path& p : {above, st.home, st.home / "inside.png", fs::path("/")}) {
    Reply bring = st.of("POST", "/files/bring", bringBody({p.string()}, ",\"mode\":\"link\""));
    EXPECT_EQ(bring.status, 400) << p << bring.body;
    Reply relink = st.of("POST", "/files/relink",
                         "{\"path\":\"assets/l.png\",\"to\":" + route::QuoteJSON(p.string()) + "}");
    EXPECT_EQ(relink.status, 400) << p << relink.body;
  }
  EXPECT_EQ(names(st.root / "assets"), std::vector<std::string>{"l.png"});
  EXPECT_TRUE(medialinks::Places(st.home).empty());
}

// A copy of anything that is not a file read /dev/zero until the disk filled and waited for a
// pipe's writer for good; the launch key and a process's environment were copied in through a link
// or straight away. Both modes refuse them, each within the time of one request.
TEST(Bring, DevicesPipesAndGuardedPlacesAreRefusedInBothModes) {
  FilesStudio st("bring-special");
  fs::path fifo = st.work / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  WriteFile(st.home / "run.json", "{\"key\":\"secret\"}");
  fs::create_directories(st.work / "via");
  fs::create_symlink(st.home / "run.json", st.work / "via" / "run.json");
  fs::create_symlink("/proc/self/environ", st.work / "via" / "environ");
  for (const std::string mode : {"copy", "link"}) {
    for (const fs::path& p : {fs::path("/dev/zero"), fifo, st.work / "via" / "run.json",
                              st.work / "via" / "environ", fs::path("/proc/self/environ")}) {
      if (mode == "link" && p == fifo) continue;  // a link to a pipe copies nothing
      auto began = std::chrono::steady_clock::now();
      Reply r = st.curl("POST", "/files/bring",
                        {"-m", "20", "-H", "Content-Type: application/json", "--data-binary",
                         bringBody({p.string()}, ",\"mode\":\"" + mode + "\"")});
      // A copy stuck on the pipe is let go, so that the studio can close.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      EXPECT_EQ(r.status, 400) << mode << " " << p << " " << r.body;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << mode << " " << p;
    }
  }
  EXPECT_FALSE(fs::exists(st.root / "assets") && !fs::is_empty(st.root / "assets"));
  // A plain file beside them still comes in.
  WriteFile(st.work / "fine.mp4", "fine");
  Reply ok = st.of("POST", "/files/bring", bringBody({(st.work / "fine.mp4").string()}));
  EXPECT_EQ(ok.body, R"({"landed":["assets/fine.mp4"]})");
}

// A copy that would not fit leaves the disk as it was.
TEST(Bring, ACopyThatDoesNotFitIsRefused) {
  FilesStudio st("bring-room");
  WriteFile(st.work / "big.mp4", std::string(1000, 'x'));
  UploadRoom tight{.Free = [](const fs::path&) { return std::optional<double>(kRoomKept + 10.0); }};
  auto r = bringIn(st.s->writes(), st.home, st.root, "assets", {(st.work / "big.mp4").string()}, "copy",
                   false, tight);
  ASSERT_FALSE(r);
  EXPECT_EQ(failStatus(r.error()), 507) << r.error().text();
  EXPECT_TRUE(!fs::exists(st.root / "assets") || fs::is_empty(st.root / "assets"));
}

TEST(Relink, PointsALinkElsewhereInOneStep) {
  FilesStudio st("relink");
  WriteFile(st.work / "old.png", "old");
  WriteFile(st.work / "new.png", "new");
  WriteFile(st.root / "assets" / "plain.png", "plain");
  fs::create_symlink(st.work / "old.png", st.root / "assets" / "l.png");
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"path":"assets/plain.png","to":"/x"})", 400, R"({"error":"assets/plain.png is not a link"})"},
           {R"({"path":"assets/l.png","to":"new.png"})", 400, R"({"error":"a full path, please"})"},
           {R"({"path":"assets/l.png","to":""})", 200, R"({"path":null})"},
           {R"({"path":"assets/l.png"})", 501, R"({"error":"no file dialog here: give the full paths"})"},
           {"{\"path\":\"assets/l.png\",\"to\":" + route::QuoteJSON((st.work / "new.png").string()) + "}",
            200, R"({"path":"assets/l.png"})"},
       }) {
    Reply r = st.of("POST", "/files/relink", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_EQ(readOutside(st.root / "assets" / "l.png"), "new");
  EXPECT_EQ(medialinks::Places(st.home),
            std::vector<std::string>{fs::canonical(st.work / "new.png").string()});
  EXPECT_EQ(names(st.root / "assets"), (std::vector<std::string>{"l.png", "plain.png"}));
}

TEST(Collect, ALinkBecomesACopy) {
  FilesStudio st("collect");
  fs::path tree = st.work / "Trip";
  WriteFile(tree / "a.png", "a");
  WriteFile(tree / "sub" / "b.png", "b");
  WriteFile(st.work / "one.mp4", "one");
  WriteFile(st.root / "assets" / "plain.png", "plain");
  auto bring = [&](const fs::path& p) {
    return st.of("POST", "/files/bring", bringBody({p.string()}, ",\"mode\":\"link\"")).status;
  };
  ASSERT_EQ(bring(tree), 200);
  ASSERT_EQ(bring(st.work / "one.mp4"), 200);
  for (const char* p : {"assets/plain.png", "assets/Trip", "assets/one.mp4"})
    EXPECT_EQ(st.of("POST", "/files/collect", std::string("{\"path\":\"") + p + "\"}").body,
              std::string("{\"path\":\"") + p + "\"}");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(st.root / "assets" / "Trip")));
  EXPECT_EQ(readOutside(st.root / "assets" / "Trip" / "sub" / "b.png"), "b");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(st.root / "assets" / "one.mp4")));
  EXPECT_EQ(readOutside(st.root / "assets" / "one.mp4"), "one");
  EXPECT_EQ(readOutside(st.root / "assets" / "plain.png"), "plain");
  EXPECT_EQ(readOutside(tree / "a.png"), "a");  // the outside target stays
  EXPECT_EQ(names(st.root / "assets"), (std::vector<std::string>{"Trip", "one.mp4", "plain.png"}));
}

}  // namespace
}  // namespace fw::projectfiles
