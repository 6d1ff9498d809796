/*
 * Runs the folder browser against real folder trees under the system's temporary folder, and
 * underRoot against plain path texts. Tests that need a tree build a Homes, whose home part is
 * what may be shown and whose away part must stay out of the results. Failed listings go through
 * refusal, which reduces them to status, code and message for comparison. Many expected paths are
 * passed through canonical, because the browser answers with links resolved.
 */
#include "library/browse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fw::library {
namespace {
namespace fs = std::filesystem;

// A home folder of its own, with a sibling folder outside it.
struct Homes {
  // base must stay declared first: members are initialised in this order, and home and away are
  // built from it.
  fs::path base, home, away;
  // The process id and the test's own name keep runs and tests going on side by side out of each
  // other's folders.
  explicit Homes(const std::string& name)
      : base(fs::temp_directory_path() / ("fw-browse-" + std::to_string(::getpid()) + "-" + name)),
        home(base / "home"),
        away(base / "away") {
    // Clears what an earlier, broken-off run may have left under the same name.
    fs::remove_all(base);
    fs::create_directories(home);
    fs::create_directories(away);
  }
  ~Homes() {
    std::error_code ec;
    // A folder without rights cannot be opened to be emptied, so the rights come back before the
    // removal. In tests that have no "locked" folder the error lands in ec and is ignored.
    fs::permissions(home / "locked", fs::perms::owner_all, ec);
    fs::remove_all(base);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(p) << "x";
}

std::vector<std::string> names(const Listing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.folders) out.push_back(e.name);
  return out;
}

// A refusal's facts as the browse route answers them.
struct Refusal {
  int Status = 0;
  std::string Code;
  std::string Message;
};
// EXPECT checks let the test run on after a failure, so the early returns keep error() from being
// read on a success and hand back an empty Refusal, which then fails the caller's comparisons.
Refusal refusal(const Result<Listing>& r) {
  EXPECT_FALSE(r.has_value());
  if (r) return {};
  EXPECT_TRUE(r.error().Is(ErrBrowse)) << r.error().text();
  if (!r.error().Is(ErrBrowse)) return {};
  return {r.error().HttpStatus(), r.error().Code(), r.error().AnswerText()};
}

TEST(Browse, ListsAThousandFoldersAsPeopleSortThem) {
  Homes h("many");
  fs::path big = h.home / "big";
  // 998 takes and the three names below make 1001 visible folders, one more than kBrowseLimit, so
  // exactly one is cut and more is set. The hidden folder and the text file must not count.
  for (int i = 1; i <= 998; i++) fs::create_directories(big / ("Take " + std::to_string(i)));
  // The literal is split after \xa9 because a hex escape runs on through hex digits and would
  // swallow the "c" of "clair".
  for (const char* n : {"Banana", "apple",
                        "\xc3\xa9"
                        "clair"})
    fs::create_directories(big / n);
  fs::create_directories(big / ".git");
  touch(big / "notes.txt");
  touch(big / "Take 7" / "film.html");

  auto l = browseFolder("big", h.home);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_TRUE(l->more);
  ASSERT_EQ(l->folders.size(), 1000u);
  std::vector<std::string> got = names(*l);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{"apple", "Banana",
                                      "\xc3\xa9"
                                      "clair",
                                      "Take 1", "Take 2"}));
  // Three names come before the takes, so place i holds Take i - 2: place 12 is Take 10, and the
  // last place, 999, is Take 997. Take 998 is the one cut.
  EXPECT_EQ(got[12], "Take 10");
  EXPECT_EQ(got.back(), "Take 997");
  EXPECT_EQ(l->folders[9].path, (big / "Take 7").string());
  // Place 9 is Take 7, the one folder given a film.html; its neighbour Take 6 shows that the mark
  // is set per folder.
  EXPECT_TRUE(l->folders[9].film);
  EXPECT_FALSE(l->folders[8].film);
  EXPECT_EQ(l->path, fs::canonical(big).string());
  EXPECT_EQ(l->name, "big");
  EXPECT_EQ(l->parent, fs::canonical(h.home).string());
}

TEST(Browse, KeepsToTheHomeFolder) {
  Homes h("links");
  fs::create_directories(h.home / "Films" / "Trailer");
  touch(h.home / "Films" / "Trailer" / "film.html");
  // Three links cover the three outcomes: one leads outside the home folder, one stays inside and
  // one points to nothing. Only the inside one may be listed.
  fs::create_directory_symlink(h.away, h.home / "Films" / "Away");
  fs::create_directory_symlink(h.home / "Films" / "Trailer", h.home / "Films" / "Shortcut");
  fs::create_directory_symlink(h.home / "gone", h.home / "Films" / "Dangling");
  touch(h.home / "a file");
  // The home folder is reached through a link too: listings speak of the real folder.
  fs::create_directory_symlink(h.home, h.base / "linked-home");

  auto l = browseFolder("Films", h.base / "linked-home");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(names(*l), (std::vector<std::string>{"Shortcut", "Trailer"}));
  // The home part of the path is resolved, but the entry keeps the link's own name and does not
  // turn into Trailer.
  EXPECT_EQ(l->folders[0].path, (fs::canonical(h.home) / "Films" / "Shortcut").string());
  EXPECT_TRUE(l->folders[0].film);
  EXPECT_FALSE(l->film);

  auto top = browseFolder("", h.home);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, fs::canonical(h.home).string());
  EXPECT_EQ(top->root, top->path);
  EXPECT_FALSE(top->parent.has_value());
  // The ".." takes Trailer off again, so the listing is of Films.
  auto absolute = browseFolder((h.home / "Films" / "Trailer" / "..").string(), h.home);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->path, fs::canonical(h.home / "Films").string());

  // "/" and ".." do exist, so they get past resolving and are refused by the containment check;
  // "nowhere" and the dangling link already fail to resolve.
  struct Case {
    std::string asked;
    int status;
    std::string code, message;
  } cases[] = {
      {"/", 403, "outside", "Only folders in your home folder are shown here."},
      {"..", 403, "outside", "Only folders in your home folder are shown here."},
      {"Films/Away", 403, "outside", "Only folders in your home folder are shown here."},
      {"nowhere", 404, "not-found", "That folder does not exist."},
      {"Films/Dangling", 404, "not-found", "That folder does not exist."},
      {"a file", 400, "file", "That is a file, not a folder."},
  };
  for (const auto& c : cases) {
    Refusal be = refusal(browseFolder(c.asked, h.home));
    EXPECT_EQ(be.Status, c.status) << c.asked;
    EXPECT_EQ(be.Code, c.code) << c.asked;
    EXPECT_EQ(be.Message, c.message) << c.asked;
  }
  EXPECT_FALSE(browseFolder("", h.base / "no-home"));
}

TEST(Browse, AFolderWithoutReadingRightsIsDenied) {
  // Root passes permission checks, so the folder would open and no refusal could be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Homes h("denied");
  fs::create_directories(h.home / "locked");
  // Resolving the folder and asking for its type need rights on its parents only, so the refusal
  // comes when readFolders opens it.
  fs::permissions(h.home / "locked", fs::perms::none);
  Refusal be = refusal(browseFolder("locked", h.home));
  EXPECT_EQ(be.Status, 403);
  EXPECT_EQ(be.Code, "denied");
  EXPECT_EQ(be.Message, "You do not have permission to open this folder.");
}

TEST(Browse, UnderRootByText) {
  struct Case {
    const char *root, *path;
    bool under;
  } cases[] = {
      {"/home/ann", "/home/ann", true},      {"/home/ann", "/home/ann/x/y", true},
      {"/home/ann", "/home/annie", false},   {"/home/ann", "/home", false},
      {"/home/ann", "/home/ann/..x", false}, {"/home/ann", "/etc", false},
  };
  // Nothing here has to exist, since underRoot never touches the disk. The "..x" case pins down
  // that a name beginning with two dots counts as outside although it lies below the root.
  for (const auto& c : cases) EXPECT_EQ(underRoot(c.root, c.path), c.under) << c.path;
}

TEST(Browse, PlacesAndRecentFoldersInsideTheHomeFolder) {
  Homes h("places");
  for (const char* d : {"Desktop", "Downloads", "Videos/Frindlewick/Projects"})
    fs::create_directories(h.home / d);
  touch(h.home / "Documents");  // a file is no place
  // Movies resolves to Desktop, which comes earlier among the candidates, so only the id "desktop"
  // remains.
  fs::create_directory_symlink(h.home / "Desktop",
                               h.home / "Movies");  // the same folder twice is listed once
  fs::path home = fs::canonical(h.home);

  Places p =
      browsePlaces(h.home, h.home / "Videos/Frindlewick/Projects",
                   {(h.home / "Films/A").string(), (h.home / "Films/B").string(), (h.home / "top").string(),
                    (h.away / "x").string(), (h.home / "w/1").string(), (h.home / "Desktop/c").string(),
                    (h.home / "Downloads/d").string(), (h.home / "Videos/e").string()});
  // Place has no equality of its own, so the places are compared as pairs of id and path.
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto& pl : p.places) places.emplace_back(pl.id, pl.path);
  EXPECT_EQ(places, (std::vector<std::pair<std::string, std::string>>{
                        {"home", home.string()},
                        {"library", (home / "Videos/Frindlewick/Projects").string()},
                        {"desktop", (home / "Desktop").string()},
                        {"downloads", (home / "Downloads").string()},
                        {"videos", (home / "Videos").string()}}));
  // Films is there once, the home folder and folders outside it never, and a folder that is not there
  // (w) is skipped; four at most.
  fs::create_directories(h.home / "Films");
  // The last project's folder, Videos/Frindlewick, exists inside the home folder, so only the
  // limit of four keeps it out. The projects themselves are never created, just the folders that
  // hold them.
  p = browsePlaces(h.home, h.away,
                   {(h.home / "Films/A").string(), (h.home / "Films/B").string(), (h.home / "top").string(),
                    (h.away / "x").string(), (h.home / "w/1").string(), (h.home / "Desktop/c").string(),
                    (h.home / "Downloads/d").string(), (h.home / "Videos/e").string(),
                    (h.home / "Videos/Frindlewick/f").string()});
  EXPECT_EQ(p.recent, (std::vector<std::string>{(home / "Films").string(), (home / "Desktop").string(),
                                                (home / "Downloads").string(), (home / "Videos").string()}));
  // A library outside the home folder is no place.
  EXPECT_EQ(p.places[1].id, "desktop");
  // The library given here does exist, so the empty result comes from the missing home folder
  // alone.
  EXPECT_TRUE(browsePlaces(h.base / "no-home", h.home, {}).places.empty());
}

}  // namespace
}  // namespace fw::library
