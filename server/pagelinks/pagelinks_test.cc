/*
 * Checks how links inside page, style and script text are rewritten when the file that holds them
 * moves to another folder, and how a path is classed as html, css or js. Most tests run tables of
 * text, folders and expected output through RewriteLinks and compare both the new text and the
 * number of links changed. Two tests use random input from fixed seeds, so a failure repeats: one
 * only looks for crashes, the other has a node process resolve the rewritten links independently.
 */
#include "pagelinks/pagelinks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "base/process.h"

namespace fw::pagelinks {
namespace {

// The last extension decides, whatever its letter case, and a closing slash does not hide it. A
// name that is only a dot and letters, such as .js, has no extension, and an unlisted extension
// gives an empty kind.
TEST(LinkKind, ByExtension) {
  struct {
    const char* path;
    const char* kind;
  } cases[] = {{"a/Style.CSS", "css"},
               {"b.min.js", "js"},
               {"page.HTM", "html"},
               {"x.mjs", "js"},
               {"shots/a.html/", "html"},
               {".js", ""},
               {"notes.txt", ""},
               {"..", ""},
               {"noext", ""}};
  for (auto& c : cases) EXPECT_EQ(LinkKind(c.path), c.kind) << c.path;
}

struct Case {
  const char* text;
  const char* kind;
  const char* oldDir;
  const char* newDir;
  const char* want;
  // Counts links, not rows: the video row expects 2, for poster and SRC. A row whose text must
  // come out untouched expects 0.
  int changed;
};

// A link is resolved from oldDir and written again relative to newDir: ../assets/a.png in shots is
// assets/a.png from the top. Anchors, absolute addresses, templates, unquoted values and links
// that climb out of the project stay as they are. The same fetch is rewritten in html but not in
// js, because a browser resolves it against the page and not against the script file.
TEST(RewriteLinks, MovedPage) {
  // A page moved from shots/ to the top; style.css stayed in shots/.
  Case cases[] = {
      {"<img src='../assets/a.png'>", "html", "shots", ".", "<img src='assets/a.png'>", 1},
      {"<link href='style.css'>", "html", "shots", ".", "<link href='shots/style.css'>", 1},
      {"<a href='#top'> <a href='/abs'> <a href='https://x.y/z'> <img src='${a}'> <img src='{{b}}'>", "html",
       "shots", ".",
       "<a href='#top'> <a href='/abs'> <a href='https://x.y/z'> <img src='${a}'> <img src='{{b}}'>", 0},
      {"a{background:url(img/a.svg#icon)}", "css", "shots", ".", "a{background:url(shots/img/a.svg#icon)}",
       1},
      {"<img src=' a.png '>", "html", "shots", ".", "<img src='shots/a.png'>", 1},
      {"<img src='../../x.png'>", "html", "shots", ".", "<img src='../../x.png'>", 0},
      {"<img data-src='a.png' srcset='a.png 2x' src=a.png>", "html", "shots", ".",
       "<img data-src='a.png' srcset='a.png 2x' src=a.png>", 0},
      {"<video poster=\"p.jpg\" SRC=\"v.mp4\">", "html", "shots", ".",
       "<video poster=\"shots/p.jpg\" SRC=\"shots/v.mp4\">", 2},
      {"@import 'base.css'; @IMPORT \"x.css\";", "css", "styles", ".",
       "@import 'styles/base.css'; @IMPORT \"styles/x.css\";", 2},
      {"<script>fetch('data.json')</script>", "html", "shots", ".",
       "<script>fetch('shots/data.json')</script>", 1},
      {"fetch('data.json')", "js", "shots", ".", "fetch('data.json')", 0},
      {"<img src='a.png?v=2#f'>", "html", "", "x/y", "<img src='../../a.png?v=2#f'>", 1},
      {"<a href='..'>", "html", ".", "sub", "<a href='../..'>", 1},
      {"<a href='dir/'>", "html", ".", "sub", "<a href='../dir/'>", 1},
  };
  for (auto& c : cases) {
    auto r = RewriteLinks(c.text, c.kind, c.oldDir, c.newDir);
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.changed, c.changed) << c.text;
  }
}

TEST(RewriteLinks, Modules) {
  Case cases[] = {
      {"import x from './util.js';", "js", ".", "lib", "import x from '../util.js';", 1},
      {"import lib from 'some-package';", "js", ".", "lib", "import lib from 'some-package';", 0},
      {"import './side.js'; const m = import('./dyn.js');", "js", ".", "lib",
       "import '../side.js'; const m = import('../dyn.js');", 2},
      {"export { a } from \"../a.js\"", "js", "lib", ".", "export { a } from \"./a.js\"", 1},
      {"new URL('logo.png', import.meta.url)", "js", "lib", ".", "new URL('lib/logo.png', import.meta.url)",
       1},
  };
  for (auto& c : cases) {
    auto r = RewriteLinks(c.text, c.kind, c.oldDir, c.newDir);
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.changed, c.changed) << c.text;
  }
}

TEST(RewriteLinks, TargetsThatMoved) {
  // The map is given the project path of a link's target and returns where that target is now;
  // returning the same path means it did not move.
  auto map = [](const std::string& p) -> std::string {
    if (p.starts_with("assets/")) return "media/" + p.substr(7);
    return p;
  };
  // Both folders are the same here, so a change can come only from the map.
  auto r = RewriteLinks("<img src=\"assets/a.png\"><img src=\"other/b.png\">", "html", ".", ".", map);
  EXPECT_EQ(r.text, "<img src=\"media/a.png\"><img src=\"other/b.png\">");
  EXPECT_EQ(r.changed, 1);
  auto same = RewriteLinks("<img src=\"x.png\">", "html", ".", ".", map);
  EXPECT_EQ(same.changed, 0);
}

TEST(RewriteLinks, UnseenLinks) {
  auto r = RewriteLinks(
      "fetch(url); fetch('a.json'); img.src = `${base}/a.png`; el.href = `plain.html`; fetch(url);", "js",
      ".", ".");
  // The duplicate fetch and the literal fetch are not listed; the assignments are listed up to ";",
  // and the template with "${" found again by its own pattern is not listed twice.
  std::vector<std::string> want{"fetch(url", ".src = `${base}/a.png`", ".href = `plain.html`"};
  EXPECT_EQ(r.unseen, want);
  auto tmpl = RewriteLinks("<img src=\"${dir}/a.png\">", "html", ".", ".");
  // In html the unseen entry is the whole attribute, with its name and quotes.
  EXPECT_EQ(tmpl.unseen, std::vector<std::string>{"src=\"${dir}/a.png\""});
  EXPECT_TRUE(RewriteLinks("a{b:url(x)}", "css", ".", ".").unseen.empty());
}

TEST(RewriteLinks, NeverCrashesOnOddText) {
  std::mt19937 rng(7);
  // Fragments that open or close something the scanner looks for, mixed with the byte ff, which
  // UTF-8 never uses, and the three bytes of U+2028, a line separator.
  const char* bits[] = {"url(",         ")",  "'",  "\"",       "src=",    " href =", "import", " from ",
                        "fetch(",       "`",  "${", "../",      "./",      "a",       "/",      "\xff",
                        "\xe2\x80\xa8", "\n", ";",  "new URL(", "@import "};
  for (int i = 0; i < 2000; i++) {
    std::string s;
    // From 0 to 39 fragments, so empty text is tried as well.
    int n = rng() % 40;
    for (int k = 0; k < n; k++) s += bits[rng() % std::size(bits)];
    for (const char* kind : {"css", "html", "js"}) RewriteLinks(s, kind, "a/b", "c");
  }
}

// Every rewritten link, read from the new folder, reaches what the old link reached from the old
// folder: checked with node's own URL resolution.
TEST(RewriteLinks, AgreesWithUrlResolution) {
  std::mt19937 rng(11);
  const char* dirs[] = {".", "shots", "shots/deep", "a/b/c", "x"};
  const char* links[] = {"a.png", "../a.png", "./b/c.png", "../../q.css", "img/x.svg#i", "d/?q=1",
                         "..",    "../..",    "sub/",      "./",          "e/../f.png",  "./././g.js"};
  std::string lines;
  int n = 0;
  for (int i = 0; i < 400; i++) {
    std::string oldDir = dirs[rng() % 5], newDir = dirs[rng() % 5], link = links[rng() % std::size(links)];
    auto r = RewriteLinks("<img src='" + link + "'>", "html", oldDir, newDir);
    // An unchanged link, as when both folders are equal, gives nothing to compare.
    if (r.changed == 0) continue;
    // The text before the link is 10 characters long and the closing quote and bracket are 2 more,
    // hence size minus 12.
    std::string fresh = r.text.substr(10, r.text.size() - 12);
    lines += oldDir + "\t" + newDir + "\t" + link + "\t" + fresh + "\n";
    n++;
  }
  // Guards against a pass that compared next to nothing because most links came back unchanged.
  ASSERT_GT(n, 100);
  // The root is several folders deep because URL resolution silently drops a .. that climbs above
  // the host. With a shallow root, two different wrong links could both end at the top and look
  // equal.
  std::string script = R"js(
const lines = require('fs').readFileSync(0, 'utf8').trim().split('\n');
const root = 'http://h/r/r/r/r/r/r/r/r/';
const dir = d => d === '.' ? root : root + d + '/';
let bad = 0;
for (const l of lines) {
  const [od, nd, ol, nl] = l.split('\t');
  const strip = u => u.replace(/\/$/, '');
  // A link to a folder may lose its closing slash; the folder reached is the same.
  if (strip(new URL(ol, dir(od)).href) !== strip(new URL(nl, dir(nd)).href)) { bad++; console.log('mismatch', l); }
}
console.log(lines.length + ' compared, ' + bad + ' mismatched');
process.exit(bad ? 1 : 0);
)js";
  auto r = fw::Run({.argv = {"node", "-e", script}}, lines, std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0) << r->out << r->err;
  std::printf("%s", r->out.c_str());
}

}  // namespace
}  // namespace fw::pagelinks
