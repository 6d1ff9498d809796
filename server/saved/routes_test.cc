// The Saved routes over a real studio on loopback, spoken to with curl and the test client.
#include "saved/routes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "projectfiles/studio_testing.h"

namespace fw::saved {
namespace {
namespace fs = std::filesystem;
using jsval::Value;
using projectfiles::testing::FilesStudio;
using studio::testing::Reply;
using studio::testing::writeFile;

struct SavedStudio {
  fs::path lib;
  std::mutex mu;  // guards shown
  std::vector<std::string> shown;
  std::unique_ptr<FilesStudio> st;

  explicit SavedStudio(const std::string& name) {
    lib = studio::testing::tempDir("saved-lib-" + name) / "Saved";
    st = std::make_unique<FilesStudio>(
        "saved-" + name,
        std::vector<studio::RouteAdder>{[this](route::Router::Group& api, const studio::RouteHost& h) {
          AddRoutes(api, {.Library = {.Root = lib},
                          .FilmOrigin = h.FilmOrigin,
                          .OpenFolder = [this](const fs::path& p) { tell("open " + p.string()); },
                          .Reveal = [this](const fs::path& p) { tell("reveal " + p.string()); }});
        }});
  }
  ~SavedStudio() {
    st.reset();
    std::filesystem::remove_all(lib.parent_path());
  }
  void tell(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    shown.push_back(s);
  }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return st->call(method, target, body);
  }
  Reply curl(const std::string& method, const std::string& target,
             const std::vector<std::string>& extra) const {
    return st->curlAt(method, target, extra);
  }
  static std::string sha256(const fs::path& p) {
    auto r = Run({.argv = {"sha256sum", p.string()}});
    return r ? r->out.substr(0, 64) : "";
  }
};

TEST(SavedRoutes, ListingOnAFreshSystem) {
  SavedStudio s("list");
  Reply r = s.call("GET", "/api/saved/files");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(std::filesystem::is_directory(s.lib));
  Value v = FilesStudio::json(r);
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"files", "folders", "made", "pages", "links", "folder"}));
  EXPECT_EQ(r.body.substr(0, r.body.find(",\"folder\"")),
            R"({"files":[],"folders":[],"made":[],"pages":[],"links":{})");
  std::string folder = v.Get("folder").Str();
  EXPECT_TRUE(folder.starts_with("http://localhost:") && folder.ends_with("/")) << folder;
  // The film origin serves the Saved root's files under that address.
  writeFile(s.lib / "Pages/note.txt", "hello");
  std::string rest = folder.substr(std::string("http://localhost:").size());
  auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  Reply page = studio::testing::request(port, "GET", rest.substr(rest.find('/')) + "Pages/note.txt", {}, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "hello");
}

TEST(SavedRoutes, UploadsWithCurl) {
  SavedStudio s("put");
  fs::path src = s.lib.parent_path() / "theme.mp3";
  writeFile(src, "ID3 sound bytes");
  for (int i = 0; i < 2; i++) {
    Reply r =
        s.curl("PUT", "/api/saved/files?path=saved/Music/theme.mp3", {"--data-binary", "@" + src.string()});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"path":"saved/Music/theme.mp3"})");
  }
  EXPECT_EQ(SavedStudio::sha256(s.lib / "Music/theme.mp3"), SavedStudio::sha256(src));
  Reply other =
      s.curl("PUT", "/api/saved/files?path=saved/Music/theme.mp3", {"--data-binary", "other bytes"});
  EXPECT_EQ(other.body, R"({"path":"saved/Music/theme 2.mp3"})");
  struct Case {
    std::string query, body;
    int status;
    std::string error;
  } cases[] = {{"", "x", 400, "which file?"},
               {"?path=saved", "x", 400, "which file?"},
               {"?path=Music/theme.mp3", "x", 400, "a place in Saved, please"},
               {"?path=saved/Music/empty.mp3", "", 400, "the file is empty"},
               {"?path=saved/../escape.mp3", "x", 400, "../escape.mp3 is not a path inside the project"},
               {"?path=saved/.film/x.mp3", "x", 400, ".film/x.mp3 is not a path inside the project"},
               {"?path=saved/a%00b.mp3", "x", 400, "which file?"}};
  for (const Case& c : cases) {
    Reply r = s.curl("PUT", "/api/saved/files" + c.query, {"--data-binary", c.body});
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.query;
  }
  EXPECT_FALSE(std::filesystem::exists(s.lib.parent_path() / "escape.mp3"));
  EXPECT_FALSE(std::filesystem::exists(s.lib / "Music/empty.mp3"));
}

TEST(SavedRoutes, MovesFoldersAndTrash) {
  SavedStudio s("move");
  writeFile(s.lib / "a.png", "png");
  Reply moved = s.call("PATCH", "/api/saved/files", R"({"from":"saved/a.png","to":"saved/Stills/b.png"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body, R"({"path":"saved/Stills/b.png"})");
  Reply kind = s.call("PATCH", "/api/saved/files", R"({"from":"saved/Stills/b.png","to":"saved/b.mp4"})");
  EXPECT_EQ(kind.status, 400) << kind.body;
  Reply number = s.call("PATCH", "/api/saved/files", R"({"from":1,"to":2})");
  EXPECT_EQ(number.status, 400);
  EXPECT_EQ(FilesStudio::json(number).Get("error").Str(), "a place in Saved, please");

  EXPECT_EQ(s.call("POST", "/api/saved/folders", "{}").status, 400);
  for (const char* body : {R"({"path":"saved/a\u0000b"})", R"({"path":"saved/../up"})",
                           R"({"path":"saved//abs"})", R"({"path":"saved/.git/x"})"}) {
    EXPECT_EQ(s.call("POST", "/api/saved/folders", body).status, 400) << body;
  }
  for (const char* to : {"saved/../b.png", "saved/x\u0000.png", "saved/.film/b.png"}) {
    Reply r = s.call("PATCH", "/api/saved/files",
                     R"({"from":"saved/Stills/b.png","to":")" + std::string(to) + "\"}");
    EXPECT_EQ(r.status, 400) << to << r.body;
  }
  EXPECT_FALSE(fs::exists(s.lib.parent_path() / "up") || fs::exists(s.lib.parent_path() / "b.png"));
  Reply made = s.call("POST", "/api/saved/folders", R"({"path":"saved/Intros"})");
  EXPECT_EQ(made.body, R"({"path":"saved/Intros"})");
  EXPECT_TRUE(std::filesystem::exists(s.lib / "Intros/.gitkeep"));
  EXPECT_EQ(s.call("POST", "/api/saved/folders", R"({"path":"saved/Intros"})").status, 409);

  Reply root = s.call("DELETE", "/api/saved/files?path=saved");
  EXPECT_EQ(root.status, 400);
  EXPECT_EQ(FilesStudio::json(root).Get("error").Str(), "which file?");
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/nothing.png").status, 404);
  Reply gone = s.call("DELETE", "/api/saved/files?path=saved/Stills/b.png");
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_FALSE(std::filesystem::exists(s.lib / "Stills/b.png"));
  Reply listed = s.call("GET", "/api/saved/files");
  EXPECT_EQ(FilesStudio::json(listed).Get("folders").Len(), 2u) << listed.body;  // Intros and Stills
}

TEST(SavedRoutes, BringAndReveal) {
  SavedStudio s("bring");
  fs::path outside = s.lib.parent_path() / "outside";
  writeFile(outside / "clip.mp4", "video");
  writeFile(outside / "pack/a.png", "a");
  writeFile(outside / "pack/.secret", "hidden");
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {{"{}", 501, R"({"error":"no file dialog here: give the full paths"})"},
               {R"({"paths":"/x"})", 501, R"({"error":"no file dialog here: give the full paths"})"},
               {R"({"paths":[]})", 200, R"({"landed":[]})"},
               {R"({"paths":["rel/clip.mp4"]})", 400, R"({"error":"a full path, please"})"},
               {R"({"paths":["/x"],"into":"Intros"})", 400, R"({"error":"a place in Saved, please"})"},
               {R"({"paths":[")" + (outside / "clip.mp4").string() + R"("]})", 200,
                R"({"landed":["saved/clip.mp4"]})"},
               {R"({"paths":[")" + (outside / "pack").string() + R"("],"into":"saved/In"})", 200,
                R"({"landed":["saved/In/pack"]})"}};
  for (const Case& c : cases) {
    Reply r = s.call("POST", "/api/saved/files/bring", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_TRUE(std::filesystem::exists(s.lib / "In/pack/a.png"));
  EXPECT_FALSE(std::filesystem::exists(s.lib / "In/pack/.secret"));

  // A link in the library that leads out of it is no way out: nothing lands, lists or goes behind it.
  fs::create_directory_symlink(outside, s.lib / "out");
  Reply through = s.curl("PUT", "/api/saved/files?path=saved/out/x.mp3", {"--data-binary", "x"});
  EXPECT_EQ(through.status, 400) << through.body;
  EXPECT_EQ(s.call("POST", "/api/saved/files/bring",
                   R"({"paths":[")" + (outside / "clip.mp4").string() + R"("],"into":"saved/out/in"})")
                .status,
            400);
  EXPECT_EQ(s.call("POST", "/api/saved/folders", R"({"path":"saved/out/made"})").status, 400);
  EXPECT_EQ(
      s.call("PATCH", "/api/saved/files", R"({"from":"saved/clip.mp4","to":"saved/out/clip.mp4"})").status,
      400);
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"saved/out/clip.mp4"})").status, 400);
  Reply listed = s.call("GET", "/api/saved/files");
  EXPECT_EQ(listed.body.find("saved/out"), std::string::npos) << listed.body;
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/out").status, 400);
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/out/clip.mp4").status, 400);
  EXPECT_TRUE(fs::exists(outside / "clip.mp4") && fs::exists(outside / "pack/a.png"));
  EXPECT_FALSE(fs::exists(outside / "x.mp3") || fs::exists(outside / "made") || fs::exists(outside / "in"));

  // The library brought into itself copies what it held once, not the copy being made.
  Reply self = s.call("POST", "/api/saved/files/bring",
                      R"({"paths":[")" + s.lib.string() + R"("],"into":"saved/In"})");
  EXPECT_EQ(self.status, 200) << self.body;
  EXPECT_TRUE(fs::exists(s.lib / "In/Saved/In/pack/a.png"));
  EXPECT_FALSE(fs::exists(s.lib / "In/Saved/In/Saved"));

  EXPECT_EQ(s.call("POST", "/api/saved/reveal", "{}").body, "{}");
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"saved/Intros/Logo"})").body, "{}");
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"saved/../../etc"})").status, 400);
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"/etc"})").status, 400);
  std::lock_guard<std::mutex> l(s.mu);
  EXPECT_EQ(s.shown, (std::vector<std::string>{"open " + s.lib.string(),
                                               "reveal " + (s.lib / "Intros/Logo").string()}));
}

}  // namespace
}  // namespace fw::saved
