// The Saved routes over a real studio on loopback, spoken to with curl and the test client.
#include "saved/routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "base/files.h"
#include "projectfiles/studio_testing.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace {
namespace fs = std::filesystem;
using jsval::Value;
using projectfiles::testing::FilesStudio;
using studio::testing::Reply;
using studio::testing::WriteFile;

// Runs a studio whose Saved root is a fresh temporary folder and records what the file manager
// callbacks were asked to show. The routes keep pointers to this object; the mutex member makes it
// neither copyable nor movable, so they stay good until the destructor.
struct SavedStudio {
  fs::path lib;
  std::mutex mu;  // guards shown
  std::vector<std::string> shown;
  std::unique_ptr<FilesStudio> st;

  // `before` plants what the library holds before the studio starts.
  explicit SavedStudio(const std::string& name, const std::function<void(const fs::path&)>& before = {}) {
    // The library is a child of the temporary folder, which leaves its parent free for files that
    // must lie outside it. A path such as saved/../escape.mp3 would land in that parent, where a
    // test can look for it.
    lib = studio::testing::TempDir("saved-lib-" + name) / "Saved";
    // This must come before the studio is built: AddRoutes sweeps the library while the studio is
    // being set up, so files planted later would miss the sweep.
    if (before) before(lib);
    st = std::make_unique<FilesStudio>(
        "saved-" + name,
        std::vector<routehost::RouteAdder>{[this](route::Router::Group& api, const routehost::RouteHost& h) {
          // Data and Trash come from the host's own library, while Root is this test's folder.
          // ClipPoster and Frames stay unset, so posters go through clipPoster with Media and
          // there are no pictures of pages. The initializers must keep the order in which
          // RouteDeps declares its fields.
          AddRoutes(
              api,
              {.Library = {.Root = lib, .Data = h.Library->deps().Data, .Trash = h.Library->deps().Trash},
               .FilmOrigin = h.FilmOrigin,
               .OpenFolder = [this](const fs::path& p) { tell("open " + p.string()); },
               .Reveal = [this](const fs::path& p) { tell("reveal " + p.string()); },
               .Media = std::make_shared<media::Media>(),
               .Projects = h.Projects});
        }});
  }
  ~SavedStudio() {
    // The studio goes first, while mu and shown, which its callbacks write to, still exist and
    // before its library is deleted from under it.
    st.reset();
    std::filesystem::remove_all(lib.parent_path());
  }
  void tell(const std::string& s) {
    // The callbacks run on a request's task, not in the test body, so both sides take mu: here to
    // add a line, and in the test that reads the list.
    std::lock_guard<std::mutex> l(mu);
    shown.push_back(s);
  }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return st->call(method, target, body);
  }
  Reply curl(const std::string& method, const std::string& target,
             const std::vector<std::string>& extra) const {
    // The extra strings go to curl as arguments of its own, which is how the tests send upload
    // bytes, ranges and conditional headers.
    return st->curlAt(method, target, extra);
  }
  // curl with the reply's headers: the status, the headers of the last response and the body.
  Reply curlFull(const std::string& target, const std::vector<std::string>& extra = {}) const {
    // The header dump sits beside the library, so no listing sees it, and the destructor removes
    // it with the parent folder. Every call writes the same file, so two calls on one fixture must
    // not overlap.
    fs::path head = lib.parent_path() / "headers.txt";
    std::vector<std::string> more = {"-D", head.string()};
    more.insert(more.end(), extra.begin(), extra.end());
    Reply r = curl("GET", target, more);
    std::string text = ReadFile(head).value_or("");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find("\r\n", at);
      // Headers end in CRLF, so a tail without one is no complete line and ends the walk.
      if (nl == std::string::npos) break;
      std::string line = text.substr(at, nl - at);
      at = nl + 2;
      // curl dumps the headers of every response it got. With "HTTP/1.1 100 Continue" before
      // "HTTP/1.1 200 OK", the second status line clears what the first one gathered.
      if (line.starts_with("HTTP/")) r.headers.clear();
      // The cut is at the first ": ", so a value with colons of its own, such as the time in
      // Last-Modified, stays whole. The status line and the blank line that ends the headers have
      // no ": " and add nothing.
      if (auto colon = line.find(": "); colon != std::string::npos)
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return r;
  }
  // The project's own routes: "/saved" names /api/projects/<id>/saved.
  Reply of(const std::string& rest, const std::string& body) const { return st->of("POST", rest, body); }
  static std::string sha256(const fs::path& p) {
    auto r = Run({.argv = {"sha256sum", p.string()}});
    // sha256sum prints the digest as 64 hex digits and then the file name; the cut drops the name,
    // so equal files at different paths compare equal.
    return r ? r->out.substr(0, 64) : "";
  }
};

TEST(SavedRoutes, ListingOnAFreshSystem) {
  SavedStudio s("list");
  Reply r = s.call("GET", "/api/saved/files");
  ASSERT_EQ(r.status, 200) << r.body;
  // The fixture names the library without making it, so the studio must have made it by the time
  // the first listing is answered.
  EXPECT_TRUE(std::filesystem::is_directory(s.lib));
  Value v = FilesStudio::json(r);
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"files", "folders", "made", "pages", "links", "folder"}));
  // The folder's address holds a port that changes from run to run, so the text is compared up to
  // that key. The quote after folder in the search keeps it from matching "folders", and the cut
  // also drops the closing brace.
  EXPECT_EQ(r.body.substr(0, r.body.find(",\"folder\"")),
            R"({"files":[],"folders":[],"made":[],"pages":[],"links":{})");
  std::string folder = v.Get("folder").Str();
  EXPECT_TRUE(folder.starts_with("http://localhost:") && folder.ends_with("/")) << folder;
  // The film origin serves the Saved root's files under that address.
  WriteFile(s.lib / "Pages/note.txt", "hello");
  std::string rest = folder.substr(std::string("http://localhost:").size());
  auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  Reply page = studio::testing::request(port, "GET", rest.substr(rest.find('/')) + "Pages/note.txt", {}, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "hello");
}

TEST(SavedRoutes, UploadsWithCurl) {
  SavedStudio s("put");
  fs::path src = s.lib.parent_path() / "theme.mp3";
  WriteFile(src, "ID3 sound bytes");
  // The same bytes go up twice under one name. The second upload must answer the same path as the
  // first, not a numbered copy.
  for (int i = 0; i < 2; i++) {
    Reply r =
        s.curl("PUT", "/api/saved/files?path=saved/Music/theme.mp3", {"--data-binary", "@" + src.string()});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"path":"saved/Music/theme.mp3"})");
  }
  EXPECT_EQ(SavedStudio::sha256(s.lib / "Music/theme.mp3"), SavedStudio::sha256(src));
  Reply other =
      s.curl("PUT", "/api/saved/files?path=saved/Music/theme.mp3", {"--data-binary", "other bytes"});
  // The name is taken by different bytes, so the new file gets a number before its extension and
  // the earlier one is not replaced.
  EXPECT_EQ(other.body, R"({"path":"saved/Music/theme 2.mp3"})");
  // The answer names where the file sits, the path's "." and doubled "/" folded away.
  for (const char* odd : {"saved/./z.mp3", "saved/Music//./z.mp3"}) {
    Reply r = s.curl("PUT", std::string("/api/saved/files?path=") + odd, {"--data-binary", "z bytes"});
    EXPECT_EQ(r.status, 200) << odd;
    std::string want =
        std::string(odd).find("Music") != std::string::npos ? "saved/Music/z.mp3" : "saved/z.mp3";
    EXPECT_EQ(r.body, R"({"path":")" + want + "\"}") << odd;
    // Dropping the six characters of "saved/" turns the answered path into one under the library:
    // saved/Music/z.mp3 is looked up as Music/z.mp3.
    EXPECT_TRUE(fs::is_regular_file(s.lib / want.substr(6))) << odd;
  }
  // A missing path, the bare root and a path with a NUL (%00 once decoded) all get the answer for
  // no file named. Where a path is refused for its shape, the message quotes what follows
  // "saved/", so saved/../escape.mp3 is reported as ../escape.mp3.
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
  // This is where the upload would sit had its ".." been followed: one step up from the library.
  EXPECT_FALSE(std::filesystem::exists(s.lib.parent_path() / "escape.mp3"));
  EXPECT_FALSE(std::filesystem::exists(s.lib / "Music/empty.mp3"));
}

TEST(SavedRoutes, WhatKilledUploadsLeftGoesAtStart) {
  // A process id past the kernel's highest is never running.
  const std::string dead = ".4194999.1700000000000001.importing",
                    live = "." + std::to_string(::getpid()) + ".1700000000000002.importing";
  // The temporaries are named by process id, a number and .importing. One of them also carries a
  // file name with a dot of its own and lies three folders down, so the sweep has to go into
  // folders and read the id from the end of the name.
  SavedStudio s("sweep", [&](const fs::path& lib) {
    WriteFile(lib / dead, "half an upload");
    WriteFile(lib / "Intros/Logo/files" / ".clip.mp4.4194999.3.importing", "half a save");
    WriteFile(lib / live, "an upload of this studio");
    WriteFile(lib / "Intros/keep.mp3", "ID3 a saved sound");
  });
  EXPECT_FALSE(fs::exists(s.lib / dead));
  EXPECT_FALSE(fs::exists(s.lib / "Intros/Logo/files" / ".clip.mp4.4194999.3.importing"));
  // This one bears the test's own process id. That process is running and could still be writing
  // the file, so the sweep must leave it.
  EXPECT_TRUE(fs::exists(s.lib / live));
  EXPECT_TRUE(fs::exists(s.lib / "Intros/keep.mp3"));
}

TEST(SavedRoutes, MovesFoldersAndTrash) {
  SavedStudio s("move");
  WriteFile(s.lib / "a.png", "png");
  // The folder Stills does not exist yet; the move has to make it.
  Reply moved = s.call("PATCH", "/api/saved/files", R"({"from":"saved/a.png","to":"saved/Stills/b.png"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body, R"({"path":"saved/Stills/b.png"})");
  // A move may not change the kind of file, here from .png to .mp4. The file stays at
  // Stills/b.png, where the later requests expect it.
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
  // The new folder is given a .gitkeep, since git does not record an empty folder.
  EXPECT_TRUE(std::filesystem::exists(s.lib / "Intros/.gitkeep"));
  // Asking for a folder that is already there is a conflict, not a quiet success.
  EXPECT_EQ(s.call("POST", "/api/saved/folders", R"({"path":"saved/Intros"})").status, 409);

  Reply root = s.call("DELETE", "/api/saved/files?path=saved");
  EXPECT_EQ(root.status, 400);
  EXPECT_EQ(FilesStudio::json(root).Get("error").Str(), "which file?");
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/nothing.png").status, 404);
  // The refused moves above must have left b.png in place, or this delete would answer 404 like
  // the one before it.
  Reply gone = s.call("DELETE", "/api/saved/files?path=saved/Stills/b.png");
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_FALSE(std::filesystem::exists(s.lib / "Stills/b.png"));
  // Stills was made by the move and stays after its one file has gone, so it still counts.
  Reply listed = s.call("GET", "/api/saved/files");
  EXPECT_EQ(FilesStudio::json(listed).Get("folders").Len(), 2u) << listed.body;  // Intros and Stills
}

TEST(SavedRoutes, BringAndReveal) {
  SavedStudio s("bring");
  fs::path outside = s.lib.parent_path() / "outside";
  WriteFile(outside / "clip.mp4", "video");
  WriteFile(outside / "pack/a.png", "a");
  WriteFile(outside / "pack/.secret", "hidden");
  // No paths, or paths that are no list, means asking for a file dialog, which is answered 501; an
  // empty list is a valid request that lands nothing. The last two rows put saved/clip.mp4 and
  // saved/In/pack in the library, and the checks further down build on both.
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
  // A folder is brought in without its hidden files.
  EXPECT_FALSE(std::filesystem::exists(s.lib / "In/pack/.secret"));

  // A link in the library that leads out of it is no way out: nothing lands, lists or goes behind it.
  fs::create_directory_symlink(outside, s.lib / "out");
  // From here each kind of request is aimed through the link: upload, bring, new folder, move,
  // reveal and delete. Each must be refused, though the text of its path has no ".." in it.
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
  // The link itself cannot be deleted either, so the request cannot reach the folder it leads to.
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/out").status, 400);
  EXPECT_EQ(s.call("DELETE", "/api/saved/files?path=saved/out/clip.mp4").status, 400);
  EXPECT_TRUE(fs::exists(outside / "clip.mp4") && fs::exists(outside / "pack/a.png"));
  // These are the names the upload, the new folder and the bring would have made outside, had they
  // followed the link.
  EXPECT_FALSE(fs::exists(outside / "x.mp3") || fs::exists(outside / "made") || fs::exists(outside / "in"));

  // The library brought into itself copies what it held once, not the copy being made.
  Reply self = s.call("POST", "/api/saved/files/bring",
                      R"({"paths":[")" + s.lib.string() + R"("],"into":"saved/In"})");
  EXPECT_EQ(self.status, 200) << self.body;
  // The library's folder is called Saved, so its copy is In/Saved and the pack brought in earlier
  // turns up at In/Saved/In/pack. A second Saved below that would mean the walk had gone into its
  // own output.
  EXPECT_TRUE(fs::exists(s.lib / "In/Saved/In/pack/a.png"));
  EXPECT_FALSE(fs::exists(s.lib / "In/Saved/In/Saved"));

  // Without a path the library itself is opened as a folder; with one, the item is shown selected
  // in its folder. These are two different callbacks.
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", "{}").body, "{}");
  // Nothing in this test makes Intros/Logo, so the route is expected to hand on a well-formed path
  // without the item being there.
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"saved/Intros/Logo"})").body, "{}");
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"saved/../../etc"})").status, 400);
  EXPECT_EQ(s.call("POST", "/api/saved/reveal", R"({"path":"/etc"})").status, 400);
  std::lock_guard<std::mutex> l(s.mu);
  // The exact list also shows that the refused requests, the one through the link among them, did
  // not reach a callback.
  EXPECT_EQ(s.shown, (std::vector<std::string>{"open " + s.lib.string(),
                                               "reveal " + (s.lib / "Intros/Logo").string()}));
}

// A real video of 6 s, small, made with ffmpeg.
void makeVideo(const fs::path& p) {
  // ffmpeg does not make the folders of its output file.
  fs::create_directories(p.parent_path());
  // The size is even both ways, as yuv420p needs. The source has pictures and no sound track, and
  // the waveform test relies on that.
  auto r = Run({.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=duration=6:size=96x54:rate=5", "-pix_fmt", "yuv420p", p.string()}});
  // An ASSERT returns from the function it stands in, which therefore must be void. The calling
  // test goes on after a failure here.
  ASSERT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
}

// The project's film has one of each kind: a video that starts 2.5 s into its file, a still and a
// sound. The requests name them by these ids.
constexpr char kFilm[] = R"(<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=640,height=360"></head>
<body class="film">
<section>
  <video id="v1" src="assets/clip.mp4#t=2.5,10" at="1"></video>
  <img id="s1" src="assets/logo.png" at="2">
</section>
<section>
  <audio id="m1" src="assets/theme.mp3" at="0"></audio>
</section>
</body>
</html>
)";

// Builds a request with one item repeated: savedBody("clips", X, 2) gives {"clips":[X,X]}. The
// item must already be JSON, since nothing is quoted here.
std::string savedBody(const std::string& list, const std::string& item, int n) {
  std::string out = "{\"" + list + "\":[";
  for (int i = 0; i < n; i++) out += (i ? "," : "") + item;
  return out + "]}";
}

TEST(SavedProjectRoutes, SaveWithPostersLimitsAndTake) {
  SavedStudio s("project");
  makeVideo(s.st->root / "assets/clip.mp4");
  ASSERT_TRUE(fw::Run({.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=32x32",
                                "-frames:v", "1", (s.st->root / "assets/logo.png").string()}}));
  WriteFile(s.st->root / "assets/theme.mp3", "ID3 sound");
  WriteFile(s.st->root / "film.html", kFilm);

  // The poster of a re-timed clip is its frame half way through what is shown: 2.5 s + 4000 ms / 2.
  Reply saved =
      s.of("/saved", R"({"into":"saved/Intros","clips":[{"id":"v1","name":"Logo sting","durationMs":4000},)"
                     R"(1,"x",{"id":"m1"}]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The entries 1 and "x" are no clips and are passed over without failing the request. m1 came
  // without a name and is called after its file, theme.mp3.
  EXPECT_EQ(saved.body, R"({"paths":["saved/Intros/Logo sting","saved/Intros/theme"]})");
  EXPECT_TRUE(fs::exists(s.st->root / ".film/cache/frames")) << "the frame is made in the project's cache";
  // The cached frame's name carries its moment in milliseconds: 2500 + 4000 / 2 = 4500.
  bool at4500 = false;
  for (const auto& e : fs::directory_iterator(s.st->root / ".film/cache/frames"))
    at4500 = at4500 || e.path().filename().string().ends_with("-4500-480.jpg");
  EXPECT_TRUE(at4500);
  EXPECT_GT(fs::file_size(s.lib / "Intros/Logo sting/poster.jpg"), 100u);
  EXPECT_FALSE(fs::exists(s.lib / "Intros/theme/poster.jpg")) << "a sound has no poster";

  // The moment of the save comes back as the browser's Date gives it.
  std::string record = ReadFile(s.lib / "Intros/Logo sting/saved.json").value_or("");
  // Node reads the record from its standard input and prints savedAt twice, once as stored and
  // once after a trip through Date. The halves match if the stored text is already in the form
  // toISOString writes, with its milliseconds and Z.
  auto at = fw::Run({.argv = {"node", "-e",
                              "const s=JSON.parse(require('fs').readFileSync(0,'utf8')).savedAt;"
                              "process.stdout.write(s+' '+new Date(s).toISOString())"}},
                    record);
  ASSERT_TRUE(at && at->code == 0);
  auto blank = at->out.find(' ');
  EXPECT_EQ(at->out.substr(0, blank), at->out.substr(blank + 1));

  // 60 clips keep 50; 250 ids of a group pass 200 (the 201st on is no clip of the film).
  Reply many = s.of("/saved", savedBody("clips", R"({"id":"s1","name":"Still"})", 60));
  ASSERT_EQ(many.status, 200) << many.body;
  // The clips over the limit are dropped and the rest are saved; the request does not fail.
  EXPECT_EQ(FilesStudio::json(many).Get("paths").Len(), 50u);
  std::string ids = "[";
  for (int i = 0; i < 250; i++) ids += std::string(i ? "," : "") + (i < 200 ? "\"s1\"" : "\"nope\"");
  Reply group = s.of("/saved", R"({"groups":[{"ids":)" + ids + R"(],"name":"G"}]})");
  EXPECT_EQ(group.status, 200) << group.body;
  EXPECT_EQ(group.body, R"({"paths":["saved/G"]})");
  // Values of the wrong type count as absent: clips that is no list holds nothing, and a number
  // for into names no place. A string that names a place outside Saved is refused, as the next
  // request shows.
  Reply none = s.of("/saved", R"({"clips":{"id":"v1"},"into":12})");
  EXPECT_EQ(none.body, R"({"paths":[]})");
  Reply bad = s.of("/saved", R"({"into":"Intros","clips":[{"id":"v1"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(FilesStudio::json(bad).Get("error").Str(), "a place in Saved, please");

  // Taking the clip into the project: its file lands under saved/ at a cleaned place.
  Reply took = s.of("/saved/take", R"({"path":"saved/Intros/Logo sting"})");
  ASSERT_EQ(took.status, 200) << took.body;
  EXPECT_EQ(took.header("Cache-Control"), "no-store");
  // The blank in the item's name becomes a hyphen in the project, so Logo sting lands in
  // Logo-sting.
  EXPECT_EQ(FilesStudio::json(took).Get("clip").Get("src").Str(), "saved/Intros/Logo-sting/assets/clip.mp4");
  EXPECT_EQ(SavedStudio::sha256(s.st->root / "saved/Intros/Logo-sting/assets/clip.mp4"),
            SavedStudio::sha256(s.st->root / "assets/clip.mp4"));
  // saved/Intros holds saved items but is not one itself, so it gets a message of its own, as does
  // the bare root.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{}", 400, "a place in Saved, please"},
      {R"({"path":"saved"})", 400, "a thing in Saved, please"},
      {R"({"path":"saved/Intros"})", 400, "That is a folder: open it and pick what is in it."},
      {R"({"path":"saved/../film/film.html"})", 400, "../film/film.html is not a path inside the project"},
      {R"({"path":"saved/Intros/Logo sting\u0000"})", 400, "which file?"}};
  for (const Case& c : cases) {
    Reply r = s.of("/saved/take", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.body;
  }

  // A crafted record naming files outside its place is refused whole, and nothing is copied.
  auto saved1 = jsval::Parse(ReadFile(s.lib / "Intros/Logo sting/saved.json").value_or(""));
  // The crafted records start from one the save route wrote, so that src is the one thing wrong
  // with them.
  ASSERT_TRUE(saved1);
  // Some rows climb out after entering a folder or use a backslash. assets/./clip.mp4 would fold
  // to a file the item does hold and is refused all the same, so src is not tidied first. The last
  // row is the control: what follows "#" is a time range, not part of the file name.
  struct Crafted {
    std::string src;
    bool refused;
  } crafted[] = {{"../../../../../tmp/evil", true}, {"/etc/passwd", true}, {"assets/../../x.mp4", true},
                 {"assets/./clip.mp4", true},       {"a\\b.mp4", true},    {"assets/clip.mp4#t=1,2", false}};
  for (const Crafted& c : crafted) {
    SCOPED_TRACE(c.src);
    // Setting src through Get("clip") changes the record itself, so each row works on its own
    // clone and saved1 stays as it was.
    jsval::Value record = Clone(*saved1);
    record.Get("clip").Set("src", Value::NewString(c.src));
    fs::remove_all(s.lib / "bad");
    // The item's files sit under files/, and src is read relative to that: assets/clip.mp4 means
    // files/assets/clip.mp4.
    WriteFile(s.lib / "bad/files/assets/clip.mp4", "x");
    WriteFile(s.lib / "bad/saved.json", jsval::Stringify(record));
    // Cleared for each row, so that the check for an uncopied item cannot see what an earlier row
    // left.
    fs::remove_all(s.st->root / "saved/bad");
    Reply r = s.of("/saved/take", R"({"path":"saved/bad"})");
    if (!c.refused) {
      EXPECT_EQ(r.status, 200) << r.body;
      // The time range survives the take: the answer is saved/bad/assets/clip.mp4#t=1,2.
      EXPECT_EQ(FilesStudio::json(r).Get("clip").Get("src").Str(), "saved/bad/" + c.src);
      continue;
    }
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(),
              "That saved item is damaged: it names " + c.src +
                  ", which is not one of its own files. Save it again "
                  "from its project.");
    EXPECT_FALSE(fs::exists(s.st->root / "saved/bad"));
  }
  // A group's clips and a page's path are held to the same.
  fs::remove_all(s.lib / "bad");
  // In the group the first clip has a plain name and the second climbs out; one such clip is
  // enough to turn down the whole group.
  for (const char* record :
       {R"({"kind":"page","path":"../../evil.html"})",
        R"({"kind":"group","clips":[{"clip":{"src":"a.mp4"}},{"clip":{"src":"../../evil"}}]})"}) {
    WriteFile(s.lib / "bad/saved.json", record);
    Reply r = s.of("/saved/take", R"({"path":"saved/bad"})");
    EXPECT_EQ(r.status, 422) << record << r.body;
  }

  // Both routes need the project's film.
  fs::remove(s.st->root / "film.html");
  for (const char* rest : {"/saved", "/saved/take"}) {
    // For the save route this body has no clips or groups, which with a film would answer an empty
    // list. The 410 shows that the film is looked for all the same.
    Reply r = s.of(rest, R"({"path":"saved/Intros/Logo sting"})");
    EXPECT_EQ(r.status, 410) << rest;
    EXPECT_EQ(FilesStudio::json(r).Get("code").Str(), "missing-film") << rest << r.body;
  }
  EXPECT_EQ(s.st->call("POST", "/api/projects/nope/saved/take", "{}").status, 404);
}

TEST(SavedMedia, FilesWithRangesAndConditionals) {
  SavedStudio s("media");
  makeVideo(s.lib / "Clips/clip.mp4");
  WriteFile(s.lib / "Music/theme.MP3", "ID3 sound bytes");
  WriteFile(s.lib / "notes", "n");
  // The dot here is in the folder's name; it must not be taken for the start of an extension.
  WriteFile(s.lib / "a.b/notes", "n");
  WriteFile(s.lib.parent_path() / "secret.txt", "outside");
  // The link has a sound's extension and lies inside the library, so nothing but where it leads
  // gives it away.
  fs::create_symlink(s.lib.parent_path() / "secret.txt", s.lib / "leak.mp3");
  // Opening a named pipe for reading waits until something writes to it, so the route must turn it
  // down as no regular file or the request could hang.
  ASSERT_EQ(::mkfifo((s.lib / "pipe.mp3").c_str(), 0644), 0);

  Reply theme = s.curlFull("/api/saved/file?path=saved/Music/theme.MP3&v=123");
  EXPECT_EQ(theme.status, 200);
  EXPECT_EQ(theme.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(theme.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(theme.header("Cache-Control"), "");
  // With no ETag, the conditional requests below go by Last-Modified alone.
  EXPECT_EQ(theme.header("ETag"), "");
  EXPECT_EQ(theme.body, "ID3 sound bytes");
  EXPECT_EQ(theme.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(theme.header("Content-Security-Policy"), "");
  // A picture that can hold script is shown, never run, on the editor's origin.
  WriteFile(s.lib / "Art/logo.SVG",
            "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/api/projects')</script></svg>");
  Reply svg = s.curlFull("/api/saved/file?path=saved/Art/logo.SVG");
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.header("X-Content-Type-Options"), "nosniff");
  // A bare sandbox directive stops scripts and gives the document an origin of its own, so the
  // fetch inside this file does not run as the editor.
  EXPECT_EQ(svg.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(s.curlFull("/api/saved/file?path=saved/notes").header("Content-Type"),
            "application/octet-stream");
  EXPECT_EQ(s.curlFull("/api/saved/file?path=saved/a.b/notes").header("Content-Type"),
            "application/octet-stream");

  auto size = fs::file_size(s.lib / "Clips/clip.mp4");
  Reply part = s.curlFull("/api/saved/file?path=saved/Clips/clip.mp4", {"-r", "0-99"});
  EXPECT_EQ(part.status, 206);
  // Both ends of a range count, so 0-99 is 100 bytes.
  EXPECT_EQ(part.body.size(), 100u);
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/" + std::to_string(size));
  Reply past =
      s.curlFull("/api/saved/file?path=saved/Clips/clip.mp4", {"-r", std::to_string(size + 10) + "-"});
  // The range starts ten bytes past the end, so there is nothing to send.
  EXPECT_EQ(past.status, 416);
  // The server's own date is sent back unchanged, so the file counts as not modified since and the
  // answer is 304 with no body.
  std::string modified = s.curlFull("/api/saved/file?path=saved/Clips/clip.mp4").header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  Reply same =
      s.curlFull("/api/saved/file?path=saved/Clips/clip.mp4", {"-H", "If-Modified-Since: " + modified});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  Reply changed = s.curlFull("/api/saved/file?path=saved/Clips/clip.mp4",
                             {"-H", "If-Unmodified-Since: Thu, 01 Jan 2004 00:00:00 GMT"});
  // The file was made moments ago, long after the date given, so the condition fails.
  EXPECT_EQ(changed.status, 412);

  // A folder, a missing file and a pipe all answer 404, while a path that leads out of the library
  // answers 400. ../secret.txt does exist, so its refusal comes from the path and not from a
  // failed lookup.
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {{"", 400, "which file?"},
               {"?path=saved", 400, "which file?"},
               {"?path=Intros/clip.mp4", 400, "a place in Saved, please"},
               {"?path=saved/Clips", 404, "no such file"},
               {"?path=saved/gone.mp4", 404, "no such file"},
               {"?path=saved/pipe.mp3", 404, "no such file"},
               {"?path=saved/leak.mp3", 400, "leak.mp3 is not a path inside the project"},
               {"?path=saved/../secret.txt", 400, "../secret.txt is not a path inside the project"},
               {"?path=saved//etc/passwd", 400, "/etc/passwd is not a path inside the project"},
               {"?path=saved/notes%00.mp3", 400, "which file?"},
               {"?path=saved/.film/cache", 400, ".film/cache is not a path inside the project"}};
  for (const Case& c : cases) {
    Reply r = s.curlFull("/api/saved/file" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.query << r.body;
  }

  // Posters of bundles.
  WriteFile(s.lib / "Logo/saved.json", R"({"kind":"clip","clip":{"src":"assets/a.png"}})");
  // The request names the item's folder, and the route looks for poster.jpg in it. An item saved
  // without a poster is a plain 404.
  Reply noPoster = s.curlFull("/api/saved/poster?path=saved/Logo");
  EXPECT_EQ(noPoster.status, 404);
  EXPECT_EQ(FilesStudio::json(noPoster).Get("error").Str(), "no such file");
  WriteFile(s.lib / "Logo/poster.jpg", "jpeg bytes");
  Reply poster = s.curlFull("/api/saved/poster?path=saved/Logo&v=1");
  EXPECT_EQ(poster.status, 200);
  EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(poster.body, "jpeg bytes");
  EXPECT_EQ(poster.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(s.curlFull("/api/saved/poster?path=saved/../x").status, 400);
  EXPECT_EQ(s.curlFull("/api/saved/poster?path=saved").status, 400);
}

TEST(SavedMedia, DerivedFromTheLibrary) {
  SavedStudio s("derived");
  makeVideo(s.lib / "Clips/clip.mp4");
  WriteFile(s.lib / "Pages/title.HTML", "<p>title</p>");

  Reply probe = s.curlFull("/api/saved/media?what=probe&path=saved/Clips/clip.mp4");
  ASSERT_EQ(probe.status, 200) << probe.body;
  EXPECT_EQ(FilesStudio::json(probe).Get("width").Num(), 96);
  EXPECT_EQ(probe.header("Cache-Control"), "no-store");
  // What is derived is cached in the library's own .film folder, which the routes refuse as a
  // path.
  EXPECT_TRUE(fs::is_directory(s.lib / ".film/cache/probe"));
  // Probing a page is no error and gives an empty object, while a poster of the same page is
  // refused in the cases below.
  EXPECT_EQ(s.curlFull("/api/saved/media?what=probe&path=saved/Pages/title.HTML").body, "{}");
  Reply wave = s.curlFull("/api/saved/media?what=wave&path=saved/Clips/clip.mp4");
  EXPECT_NE(wave.status, 200) << "a video without sound has no waveform";
  EXPECT_NE(FilesStudio::json(wave).Get("error").Str(), "");

  Reply frame = s.curlFull("/api/saved/media?what=frame&path=saved/Clips/clip.mp4&ms=1500&w=1000");
  ASSERT_EQ(frame.status, 200) << frame.body;
  EXPECT_EQ(frame.header("Content-Type"), "image/jpeg");
  // A frame may be kept by the browser for 86400 s, one day; the probe above must be asked for
  // afresh each time.
  EXPECT_EQ(frame.header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(frame.header("Content-Length"), std::to_string(frame.body.size()));
  EXPECT_EQ(frame.header("X-Content-Type-Options"), "nosniff");
  fs::path jpg = s.lib.parent_path() / "frame.jpg";
  // ffprobe needs a file to read, so the body is written beside the library, where it cannot join
  // the listing.
  ASSERT_TRUE(WriteFileAtomic(jpg, frame.body, 0644));
  auto width = fw::Run({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=width", "-of", "csv=p=0", jpg.string()}});
  ASSERT_TRUE(width && width->code == 0);
  // The request asked for 1000 and the clip is 96 wide, yet the frame is 640: w is not taken as it
  // stands, nor does the clip's own width limit it. The csv form without a section name prints the
  // bare number.
  EXPECT_EQ(width->out, "640\n");
  Reply still = s.curlFull("/api/saved/media?what=poster&path=saved/Clips/clip.mp4");
  EXPECT_EQ(still.status, 200);
  EXPECT_EQ(still.header("Content-Length"), std::to_string(still.body.size()));

  // The word in what must match exactly, so a capital or an added letter is refused like a missing
  // one. A moment must be a number and not below zero.
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {
      {"what=Probe&path=saved/Clips/clip.mp4", 400, "what: probe, poster, frame or wave, of a media file"},
      {"what=probes&path=saved/Clips/clip.mp4", 400, "what: probe, poster, frame or wave, of a media file"},
      {"path=saved/Clips/clip.mp4", 400, "what: probe, poster, frame or wave, of a media file"},
      {"what=poster&path=saved/Pages/title.HTML", 400, "what: probe, poster, frame or wave, of a media file"},
      {"what=frame&path=saved/Clips/clip.mp4&ms=abc", 400, "which moment?"},
      {"what=frame&path=saved/Clips/clip.mp4&ms=-5", 400, "which moment?"},
      {"what=probe&path=saved/../x.mp4", 400, "../x.mp4 is not a path inside the project"},
      {"what=probe&path=saved/.film/x.mp4", 400, ".film/x.mp4 is not a path inside the project"},
      {"what=probe&path=saved", 400, "which file?"},
      {"what=probe&path=Clips/clip.mp4", 400, "a place in Saved, please"}};
  for (const Case& c : cases) {
    Reply r = s.curlFull("/api/saved/media?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.query << r.body;
  }
}

}  // namespace
}  // namespace fw::saved
