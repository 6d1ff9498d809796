/*
 * Checks uploads, deletion, folders and pages through a running studio, and calls importFile and
 * removeAllRetry directly where a full disk or a busy file has to be faked. Each test that needs a
 * studio builds its own, so names start out free and the trash starts out empty. Within a test,
 * order matters: later steps rely on files and revisions left by earlier ones. Besides the
 * replies, the tests look at what is on disk, including hidden temporaries.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/files.h"
#include "project/temps.h"
#include "projectfiles/imports.h"
#include "projectfiles/imports_internal.h"
#include "projectfiles/pagetext.h"
#include "projectfiles/studio_testing.h"

namespace fw::projectfiles {
namespace {
using namespace testing;

// Names are sorted by byte, so capitals come before small letters and "a 2.png" before "a.png".
// Hidden files are included, and a folder that cannot be read gives an empty list instead of
// throwing.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uploads the file's bytes with curl; gives the landed path (or the error text) and the status.
Reply upload(const FilesStudio& st, const std::string& path, const fs::path& file) {
  // The path is escaped because some cases hold spaces or question marks. The @ makes curl read
  // the body from the file, and --data-binary sends it unchanged.
  return st.curl("PUT", "/files?path=" + route::QueryEscape(path), {"--data-binary", "@" + file.string()});
}

TEST(Uploads, NamesAreFreeOrTheSameBytes) {
  FilesStudio st("uploads");
  fs::path one = st.work / "one.png", two = st.work / "two.png", empty = st.work / "empty";
  WriteFile(one, "first bytes");
  WriteFile(two, "other bytes");
  WriteFile(empty, "");
  struct Case {
    std::string path;
    fs::path file;
    int status;
    std::string body;
  };
  // The rows build on each other. a.png sent twice with the same bytes keeps its name; other bytes
  // move to "a 2.png", and sending those again finds that file instead of making a third. A.png is
  // a different name from a.png. Without an ending the number goes last, as in "notes 2", and such
  // a file gets no remark about being unreadable.
  for (const Case& c : std::vector<Case>{
           {"assets/a.png", one, 200, R"({"path":"assets/a.png","unreadable":"there is no picture in it"})"},
           {"assets/a.png", one, 200, R"({"path":"assets/a.png","unreadable":"there is no picture in it"})"},
           {"assets/a.png", two, 200, R"({"path":"assets/a 2.png","unreadable":"there is no picture in it"})"},
           {"assets/a.png", two, 200, R"({"path":"assets/a 2.png","unreadable":"there is no picture in it"})"},
           {"assets/A.png", one, 200, R"({"path":"assets/A.png","unreadable":"there is no picture in it"})"},
           {"notes", one, 200, R"({"path":"notes"})"},
           {"notes", two, 200, R"({"path":"notes 2"})"},
           {"assets/new/deeper/x.txt", one, 200, R"({"path":"assets/new/deeper/x.txt"})"},
           {"assets/e.txt", empty, 400, R"({"error":"the file is empty"})"},
           {"", one, 400, R"({"error":"which file?"})"},
           {"../out.txt", one, 400, R"({"error":"../out.txt is not a path inside the project"})"},
           {"assets/???", one, 400, R"({"error":"a name, please"})"},
       }) {
    Reply r = upload(st, c.path, c.file);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // Five picture uploads leave three files, because the repeats added nothing.
  EXPECT_EQ(entries(st.root / "assets"), (std::vector<std::string>{"A.png", "a 2.png", "a.png", "new"}));
  EXPECT_EQ(*ReadFile(st.root / "assets" / "a 2.png"), "other bytes");
  EXPECT_EQ(entries(st.root / "assets" / "new" / "deeper"), (std::vector<std::string>{"x.txt"}));
  EXPECT_FALSE(fs::exists(st.root / "assets" / "e.txt"));
}

TEST(Uploads, TwentyAtOnce) {
  FilesStudio st("parallel");
  std::vector<fs::path> bodies;
  for (int i = 0; i < 20; i++) {
    bodies.push_back(st.work / ("b" + std::to_string(i)));
    WriteFile(bodies.back(), "body number " + std::to_string(i));
  }
  // Sends twenty uploads to one path at once, with equal or differing bodies, and gives the set of
  // paths they landed on. Each thread fills its own slot, so the replies need no lock.
  auto all = [&](const std::string& path, bool same) {
    std::vector<Reply> got(20);
    std::vector<std::thread> ts;
    for (int i = 0; i < 20; i++)
      ts.emplace_back([&, i] { got[i] = upload(st, path, same ? bodies[0] : bodies[i]); });
    for (auto& t : ts) t.join();
    std::set<std::string> paths;
    for (const Reply& r : got) {
      EXPECT_EQ(r.status, 200) << r.body;
      paths.insert(FilesStudio::json(r).Get("path").Str());
    }
    return paths;
  };
  // Equal bytes must share one name even when the uploads race: twenty requests, one file.
  EXPECT_EQ(all("assets/same.txt", true), (std::set<std::string>{"assets/same.txt"}));
  EXPECT_EQ(entries(st.root / "assets"), (std::vector<std::string>{"same.txt"}));
  std::set<std::string> distinct = all("assets/many.txt", false);
  EXPECT_EQ(distinct.size(), 20u);
  std::set<std::string> contents;
  // Twenty names alone would not show that nobody's bytes were overwritten; twenty different
  // contents do.
  for (const std::string& p : distinct) contents.insert(*ReadFile(st.root / p));
  // Body 0 is same.txt's, so its upload might have been taken for another name only by its bytes.
  EXPECT_EQ(contents.size(), 20u);
  // That is the twenty new files and same.txt.
  EXPECT_EQ(entries(st.root / "assets").size(), 21u);  // and no .importing file left behind
}

// An upload that would not fit, or that fills the disk while it comes, is refused with its
// temporary file gone; the temporary's name is one the watcher and the sweep know.
TEST(Uploads, RoomIsCheckedBeforeAndWhileTheBytesCome) {
  FilesStudio st("room");
  std::string seen;
  // Stands in for a request body of 8 pieces of 1000 bytes. It first looks into the folder to note
  // the temporary's name, which works because importFile has created that file before it asks for
  // the bytes. A false from write means the import has refused more, and the source must stop with
  // an error.
  Source pieces = [&](const std::function<bool(std::string_view)>& write) -> Status {
    for (const std::string& n : entries(st.root / "assets"))
      if (n.ends_with(".importing")) seen = n;
    for (int i = 0; i < 8; i++)
      if (!write(std::string(1000, 'x'))) return Fail(Error("refused"));
    return {};
  };
  fs::create_directories(st.root / "assets");
  // A disk of `total` bytes past the room kept, filled by what the folder holds.
  double total = 8000.0;
  // The fake disk counts the files really in the folder, the growing temporary among them, so free
  // space shrinks as bytes arrive. total is captured by reference, so changing it later changes
  // this same disk. CheckEvery makes the import look again after each 1000 bytes.
  UploadRoom room{.Free =
                      [&](const fs::path& dir) {
                        double used = 0;
                        for (const auto& e : fs::directory_iterator(dir)) used += static_cast<double>(e.file_size());
                        return std::optional<double>(kRoomKept + total - used);
                      },
                  .CheckEvery = 1000};
  // 8000 bytes on a disk with exactly 8000 to spare: using the last byte above the kept room is
  // still allowed.
  auto fits = importFile(st.s->writes(), st.root, "assets/a.bin", pieces, room);
  ASSERT_TRUE(fits) << fits.error().text();
  // The temporary's name carries a process id, which is how the sweep can tell whose it is.
  EXPECT_TRUE(RE2::FullMatch(seen, R"(\.\d+\.\d+\.importing)")) << seen;
  EXPECT_EQ(project::ImportTempPid(seen), ::getpid());

  total = 11000.0;  // a.bin's 8000 and 3 of the next 8 thousand
  // Expected is not set yet, so nothing is known beforehand and the refusal has to come from the
  // checks made during writing.
  auto filling = importFile(st.s->writes(), st.root, "assets/b.bin", pieces, room);
  ASSERT_FALSE(filling);
  EXPECT_EQ(failStatus(filling.error()), 507) << filling.error().text();
  // Now the length is announced: 8000 bytes against 3000 to spare.
  room.Expected = 8000;
  auto announced = importFile(st.s->writes(), st.root, "assets/c.bin", pieces, room);
  ASSERT_FALSE(announced);
  EXPECT_EQ(failStatus(announced.error()), 507);
  // 8000 bytes are 0.008 MB and print as 0.0. The free figure includes the room that is kept back,
  // which is why it is far larger than the size it refuses.
  EXPECT_EQ(announced.error().text(), "there is no room for c.bin on this disk: it is 0.0 MB and 67.1 MB is free");
  // Both refused imports removed their temporaries.
  EXPECT_EQ(entries(st.root / "assets"), std::vector<std::string>{"a.bin"});
}

// A killed upload or bring-in left its temporary for good; opening the project sweeps those of
// processes that are gone, and only those.
TEST(Uploads, OpeningTheProjectSweepsWhatKilledImportsLeft) {
  FilesStudio st("sweep");
  const std::string dead = "2147483646";  // past any process id the system gives
  fs::path assets = st.root / "assets";
  // The three leftovers differ in shape: a bare upload, a copied file inside a deeper folder, and
  // a whole directory. The sweep has to go down into folders and remove trees.
  WriteFile(assets / ("." + dead + ".1700000000000001.importing"), "half an upload");
  WriteFile(assets / "deep" / (".clip.mp4." + dead + ".7.importing"), "half a copy");
  WriteFile(assets / (".Trip." + dead + ".8.importing") / "x.png", "half a tree");
  // This process is alive, so its temporary must survive.
  std::string mine = "." + std::to_string(::getpid()) + ".1700000000000002.importing";
  WriteFile(assets / mine, "an upload under way");
  // It has the ending but no process id, so the sweep has no claim on it.
  WriteFile(assets / ".notes.importing", "not ours");
  // Connecting to the project's events is what opens the project and so starts the sweep.
  studio::testing::WSClient w(st.port(), "/api/projects/" + st.id + "/events", st.s->Key);
  ASSERT_TRUE(w.open);
  // The sweep runs on its own time, so the test polls for up to 30 seconds instead of expecting
  // the result at once.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(assets / ("." + dead + ".1700000000000001.importing")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The live temporary sorts first because a digit comes before the n of .notes. The folder deep
  // stays, emptied of its leftover.
  EXPECT_EQ(entries(assets), (std::vector<std::string>{mine, ".notes.importing", "deep"}));
  EXPECT_TRUE(entries(assets / "deep").empty());
}

TEST(Uploads, UnreadableMediaSayWhy) {
  FilesStudio st("probe");
  fs::path text = st.work / "x.mp4";
  WriteFile(text, "this is text, not a video\n");
  // The expected wording is taken from the installed ffprobe, so the test does not depend on how
  // its version phrases the error.
  auto probe = fw::Run({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height", "-of", "csv=p=0", text.string()}});
  ASSERT_TRUE(probe);
  std::string line = lastLine(probe->err);
  // ffprobe puts the file's path and ": " before the reason; the studio's reply has to leave that
  // prefix out.
  ASSERT_TRUE(line.starts_with(text.string() + ": ")) << line;
  Reply r = upload(st, "assets/x.mp4", text);
  ASSERT_EQ(r.status, 200);
  // The 2 skips the colon and the space after the path.
  EXPECT_EQ(FilesStudio::json(r).Get("unreadable").Str(), line.substr(text.string().size() + 2));
  // A sound file without sound, and a real picture.
  Reply s = upload(st, "assets/x.mp3", text);
  EXPECT_FALSE(FilesStudio::json(s).Get("unreadable").Str().empty());
  fs::path png = st.work / "p.png";
  ASSERT_TRUE(fw::Run({.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=4x4", "-frames:v", "1",
                            png.string()}}));
  Reply ok = upload(st, "assets/p.png", png);
  // For a readable picture the field is missing altogether, not empty.
  EXPECT_EQ(ok.body, R"({"path":"assets/p.png"})");
}

TEST(Deletion, LinksGoAloneFilesGoToTheTrash) {
  FilesStudio st("delete");
  fs::path outside = st.work / "outside.png";
  WriteFile(outside, "mine");
  fs::create_directories(st.root / "assets");
  // The link lies in the project but its target does not, so following it while deleting would
  // destroy a file that is not the project's.
  fs::create_symlink(outside, st.root / "assets" / "link.png");
  Reply link = st.curl("DELETE", "/files?path=assets/link.png", {});
  EXPECT_EQ(link.status, 200) << link.body;
  EXPECT_EQ(link.body, "{}");
  // symlink_status looks at the link itself, so even a link with no target would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(st.root / "assets" / "link.png")));
  EXPECT_EQ(*ReadFile(outside), "mine");

  // The same name goes to the trash twice, and the second file must not replace the first: it
  // becomes "old 2.png".
  for (const char* text : {"first", "second"}) {
    WriteFile(st.root / "assets" / "old.png", text);
    Reply r = st.curl("DELETE", "/files?path=assets/old.png", {});
    EXPECT_EQ(r.status, 200) << r.body;
  }
  EXPECT_EQ(*ReadFile(st.trash / "files" / "old.png"), "first");
  EXPECT_EQ(*ReadFile(st.trash / "files" / "old 2.png"), "second");
  // Each trashed file has a .trashinfo beside it that records where it came from and when it was
  // deleted.
  std::string info = *ReadFile(st.trash / "info" / "old.png.trashinfo");
  EXPECT_NE(info.find("Path=" + (st.root / "assets" / "old.png").string() + "\n"), std::string::npos) << info;
  // The deletion date is in local time, so the expected day is worked out in local time too.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char day[16];
  // The pattern stops at the T, because the time of day moves on between the deletion and this
  // check. Ten characters of date, the T and the closing zero fit into 16.
  std::strftime(day, sizeof day, "%Y-%m-%dT", &tm);
  EXPECT_NE(info.find(std::string("DeletionDate=") + day), std::string::npos) << info;

  // Both deletions emptied the name, so a third one has nothing to find.
  Reply missing = st.curl("DELETE", "/files?path=assets/old.png", {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"assets/old.png is not there"})");
}

TEST(Folders, MadeWithAKeepFile) {
  FilesStudio st("folders");
  Reply made = st.of("POST", "/folders", R"({"path":"assets/b-roll"})");
  EXPECT_EQ(made.body, R"({"path":"assets/b-roll"})");
  // The folder is not left empty, so version control that skips empty folders still keeps it.
  EXPECT_TRUE(fs::is_regular_file(st.root / "assets" / "b-roll" / ".gitkeep"));
  WriteFile(st.root / "assets" / "file", "x");
  // A taken name gives 409 whether a folder or a file holds it. A null path and a body that is an
  // array both count as no path, while broken JSON is refused before any path is read.
  for (auto [body, status, reply] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"path":"assets/b-roll"})", 409, R"({"error":"assets/b-roll is already there"})"},
           {R"({"path":"assets/file"})", 409, R"({"error":"assets/file is already there"})"},
           {R"({"path":null})", 400, R"({"error":"which file?"})"},
           {"[]", 400, R"({"error":"which file?"})"},
           {"{x", 400, R"({"error":"the body is not JSON"})"},
       }) {
    Reply r = st.of("POST", "/folders", body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(r.body, reply) << body;
  }
  Reply listing = st.of("GET", "/files");
  EXPECT_EQ(jsval::Stringify(FilesStudio::json(listing).Get("made")), R"(["assets/b-roll"])");
}

TEST(RemoveAllRetry, WaitsOutBusyFiles) {
  struct Case {
    int failures;
    std::errc err;
    bool ok;
    std::vector<int> sleeps;
  };
  // With two failures the waits are 100 and 200 ms, and the next attempt succeeds. With nine, all
  // three retries are used up and the call fails. A read-only file system will not get better by
  // waiting, so there is no sleep at all. In the last row nothing fails and its error code goes
  // unused.
  for (const Case& c : std::vector<Case>{{2, std::errc::device_or_resource_busy, true, {100, 200}},
                                         {9, std::errc::directory_not_empty, false, {100, 200, 300}},
                                         {9, std::errc::read_only_file_system, false, {}},
                                         {0, std::errc::permission_denied, true, {}}}) {
    int calls = 0;
    std::vector<int> sleeps;
    // The remover fails for the first c.failures calls and then succeeds. The sleeper just notes
    // the times, so the test does not really wait.
    RemoveDeps d{[&](const fs::path&) { return calls++ < c.failures ? std::make_error_code(c.err) : std::error_code(); },
                 [&](std::chrono::milliseconds ms) { sleeps.push_back(static_cast<int>(ms.count())); }};
    EXPECT_EQ(static_cast<bool>(removeAllRetry("/nowhere", 3, d)), c.ok) << c.failures;
    EXPECT_EQ(sleeps, c.sleeps) << c.failures;
  }
  fs::path tree = studio::testing::TempDir("remove-tree");
  WriteFile(tree / "a" / "b" / "c.txt", "x");
  EXPECT_TRUE(removeAllRetry(tree, 3));
  EXPECT_FALSE(fs::exists(tree));
}

TEST(Pages, RevisionsGuardEveryWrite) {
  FilesStudio st("pages");
  auto put = [&](const std::string& body) { return st.of("PUT", "/page", body); };
  Reply made = put(R"({"path":"shots/one.html","text":"<p>one</p>"})");
  ASSERT_EQ(made.status, 200) << made.body;
  std::string rev = FilesStudio::json(made).Get("rev").Str();
  // A page's revision is the SHA-1 of its bytes in 40 hex digits, checked here against the sha1sum
  // tool.
  auto sum = fw::Run({.argv = {"sha1sum", (st.root / "shots" / "one.html").string()}});
  ASSERT_TRUE(sum);
  EXPECT_EQ(rev, sum->out.substr(0, 40));
  Reply got = st.of("GET", "/page?path=shots/one.html");
  EXPECT_EQ(got.body, R"({"text":"<p>one</p>","rev":")" + rev + R"("})");

  // The raw string needs the delimiter x because the message ends in a bracket followed by a
  // quote, which would close a plain one.
  const std::string kChanged = R"x({"error":"shots/one.html was changed since (by the agent, or in another window)"})x";
  const std::string kPage = R"({"error":"a page of the project (.html), please"})";
  // Without expect, an existing page counts as a clash; with a wrong one, it counts as changed. A
  // missing text is refused even with the right revision, while null for a page that does not
  // exist succeeds with nothing to do. No row changes one.html, so rev stays valid for the
  // deletion at the end.
  for (auto [body, status, reply] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"path":"shots/one.html","text":"x"})", 409, R"({"error":"shots/one.html is there already"})"},
           {R"({"path":"shots/one.html","text":"x","expect":"0000"})", 409, kChanged},
           {R"({"path":"shots/one.html","expect":")" + rev + R"("})", 400, R"({"error":"the page's text, please"})"},
           {R"({"path":"shots/one.txt","text":"x"})", 400, kPage},
           {R"({"text":"x"})", 400, kPage},
           {R"({"path":"../x.html","text":"x"})", 400, R"({"error":"../x.html is not a path inside the project"})"},
           {R"({"path":"gone.html","text":null})", 200, R"({"rev":null})"},
       }) {
    Reply r = put(body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(r.body, reply) << body;
  }
  EXPECT_EQ(st.of("GET", "/page").body, kPage);
  // "Not there" instead of the complaint about the ending shows that .HTM is accepted as a page,
  // capitals included.
  EXPECT_EQ(st.of("GET", "/page?path=nope.HTM").body, R"({"error":"nope.HTM is not there"})");

  // A page that is not UTF-8 is read and written as ISO 8859-1.
  WriteFile(st.root / "old.htm", "caf\xE9");
  Reply latin = st.of("GET", "/page?path=old.htm");
  jsval::Value lv = FilesStudio::json(latin);
  // The single byte E9 comes out as the two bytes C3 A9, its UTF-8 form.
  EXPECT_EQ(lv.Get("text").Str(), "caf\xC3\xA9");
  Reply keep = put(R"({"path":"old.htm","text":"th\u00e9","expect":")" + lv.Get("rev").Str() + R"("})");
  ASSERT_EQ(keep.status, 200) << keep.body;
  // Written back, the letter is one byte again, so the page keeps its encoding.
  EXPECT_EQ(*ReadFile(st.root / "old.htm"), "th\xE9");
  // The euro sign has no place in ISO 8859-1. The revision sent is the current one, so the refusal
  // can come from the character alone, and the old bytes must stay.
  Reply euro = put(R"({"path":"old.htm","text":"\u20ac","expect":")" + FilesStudio::json(keep).Get("rev").Str() + R"("})");
  EXPECT_EQ(euro.status, 415);
  EXPECT_EQ(euro.body,
            R"x({"error":"old.htm is not written in UTF-8, and what goes in it has characters its encoding cannot hold"})x");
  EXPECT_EQ(*ReadFile(st.root / "old.htm"), "th\xE9");

  // Deletion with a stale revision keeps the page; with the right one it goes to the trash.
  EXPECT_EQ(put(R"({"path":"shots/one.html","text":null,"expect":"0000"})").body, kChanged);
  Reply del = put(R"({"path":"shots/one.html","text":null,"expect":")" + rev + R"("})");
  EXPECT_EQ(del.body, R"({"rev":null})");
  EXPECT_FALSE(fs::exists(st.root / "shots" / "one.html"));
  // The trash holds the page under its bare name, without the shots folder.
  EXPECT_EQ(*ReadFile(st.trash / "files" / "one.html"), "<p>one</p>");
}

}  // namespace
}  // namespace fw::projectfiles
