/*
 * Checks one-clip films, film copies, source paths and the validated replace on real files in
 * scratch folders. Most tests write kFilm as film.html, have clipFilm cut one clip out of it, and
 * read the result back from the new folder, either parsed through only or as raw text. A film
 * value can be read once with filmDoc and handed to several calls; an empty value makes clipFilm
 * read film.html itself. Each successful clip is removed by the test, since the caller owns its
 * folder.
 */
#include "nle/clipfilm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "base/files.h"
#include "exports/names.h"
#include "exports/queue.h"
#include "filmdoc/reader.h"
#include "nle/internal.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::Scratch;

// The tests count on these details: the first track sets all three flags and its clip a starts at
// 12 instead of 0, the style mixes matching, missing and differing quotes, web, abs and drive have
// addresses that are not relative, and b stands alone on the second track.
constexpr std::string_view kFilm = R"film(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=320, height=180">
<link rel="stylesheet" href='css/film.css'>
<link rel="stylesheet" href="css/odd.css'x">
</head>
<body>
<section muted hidden locked>
  <iframe id="a" src="shots/a.html#t=0,4" at="12" class="big" style="background: url( &quot;img/bg.png&quot; ) , url(img/b.png), url(&quot;img/c.png'), url(data:image/png;base64,AA)"></iframe>
  <img id="web" src="https://example.com/x.png#t=0,1" at="4">
  <img id="abs" src="/abs/x.png#t=0,1" at="5">
  <img id="drive" src="C:/media/x.png#t=0,1" at="6">
</section>
<section>
  <iframe id="b" src="shots/b.html#t=0,2"></iframe>
</section>
</body>
</html>
)film";

// Uses EXPECT because ASSERT cannot return from a function with a value; a failed read therefore
// goes on with an empty text instead of dereferencing the error.
jsval::Value only(const fs::path& dir) {
  auto text = ReadFile(dir / "film.html");
  EXPECT_TRUE(text);
  filmdoc::FilmText read = filmdoc::ReadFilmText(text ? *text : "");
  EXPECT_TRUE(read.Problems.empty()) << (read.Problems.empty() ? "" : read.Problems[0]);
  return read.Doc;
}

TEST(ClipFilm, OneClipReachesTheProjectFromItsFolder) {
  Scratch root;
  ASSERT_TRUE(WriteFileAtomic(root / "film.html", kFilm));
  jsval::Value over = jsval::Value::NewObject();
  // Replaces the clip's own time range, 0 to 4 in its src, and comes back below as [3,5].
  over.Set("time", jsval::Value::NewArray({jsval::Value::NewNumber(3), jsval::Value::NewNumber(5)}));
  auto clip = clipFilm(root.path, "a", over, jsval::Value());
  ASSERT_TRUE(clip) << clip.error().text();
  EXPECT_EQ(clip->Dir.parent_path(), root.path / ".film" / "cache" / "export");
  EXPECT_TRUE(std::regex_match(clip->Dir.filename().string(),
                               std::regex("clip-" + std::to_string(::getpid()) + "-[0-9a-f]{8}")));
  EXPECT_EQ(clip->Stage.W, 320);
  EXPECT_EQ(clip->Stage.H, 180);
  EXPECT_EQ(Entries(clip->Dir), std::vector<std::string>{"film.html"});

  std::string text = *ReadFile(clip->Dir / "film.html");
  // The folder lies four levels below the project (.film, cache, export and its own name), so a
  // rewritten address starts with four "../". The single quotes around the value are kept.
  EXPECT_NE(text.find("href='../../../../css/film.css'"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(href="css/odd.css'x")"), std::string::npos) << "differing quotes stay";

  jsval::Value film = only(clip->Dir);
  ASSERT_EQ(film.Get("tracks").Len(), 1u);
  jsval::Value track = film.Get("tracks").Index(0);
  // The source track sets muted, hidden and locked; the one-clip film keeps the first and drops
  // the other two.
  EXPECT_TRUE(track.Get("muted").Bool());
  EXPECT_FALSE(track.Get("hidden").Bool());
  EXPECT_FALSE(track.Get("locked").Bool());
  ASSERT_EQ(track.Get("clips").Len(), 1u);
  jsval::Value c = track.Get("clips").Index(0);
  EXPECT_EQ(c.Get("src").Str(), "../../../../shots/a.html");
  // The clip stood at 12 on the film and is moved to 0, so that its film starts with it.
  EXPECT_EQ(c.Get("at").Num(), 0);
  EXPECT_EQ(jsval::Stringify(c.Get("time")), "[3,5]");
  EXPECT_EQ(c.Get("class").Str(), "big");
  // The matching quotes and the bare address are rewritten, and the spaces inside the first pair
  // of brackets go. The address opened with a double quote and closed with a single one stays as
  // it was, as does the data address.
  EXPECT_EQ(c.Get("style").Str(),
            "background: url(\"../../../../img/bg.png\") , url(../../../../img/b.png), url(\"img/c.png'), "
            "url(data:image/png;base64,AA)");

  clip->Remove();
  EXPECT_FALSE(fs::exists(clip->Dir));
}

TEST(ClipFilm, AddressesThatAreNotRelativeStay) {
  Scratch root;
  ASSERT_TRUE(WriteFileAtomic(root / "film.html", kFilm));
  auto film = filmDoc(root.path);
  ASSERT_TRUE(film) << film.error().text();
  // One address with a web scheme, one from the root and one with a drive letter.
  for (const char* id : {"web", "abs", "drive"}) {
    auto clip = clipFilm(root.path, id, jsval::Value(), *film);
    ASSERT_TRUE(clip) << clip.error().text();
    jsval::Value c = only(clip->Dir).Get("tracks").Index(0).Get("clips").Index(0);
    EXPECT_EQ(c.Get("src").Str().find("../"), std::string::npos) << id << ": " << c.Get("src").Str();
    clip->Remove();
  }
  // A fragment and a data address too, on a film value handed in.
  jsval::Value f = jsval::Clone(*film);
  // The Set calls below must reach f through this value: if they changed a copy, b would keep its
  // relative src and the search for "../" would find it.
  jsval::Value clips = f.Get("tracks").Index(1).Get("clips");
  for (const char* src : {"#frag", "data:image/png;base64,AAAA"}) {
    clips.Index(0).Set("src", jsval::Value::NewString(src));
    auto kept = clipFilm(root.path, "b", jsval::Value(), f);
    ASSERT_TRUE(kept) << kept.error().text();
    // Reads the raw text and searches just the line of clip b, because a rewritten stylesheet link
    // elsewhere in the film may hold "../".
    std::string text = *ReadFile(kept->Dir / "film.html");
    std::size_t at = text.find("id=\"b\"");
    ASSERT_NE(at, std::string::npos) << text;
    std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find("../"), std::string::npos) << line;
    kept->Remove();
  }
}

TEST(ClipFilm, CopiesGoOnlyInsideTheProject) {
  Scratch root, elsewhere;
  ASSERT_TRUE(WriteFileAtomic(root / "film.html", kFilm));
  auto film = filmDoc(root.path);
  ASSERT_TRUE(film);
  // The target must already exist inside the project: a folder outside it and a missing one are
  // both refused.
  EXPECT_FALSE(filmElsewhere(root.path, elsewhere.path, *film));
  EXPECT_FALSE(filmElsewhere(root.path, root / "missing", *film));
  EXPECT_FALSE(fs::exists(elsewhere / "film.html"));
  fs::create_directories(root / "a/b");
  // The number of steps up follows the depth of the target: a/b is two levels down, so the address
  // gets two "../".
  ASSERT_TRUE(filmElsewhere(root.path, root / "a/b", *film));
  EXPECT_NE(ReadFile(root / "a/b/film.html")->find("../../shots/a.html"), std::string::npos);
}

TEST(ClipFilm, RefusalsLeaveNoFolder) {
  Scratch root;
  auto none = clipFilm(root.path, "a", jsval::Value(), jsval::Value());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "one clip is exported from film.html, and there is none");
  EXPECT_EQ(none.error().HttpStatus(), 400);

  ASSERT_TRUE(WriteFileAtomic(root / "film.html", kFilm));
  auto missing = clipFilm(root.path, "x", jsval::Value(), jsval::Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "film.html has no clip \"x\"");
  EXPECT_EQ(missing.error().HttpStatus(), 400);
  // A refused call gives the caller no Clip to call Remove on, so a folder left here would stay
  // until a sweep.
  EXPECT_TRUE(Entries(root / ".film/cache/export").empty());

  // The start "x" is not a number, which the reader reports as a problem; filmDoc turns that into
  // an error instead of returning a film.
  ASSERT_TRUE(WriteFileAtomic(root / "film.html",
                              "<section><video id=\"v\" src=\"a.mp4\" at=\"x\"></video></section>"));
  auto bad = filmDoc(root.path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("film.html has problems: film.html:")) << bad.error().text();
}

// The folders a process that died left behind are swept by the queue; this process's stay.
TEST(ClipFilm, LeftoversOfDeadProcessesAreSwept) {
  Scratch root;
  ASSERT_TRUE(WriteFileAtomic(root / "film.html", kFilm));
  auto mine = clipFilm(root.path, "b", jsval::Value(), jsval::Value());
  ASSERT_TRUE(mine) << mine.error().text();
  // The process id in the name is far above the highest one Linux gives out (4194304), so no
  // running process can own these folders.
  fs::path dead = ExportScratchDir(root.path) / "clip-2147483646-0a1b2c3d";
  fs::path deadNle = ExportScratchDir(root.path) / "nle-2147483646-0a1b2c3d";
  fs::create_directories(dead);
  fs::create_directories(deadNle);
  SweepLeftovers(ExportScratchDir(root.path), exports::ScratchLeftover());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadNle));
  EXPECT_TRUE(fs::exists(mine->Dir / "film.html"));
  EXPECT_TRUE(
      std::regex_match(ScratchName("nle"), std::regex("nle-" + std::to_string(::getpid()) + "-[0-9a-f]{8}")));
  mine->Remove();
}

// In "ab-ba aa" the pairs ab and ba are refused because their letters differ and stay as they are,
// while aa is accepted and becomes <a>.
TEST(ClipFilm, ReplaceValidated) {
  auto swap = [](const Groups& g) { return "<" + g[1] + ">"; };
  // Two empty groups count as equal too, so "()()" is accepted before a, before b and at the end
  // of "ab", which gives three "<>".
  auto same = [](const Groups& g) { return g[1] == g[2]; };
  // A refused match is searched past by one byte, so a later, valid one inside it is found.
  EXPECT_EQ(replaceValidated("ab-ba aa", "([ab])([ab])", same, swap), "ab-ba <a>");
  // After the accepted aa the search goes on behind it, so the b is copied unchanged.
  EXPECT_EQ(replaceValidated("aab", "(a)(a)", same, swap), "<a>b");
  EXPECT_EQ(replaceValidated("xyz", "(q)(q)", same, swap), "xyz");
  // Empty matches go on one character further.
  EXPECT_EQ(replaceValidated("ab", "()()", same, swap), "<>a<>b<>");
}

TEST(ClipFilm, ClipPaths) {
  Scratch root;
  std::vector<std::string> asked;
  // Records each path it is asked about and refuses in the two ways InProjectFunc allows, with an
  // error and with an empty path. It accepts everything else without looking at links or "..".
  InProjectFunc inProject = [&](const fs::path& r, const std::string& rel) -> Result<fs::path> {
    asked.push_back(rel);
    if (rel == "gone.png") return Fail(Error("gone"));
    if (rel == "empty.png") return fs::path();
    return r / rel;
  };
  // The leading slash is taken off before the project is asked, so the path counts from the
  // project's root and not from the disk's.
  auto p = clipPath(root.path, "/assets/a.png", inProject);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root.path / "assets/a.png");
  EXPECT_EQ(asked, std::vector<std::string>{"assets/a.png"});

  auto scheme = clipPath(root.path, "ab:x", inProject);
  ASSERT_TRUE(scheme);
  EXPECT_EQ(*scheme, root.path / "ab:x");
  EXPECT_EQ(asked.size(), 1u) << "a scheme src is not asked of the project";

  // The first climbs above the root with its "..", the other two are turned down by inProject; all
  // three give the same error.
  for (const char* src : {"ab:x/../../etc/passwd", "gone.png", "empty.png"}) {
    auto refused = clipPath(root.path, src, inProject);
    ASSERT_FALSE(refused) << src;
    EXPECT_EQ(refused.error().text(), std::string(src) + " is not a file inside the project");
    EXPECT_EQ(refused.error().HttpStatus(), 400);
  }

  // The project's own test keeps links and ".." inside the project.
  fs::create_directories(root / "assets");
  // The link's own path lies inside the project but leads to /etc, so comparing path texts would
  // not be enough to refuse it.
  fs::create_symlink("/etc", root / "assets/out");
  EXPECT_FALSE(clipPath(root.path, "assets/out/passwd", ProjectInside()));
  EXPECT_FALSE(clipPath(root.path, "../x.png", ProjectInside()));
  // No a.png was written, so a missing file is no reason for refusal.
  EXPECT_TRUE(clipPath(root.path, "assets/a.png", ProjectInside()));
  // A scheme src is no way out through a link either.
  fs::create_symlink("/etc/hostname", root / "ab:link");
  // The inProject above would accept this path, so the refusal has to come from clipPath itself.
  EXPECT_FALSE(clipPath(root.path, "ab:link", inProject));
  // With the ".." resolved this is assets/out/passwd, which looks inside the project and leaves it
  // through the link made above.
  EXPECT_FALSE(clipPath(root.path, "ab:x/../assets/out/passwd", inProject));
}

}  // namespace
}  // namespace fw::nle
