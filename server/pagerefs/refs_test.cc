/*
 * Checks the path rules and the scanners on small inputs with exact results, and the text order
 * against a real JavaScript engine. The scanner tests compare whole lists in order, so a change in
 * the order of collection fails them as much as a lost address. The last test starts `node`, which
 * has to be found by that name on the machine.
 */
#include "pagerefs/refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "base/process.h"
#include "jsval/value.h"
#include "pagerefs/refs_internal.h"

namespace fw::pagerefs {
namespace {
using ::testing::ElementsAre;

// Each row is an address, the folder of the file it was found in, and the path wanted.
// "../assets/x.png" climbs from "shots" to the project folder and passes; one more ".." leaves the
// project and gives nothing.
TEST(ProjectPath, Cases) {
  struct Case {
    std::string_view address, base;
    std::optional<std::string> want;
  } cases[] = {
      {"img/a%20b.png?v=2#top", "shots", "shots/img/a b.png"},
      {"../assets/x.png", "shots", "assets/x.png"},
      {"/assets/x.png", "shots", "assets/x.png"},
      {"../../x.png", "shots", std::nullopt},
      {"C:/x.png", "", std::nullopt},
      {"#a", "", std::nullopt},
      {"//cdn.example/x.js", "", std::nullopt},
      {"https://example.invalid/x.png", "", std::nullopt},
      {"data:image/png;base64,AAAA", "", std::nullopt},
      {"a\tb.png", "", std::nullopt},
      {"{x}.png", "", std::nullopt},
      {"it's.png", "", std::nullopt},
      {"", "", std::nullopt},
      {"?v=1", "", std::nullopt},
      {"100%.png", "", "100%.png"},
      {"my file.png", "a", "a/my file.png"},
      {"  x.png  ", ".", "x.png"},
      {"a.html?x=1&amp;y=2", "", "a.html"},
      {"fonts/", "", "fonts"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectPath(c.address, c.base), c.want) << c.address;
  // One unit over the limit of 1000.
  EXPECT_EQ(ProjectPath(std::string(1001, 'a'), ""), std::nullopt);
}

TEST(ClipFile, Cases) {
  EXPECT_EQ(ClipFile("/shots/a.html"), "shots/a.html");
  EXPECT_EQ(ClipFile("./shots/a.html"), "shots/a.html");
  // Escape and query both stay, where ProjectPath would decode the one and cut the other.
  EXPECT_EQ(ClipFile("shots/a%20b.html?x"), "shots/a%20b.html?x");
  EXPECT_EQ(ClipFile("../x.html"), std::nullopt);
  EXPECT_EQ(ClipFile("https://x.invalid/a.mp4"), std::nullopt);
  EXPECT_EQ(ClipFile("//x/a.mp4"), std::nullopt);
  EXPECT_EQ(ClipFile("assets/"), "assets/");
}

TEST(PosixPaths, Cases) {
  EXPECT_EQ(CleanPath("a/./b/../c"), "a/c");
  EXPECT_EQ(CleanPath("../x"), "../x");
  EXPECT_EQ(CleanPath("/../x"), "/x");
  // The trailing slash outlives cleaning, which is why ProjectPath takes it off itself.
  EXPECT_EQ(CleanPath("./"), "./");
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("a/b/"), "a/b/");
  EXPECT_EQ(posixJoin({"", "x"}), "x");
  EXPECT_EQ(posixJoin({}), ".");
  EXPECT_EQ(dirOf("a.html"), "");
  EXPECT_EQ(dirOf("shots/a.html"), "shots");
  EXPECT_EQ(posixDirname("/a"), "/");
  EXPECT_EQ(posixDirname("//a"), "//");
  EXPECT_EQ(posixDirname("a/b/"), "a");
  EXPECT_EQ(posixBasename("a/b.png/"), "b.png");
  EXPECT_EQ(extOf("A/B.PNG"), "png");
  EXPECT_EQ(extOf("a.tar.g-z"), "");
  EXPECT_EQ(cutQuery("a?b\nc.png?x#y"), "a?b\nc.png");
  EXPECT_EQ(cutQuery("a.png#top"), "a.png");
  EXPECT_EQ(decodeURIComponent("a%2Fb+c"), "a/b+c");
  EXPECT_EQ(decodeURIComponent("100%.png"), std::nullopt);
  // The escape is well formed, but the byte FF is not valid UTF-8.
  EXPECT_EQ(decodeURIComponent("%ff"), std::nullopt);
}

TEST(ScriptStrings, TemplatesCommentsAndEscapes) {
  // The literal inside the substitution ends first and so comes first. The length 9 is given
  // because the text holds a NUL, at which a plain C string would stop.
  EXPECT_THAT(scriptStrings("let a = `img/${pick('x.png')}.png`;"),
              ElementsAre("x.png", std::string("img/\0.png", 9)));
  // In this raw string \n is a backslash and an n, hence "anb"; the real line break after "open"
  // ends that unclosed string.
  EXPECT_THAT(scriptStrings(R"(f('it\'s', "a\nb"); // 'skip'
/* "skip" */ g("open
)"),
              ElementsAre("it's", "anb", "open"));
  EXPECT_THAT(scriptStrings("`a${{b:1}}c`"), ElementsAre(std::string("a\0c", 3)));
  EXPECT_THAT(scriptStrings("x = 'unterminated"), ElementsAre("unterminated"));
}

TEST(CssRefs, UrlsThenImports) {
  // Covers upper case, space inside the brackets and mismatched quotes, which give nothing. The
  // @import comes first in the text but last in the list.
  EXPECT_THAT(cssRefs("@import 'base.css'; a{background:URL( \"a.png\" )} b{src:url(b.woff2 ) url('c')}"
                      " c{x:url('bad\")}"),
              ElementsAre("a.png", "b.woff2 ", "c", "base.css"));
}

TEST(HtmlRefs, AttributesBlocksAndImportMaps) {
  auto scan = htmlRefs(R"HTML(<!doctype html>
<!-- <img src="hidden.png"> -->
<div onclick="go('x.png')" aria-label="y.png" class="z" type="w" data-bg='bg.png'>
<IMG SRC=pic.png srcset="a.png 1x, b.png 2x,">
<script src="app.js" type="module">import "./lib.js";</script>
<script type="importmap">{"imports":{"three/":"./vendor/three/","x":7}}</script>
<script type='importmap'>{"imports":{"three/":"./v2/three/","b":"./b.js"}}</script>
<style>body{background:url(s.png)}</style><p style="color:red">)HTML");
  // The empty entry comes from the comma that ends srcset. Import map addresses follow all
  // attributes, and "three/" has only the second map's value.
  EXPECT_THAT(scan.refs,
              ElementsAre("bg.png", "pic.png", "a.png", "b.png", "", "app.js", "./v2/three/", "./b.js"));
  EXPECT_THAT(scan.scripts, ElementsAre("import \"./lib.js\";"));
  EXPECT_THAT(scan.styles, ElementsAre("body{background:url(s.png)}", "color:red"));
  // "x" is missing because its value is a number.
  EXPECT_EQ(jsval::Stringify(scan.imports), R"({"three/":"./v2/three/","b":"./b.js"})");
}

TEST(ImportMap, ArraysAndTexts) {
  jsval::Value map = jsval::Value::NewObject();
  readImportMap(R"({"imports":["a.js",1,"c.js"]})", map);
  // Adds nothing, and neither does the text that is not JSON, so the array's entries are all that
  // remain.
  readImportMap(R"({"imports":{"__proto__":"p.js"}})", map);
  readImportMap("not json", map);
  EXPECT_EQ(jsval::Stringify(map), R"({"0":"a.js","2":"c.js"})");
}

TEST(LessUTF16, AgreesWithTheBrowsersSort) {
  std::vector<std::string> texts = {
      "\xF0\x9F\x98\x80", "\xEF\xBD\x9E",     "a",   "B",   "ab", "", "\xC3\xA9", "e",
      "\xE4\xB8\xAD",     "\xF0\x9F\x98\x81", "a/b", "a.b", "Z"};
  // In UTF-16 the first text starts with the surrogate D83D, below FF5E; comparing UTF-8 bytes
  // would put F0 after EF and reverse them.
  EXPECT_TRUE(lessUTF16("\xF0\x9F\x98\x80", "\xEF\xBD\x9E"));  // U+1F600 before U+FF5E
  std::vector<std::string> ours = texts;
  std::sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) { return lessUTF16(a, b); });
  jsval::Value list = jsval::Value::NewArray();
  for (const auto& t : texts) list.Append(jsval::Value::NewString(t));
  ProcessOptions o;
  // With -e, process.argv[1] is the first argument after the script. sort() without a comparator
  // orders strings by UTF-16 code units.
  o.argv = {"node", "-e", "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).sort()))",
            jsval::Stringify(list)};
  auto r = fw::Run(o);
  // Stops the test here, so r->out is not read from a failed run.
  ASSERT_TRUE(r && r->code == 0);
  jsval::Value mine = jsval::Value::NewArray();
  for (const auto& t : ours) mine.Append(jsval::Value::NewString(t));
  EXPECT_EQ(jsval::Stringify(mine), r->out);
}

}  // namespace
}  // namespace fw::pagerefs
