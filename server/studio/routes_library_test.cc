/*
 * Drives the library routes over real HTTP and sockets and checks statuses, answers, events and
 * what is left on disk. LibraryStudio starts a studio on throwaway folders and sends its key and
 * origin with each call; openIn writes a film and opens it as a project. Within a test the order
 * of the calls matters, because ids, folders and covers made by one step are the input of the
 * next. The export test uses Live instead, since it has to replace one of the editor's hooks.
 */
#include "studio/routes_library.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "jsval/value.h"
#include "library/covers.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;

// A real studio over an empty data folder and an empty library folder of its own.
struct LibraryStudio {
  // home is the studio's data folder; work holds films outside the library and, with ownTrash, the
  // trash.
  fs::path home, work;
  std::shared_ptr<const library::Library> lib;  // over home
  std::unique_ptr<Studio> s;
  // `library`: the library folder; none: one beside the data folder. `ownTrash`: deleted projects go
  // to work/trash rather than to the test process's trash. `desktop`: how the file manager is reached.
  explicit LibraryStudio(const std::string& name, const fs::path& library = {}, bool ownTrash = false,
                         const platform::Desktop& desktop = {}) {
    home = TempDir("lib-home-" + name);
    work = TempDir("lib-work-" + name);
    lib = LibraryIn(home, library);
    if (ownTrash) {
      fs::create_directories(work / "trash");
      // The library is const behind its pointer, so its settings are copied, changed and given to
      // a new library that takes its place.
      library::LibraryDeps d = lib->deps();
      d.Trash = trash::PlacesIn((work / "trash").string(), "", "");
      lib = std::make_shared<const library::Library>(std::move(d));
    }
    // Port 0 lets the system choose a free port, which port() then reads back from the studio.
    s = std::move(*Start(StartOptions{.Port = 0, .Advertise = false, .Desktop = desktop, .Library = lib}));
  }
  ~LibraryStudio() {
    (void)s->Close();
    // The studio has to be gone before the folders it works on are removed.
    s.reset();
    DropLibrary(home);
    fs::remove_all(home);
    fs::remove_all(work);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return request(port(), method, target,
                   {{"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}},
                   body);
  }
  static jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }
};

// Opens a folder outside the library and follows it: listed once, found by its id, and heard on
// its socket after an edit and after a change on disk.
TEST(LibraryRoutes, OpenedProjectsServeTheirRoutesAndEvents) {
  LibraryStudio st("open");
  WriteFile(st.work / "film" / "film.html", FilmText(640));
  Reply opened = st.call("POST", "/api/projects", R"({"path":")" + (st.work / "film").string() + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  jsval::Value project = LibraryStudio::json(opened).Get("project");
  std::string id = project.Get("id").Str();
  // The order of the keys is part of the check. cover and folderId are absent because the project
  // has neither yet.
  EXPECT_EQ(project.Keys(),
            (std::vector<std::string>{"id", "path", "name", "openedAt", "missing", "createdAt"}));
  EXPECT_EQ(project.Get("name").Str(), "film");

  Reply list = st.call("GET", "/api/projects");
  EXPECT_EQ(list.status, 200);
  ASSERT_EQ(LibraryStudio::json(list).Get("projects").Len(), 1u);
  EXPECT_EQ(LibraryStudio::json(list).Get("projects").Index(0).Get("id").Str(), id);
  Reply got = st.call("GET", "/api/projects/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(LibraryStudio::json(got).Get("project").Get("id").Str(), id);

  // The project's socket hears what happens to its folder.
  WSClient w(st.port(), "/api/projects/" + id + "/events", st.s->Key);
  ASSERT_TRUE(w.open);
  std::string first = w.next();
  // The first message after connecting is the project itself, before anything has changed.
  EXPECT_EQ(WSClient::typeOf(first), "project");
  EXPECT_EQ(jsval::Parse(first)->Get("project").Get("id").Str(), id);
  Reply edit =
      st.call("POST", "/api/projects/" + id + "/edit", R"({"ops":[{"op":"stage","w":800,"h":360}]})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  std::string film = w.nextOf("film", std::chrono::milliseconds(10000));
  // Ties the event to this very edit: its rev is the one the edit answered with.
  EXPECT_EQ(WSClient::field(film, "rev"), LibraryStudio::json(edit).Get("rev").Str());
  // Written directly to disk and not through a route, so the files event can only come from the
  // studio watching the folder.
  WriteFile(st.work / "film" / "assets" / "new.png", "png");
  EXPECT_NE(w.nextOf("files", std::chrono::milliseconds(10000)), "");
}

// Sends each body to the one POST route, which opens by path or creates by name. The cases share a
// library and run in order, so later names depend on earlier ones.
TEST(LibraryRoutes, OpeningAndCreatingBodies) {
  LibraryStudio st("bodies");
  fs::create_directories(st.work / "bare");
  std::string bare = (st.work / "bare").string();
  // The array [1] is accepted and has no name, so it makes Untitled; the empty path then creates
  // too and gets Untitled 2, the first name being taken. null turns into a word, and the slash in
  // My/film becomes a space.
  struct Case {
    std::string body;
    int status;
    std::string want;  // the error, or the new project's name
  } cases[] = {
      {R"({"path":")" + bare + R"(","create":false})", 409,
       R"({"error":"There is no film.html in that folder.","code":"no-film"})"},
      {R"({"path":7})", 400, R"({"error":"path must be a string"})"},
      {R"({"path":"relative"})", 400,
       R"({"error":"relative is not a full path: give the folder's whole path","code":"not-absolute"})"},
      {R"({"path":")" + st.home.string() + R"("})", 400,
       R"({"error":"不能把这个目录当作影片项目:Studio 自己的数据目录不能当作项目,也不能放在项目里"})"},
      {R"({"name":"   "})", 400, R"({"error":"a project needs a name"})"},
      {"[1]", 200, "Untitled"},
      {R"({"path":""})", 200, "Untitled 2"},
      {R"({"name":null})", 200, "null"},
      {R"({"name":"My/film"})", 200, "My film"},
      {"not json", 400, R"({"error":"the body is not JSON"})"},
  };
  for (const auto& c : cases) {
    Reply r = st.call("POST", "/api/projects", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    // A success is compared by name alone, since the rest of the project differs from run to run;
    // a refusal is compared as a whole body.
    if (c.status == 200) {
      EXPECT_EQ(LibraryStudio::json(r).Get("project").Get("name").Str(), c.want) << c.body;
    } else {
      EXPECT_EQ(r.body, c.want) << c.body;
    }
  }
  // Without "create" the bare folder gets the default film.
  EXPECT_EQ(st.call("POST", "/api/projects", R"({"path":")" + bare + R"("})").status, 200);
  EXPECT_TRUE(fs::exists(st.work / "bare" / "film.html"));
  // Four of the cases created a project and the bare folder is the fifth, so no refusal may have
  // left one in the list.
  EXPECT_EQ(LibraryStudio::json(st.call("GET", "/api/projects")).Get("projects").Len(), 5u);

  // A new project takes the style it is given, normalised; a style of another kind is not written.
  Reply styled = st.call("POST", "/api/projects",
                         R"({"name":"Styled","subtitleStyle":{"look":"bar","on":true,"fadeMs":9999}})");
  ASSERT_EQ(styled.status, 200) << styled.body;
  fs::path root = LibraryStudio::json(styled).Get("project").Get("path").Str();
  auto style = jsval::Parse(*ReadFile(root / ".film" / "subtitles.json"));
  ASSERT_TRUE(style);
  // 9999 is cut down to 1000, and the box opacity, which the request never sent, is filled in
  // while the style is normalised.
  EXPECT_EQ(style->Get("fadeMs").Num(), 1000);
  EXPECT_EQ(style->Get("box").Get("opacity").Num(), 0.62);
  // A text is neither an object nor an array, so openProject skips the style and creates the
  // project all the same.
  Reply plain = st.call("POST", "/api/projects", R"({"name":"Plain","subtitleStyle":"bar"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_FALSE(fs::exists(fs::path(LibraryStudio::json(plain).Get("project").Get("path").Str()) / ".film" /
                          "subtitles.json"));
}

// Builds a chain of folders, b inside a and c inside b, with other beside it, then moves, files
// and deletes along that chain.
TEST(LibraryRoutes, Folders) {
  LibraryStudio st("folders");
  auto folder = [&](const Reply& r) { return LibraryStudio::json(r).Get("folder"); };
  // The name is empty as well, yet the answer speaks of the unknown parent.
  Reply unknown = st.call("POST", "/api/projects/folders", R"({"name":"","parentId":"nope12"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"no such folder"})");
  // A refused creation must not write the state file, which a fresh data folder does not have.
  EXPECT_FALSE(fs::exists(st.home / "studio.json"));

  std::string a = folder(st.call("POST", "/api/projects/folders", R"({"name":"A\tfolder"})")).Get("id").Str();
  jsval::Value bRec =
      folder(st.call("POST", "/api/projects/folders", R"({"name":"B","parentId":")" + a + R"("})"));
  std::string b = bRec.Get("id").Str();
  // parentId appears only on a folder that lies in another; b must lose the key when it moves to
  // the top.
  EXPECT_EQ(bRec.Keys(), (std::vector<std::string>{"id", "name", "createdAt", "parentId"}));
  std::string c =
      folder(st.call("POST", "/api/projects/folders", R"({"name":"C","parentId":")" + b + R"("})"))
          .Get("id")
          .Str();
  std::string other = folder(st.call("POST", "/api/projects/folders", R"({"name":"Other"})")).Get("id").Str();
  EXPECT_EQ(folder(st.call("PATCH", "/api/projects/folders/" + a, R"({"name":"Renamed"})")).Get("name").Str(),
            "Renamed");

  // a holds b and b holds c, so moving a into c would close a ring. The direct parent of c is b,
  // so finding this takes a walk up the whole chain.
  Reply inside = st.call("PATCH", "/api/projects/folders/" + a, R"({"parentId":")" + c + R"("})");
  EXPECT_EQ(inside.status, 400);
  EXPECT_EQ(inside.body, R"({"error":"a folder cannot go inside itself","code":"inside-itself"})");
  // 5 is truthy but not text, so it is looked up as an empty id and gives 404 instead of taking a
  // to the top level.
  EXPECT_EQ(st.call("PATCH", "/api/projects/folders/" + a, R"({"parentId":5})").status, 404);
  jsval::Value top =
      folder(st.call("PATCH", "/api/projects/folders/" + b, R"({"name":null,"parentId":null})"));
  // A body with parentId is a move, so null brought b to the top level and the null name sent
  // beside it changed nothing.
  EXPECT_FALSE(top.Has("parentId"));
  EXPECT_EQ(top.Get("name").Str(), "B");
  // Puts b back under a, so that deleting a covers all three folders again.
  ASSERT_EQ(st.call("PATCH", "/api/projects/folders/" + b, R"({"parentId":")" + a + R"("})").status, 200);

  // Projects filed in the three folders, one elsewhere.
  std::vector<std::string> ids;
  // ids follows this order: ids[0] lies in a, ids[1] in b, ids[2] in c and ids[3] in other.
  for (const std::string& f : {a, b, c, other}) {
    std::string id = LibraryStudio::json(st.call("POST", "/api/projects", R"({"name":"p"})"))
                         .Get("project")
                         .Get("id")
                         .Str();
    Reply filed = st.call("PUT", "/api/projects/" + id + "/folder", R"({"folderId":")" + f + R"("})");
    ASSERT_EQ(filed.status, 200) << filed.body;
    EXPECT_EQ(LibraryStudio::json(filed).Get("project").Get("folderId").Str(), f);
    ids.push_back(id);
  }
  // A refused filing leaves the project where it was; the listing further down still finds it in
  // other.
  EXPECT_EQ(st.call("PUT", "/api/projects/" + ids[3] + "/folder", R"({"folderId":"nope12"})").status, 404);
  Reply del = st.call("DELETE", "/api/projects/folders/" + a);
  ASSERT_EQ(del.status, 200);
  // Deleting a takes b and c with it, and the ids of all their projects come back in the reverse
  // of the order in which they were made.
  EXPECT_EQ(del.body, R"({"projects":[")" + ids[2] + R"(",")" + ids[1] + R"(",")" + ids[0] + R"("]})");
  // Reads the saved state instead of asking a route, so the check covers what was written to the
  // data folder.
  library::State state = library::readState(st.home);
  ASSERT_EQ(state.folders().size(), 1u);
  EXPECT_EQ(state.folders()[0].Get("id").Str(), other);
  auto listed = st.lib->ListProjects();
  ASSERT_TRUE(listed);
  // The projects outlive their folders: the first three are now unfiled, with an empty FolderID,
  // and the fourth keeps its own.
  for (const auto& p : *listed) EXPECT_EQ(p.FolderID, p.ID == ids[3] ? other : "") << p.ID;
  // A body without folderId takes the project out of its folder, and the key then disappears
  // instead of turning null.
  Reply unfile = st.call("PUT", "/api/projects/" + ids[3] + "/folder", "{}");
  EXPECT_FALSE(LibraryStudio::json(unfile).Get("project").Has("folderId"));
}

// Writes a film into the folder, opens it through the route and gives the project's id. A failed
// opening is recorded but does not stop the caller, since a function that returns a value cannot
// use ASSERT.
std::string openIn(const LibraryStudio& st, const fs::path& folder) {
  WriteFile(folder / "film.html", FilmText(640));
  Reply r = st.call("POST", "/api/projects", R"({"path":")" + folder.string() + R"("})");
  EXPECT_EQ(r.status, 200) << r.body;
  return LibraryStudio::json(r).Get("project").Get("id").Str();
}

// Tries a taken, an unchanged, a missing and at last a new name while one socket stays open, so an
// event wrongly sent by an earlier attempt would be met first.
TEST(LibraryRoutes, RenameMovesTheProjectAndTellsItsSockets) {
  LibraryStudio st("rename");
  std::string id = openIn(st, st.work / "film");
  // Sibling is a plain folder and no project, but its name is taken all the same, because the
  // project's folder would have to move there.
  fs::create_directories(st.work / "Sibling");
  WSClient w(st.port(), "/api/projects/" + id + "/events", st.s->Key);
  ASSERT_TRUE(w.open);
  // Takes the opening message off the socket, so that the next project event can only come from a
  // rename.
  ASSERT_EQ(WSClient::typeOf(w.next()), "project");

  Reply taken = st.call("PATCH", "/api/projects/" + id, R"({"name":"Sibling"})");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(
      taken.body,
      R"({"error":"the name \"Sibling\" is taken: there is already a folder by that name beside this project"})");
  // Once trimmed, the name is the one the project already has, so the folder stays and
  // followRename does not run.
  Reply same = st.call("PATCH", "/api/projects/" + id, R"({"name":" film "})");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(LibraryStudio::json(same).Get("project").Get("path").Str(), (st.work / "film").string());
  // null counts as no name here, whereas creating a project with it gives one called "null".
  EXPECT_EQ(st.call("PATCH", "/api/projects/" + id, R"({"name":null})").body,
            R"({"error":"a project needs a name"})");

  Reply renamed = st.call("PATCH", "/api/projects/" + id, R"({"name":"Final cut"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(LibraryStudio::json(renamed).Get("project").Get("name").Str(), "Final cut");
  EXPECT_TRUE(fs::exists(st.work / "Final cut" / "film.html"));
  // The same-name rename sent nothing: the next project event is the real rename's.
  std::string project = w.nextOf("project", std::chrono::milliseconds(10000));
  ASSERT_NE(project, "");
  EXPECT_EQ(jsval::Parse(project)->Get("project").Get("name").Str(), "Final cut");
  // followRename sends these after the project event and in this order, so they can be awaited one
  // after the other.
  for (const char* type : {"film", "files", "history"})
    EXPECT_EQ(WSClient::typeOf(w.nextOf(type, std::chrono::milliseconds(10000))), type);

  // The project lives on at its new folder: edits there reach the socket.
  Reply edit =
      st.call("POST", "/api/projects/" + id + "/edit", R"({"ops":[{"op":"stage","w":800,"h":360}]})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  EXPECT_NE(w.nextOf("film", std::chrono::milliseconds(10000)), "");
  EXPECT_NE(st.s->pages().tokenOf(id), "");
  std::string root;
  // The token has to lead to the new folder now, because followRename served the project again
  // after the move.
  EXPECT_TRUE(st.s->pages().rootOf(st.s->pages().tokenOf(id), &root));
  EXPECT_EQ(root, (st.work / "Final cut").string());
}

TEST(LibraryRoutes, ARenameWaitsForExports) {
  // The hook says yes for whatever project it is asked about, so the refusal is reached without a
  // real export.
  Live live("rename-export",
            [](EditorDeps& d) { d.ExportRunning = [](const std::string&) { return true; }; });
  fs::path work = TempDir("rename-export-work");
  WriteFile(work / "film" / "film.html", FilmText(640));
  auto p = live.lib->OpenProject(work / "film", false);
  ASSERT_TRUE(p);
  Reply r = request(live.port, "PATCH", "/api/projects/" + p->ID,
                    {{"x-studio-key", live.key}, {"Origin", live.origin}}, R"({"name":"other"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(
      r.body,
      R"({"error":"An export is queued or running in this project: wait for it to finish or stop it first, then rename the project.","code":"export-running"})");
  // The refusal comes before the library is asked to rename, so the folder must still be at its
  // old path.
  EXPECT_TRUE(fs::exists(work / "film" / "film.html"));
  fs::remove_all(work);
}

// Takes one project's cover through its life: none, sent, replaced from a file, cleared and sent
// again. This studio has no page drawing, so requests that need a picture of the film end in 501.
TEST(LibraryRoutes, CoversAndPosters) {
  LibraryStudio st("covers");
  std::string id = openIn(st, st.work / "film");
  std::string base = "/api/projects/" + id;
  fs::path root = st.work / "film";
  // Neither is a whole picture, only the opening bytes of a JPEG or PNG with text behind them, and
  // that is enough to be taken as a cover.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 picture", png = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";

  // Without a cover and without clips there is nothing to show.
  Reply empty = st.call("GET", base + "/poster");
  EXPECT_EQ(empty.status, 404);
  EXPECT_EQ(empty.body, R"({"error":"the film is empty"})");

  Reply put = st.call("PUT", base + "/cover", jpeg);
  ASSERT_EQ(put.status, 200) << put.body;
  // The cover's time has to agree in three places: this answer, the stored cover and the project's
  // cover field.
  double at = LibraryStudio::json(put).Get("cover").Num();
  EXPECT_EQ(at, static_cast<double>(library::readCover(root)->At));
  EXPECT_EQ(LibraryStudio::json(st.call("GET", base)).Get("project").Get("cover").Num(), at);
  // The cover is the poster even of an empty film.
  Reply poster = st.call("GET", base + "/poster?cover=1&try=2");
  EXPECT_EQ(poster.status, 200);
  EXPECT_EQ(poster.body, jpeg);
  EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(poster.header("Cache-Control"), "private, max-age=60");
  // Keeps the browser from reading the bytes as another type than the one announced.
  EXPECT_EQ(poster.header("X-Content-Type-Options"), "nosniff");

  WriteFile(root / "assets" / "card.png", png);
  WriteFile(root / "notes.txt", "words");
  // ms has to be a finite number from 0 up. -1 and the text "0" fail that and fall through to the
  // same 400 as an empty path, while 0 passes and gets as far as the missing page drawing, hence
  // 501. A path that names no picture gives 415, and one that names no file 404.
  struct Case {
    std::string method, body;
    int status;
    std::string want;
  } cases[] = {
      {"PUT", "abc", 415, R"({"error":"A cover has to be a JPEG, PNG, WebP or GIF picture."})"},
      {"POST", R"({"path":"notes.txt"})", 415,
       R"({"error":"A cover has to be a JPEG, PNG, WebP or GIF picture."})"},
      {"POST", R"({"path":"assets/none.png"})", 404, R"({"error":"That picture is not there any more."})"},
      {"POST", R"({"ms":-1})", 400,
       R"J({"error":"a picture of the project (path) or a moment of the film (ms)"})J"},
      {"POST", R"({"ms":"0"})", 400,
       R"J({"error":"a picture of the project (path) or a moment of the film (ms)"})J"},
      {"POST", R"({"path":""})", 400,
       R"J({"error":"a picture of the project (path) or a moment of the film (ms)"})J"},
      {"POST", R"({"ms":0})", 501, R"({"error":"pictures of the film are not drawn by this build"})"},
  };
  for (const Case& c : cases) {
    Reply r = st.call(c.method, base + "/cover", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  // This path leads out of the project folder, which pathFail answers with 400.
  EXPECT_EQ(st.call("POST", base + "/cover", R"({"path":"../x.png"})").status, 400);
  Reply fromFile = st.call("POST", base + "/cover", R"({"path":"assets/card.png"})");
  ASSERT_EQ(fromFile.status, 200) << fromFile.body;
  // The new cover is of another type and so has another file name; the old cover.jpg must go, or
  // two covers would lie side by side.
  EXPECT_TRUE(fs::exists(root / ".film" / "cover.png"));
  EXPECT_FALSE(fs::exists(root / ".film" / "cover.jpg"));
  EXPECT_EQ(st.call("GET", base + "/poster").header("Content-Type"), "image/png");

  // A body whose chunk framing breaks is the request's fault, as on every other body route; the
  // cover stays.
  Reply broken = rawRequest(st.port(), "PUT " + base +
                                           "/cover HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(st.port()) +
                                           "\r\nx-studio-key: " + st.s->Key + "\r\nOrigin: " + st.s->Origin +
                                           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                           "4\r\n\xFF\xD8\xFF\xE0\r\nZZ\r\n\r\n");
  // The first chunk is whole, with 4 bytes, but ZZ stands where the next chunk's hexadecimal size
  // belongs. Reading fails long before the size limit, so the answer is 400 and not 413.
  EXPECT_EQ(broken.status, 400) << broken.body;
  EXPECT_EQ(broken.body, R"({"error":"could not read the body"})");
  EXPECT_TRUE(fs::exists(root / ".film" / "cover.png"));

  Reply cleared = st.call("DELETE", base + "/cover");
  EXPECT_EQ(cleared.body, R"({"cover":null})");
  EXPECT_FALSE(library::readCover(root));
  // Without a cover the project has no such key at all, although the DELETE itself answers null.
  EXPECT_FALSE(LibraryStudio::json(st.call("GET", base)).Get("project").Has("cover"));

  // A film with a clip needs the page drawing, which this studio has not.
  WriteFile(root / "film.html", R"(<!doctype html><html><head><meta charset="utf-8"></head><body><section>)"
                                R"(<img id="c" src="assets/card.png#t=0,1"></section></body></html>)");
  // The clip makes the film count as not empty, so the route gets past its 404 and stops at the
  // page drawing.
  EXPECT_EQ(st.call("GET", base + "/poster").status, 501);
  // A missing film.html answers 410 whether there is a cover or not.
  ASSERT_EQ(st.call("PUT", base + "/cover", jpeg).status, 200);
  fs::remove(root / "film.html");
  Reply gone = st.call("GET", base + "/poster");
  // A cover is set, so a poster would be sent if the route got as far as reading it. The refusal
  // therefore has to come from Admit, which runs first.
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(LibraryStudio::json(gone).Get("code").Str(), "missing-film");
}

// Works on three projects: a is deleted into the trash, gone loses its folder, is located
// elsewhere and then forgotten, and b stays in the list to the end.
TEST(LibraryRoutes, DeleteAndLocate) {
  LibraryStudio st("delete", {}, /*ownTrash=*/true);
  fs::path trash = st.work / "trash";
  std::string a = openIn(st, st.work / "a");
  std::string b = openIn(st, st.work / "b");
  std::string gone = openIn(st, st.work / "gone");

  Reply del = st.call("DELETE", "/api/projects/" + a);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{}");
  // The whole folder goes to the trash, and ownTrash puts that where the test can look into it.
  EXPECT_TRUE(fs::exists(trash / "a" / "film.html"));
  EXPECT_EQ(st.call("DELETE", "/api/projects/" + a).body, R"({"error":"no such project"})");

  // A project whose folder is gone is only forgotten, and its open pages hear so.
  WSClient w(st.port(), "/api/projects/" + gone + "/events", st.s->Key);
  ASSERT_TRUE(w.open);
  ASSERT_EQ(WSClient::typeOf(w.next()), "project");  // the page hears from its first event on
  // Moves the folder on disk without telling the studio, which leaves the project listed with
  // nothing at its path.
  fs::rename(st.work / "gone", st.work / "moved");
  EXPECT_EQ(st.call("GET", "/api/projects/" + gone).status, 410);
  // Locating answers before the project is gone: the folder moved, the listed id goes with it.
  WriteFile(st.work / "copy" / "film.html", FilmText(640));
  // The copy carries an id of its own, which locating has to overwrite with the id of the listed
  // project.
  WriteFile(st.work / "copy" / ".film" / "id", "anotherId1\n");
  // None of these may locate the project, so that the call after them still can. The first two
  // fail the form check in locateProject, an array having no path field; the others reach the
  // library, which refuses a disk's root, a folder listed already and one that does not exist.
  struct Case {
    std::string body;
    int status;
    std::string want;
  } cases[] = {
      {R"({"path":"relative/x"})", 400, R"({"error":"the folder's full path, please"})"},
      {R"(["/x"])", 400, R"({"error":"the folder's full path, please"})"},
      {R"({"path":"/"})", 400, R"({"error":"the root of a disk cannot be a project; make a folder for it"})"},
      {R"({"path":")" + (st.work / "b").string() + R"("})", 409,
       "{\"error\":\"That folder is already in the list, as \u201cb\u201d.\",\"code\":\"listed\"}"},
      {R"({"path":")" + (st.work / "nowhere").string() + R"("})", 404,
       R"({"error":"That folder does not exist.","code":"not-found"})"},
  };
  for (const auto& c : cases) {
    Reply r = st.call("POST", "/api/projects/" + gone + "/locate", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  Reply located = st.call("POST", "/api/projects/" + gone + "/locate",
                          R"({"path":")" + (st.work / "copy").string() + R"("})");
  ASSERT_EQ(located.status, 200) << located.body;
  // The id of the listed project wins over the one found in the copy.
  EXPECT_EQ(LibraryStudio::json(located).Get("project").Get("id").Str(), gone);
  EXPECT_FALSE(LibraryStudio::json(located).Get("project").Get("missing").Bool());
  EXPECT_EQ(ReadFile(st.work / "copy" / ".film" / "id").value_or(""), gone + "\n");

  // Removes the located folder too, so the delete has nothing to put in the trash and only takes
  // the project off the list.
  fs::remove_all(st.work / "copy");
  Reply forgot = st.call("DELETE", "/api/projects/" + gone);
  EXPECT_EQ(forgot.status, 200) << forgot.body;
  // The socket was opened before the project was located elsewhere and must hear of the deletion
  // all the same.
  EXPECT_NE(w.nextOf("gone", std::chrono::milliseconds(10000)), "");
  // The film moved aside earlier no longer belongs to the project, so forgetting the project must
  // leave it alone.
  EXPECT_TRUE(fs::exists(st.work / "moved" / "film.html"));
  auto left = st.lib->ListProjects();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].ID, b);
}

// The free space df reports for the folder, once two readings around `ours` agree.
bool matchesDf(const fs::path& folder, const std::function<double()>& ours) {
  // Other programs can change the free space between two readings, so a round counts only when df
  // says the same before and after ours. After 50 rounds without such a pair the answer is false.
  for (int i = 0; i < 50; i++) {
    ProcessOptions o;
    // -B1 makes df answer in single bytes, so the two figures can be compared exactly.
    o.argv = {"df", "--output=avail", "-B1", folder.string()};
    auto before = fw::Run(o);
    double mine = ours();
    auto after = fw::Run(o);
    if (!before || !after || before->out != after->out) continue;
    // Skips df's heading line; stoll passes over the padding before the number and stops at the
    // line break after it.
    std::string n = before->out.substr(before->out.find('\n') + 1);
    EXPECT_EQ(static_cast<long long>(mine), std::stoll(n));
    // True means that a steady round was found, not that the figures agreed: a difference has been
    // recorded by the EXPECT above.
    return true;
  }
  return false;
}

// Follows the library folder through its settings: reported, refused for unsuitable places,
// changed with and without carrying the projects along, and opened by the desktop.
TEST(LibraryRoutes, Locations) {
  // A quiet volume where one can, so other programs' writes do not move the free space under the test.
  fs::path quiet = fs::exists("/dev/shm") ? fs::path("/dev/shm") / ("fw-loc-" + std::to_string(::getpid()))
                                          : TempDir("lib-quiet-locations");
  fs::create_directories(quiet);
  // The desktop's opener is a stand-in, and there is no session bus to ask first.
  fs::path bin = TempDir("lib-opener-locations");
  // The opener's path is fixed here, though its script is written only shortly before it is used.
  LibraryStudio st("locations", quiet / "Projects", false,
                   {.sessionBus = false, .opener = (bin / "xdg-open").string()});
  jsval::Value loc = LibraryStudio::json(st.call("GET", "/api/locations")).Get("projects");
  EXPECT_EQ(loc.Keys(), (std::vector<std::string>{"path", "default", "chosen", "free", "count"}));
  // The folder the library was started with counts as the default and not as a choice, so both
  // paths agree and chosen is false.
  EXPECT_EQ(loc.Get("path").Str(), loc.Get("default").Str());
  EXPECT_FALSE(loc.Get("chosen").Bool());
  EXPECT_EQ(loc.Get("count").Num(), 0);
  EXPECT_TRUE(matchesDf(quiet, [&] {
    return LibraryStudio::json(st.call("GET", "/api/locations")).Get("projects").Get("free").Num();
  }));

  // This project lies in the default folder. The first change of location leaves it behind, and
  // the later ones carry it along.
  std::string id =
      LibraryStudio::json(st.call("POST", "/api/projects", R"({"name":"p"})")).Get("project").Get("id").Str();
  fs::path next = st.work / "Next";
  // Each body is refused with a reason of its own, and none may change the location; that is
  // checked once both loops are through.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } refused[] = {
      {R"({"path":""})", 400, "Choose a folder by its full path."},
      {R"({"path":"/"})", 400, "Choose a folder on that disk, not the disk itself."},
      {R"({"path":")" + st.home.string() + R"(/x"})", 400,
       "Frindlewick keeps its own settings there: choose another folder."},
      {"nope", 400, "the body is not JSON"},
      // Read cut at the NUL, the path names "Cut", which must not be made.
      {R"({"path":")" + (st.work / "Cut").string() + R"(\u0000/x"})", 400,
       "That folder\u2019s path holds a NUL character: choose another folder."},
      // Every new project would be refused there, with this very text.
      {R"({"path":")" + st.lib->SavedRoot().string() + R"("})", 400,
       "a folder in the Saved library cannot be a project; make a folder for it elsewhere"},
      {R"({"path":")" + (st.lib->SavedRoot() / "Intros").string() + R"("})", 400,
       "a folder in the Saved library cannot be a project; make a folder for it elsewhere"},
      {R"({"path":")" + st.lib->SkillsRoot().string() + R"("})", 400,
       "a folder in your skills folder cannot be a project; make a folder for it elsewhere"},
      {R"({"path":")" + (trash::HomeBin(st.lib->deps().Trash) / "files").string() + R"("})", 400,
       "a folder in the trash cannot be a project; make a folder for it elsewhere"},
  };
  for (const auto& c : refused) {
    Reply r = st.call("PUT", "/api/locations/projects", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(LibraryStudio::json(r).Get("error").Str(), c.error) << c.body;
  }
  EXPECT_FALSE(fs::exists(st.work / "Cut"));
  // A folder on a hidden path, where every new project would be refused: refused at once, with the
  // projects' own text, and not made. The desktop trash is one
  // such when deleted things go elsewhere.
  const fs::path userHome = st.lib->deps().UserHome;
  // The process id keeps the name apart from whatever else lies under userHome and from another
  // run at the same time.
  std::vector<std::pair<fs::path, std::string>> hidden{
      {userHome / ".config" / ("fw-films-" + std::to_string(::getpid())), ".config"}};
  // When the home trash is the one in use, a folder in it is refused as lying in the trash, with
  // another text, so this case is added only when deleted things go elsewhere.
  if (trash::HomeBin(st.lib->deps().Trash) != userHome / ".local/share/Trash")
    hidden.push_back(
        {userHome / ".local/share/Trash/files" / ("fw-films-" + std::to_string(::getpid())), ".local"});
  for (const auto& [folder, seg] : hidden) {
    // The text has to name the folder in full and then the hidden part of its path, .config or
    // .local.
    std::string want = "不能把这个目录当作影片项目:" + folder.string() + "(路径里有隐藏目录 " + seg +
                       ");请换一个专门的子目录";
    Reply put = st.call("PUT", "/api/locations/projects", R"({"path":")" + folder.string() + R"("})");
    EXPECT_EQ(put.status, 400) << put.body;
    EXPECT_EQ(LibraryStudio::json(put).Get("error").Str(), want);
    EXPECT_FALSE(fs::exists(folder));
    // Matters only when the expectation above has failed: the folder made by mistake must not stay
    // behind.
    fs::remove_all(folder);
  }
  // A refused folder is not made first: no empty folder turns up among the person's saved things.
  EXPECT_FALSE(fs::exists(st.lib->SavedRoot() / "Intros"));
  EXPECT_FALSE(LibraryStudio::json(st.call("GET", "/api/locations")).Get("projects").Get("chosen").Bool());
  Reply textMove =
      st.call("PUT", "/api/locations/projects", R"({"path":")" + next.string() + R"(","move":"true"})");
  // move has to be the boolean true. The text "true" still changes the location but carries
  // nothing, so p stays in the old folder.
  ASSERT_EQ(textMove.status, 200) << textMove.body;
  // These 25 characters fix the order of moved, failed and locations without spelling out any
  // path.
  EXPECT_EQ(textMove.body.substr(0, 25), R"({"moved":0,"failed":[],"l)");
  EXPECT_TRUE(LibraryStudio::json(textMove).Get("locations").Get("projects").Get("chosen").Bool());
  EXPECT_TRUE(fs::exists(quiet / "Projects" / "p"));

  // Back to the default, then carried along to the chosen folder.
  ASSERT_EQ(st.call("PUT", "/api/locations/projects", R"({"path":null})").status, 200);
  Reply moved =
      st.call("PUT", "/api/locations/projects", R"({"path":")" + next.string() + R"(","move":true})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(LibraryStudio::json(moved).Get("moved").Num(), 1);
  EXPECT_EQ(LibraryStudio::json(moved).Get("locations").Get("projects").Get("count").Num(), 1);
  // The project keeps its id while its path follows the library folder.
  EXPECT_EQ(st.lib->ProjectByID(id)->Path, (next / "p").string());
  // The way back carries the project too, and returning to the default counts as no choice.
  Reply back = st.call("PUT", "/api/locations/projects", R"({"path":null,"move":true})");
  EXPECT_EQ(LibraryStudio::json(back).Get("moved").Num(), 1);
  EXPECT_FALSE(LibraryStudio::json(back).Get("locations").Get("projects").Get("chosen").Bool());
  EXPECT_EQ(st.lib->ProjectByID(id)->Path, (quiet / "Projects" / "p").string());

  // Opening the library folder: the desktop's opener gets it (a stand-in here, with no session bus).
  EXPECT_EQ(st.call("POST", "/api/locations/other").body, R"({"error":"no such API"})");
  fs::path log = st.work / "opened";
  // The script writes to a .tmp file and renames it, so the log appears only when it is complete
  // and the loop below cannot meet half a path.
  WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + log.string() + ".tmp && mv " +
                                  log.string() + ".tmp " + log.string() + "\n");
  // The script needs its execute bit before it can be started as the opener.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  Reply opened = st.call("POST", "/api/locations/projects");
  EXPECT_EQ(opened.body, R"({"ok":true})");
  // The answer may arrive before the opener has finished, so this waits in steps of 10 ms, for
  // about 30 seconds at most.
  for (int i = 0; i < 3000 && !fs::exists(log); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(log).value_or(""), (quiet / "Projects").string());
  // The fixture removes only home and work, so these two folders are left for the test to clear.
  fs::remove_all(quiet);
  fs::remove_all(bin);
}

}  // namespace
}  // namespace fw::studio
