#include "studio/routes_library.h"

#include <gtest/gtest.h>

#include "jsval/value.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;

// A real studio over an empty data folder and an empty library folder of its own.
struct LibraryStudio {
  fs::path home, work;
  std::unique_ptr<Studio> s;
  explicit LibraryStudio(const std::string& name) {
    home = tempDir("lib-home-" + name);
    work = tempDir("lib-work-" + name);
    ::setenv("FRINDLEWICK_HOME", home.c_str(), 1);
    privateLibrary(home);
    s = std::move(*Start(StartOptions{.Port = 0, .Advertise = false}));
  }
  ~LibraryStudio() {
    (void)s->Close();
    s.reset();
    ::unsetenv("FRINDLEWICK_HOME");
    dropLibrary(home);
    fs::remove_all(home);
    fs::remove_all(work);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(s->Port); }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return request(port(), method, target,
                   {{"x-studio-key", s->Key}, {"Origin", s->Origin}, {"Content-Type", "application/json"}}, body);
  }
  static jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }
};

TEST(LibraryRoutes, OpenedProjectsServeTheirRoutesAndEvents) {
  LibraryStudio st("open");
  writeFile(st.work / "film" / "film.html", filmText(640));
  Reply opened = st.call("POST", "/api/projects", R"({"path":")" + (st.work / "film").string() + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  jsval::Value project = LibraryStudio::json(opened).Get("project");
  std::string id = project.Get("id").Str();
  EXPECT_EQ(project.Keys(), (std::vector<std::string>{"id", "path", "name", "openedAt", "missing", "createdAt"}));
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
  EXPECT_EQ(WSClient::typeOf(first), "project");
  EXPECT_EQ(jsval::Parse(first)->Get("project").Get("id").Str(), id);
  Reply edit = st.call("POST", "/api/projects/" + id + "/edit", R"({"ops":[{"op":"stage","w":800,"h":360}]})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  std::string film = w.nextOf("film", std::chrono::milliseconds(10000));
  EXPECT_EQ(WSClient::field(film, "rev"), LibraryStudio::json(edit).Get("rev").Str());
  writeFile(st.work / "film" / "assets" / "new.png", "png");
  EXPECT_NE(w.nextOf("files", std::chrono::milliseconds(10000)), "");
}

TEST(LibraryRoutes, OpeningAndCreatingBodies) {
  LibraryStudio st("bodies");
  fs::create_directories(st.work / "bare");
  std::string bare = (st.work / "bare").string();
  struct Case {
    std::string body;
    int status;
    std::string want;  // the error, or the new project's name
  } cases[] = {
      {R"({"path":")" + bare + R"(","create":false})", 409, R"({"error":"There is no film.html in that folder.","code":"no-film"})"},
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
    if (c.status == 200) {
      EXPECT_EQ(LibraryStudio::json(r).Get("project").Get("name").Str(), c.want) << c.body;
    } else {
      EXPECT_EQ(r.body, c.want) << c.body;
    }
  }
  // Without "create" the bare folder gets the default film.
  EXPECT_EQ(st.call("POST", "/api/projects", R"({"path":")" + bare + R"("})").status, 200);
  EXPECT_TRUE(fs::exists(st.work / "bare" / "film.html"));
  EXPECT_EQ(LibraryStudio::json(st.call("GET", "/api/projects")).Get("projects").Len(), 5u);
}

TEST(LibraryRoutes, Folders) {
  LibraryStudio st("folders");
  auto folder = [&](const Reply& r) { return LibraryStudio::json(r).Get("folder"); };
  Reply unknown = st.call("POST", "/api/projects/folders", R"({"name":"","parentId":"nope12"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"no such folder"})");
  EXPECT_FALSE(fs::exists(st.home / "studio.json"));

  std::string a = folder(st.call("POST", "/api/projects/folders", R"({"name":"A\tfolder"})")).Get("id").Str();
  jsval::Value bRec = folder(st.call("POST", "/api/projects/folders", R"({"name":"B","parentId":")" + a + R"("})"));
  std::string b = bRec.Get("id").Str();
  EXPECT_EQ(bRec.Keys(), (std::vector<std::string>{"id", "name", "createdAt", "parentId"}));
  std::string c = folder(st.call("POST", "/api/projects/folders", R"({"name":"C","parentId":")" + b + R"("})")).Get("id").Str();
  std::string other = folder(st.call("POST", "/api/projects/folders", R"({"name":"Other"})")).Get("id").Str();
  EXPECT_EQ(folder(st.call("PATCH", "/api/projects/folders/" + a, R"({"name":"Renamed"})")).Get("name").Str(), "Renamed");

  Reply inside = st.call("PATCH", "/api/projects/folders/" + a, R"({"parentId":")" + c + R"("})");
  EXPECT_EQ(inside.status, 400);
  EXPECT_EQ(inside.body, R"({"error":"a folder cannot go inside itself","code":"inside-itself"})");
  EXPECT_EQ(st.call("PATCH", "/api/projects/folders/" + a, R"({"parentId":5})").status, 404);
  jsval::Value top = folder(st.call("PATCH", "/api/projects/folders/" + b, R"({"name":null,"parentId":null})"));
  EXPECT_FALSE(top.Has("parentId"));
  EXPECT_EQ(top.Get("name").Str(), "B");
  ASSERT_EQ(st.call("PATCH", "/api/projects/folders/" + b, R"({"parentId":")" + a + R"("})").status, 200);

  // Projects filed in the three folders, one elsewhere.
  std::vector<std::string> ids;
  for (const std::string& f : {a, b, c, other}) {
    std::string id = LibraryStudio::json(st.call("POST", "/api/projects", R"({"name":"p"})")).Get("project").Get("id").Str();
    Reply filed = st.call("PUT", "/api/projects/" + id + "/folder", R"({"folderId":")" + f + R"("})");
    ASSERT_EQ(filed.status, 200) << filed.body;
    EXPECT_EQ(LibraryStudio::json(filed).Get("project").Get("folderId").Str(), f);
    ids.push_back(id);
  }
  EXPECT_EQ(st.call("PUT", "/api/projects/" + ids[3] + "/folder", R"({"folderId":"nope12"})").status, 404);
  Reply del = st.call("DELETE", "/api/projects/folders/" + a);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"projects":[")" + ids[2] + R"(",")" + ids[1] + R"(",")" + ids[0] + R"("]})");
  library::State state = library::readState(st.home);
  ASSERT_EQ(state.folders().size(), 1u);
  EXPECT_EQ(state.folders()[0].Get("id").Str(), other);
  auto listed = ListProjects();
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) EXPECT_EQ(p.FolderID, p.ID == ids[3] ? other : "") << p.ID;
  Reply unfile = st.call("PUT", "/api/projects/" + ids[3] + "/folder", "{}");
  EXPECT_FALSE(LibraryStudio::json(unfile).Get("project").Has("folderId"));
}

}  // namespace
}  // namespace fw::studio
