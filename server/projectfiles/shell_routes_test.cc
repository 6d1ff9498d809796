/*
 * Drives the project settings, markers, file listing and preference routes of a real studio over
 * loopback, comparing status codes and replies with exact expected values. Each test builds its
 * own FilesStudio, whose constructor starts the server and opens one project, then sends requests
 * through st.of for that project or st.call for other targets. What a request stores under the
 * project's .film folder stays for the next one, so the order of steps within a test matters. Some
 * tests also write, remove or rename files behind the running server to see how the routes read
 * the disk.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "projectfiles/studio_testing.h"

namespace fw::projectfiles {
namespace {
using namespace testing;

// Both a number too far from a listed rate and a rate sent as a string get this refusal:
// 29.97002997 is taken as 29.97, while 30.02 is refused.
const std::string kFps = R"({"error":"fps: one of 23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120"})";

// One request body with the exact status and reply text it must produce; the method and route are
// shared by the whole list.
struct Step {
  std::string body;
  int status;
  std::string reply;
};

// Sends the steps in order to one route, so each step starts from what the earlier ones stored.
// Replies are compared as text, which makes key order and number formatting part of the check.
// EXPECT lets the remaining steps run after a mismatch, and the body is printed to tell which step
// failed.
void runSteps(const FilesStudio& st, const std::string& method, const std::string& rest,
              const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    Reply r = st.of(method, rest, s.body);
    EXPECT_EQ(r.status, s.status) << s.body;
    EXPECT_EQ(r.body, s.reply) << s.body;
  }
}

// Whether node reads the file back as JSON laid out as JSON.stringify(v, null, 2) and a newline.
void expectBrowserForm(const fs::path& file) {
  // With node -e the first argument after the script is process.argv[1], here the file. The script
  // prints "ok" only when parsing and laying out the text again gives the same bytes, final
  // newline included.
  auto r =
      Run({.argv = {"node", "-e",
                    "const t=require('fs').readFileSync(process.argv[1],'utf8');"
                    "process.stdout.write(JSON.stringify(JSON.parse(t),null,2)+'\\n'===t?'ok':'differs')",
                    file.string()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "ok") << r->err;
}

// Covers merging, cleaning, removal by null, refusals, size caps and the stored form of the
// settings.
TEST(Settings, PatchesAreCleanedAndStored) {
  FilesStudio st("settings");
  fs::path file = st.root / ".film" / "settings.json";
  // An empty body acts as an empty patch and still writes the file, which the next line needs to
  // exist because it dereferences the read.
  runSteps(st, "PATCH", "/settings", {{"", 200, R"({"settings":{}})"}});
  EXPECT_EQ(*ReadFile(file), "{}\n");
  // A patch replaces the keys it names and keeps the others, so fps 29.97 is still there after the
  // track patches. Of the five names only the first survives, trimmed: indexes 1.5, -1 and "1" are
  // not whole non-negative numbers, and a blank name drops its entry. Heights are rounded and held
  // to 28..160: 500 gives 160, 12.4 gives 28, 40.5 gives 41. Clip lists keep non-empty strings.
  // Null removes a key, and so does a list with nothing left after cleaning.
  runSteps(
      st, "PATCH", "/settings",
      {
          {R"({"fps":29.97002997})", 200, R"({"settings":{"fps":29.97}})"},
          {R"({"fps":30.02})", 400, kFps},
          {R"({"fps":"30"})", 400, kFps},
          {R"({"trackNames":[{"name":"  Voice \t","index":2},{"name":"x","index":1.5},)"
           R"({"name":"y","index":-1},{"name":"z","index":"1"},{"name":"   ","index":0}]})",
           200, R"({"settings":{"fps":29.97,"trackNames":[{"name":"Voice","index":2,"clips":[]}]}})"},
          {R"({"trackHeights":[{"height":500,"index":0,"clips":["a","",3,"b"],"extra":1},)"
           R"({"height":12.4,"index":1},{"height":40.5,"index":2}]})",
           200,
           R"({"settings":{"fps":29.97,"trackNames":[{"name":"Voice","index":2,"clips":[]}],)"
           R"("trackHeights":[{"height":160,"index":0,"clips":["a","b"]},{"height":28,"index":1,"clips":[]},)"
           R"({"height":41,"index":2,"clips":[]}]}})"},
          {R"({"trackNames":[{"name":"","index":0}],"fps":null,"trackHeights":null,"other":1})", 200,
           R"({"settings":{}})"},
          {R"({"trackNames":5})", 400, R"({"error":"trackNames: a list of { name, index, clips }"})"},
          {R"({"trackHeights":{}})", 400, R"({"error":"trackHeights: a list of { height, index, clips }"})"},
          {"[1]", 400, R"({"error":"which settings? { fps?, trackNames?, trackHeights? }"})"},
          {"{nope", 400, R"({"error":"the body is not JSON"})"},
      });

  // The caps: 200 entries, 500 clip ids in each.
  jsval::Value names = jsval::Value::NewArray();
  jsval::Value clips = jsval::Value::NewArray();
  // 600 ids go past the cap of 500, so the reply must be cut.
  for (int i = 0; i < 600; i++) clips.Append(jsval::Value::NewString("c" + std::to_string(i)));
  // 250 entries go past the cap of 200, and each 50-letter name must come back cut to 40 letters.
  for (int i = 0; i < 250; i++) {
    jsval::Value e = jsval::Value::NewObject();
    e.Set("name", jsval::Value::NewString(std::string(50, 'n')));
    e.Set("index", jsval::Value::NewNumber(i));
    e.Set("clips", clips);
    names.Append(e);
  }
  jsval::Value patch = jsval::Value::NewObject();
  patch.Set("trackNames", names);
  jsval::Value got = FilesStudio::json(st.of("PATCH", "/settings", jsval::Stringify(patch))).Get("settings");
  // ASSERT stops here on a wrong length, since the next checks index into the list.
  ASSERT_EQ(got.Get("trackNames").Len(), 200u);
  EXPECT_EQ(got.Get("trackNames").Index(0).Get("clips").Len(), 500u);
  EXPECT_EQ(got.Get("trackNames").Index(0).Get("name").Str(), std::string(40, 'n'));
  // Checks the stored layout on a large nested value, beyond the short texts compared above.
  expectBrowserForm(file);

  // Keys the program does not know are neither answered nor written again.
  WriteFile(file, R"({"other":true,"fps":25})");
  // The file was changed directly on disk, so an answer of 25 shows that GET reads it afresh.
  runSteps(st, "GET", "/settings", {{"", 200, R"({"settings":{"fps":25}})"}});
  // An empty patch changes no setting but rewrites the file, and that is when the unknown key
  // disappears from it.
  runSteps(st, "PATCH", "/settings", {{"{}", 200, R"({"settings":{"fps":25}})"}});
  EXPECT_EQ(*ReadFile(file), "{\n  \"fps\": 25\n}\n");
}

// Three patches sent at once each set a different key. If two of them read the old settings before
// either wrote, one key would be lost.
TEST(Settings, PatchesThatMeetAllCount) {
  FilesStudio st("settings-race");
  // Several rounds give the threads more chances to overlap.
  for (int round = 0; round < 5; round++) {
    std::vector<std::thread> ts;
    std::vector<std::string> bodies = {R"({"fps":24})", R"({"trackNames":[{"name":"A","index":0}]})",
                                       R"({"trackHeights":[{"height":50,"index":0}]})"};
    // The body is copied into the thread, while st is shared by reference and must outlive it; the
    // joins below ensure that.
    for (const auto& b : bodies) ts.emplace_back([&st, b] { (void)st.of("PATCH", "/settings", b); });
    for (auto& t : ts) t.join();
    jsval::Value s = FilesStudio::json(st.of("GET", "/settings")).Get("settings");
    // The keys come in this fixed order whichever patch landed first.
    EXPECT_EQ(s.Keys(), (std::vector<std::string>{"fps", "trackNames", "trackHeights"})) << round;
    // Clears all three keys, as a value left from this round would hide a lost update in the next.
    ASSERT_EQ(st.of("PATCH", "/settings", R"({"fps":null,"trackNames":null,"trackHeights":null})").status,
              200);
  }
}

// Unlike the settings patches, a PUT of markers replaces the stored list, after cleaning it.
TEST(Markers, ListsAreCleanedAndReplacedWhole) {
  FilesStudio st("markers");
  std::string longName(100, 'm');
  std::string id65(65, 'i');
  // The first valid marker with an id wins: the second "a" is dropped, but the two refused "b"
  // entries (negative and string times) do not use up the id, so "b" at 0 is kept. Times round to
  // the millisecond, 1.23456 to 1.235. Ids that are empty or 65 letters long drop the marker, and
  // 7 is no object. Names are cut to 80 letters; blank names and empty clips are left out. Colours
  // "teal" and 3 become "blue", while the one-item list ["red"] counts as "red".
  runSteps(st, "PUT", "/markers",
           {
               {R"({"markers":[{"id":"a","t":1.23456,"color":"teal"},{"id":"a","t":2,"color":"red"},)"
                R"({"id":"b","t":-0.5},{"id":"b","t":"1"},{"id":")" +
                    id65 +
                    R"(","t":1},)"
                    R"({"id":"b","t":0,"name":")" +
                    longName +
                    R"(","clip":"","color":["red"]},)"
                    R"({"id":"c","t":3,"name":"   ","clip":"clip-1","color":3},{"id":"","t":1},7]})",
                200,
                R"({"markers":[{"id":"a","t":1.235,"color":"blue"},)"
                R"({"id":"b","t":0,"name":")" +
                    std::string(80, 'm') +
                    R"(","color":"red"},)"
                    R"({"id":"c","t":3,"clip":"clip-1","color":"blue"}]})"},
               {"[]", 400, R"({"error":"which markers? { markers }"})"},
               {R"({"markers":{}})", 400, R"({"error":"markers: a list of { id, t, clip?, name?, color }"})"},
           });
  // The two refused bodies came after the good list, so this also shows that a refusal leaves the
  // stored markers alone.
  runSteps(st, "GET", "/markers",
           {{"", 200,
             R"({"markers":[{"id":"a","t":1.235,"color":"blue"},)"
             R"({"id":"b","t":0,"name":")" +
                 std::string(80, 'm') +
                 R"(","color":"red"},)"
                 R"({"id":"c","t":3,"clip":"clip-1","color":"blue"}]})"}});
  expectBrowserForm(st.root / ".film" / "markers.json");

  jsval::Value many = jsval::Value::NewArray();
  // 1500 markers go past the cap of 1000; the first ones are kept in order, so the last stored is
  // m999.
  for (int i = 0; i < 1500; i++) {
    jsval::Value m = jsval::Value::NewObject();
    m.Set("id", jsval::Value::NewString("m" + std::to_string(i)));
    m.Set("t", jsval::Value::NewNumber(i));
    many.Append(m);
  }
  jsval::Value body = jsval::Value::NewObject();
  body.Set("markers", many);
  jsval::Value stored = FilesStudio::json(st.of("PUT", "/markers", jsval::Stringify(body))).Get("markers");
  EXPECT_EQ(stored.Len(), 1000u);
  EXPECT_EQ(stored.Index(999).Get("id").Str(), "m999");

  // A file that holds an object where a list belongs, or no JSON, reads as no markers with status
  // 200, not as an error.
  WriteFile(st.root / ".film" / "markers.json", R"({"id":"a","t":1})");
  runSteps(st, "GET", "/markers", {{"", 200, R"({"markers":[]})"}});
  WriteFile(st.root / ".film" / "markers.json", "not json");
  runSteps(st, "GET", "/markers", {{"", 200, R"({"markers":[]})"}});
}

TEST(ShellRoutes, FilmlessProjectsAndTheLibrary) {
  FilesStudio st("shell");
  const std::string kMissingFilm =
      R"({"error":"This project’s film.html is missing.","code":"missing-film"})";
  // Only the film file goes; the project folder stays until the rename below.
  fs::remove(st.root / "film.html");
  for (auto [method, rest] : std::vector<std::pair<std::string, std::string>>{{"GET", "/settings"},
                                                                              {"PATCH", "/settings"},
                                                                              {"GET", "/markers"},
                                                                              {"PUT", "/markers"},
                                                                              {"GET", "/files"}}) {
    // PUT gets a well-formed body, so the 410 cannot be confused with a refusal of the body.
    Reply r = st.of(method, rest, method == "PUT" ? R"({"markers":[]})" : "");
    EXPECT_EQ(r.status, 410) << method << rest;
    EXPECT_EQ(r.body, kMissingFilm) << method << rest;
  }
  // The refused PATCH must not have created the settings file.
  EXPECT_FALSE(fs::exists(st.root / ".film" / "settings.json"));
  // An unknown id answers 404, unlike the 410 of a known project whose film is missing.
  Reply unknown = st.call("GET", "/api/projects/nosuchproject/files");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"no such project"})");

  // A project whose film is gone can still be opened; one whose folder is gone cannot.
  Reply opened = st.of("POST", "/opened");
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(FilesStudio::json(opened).Get("project").Get("id").Str(), st.id);
  // The folder moves within the work folder, so the destructor still removes it.
  fs::rename(st.root, st.work / "gone");
  Reply gone = st.of("POST", "/opened");
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(FilesStudio::json(gone).Get("code").Str(), "missing");

  Reply folder = st.call("POST", "/api/projects/folders", R"({"name":"Shorts"})");
  ASSERT_EQ(folder.status, 200) << folder.body;
  Reply folders = st.call("GET", "/api/projects/folders");
  EXPECT_EQ(folders.status, 200);
  EXPECT_EQ(FilesStudio::json(folders).Get("folders").Len(), 1u);
  EXPECT_EQ(FilesStudio::json(folders).Get("folders").Index(0).Get("name").Str(), "Shorts");

  Reply prefs = st.call("GET", "/api/prefs");
  EXPECT_EQ(prefs.status, 200);
  // With no folder chosen the preference is null, which the later checks use to show that refusals
  // stored nothing.
  EXPECT_EQ(FilesStudio::json(prefs).Get("projectsFolder").Kind(), jsval::kNull);
  Reply root = st.call("PATCH", "/api/prefs", R"({"projectsFolder":"/"})");
  EXPECT_EQ(root.status, 400);
  EXPECT_EQ(root.body, R"({"error":"Choose a folder on that disk, not the disk itself."})");
  // The preference names the projects library as the locations route does, and is refused the same
  // folders, before anything is made: every project made in the Saved library would be refused.
  // (The Saved library here is beside the test's library folder, shared by runs: a name of this run's.)
  fs::path intros = st.lib->SavedRoot() / ("Intros " + st.work.filename().string());
  Reply saved = st.call("PATCH", "/api/prefs", R"({"projectsFolder":")" + intros.string() + R"("})");
  EXPECT_EQ(saved.status, 400);
  EXPECT_EQ(FilesStudio::json(saved).Get("error").Str(),
            "a folder in the Saved library cannot be a project; make a folder for it elsewhere");
  EXPECT_FALSE(fs::exists(intros));
  // So is a folder on a hidden path, where every new project would be refused for it.
  fs::path hidden = st.lib->deps().UserHome / ".config" / ("films " + st.work.filename().string());
  Reply dot = st.call("PATCH", "/api/prefs", R"({"projectsFolder":")" + hidden.string() + R"("})");
  EXPECT_EQ(dot.status, 400);
  // The refusal carries the full path asked for and the name of its hidden part, .config.
  EXPECT_EQ(FilesStudio::json(dot).Get("error").Str(), "不能把这个目录当作影片项目:" + hidden.string() +
                                                           "(路径里有隐藏目录 .config);请换一个专门的子目录");
  EXPECT_FALSE(fs::exists(hidden));
  // EXPECT does not stop the test, so this clears the folder if the route did make it.
  fs::remove_all(hidden);
  EXPECT_EQ(FilesStudio::json(st.call("GET", "/api/prefs")).Get("projectsFolder").Kind(), jsval::kNull);
  fs::path chosen = st.work / "library";
  // The path is sent with a trailing slash and must come back without it.
  Reply set = st.call("PATCH", "/api/prefs", R"({"projectsFolder":")" + chosen.string() + R"(/"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(FilesStudio::json(set).Get("projectsFolder").Str(), chosen.string());
  Reply cleared = st.call("PATCH", "/api/prefs", R"({"projectsFolder":null})");
  EXPECT_EQ(FilesStudio::json(cleared).Get("projectsFolder").Kind(), jsval::kNull);
  // A body of null is valid JSON and is accepted; broken JSON is refused.
  EXPECT_EQ(st.call("PATCH", "/api/prefs", "null").status, 200);
  EXPECT_EQ(st.call("PATCH", "/api/prefs", "{x").status, 400);
}

// Checks the order, key names and contents of the file listing.
TEST(ShellRoutes, ListingReply) {
  FilesStudio st("listing");
  WriteFile(st.root / "assets" / "clip 10.mp4", "a");
  WriteFile(st.root / "assets" / "clip 2.mp4", "bb");
  // The .gitkeep makes an otherwise empty folder exist; it must show up as a folder and not as a
  // file.
  WriteFile(st.root / "assets" / "empty" / ".gitkeep", "");
  Reply r = st.of("GET", "/files");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  jsval::Value v = FilesStudio::json(r);
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"files", "folders", "made", "pages", "links"}));
  // Only the two clips count: film.html and .gitkeep are on disk too but are not listed.
  ASSERT_EQ(v.Get("files").Len(), 2u);
  EXPECT_EQ(v.Get("files").Index(0).Keys(),
            (std::vector<std::string>{"path", "kind", "size", "mtime", "added"}));
  // Numbers in names sort by value, so "clip 2" precedes "clip 10"; plain text order would reverse
  // them. Its size of 2 bytes confirms which file this is.
  EXPECT_EQ(v.Get("files").Index(0).Get("path").Str(), "assets/clip 2.mp4");
  EXPECT_EQ(v.Get("files").Index(0).Get("size").Num(), 2);
  EXPECT_EQ(jsval::Stringify(v.Get("made")), R"(["assets/empty"])");
  EXPECT_EQ(jsval::Stringify(v.Get("folders")), R"(["assets/empty"])");
}

}  // namespace
}  // namespace fw::projectfiles
