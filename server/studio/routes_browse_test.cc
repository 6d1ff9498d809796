/*
 * Drives the folder browser, the system dialogs and the reveal route with HTTP requests to a live
 * studio. Each test swaps one hook in EditorDeps for a controlled one: a temporary home folder, a
 * shell script in place of the dialog program, or a recorder of revealed paths. Requests go
 * through call, and the replies are compared as exact text or read through json. The dialog test
 * also reads back the arguments its script was started with, so it checks both directions of the
 * exchange.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "jsval/value.h"
#include "platform/pickers.h"
#include "studio/routes_library.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;

// A body that does not parse becomes a default Value, so the expectations on its fields fail
// instead of the test reading an empty result.
jsval::Value json(const Reply& r) { return jsval::Parse(r.body).value_or(jsval::Value()); }

// Sends the studio key and the editor's origin with every request, so a refusal seen in these
// tests comes from what the test varies.
Reply call(const Live& live, const std::string& method, const std::string& target,
           const std::string& body = "") {
  return request(live.port, method, target, {{"x-studio-key", live.key}, {"Origin", live.origin}}, body);
}

TEST(BrowseRoutes, ListsBelowTheHomeFolderWithPlacesAndRecentFolders) {
  fs::path user = TempDir("browse-user");
  Live live("browse", [user](EditorDeps& d) { d.UserHome = [user] { return user; }; });
  fs::path takes = user / "Takes";
  // With the two folders below this makes 1001, one more than the 1000 a listing returns, so
  // "more" must be true.
  for (int i = 1; i <= 999; i++) fs::create_directories(takes / ("Take " + std::to_string(i)));
  fs::create_directories(takes / "Banana");
  fs::create_directories(takes / "apple");
  fs::create_directories(user / "Desktop");
  // Opening this project through the API puts it in the library, which is where the recent folders
  // come from; the list names its parent, Films, not Trailer itself.
  WriteFile(user / "Films" / "Trailer" / "film.html", FilmText(640));
  ASSERT_EQ(
      call(live, "POST", "/api/projects", R"({"path":")" + (user / "Films" / "Trailer").string() + R"("})")
          .status,
      200);

  // A relative path is taken from the home folder.
  Reply r = call(live, "GET", "/api/browse?path=Takes");
  ASSERT_EQ(r.status, 200) << r.body;
  jsval::Value v = json(r);
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"path", "root", "parent", "name", "film", "folders", "more",
                                                "places", "recent"}));
  ASSERT_EQ(v.Get("folders").Len(), 1000u);
  EXPECT_TRUE(v.Get("more").Bool());
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 4; i++) first.push_back(v.Get("folders").Index(i).Get("name").Str());
  EXPECT_EQ(first, (std::vector<std::string>{"apple", "Banana", "Take 1", "Take 2"}));
  // Names sort without regard to case and numbers by value: after apple and Banana, Take n stands
  // at index n + 1, so Take 10 is at 11. Plain text order would put it right after Take 1.
  EXPECT_EQ(v.Get("folders").Index(11).Get("name").Str(), "Take 10");
  EXPECT_EQ(v.Get("folders").Index(0).Keys(), (std::vector<std::string>{"name", "path", "film"}));
  EXPECT_EQ(v.Get("parent").Str(), fs::canonical(user).string());

  // Without a path the home folder itself is listed; it is the top of what may be browsed, so its
  // parent is null.
  jsval::Value top = json(call(live, "GET", "/api/browse"));
  EXPECT_EQ(top.Get("parent").Kind(), jsval::kNull);
  EXPECT_EQ(top.Get("name").Str(), user.filename().string());
  EXPECT_EQ(top.Get("places").Len(), 2u);
  EXPECT_EQ(top.Get("places").Index(1).Get("id").Str(), "desktop");
  ASSERT_EQ(top.Get("recent").Len(), 1u);
  EXPECT_EQ(top.Get("recent").Index(0).Str(), fs::canonical(user / "Films").string());
  jsval::Value films =
      json(call(live, "GET", "/api/browse?path=" + route::QueryEscape((user / "Films").string())));
  EXPECT_TRUE(films.Get("folders").Index(0).Get("film").Bool());

  // %2F decodes to "/", which exists but lies above the home folder, hence 403 and not 404.
  Reply outside = call(live, "GET", "/api/browse?path=%2F");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, R"({"error":"Only folders in your home folder are shown here.","code":"outside"})");
  Reply missing = call(live, "GET", "/api/browse?path=nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"That folder does not exist.","code":"not-found"})");
  fs::remove_all(user);
}

// A stand-in dialog program that writes its arguments, one a line, beside itself.
void fakeDialog(const fs::path& bin, const std::string& name, const std::string& out, int code) {
  // The redirect overwrites the args file, so it holds the last run only. The output and the
  // folder path stand inside single quotes in the script and must not contain one.
  WriteFile(bin / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                            (bin / "args").string() + "'\nprintf '%s' '" + out + "'\nexit " +
                            std::to_string(code) + "\n");
  fs::permissions(bin / name, fs::perms::owner_all);
}

// Empty lines are kept as empty entries, and an argument that contains a newline comes back as
// several entries.
std::vector<std::string> argsOf(const fs::path& bin) {
  std::ifstream in(bin / "args");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(BrowseRoutes, DialogsRunTheSystemsProgram) {
  fs::path bin = TempDir("pick-bin");
  fs::path start = TempDir("pick-start");
  Live live("pick", [bin](EditorDeps& d) {
    d.Pickers = [bin] {
      platform::Pickers p = platform::PickersFromEnvironment();
      // The fixed system name and a search limited to bin make the route start the script below on
      // whatever machine the test runs, never a real dialog.
      p.System = "linux";
      p.Find = platform::SearchPathFinder(bin.string());
      return p;
    };
  });
  fakeDialog(bin, "zenity", "/home/ann/Films\n", 0);
  Reply chosen = call(live, "POST", "/api/pick-folder", R"({"at":")" + start.string() + R"("})");
  EXPECT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body, R"({"path":"/home/ann/Films"})");
  EXPECT_EQ(argsOf(bin),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Choose a folder",
                                      "--filename=" + start.string() + "/"}));

  std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // A title is trimmed, then cut to 120 UTF-16 units. In the last case 119 letters leave room for
  // half of the two-unit smile, and that lone half is written as U+FFFD (EF BF BD). A body that is
  // not JSON counts as empty, and an "at" that is not a string adds no --filename.
  struct Case {
    std::string body, title;
  } titles[] = {
      {"not json", "Choose a folder"},
      {R"({"title":"   ","at":5})", "Choose a folder"},
      {R"({"title":"  Where to?  "})", "Where to?"},
      {R"({"title":")" + std::string(200, 'x') + R"("})", std::string(120, 'x')},
      {R"({"title":")" + std::string(119, 'a') + smile + std::string(79, 'b') + R"("})",
       std::string(119, 'a') + "\xEF\xBF\xBD"},
  };
  for (const auto& c : titles) {
    ASSERT_EQ(call(live, "POST", "/api/pick-folder", c.body).status, 200) << c.body;
    EXPECT_EQ(argsOf(bin),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=" + c.title}))
        << c.body;
  }

  fakeDialog(bin, "zenity", "/home/ann/a.mp4\n/home/ann/b.png\n", 0);
  Reply files = call(live, "POST", "/api/pick-files", R"({"title":"Bring in","at":"/ignored"})");
  EXPECT_EQ(files.body, R"({"paths":["/home/ann/a.mp4","/home/ann/b.png"]})");
  // A separator argument that ends in a newline reads back as the two entries "--separator=" and
  // "". The "at" of the request leaves no trace here, as only the folder dialog takes one.
  EXPECT_EQ(argsOf(bin), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=", "",
                                                   "--title=Bring in"}));

  // Exit code 1 with no output is a dialog the person cancelled: an answer of nothing chosen, not
  // an error.
  fakeDialog(bin, "zenity", "", 1);
  EXPECT_EQ(call(live, "POST", "/api/pick-folder", "{}").body, R"({"path":null})");
  EXPECT_EQ(call(live, "POST", "/api/pick-files", "").body, R"({"paths":[]})");

  // With the script gone the search finds no program, which is reported as 501.
  fs::remove(bin / "zenity");
  Reply noFolder = call(live, "POST", "/api/pick-folder", "{}");
  EXPECT_EQ(noFolder.status, 501);
  EXPECT_EQ(noFolder.body, R"({"error":"no folder dialog on this system"})");
  Reply noFiles = call(live, "POST", "/api/pick-files", "{}");
  EXPECT_EQ(noFiles.status, 501);
  EXPECT_EQ(noFiles.body, R"({"error":"no file dialog on this system"})");
  fs::remove_all(bin);
  fs::remove_all(start);
}

TEST(BrowseRoutes, RevealShowsTheProjectOrOneOfItsFiles) {
  std::mutex mu;  // guards shown: the reveal hook runs on the request's task
  std::vector<std::string> shown;
  // The hook refers to mu and shown, so both are declared before live and outlive it.
  Live live("reveal", [&](EditorDeps& d) {
    d.Reveal = [&](const fs::path& p) {
      std::lock_guard<std::mutex> lock(mu);
      shown.push_back(p.string());
    };
  });
  fs::path work = TempDir("reveal-work");
  WriteFile(work / "film" / "film.html", FilmText(640));
  WriteFile(work / "film" / "assets" / "a.png", "png");
  // Link targets are relative to the link's own folder: the first leads to assets/a.png, the
  // second to a file that does not exist.
  fs::create_symlink("a.png", work / "film" / "assets" / "link.png");
  fs::create_symlink("gone.png", work / "film" / "assets" / "dangling.png");
  auto p = live.lib->OpenProject(work / "film", false);
  ASSERT_TRUE(p);
  std::string route = "/api/projects/" + p->ID + "/reveal";

  // An empty "shown" means the hook must not run. Without a usable path the project folder is
  // shown, even for an array body. A link is shown as itself unless "original" asks for its
  // target; a dangling link then has no target to resolve and gets 400, while a plain missing file
  // gets 404.
  struct Case {
    std::string body;
    int status;
    std::string reply, shown;
  } cases[] = {
      {"", 200, "{}", p->Path},
      {R"({"path":""})", 200, "{}", p->Path},
      {R"(["assets/a.png"])", 200, "{}", p->Path},
      {R"({"path":"assets/a.png"})", 200, "{}", p->Path + "/assets/a.png"},
      {R"({"path":"assets/link.png"})", 200, "{}", p->Path + "/assets/link.png"},
      {R"({"path":"assets/link.png","original":true})", 200, "{}", p->Path + "/assets/a.png"},
      {R"({"path":"assets/dangling.png","original":true})", 400,
       R"({"error":"assets/dangling.png is not a path inside the project"})", ""},
      {R"({"path":"assets/none.png"})", 404, R"({"error":"that is not there any more"})", ""},
      {R"({"path":"../film.html"})", 400, R"({"error":"../film.html is not a path inside the project"})", ""},
      {"nope", 400, R"({"error":"the body is not JSON"})", ""},
  };
  for (const auto& c : cases) {
    {
      // The lock must be released before the request: the hook takes the same mutex while call
      // waits for the reply, so holding it would block both.
      std::lock_guard<std::mutex> lock(mu);
      shown.clear();
    }
    Reply r = call(live, "POST", route, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
    std::lock_guard<std::mutex> lock(mu);
    // Comparing the whole list also catches a hook that ran twice.
    EXPECT_EQ(shown, c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown})
        << c.body;
  }
  EXPECT_EQ(call(live, "POST", "/api/projects/nosuchproject/reveal", "{}").body,
            R"({"error":"no such project"})");
  // The project is still in the library but its film is gone, which gives 410 with a code, unlike
  // the unknown id above.
  fs::remove(work / "film" / "film.html");
  Reply noFilm = call(live, "POST", route, "{}");
  EXPECT_EQ(noFilm.status, 410);
  EXPECT_EQ(json(noFilm).Get("code").Str(), "missing-film");
  fs::remove_all(work);
}

}  // namespace
}  // namespace fw::studio
