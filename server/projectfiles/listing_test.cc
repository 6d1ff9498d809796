/*
 * Checks the listing against real folders in the temp directory and against the collator of a node
 * process. A Tree builds one project with pages at several depths, nested asset folders and five
 * links, and the main test compares the whole listing with fixed expectations. The collation test
 * sorts awkward names both ways and wants the same order. Since nodeOrder starts node, that
 * program must be installed for the comparisons to pass.
 */
#include "projectfiles/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/process.h"
#include "jsval/value.h"
#include "medialinks/medialinks.h"
#include "projectfiles/internal.h"

namespace fw::projectfiles {
namespace {
namespace fs = std::filesystem;

// The process id in the name keeps test processes running side by side apart, and what an earlier
// run left under the same name is removed first.
fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-projectfiles-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void put(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The order node's Intl.Collator('und', {numeric: true}) gives the names.
std::vector<std::string> nodeOrder(const std::vector<std::string>& names) {
  jsval::Value list = jsval::Value::NewArray();
  for (const auto& n : names) list.Append(jsval::Value::NewString(n));
  const char* script =
      "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>{const c=new "
      "Intl.Collator('und',{numeric:true});"
      "process.stdout.write(JSON.stringify(JSON.parse(s).sort(c.compare)))})";
  auto r = Run({.argv = {"node", "-e", script}}, jsval::Stringify(list));
  EXPECT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
  std::vector<std::string> out;
  // A node that could not be started has already been recorded as a failure above; the empty list
  // then keeps the test from reading a result that is not there.
  if (!r) return out;
  auto v = jsval::Parse(r->out);
  if (v)
    for (const auto& item : v->Items()) out.push_back(item.Str());
  return out;
}

TEST(Collation, OrdersNamesAsTheBrowserDoes) {
  std::vector<std::string> names = {"clip 10.mp4", "clip 2.mp4", "Clip 3.mp4", "b",      "B",
                                    "a",           "ä",          "A",          "z9",     "z10",
                                    "z010",        "x 1",        "x01",        "_under", "-dash",
                                    "10",          "9",          "中文",       "日本",   "émile",
                                    "Emile",       "e",          "😀",          "ÿ",      "clip 2 b.mp4",
                                    "clip2.mp4"};
  std::vector<std::string> ours = names;
  // Both sides sort stably, so names the collation holds equal, such as "z10" and "z010", stay in
  // the order of the input and do not upset the comparison.
  std::stable_sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) { return CollateLess(a, b); });
  EXPECT_EQ(ours, nodeOrder(names));
}

TEST(Helpers, KindsTimesAndRelativePaths) {
  struct Case {
    std::string name, kind;
  };
  // Endings count in either letter case, and ".png" is "other" because nothing stands before its
  // dot.
  for (const Case& c : std::vector<Case>{{"a.HTML", "page"},
                                         {"x.htm", "page"},
                                         {"p.JPG", "image"},
                                         {".png", "other"},
                                         {"v.webm", "video"},
                                         {"s.opus", "audio"},
                                         {"notes.txt", "other"},
                                         {"noext", "other"}})
    EXPECT_EQ(kindOf(c.name), c.kind) << c.name;
  // These stand on both sides of the half: 1000.499999 goes down and 1000.5 goes up.
  EXPECT_EQ(msOf({1, 499999}), 1000);
  EXPECT_EQ(msOf({1, 500000}), 1001);
  // 2.5 gives 3, which tells rounding half up from rounding half to even, where it would be 2.
  EXPECT_EQ(msOf({0, 2500000}), 3);
  EXPECT_EQ(posixRel("/a/b", "/a/b/c/d.png"), "c/d.png");
  // A relative path has no lexical relation to an absolute root, so it comes back whole with its
  // backslash turned.
  EXPECT_EQ(posixRel("/a/b", "rel\\x"), "rel/x");
}

// A project tree with pages at several depths, assets in collation order, made folders, a deep
// nest and links of every sort.
struct Tree {
  fs::path base, root, home, outside, allowed;
  Tree() {
    base = tempDir("tree");
    root = base / "proj";
    home = base / "home";
    outside = base / "outside";
    allowed = base / "allowed";
    fs::create_directories(home);
    put(root / "film.html", "<film>");
    // Four of these are to be listed: shots/film.html, shots/a.HTM, a/b/c/p.html and top.html. The
    // others fail for a left-out folder, a hidden folder, a depth of four or an ending that is no
    // page.
    for (const char* p :
         {"shots/film.html", "shots/a.HTM", "node_modules/n.html", "dist/d.html", "shots/vendor/v.html",
          ".hidden/h.html", "a/b/c/p.html", "a/b/c/d/p.html", "notes.txt", "top.html"})
      put(root / p, "<p>");
    for (const char* p :
         {"clip 10.mp4", "clip 2.mp4", "Clip 3.mp4", ".gitkeep", "made/.gitkeep", "sub/x.png"})
      put(root / "assets" / p, "data");
    fs::path deep = root / "assets";
    // Nine levels, one more than the walk enters, so that d9 must show up as a folder while f9.png
    // must not show up at all.
    for (int i = 1; i <= 9; i++) {
      deep /= "d" + std::to_string(i);
      put(deep / ("f" + std::to_string(i) + ".png"));
    }
    put(outside / "o.png");
    put(allowed / "song.mp3", "sound");
    // Registers allowed with the data folder, which is what makes the music link readable. The
    // folder outside is not registered, so its link must count as missing although the target
    // exists.
    EXPECT_TRUE(medialinks::Add(home, {allowed}));
    fs::create_symlink(allowed, root / "assets" / "music");
    fs::create_symlink(outside, root / "assets" / "away");
    fs::create_symlink(".", root / "assets" / "again");  // back to assets/, already walked
    // Seen from inside sub this target is sub itself, a loop that has to be cut while sub is still
    // being walked.
    fs::create_symlink("../sub", root / "assets" / "sub" / "self");
    fs::create_symlink("nowhere.png", root / "assets" / "broken.png");
  }
  ~Tree() { fs::remove_all(base); }
};

TEST(ListFiles, PagesAssetsFoldersAndLinks) {
  Tree t;
  Listing l = ListFiles(t.home, t.root);
  std::vector<std::string> pages;
  for (const auto& p : l.pages) pages.push_back(p.path);
  EXPECT_EQ(pages, (std::vector<std::string>{"a/b/c/p.html", "shots/a.HTM", "shots/film.html", "top.html"}));

  std::vector<std::string> files;
  for (const auto& f : l.files) files.push_back(f.path);
  // Deeper folders come first because "d" sorts before "f" at each level. The link to the outside
  // folder is listed as a file, since its target may not be looked at.
  EXPECT_EQ(files,
            (std::vector<std::string>{
                "assets/away", "assets/broken.png", "assets/clip 2.mp4", "assets/Clip 3.mp4",
                "assets/clip 10.mp4", "assets/d1/d2/d3/d4/d5/d6/d7/d8/f8.png",
                "assets/d1/d2/d3/d4/d5/d6/d7/f7.png", "assets/d1/d2/d3/d4/d5/d6/f6.png",
                "assets/d1/d2/d3/d4/d5/f5.png", "assets/d1/d2/d3/d4/f4.png", "assets/d1/d2/d3/f3.png",
                "assets/d1/d2/f2.png", "assets/d1/f1.png", "assets/music/song.mp3", "assets/sub/x.png"}));
  // The ordering of the plain names holds against the browser's own collator.
  EXPECT_EQ(nodeOrder(files), files);

  // The two looping links are listed as folders, yet nothing below them appears here or among the
  // files.
  EXPECT_EQ(l.folders,
            (std::vector<std::string>{"assets/again", "assets/d1", "assets/d1/d2", "assets/d1/d2/d3",
                                      "assets/d1/d2/d3/d4", "assets/d1/d2/d3/d4/d5",
                                      "assets/d1/d2/d3/d4/d5/d6", "assets/d1/d2/d3/d4/d5/d6/d7",
                                      "assets/d1/d2/d3/d4/d5/d6/d7/d8", "assets/d1/d2/d3/d4/d5/d6/d7/d8/d9",
                                      "assets/made", "assets/music", "assets/sub", "assets/sub/self"}));
  EXPECT_EQ(l.made, (std::vector<std::string>{"assets", "assets/made"}));

  std::map<std::string, ListedLink> links;
  for (const auto& k : l.links) links[k.path] = k;
  // Stops the test on a wrong count, because the lookups below would quietly add an empty link for
  // a path that is not in the map.
  ASSERT_EQ(links.size(), 5u);
  EXPECT_FALSE(links["assets/music"].missing);
  EXPECT_EQ(links["assets/music"].to, t.allowed.string());
  EXPECT_TRUE(links["assets/away"].missing);
  EXPECT_TRUE(links["assets/broken.png"].missing);
  EXPECT_EQ(links["assets/broken.png"].to, (t.root / "assets" / "nowhere.png").string());
  EXPECT_FALSE(links["assets/again"].missing);
  EXPECT_FALSE(links["assets/sub/self"].missing);
  EXPECT_EQ(links["assets/sub/self"].to, (t.root / "assets" / "sub").string());

  for (const auto& f : l.files) {
    if (f.path == "assets/away" || f.path == "assets/broken.png") {
      // Without a usable target both times come from the link itself, so they must agree.
      EXPECT_EQ(f.size, 0) << f.path;
      EXPECT_EQ(f.added, f.mtime) << f.path;
    }
    if (f.path == "assets/music/song.mp3") {
      // Five bytes is the length of "sound": the size is the target's, not the link's.
      EXPECT_EQ(f.size, 5);
    }
    if (f.path == "assets/clip 2.mp4") {
      EXPECT_EQ(f.kind, "video");
    }
  }
}

TEST(ListFiles, ProjectWithoutAssetsStillListsPages) {
  fs::path root = tempDir("bare");
  put(root / "film.html");
  put(root / "shots" / "one.html");
  // The data folder is empty here, which the walker must accept.
  Listing l = ListFiles({}, root);
  EXPECT_TRUE(l.files.empty() && l.folders.empty() && l.made.empty() && l.links.empty());
  ASSERT_EQ(l.pages.size(), 1u);
  // The first 53 characters end just before the path's value, and the second check starts after
  // the page's last number. The file time between them differs from run to run.
  EXPECT_EQ(ListingJSON(l).substr(0, 53), R"({"files":[],"folders":[],"made":[],"pages":[{"path":")");
  EXPECT_TRUE(ListingJSON(l).ends_with(R"(}],"links":{}})"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::projectfiles
