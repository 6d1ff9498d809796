/*
 * Checks XML escaping, path-to-URL conversion and the cutting and ordering of subtitle cues. The
 * URL tests compare fixed tables of paths and results for both path styles, then hand a set of
 * URLs to node, whose parser acts as an independent reader. Node must therefore be installed and
 * on the search path. The cue test runs one list through CuesInRange and SubtitleSequence in turn,
 * so its later expectations rest on the earlier step.
 */
#include "nle/xmltext.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "jsval/value.h"
#include "nle/cues.h"
#include "nle/internal.h"

namespace fw::nle {
namespace {

using namespace std::string_literals;

TEST(NleXmlText, Escape) {
  // Strings rather than C pointers, because one input holds a NUL; its s suffix keeps the
  // characters after it. That literal is also split after each hex escape, as \x1B followed
  // directly by "ff" would be read as one longer escape.
  const std::pair<std::string, std::string> cases[] = {
      {R"(a & b < c > d " e ' f)", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
      {"&amp;", "&amp;amp;"},
      {"nul\0vt\x0B"
       "esc\x1B"
       "ff\x0C"
       "end"s,
       "nulvtescffend"},
      {"tab\tlf\ncr\rdel\x7F", "tab\tlf\ncr\rdel\x7F"},
      {"é 你好 😀", "é 你好 😀"},
      // Bytes that are not UTF-8 stay as they are unless a control character forces a re-encoding.
      {"bad \xFF byte", "bad \xFF byte"},
      {"bad \xFF\x01 byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(XmlEscape(in), want) << in;
  // The edges of the control range: NUL is dropped, while tab and DEL are kept.
  EXPECT_TRUE(isXMLControl(0));
  EXPECT_FALSE(isXMLControl(9));
  EXPECT_FALSE(isXMLControl(127));
}

TEST(NleXmlText, WindowsFileURLs) {
  // WorkDir is set to show that the Windows rules pay it no attention: relative\a.mov still lands
  // at the root.
  const PathStyle win{.Windows = true, .WorkDir = "/ignored"};
  struct Case {
    const char* path;
    const char* url;
    // Null where only fileURL is checked.
    const char* xmeml;  // nlePathURL
  };
  const Case cases[] = {
      {R"(C:\Users\me\My Film\a.mov)", "file:///C:/Users/me/My%20Film/a.mov",
       "file://localhost/C:/Users/me/My%20Film/a.mov"},
      {R"(\\NAS\Share\x y\f.mov)", "file://nas/Share/x%20y/f.mov", "file://nas/Share/x%20y/f.mov"},
      {R"(\\?\UNC\Srv\s\f.mov)", "file://srv/s/f.mov", "file://srv/s/f.mov"},
      {R"(\\NAS\s\..\f.mov)", "file://nas/s/../f.mov", "file://nas/s/../f.mov"},
      {R"(c:\a\..\..\b#1.mov)", "file:///c:/b%231.mov", "file://localhost/c:/b%231.mov"},
      {R"(D:\media\)", "file:///D:/media/", "file://localhost/D:/media/"},
      {"C:", "file:///C:/", "file://localhost/C:/"},
      {R"(\\server)", "file:///server", "file://localhost/server"},
      {R"(relative\a.mov)", "file:///relative/a.mov", "file://localhost/relative/a.mov"},
      {R"(C:\été\ü~.wav)", "file:///C:/%C3%A9t%C3%A9/%C3%BC%7E.wav",
       "file://localhost/C:/%C3%A9t%C3%A9/%C3%BC%7E.wav"},
      {R"(C:\a&b's [1]{2}|^`%?.mov)", "file:///C:/a&b's%20%5B1%5D%7B2%7D%7C%5E%60%25%3F.mov", nullptr},
      {R"(C:\.\x\\y\.)", "file:///C:/x/y", nullptr},
  };
  // The two columns differ just where the URL has no host: \\NAS keeps its own name in both, while
  // a drive path gains localhost in the second.
  for (const Case& c : cases) {
    EXPECT_EQ(fileURL(c.path, win), c.url) << c.path;
    if (c.xmeml) {
      EXPECT_EQ(nlePathURL(c.path, win), c.xmeml) << c.path;
    }
  }
}

TEST(NleXmlText, PosixFileURLs) {
  const PathStyle posix{.Windows = false, .WorkDir = "/work/dir"};
  // The empty path gives the working folder with no closing slash, and "/.." stays at the root
  // because there is nothing left to remove.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/me/é t.wav", "file:///home/me/%C3%A9%20t.wav"},
      {"//a/./b/../c/", "file:///a/c/"},
      {"/..", "file:///"},
      {"rel/a.mov", "file:///work/dir/rel/a.mov"},
      {"", "file:///work/dir"},
  };
  for (auto [path, url] : cases) EXPECT_EQ(fileURL(path, posix), url) << path;
  // An empty WorkDir still yields an absolute URL, since the joining slash stands in for the root.
  EXPECT_EQ(fileURL("rel", {.Windows = false, .WorkDir = ""}), "file:///rel");
  EXPECT_EQ(nlePathURL("/a b", posix), "file://localhost/a%20b");
}

// The URLs read by node's WHATWG URL parser: each is already in its canonical form, and a POSIX
// one turns back into the very path it was made of.
TEST(NleXmlText, NodeReadsTheURLsBack) {
  // The second path packs in characters a URL parser would act on: "?" and "#" would cut the path
  // short, and a raw backslash would be read as a slash.
  const std::vector<std::string> posix = {"/home/me/é t.wav", "/a&b's/[x]{y}|^`%?#~\"<>\\.mov",
                                          "/tmp/你好/😀 file.mov", "/dir/"};
  const std::vector<std::string> windows = {R"(C:\Users\me\My Film\a.mov)", R"(\\NAS\Share\x y\f.mov)",
                                            R"(c:\a\..\..\b#1.mov)", R"(C:\été\ü~.wav)"};
  jsval::Value urls = jsval::Value::NewArray();
  for (const std::string& p : posix)
    urls.Append(jsval::Value::NewString(fileURL(p, {.Windows = false, .WorkDir = "/"})));
  for (const std::string& p : windows)
    urls.Append(jsval::Value::NewString(fileURL(p, {.Windows = true, .WorkDir = ""})));
  // For each URL the script returns the parser's own spelling and the decoded path. fileURLToPath
  // refuses a host on POSIX systems, so a URL with one is decoded by hand from host and path name.
  const char* script = R"JS(
const { fileURLToPath } = require('url');
const urls = JSON.parse(process.argv[1]);
process.stdout.write(JSON.stringify(urls.map((s) => {
  const u = new URL(s);
  return [u.href, u.protocol === 'file:' && !u.host ? fileURLToPath(u) : decodeURIComponent(u.host + u.pathname)];
})));
)JS";
  // With -e there is no script file, so the JSON text arrives as process.argv[1].
  auto node = fw::Run(ProcessOptions{.argv = {"node", "-e", script, jsval::Stringify(urls)}}, {},
                      std::chrono::seconds(60));
  // These are ASSERTs because the code below reads node's output, which means nothing if the run
  // failed.
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->code, 0) << node->err;
  auto read = jsval::Parse(node->out);
  ASSERT_TRUE(read) << node->out;
  // The parser would lower a host, resolve dots or encode characters on its own, so an equal href
  // proves that fileURL had already done so.
  for (std::size_t i = 0; i < urls.Len(); ++i) EXPECT_EQ(read->Index(i).Index(0).Str(), urls.Index(i).Str());
  for (std::size_t i = 0; i < posix.size(); ++i) EXPECT_EQ(read->Index(i).Index(1).Str(), posix[i]);
  // The Windows results follow the POSIX ones: index 4 is the first, so posix.size() + 1 is the
  // share path and posix.size() + 2 the drive path.
  EXPECT_EQ(read->Index(posix.size() + 1).Index(1).Str(), "nas/Share/x y/f.mov");
  EXPECT_EQ(read->Index(posix.size() + 2).Index(1).Str(), "/c:/b#1.mov");
}

TEST(NleCues, RangeSequenceAndText) {
  // Against the range 0 to 10000, "early" (-500 to 500) and "late" (9500 to 10500) each lose half,
  // and "outside" is dropped. The blank cue is still counted here, which makes five.
  std::vector<Cue> cues{{-500, 1000, "early", ""},    {9500, 1000, "late", ""},  {20000, 10, "outside", ""},
                        {3000, 2000, "second", "Bo"}, {2000, 5000, "first", ""}, {6000, 500, "  ", ""}};
  std::vector<Cue> in = CuesInRange(cues, 0, 10000);
  ASSERT_EQ(in.size(), 5u);
  // CuesInRange keeps the order of the input, so in[1] is "late" although it starts last.
  EXPECT_EQ(in[0].StartMs, 0);
  EXPECT_EQ(in[0].DurMs, 500);
  EXPECT_EQ(in[1].DurMs, 500);
  std::vector<SeqCue> seq = SubtitleSequence(in);
  std::vector<std::pair<std::string, double>> got;
  for (const SeqCue& s : seq) got.emplace_back(s.Cue.Text, s.End);
  // The sequence is sorted by start and has no overlaps: "first" would run from 2000 to 7000 but
  // ends at 3000, where "second" begins, and does not resume at 5000. The blank cue is gone.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                     {"early", 500}, {"first", 3000}, {"second", 5000}, {"late", 10000}}));
  // The cue's fourth field is put before the text with a full-width colon; when it is empty the
  // text stands alone.
  EXPECT_EQ(SubtitleText(seq[2].Cue), "Bo：second");
  EXPECT_EQ(SubtitleText(seq[1].Cue), "first");
}

}  // namespace
}  // namespace fw::nle
