// Pasting a clip from another project over the real route with curl: the files it brings, the
// names of the paste folder, a second paste, the refusals, and paths and links that try to reach
// outside either project.
#include "projectfiles/bring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/files.h"
#include "projectfiles/studio_testing.h"

namespace fw::projectfiles {
namespace {
using namespace testing;

// A studio with the target project "film" open and a source project of the given folder name.
struct Paste {
  FilesStudio st;
  fs::path src;
  std::string from;
  explicit Paste(const std::string& test, const std::string& name = "Trip") : st("bring-" + test) {
    src = st.work / name;
    WriteFile(src / "film.html", FilmText(640));
    Reply opened = st.call("POST", "/api/projects", R"({"path":")" + src.string() + R"("})");
    from = FilesStudio::json(opened).Get("project").Get("id").Str();
  }
  // POST /bring of the target project with this body, sent by curl.
  Reply bring(const std::string& body) const {
    return st.curl("POST", "/bring", {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  Reply clip(const std::string& clipJSON) const {
    return bring(R"({"from":")" + from + R"(","clip":)" + clipJSON + "}");
  }
  std::vector<std::string> pasted() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(st.root / "pasted", ec)) return out;
    for (auto it = fs::recursive_directory_iterator(st.root / "pasted");
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) out.push_back(fs::relative(it->path(), st.root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(BringClip, AVideoBringsItselfAndItsSubtitles) {
  Paste p("video");
  WriteFile(p.src / "assets/beach.mp4", "video bytes");
  WriteFile(p.src / "assets/beach.en.vtt", "WEBVTT\n");
  WriteFile(p.src / "assets/other.mp4", "not this one");
  Reply r = p.clip(R"({"id":"c1","src":"assets/beach.mp4","at":2,"volume":0.5})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"clip":{"id":"c1","src":"pasted/Trip/assets/beach.mp4","at":2,"volume":0.5}})");
  EXPECT_EQ(p.pasted(),
            (std::vector<std::string>{"pasted/Trip/assets/beach.en.vtt", "pasted/Trip/assets/beach.mp4"}));
  EXPECT_EQ(*ReadFile(p.st.root / "pasted/Trip/assets/beach.mp4"), "video bytes");

  // A second paste copies nothing, even when the source changed since, and answers the same clip.
  WriteFile(p.src / "assets/beach.mp4", "newer bytes");
  Reply again = p.clip(R"({"id":"c1","src":"assets/beach.mp4","at":2,"volume":0.5})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, r.body);
  EXPECT_EQ(*ReadFile(p.st.root / "pasted/Trip/assets/beach.mp4"), "video bytes");
}

// A page keeps what its text names at the same place relative to it, with its permission bits;
// a page beside it that nothing names stays behind.
TEST(BringClip, APageBringsWhatItsTextNames) {
  Paste p("page");
  WriteFile(p.src / "shots/title.html",
            R"(<link rel="stylesheet" href="../styles/look.css"><script src="run.js"></script>)"
            R"(<img src="../assets/logo.png"><a href="next.html">next</a>)");
  WriteFile(p.src / "styles/look.css", "body { background: url(../assets/bg.jpg) }");
  WriteFile(p.src / "shots/run.js", "console.log(1)");
  WriteFile(p.src / "shots/next.html", "<p>named by title</p>");
  WriteFile(p.src / "shots/unnamed.html", "<p>nothing names me</p>");
  WriteFile(p.src / "assets/logo.png", "png");
  WriteFile(p.src / "assets/bg.jpg", "jpg");
  ::chmod((p.src / "shots/run.js").c_str(), 0750);
  Reply r = p.clip(R"({"id":"t","src":"shots/title.html","end":3})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(FilesStudio::json(r).Get("clip").Get("src").Str(), "pasted/Trip/shots/title.html");
  EXPECT_EQ(p.pasted(),
            (std::vector<std::string>{"pasted/Trip/assets/bg.jpg", "pasted/Trip/assets/logo.png",
                                      "pasted/Trip/shots/next.html", "pasted/Trip/shots/run.js",
                                      "pasted/Trip/shots/title.html", "pasted/Trip/styles/look.css"}));
  struct stat st;
  ASSERT_EQ(::stat((p.st.root / "pasted/Trip/shots/run.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Pastes of one clip at once all answer the same clip and leave one whole copy.
TEST(BringClip, PastesRacingLeaveOneWholeCopy) {
  Paste p("race");
  std::string bytes(3 << 20, 'v');
  WriteFile(p.src / "assets/long.mp4", bytes);
  std::vector<Reply> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&, i] { got[i] = p.clip(R"({"id":"v","src":"assets/long.mp4"})"); });
  for (auto& t : ts) t.join();
  for (const Reply& r : got) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"clip":{"id":"v","src":"pasted/Trip/assets/long.mp4"}})");
  }
  EXPECT_EQ(p.pasted(), std::vector<std::string>{"pasted/Trip/assets/long.mp4"});
  EXPECT_EQ(*ReadFile(p.st.root / "pasted/Trip/assets/long.mp4"), bytes);
}

TEST(BringClip, TheFolderIsNamedAfterTheSourceProject) {
  struct Case {
    std::string folder, place;
  };
  for (const Case& c : std::vector<Case>{
           {"Trip: day #1", "pasted/Trip-day-1"},
           {"Ｆｕｌｌ　width", "pasted/Full-width"},
           {"旅行 2024", "pasted/旅行-2024"},
           {"!!!", "pasted/saved"},
       }) {
    Paste p("name", c.folder);
    WriteFile(p.src / "assets/a.png", "png");
    Reply r = p.clip(R"({"src":"assets/a.png"})");
    ASSERT_EQ(r.status, 200) << c.folder << ": " << r.body;
    EXPECT_EQ(FilesStudio::json(r).Get("clip").Get("src").Str(), c.place + "/assets/a.png") << c.folder;
  }
}

TEST(BringClip, Refusals) {
  Paste p("refusals");
  WriteFile(p.src / "assets/a.png", "png");
  const std::string gone = R"({"error":"The project it was copied from is not there any more."})";
  const std::string noClip = R"({"error":"a clip with its file, please"})";
  const std::string fileGone = R"({"error":"That clip’s file is not in its project any more."})";
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"clip":{"src":"assets/a.png"}})", 404, gone},
           {R"({"from":7,"clip":{"src":"assets/a.png"}})", 404, gone},
           {R"({"from":"nobody","clip":{"src":"assets/a.png"}})", 404, gone},
           {"[1,2]", 404, gone},
           {R"({"from":")" + p.from + R"("})", 400, noClip},
           {R"({"from":")" + p.from + R"(","clip":"assets/a.png"})", 400, noClip},
           {R"({"from":")" + p.from + R"(","clip":{"src":""}})", 400, noClip},
           {R"({"from":")" + p.from + R"(","clip":{"src":3}})", 400, noClip},
           {R"({"from":")" + p.from + R"(","clip":{"src":"assets/deleted.png"}})", 404, fileGone},
       }) {
    Reply r = p.bring(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_EQ(p.st.curlAt("POST", "/api/projects/nobody/bring", {"--data-binary", "{}"}).status, 404);
  fs::remove_all(p.src);
  Reply r = p.clip(R"({"src":"assets/a.png"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, gone);
  EXPECT_TRUE(p.pasted().empty());
}

// Nothing outside the source project is read and nothing outside the target is written: a ".."
// or absolute src, a link out of the source, a page naming a file above its project, and a paste
// folder that is a link out of the target.
TEST(BringClip, NothingLeavesEitherProject) {
  Paste p("attacks");
  fs::path secret = p.st.work / "secret.txt";
  WriteFile(secret, "not yours");
  fs::create_directories(p.src / "assets");
  fs::create_symlink(secret, p.src / "assets/link.png");
  WriteFile(p.src / "shots/a.html", R"(<img src="../../secret.txt"><img src="/etc/hostname">)");
  const std::string fileGone = R"({"error":"That clip’s file is not in its project any more."})";
  for (const std::string& src :
       std::vector<std::string>{"../secret.txt", "assets/../../secret.txt", "/etc/hostname", secret.string(),
                                "assets/link.png", ".film/id", ".git/config"}) {
    Reply r = p.clip(R"({"src":")" + src + R"("})");
    EXPECT_EQ(r.status, 404) << src;
    EXPECT_EQ(r.body, fileGone) << src;
  }
  Reply page = p.clip(R"({"src":"shots/a.html"})");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(p.pasted(), std::vector<std::string>{"pasted/Trip/shots/a.html"});

  fs::path elsewhere = p.st.work / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(p.st.root / "pasted");
  fs::create_symlink(elsewhere, p.st.root / "pasted");
  Reply out = p.clip(R"({"src":"shots/a.html"})");
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.body, R"({"error":"pasted/Trip/shots/a.html is not a path inside the project"})");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace fw::projectfiles
