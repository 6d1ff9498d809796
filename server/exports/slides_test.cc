/*
 * Checks the deck at two levels. Most tests take the parts from PptxParts in memory and search
 * their XML as text, with one-letter strings standing for pictures, since a picture part must hold
 * the given bytes unchanged. The last test writes a real file through WritePptx and hands it to
 * outside programs, so it needs ffmpeg, unzip and xmllint on the machine. It works in its own
 * temporary folder, which it removes at the end.
 */
#include "exports/slides.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "base/files.h"
#include "engine/testutil_test.h"
#include "exports/internal.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
namespace tool = engine::testing;

// The result points into `parts`, so it holds only while that vector lives unchanged. Null when no
// part has the name.
const zip::ZipEntry* part(const std::vector<zip::ZipEntry>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.Name == name) return &p;
  return nullptr;
}

// Gives the size as "CXxCY", or an empty string when the element is not written exactly this way,
// so a mismatch shows up as a readable value in the failed comparison.
std::string sldSz(const std::vector<zip::ZipEntry>& parts) {
  std::smatch m;
  const std::string& xml = part(parts, "ppt/presentation.xml")->Data;
  return std::regex_search(xml, m, std::regex("<p:sldSz cx=\"(\\d+)\" cy=\"(\\d+)\"/>"))
             ? m[1].str() + "x" + m[2].str()
             : "";
}

// Counts matches that do not overlap, as the search goes on behind the whole match. `what` must
// not be empty, or the search would never move on.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The short edge follows by proportion: 1600 x 400 gives 12192000 * 400 / 1600 = 3048000. For 4000
// x 10 the same sum gives 30480, which is under the least side and is raised to 914400.
TEST(SlidesDeck, SlideSizeFollowsThePictureWithTheLongEdgeFixed) {
  struct Case {
    int w, h;
    std::string want;
  } cases[] = {
      {1920, 1080, "12192000x6858000"}, {1080, 1920, "6858000x12192000"}, {1600, 400, "12192000x3048000"},
      {400, 1600, "3048000x12192000"},  {4000, 10, "12192000x914400"},  // held at the least
  };
  for (const Case& c : cases)
    EXPECT_EQ(sldSz(PptxParts({{.JPEG = "x", .W = c.w, .H = c.h}}, "T")), c.want) << c.w << "x" << c.h;
  EXPECT_EQ(sldSz(PptxParts({}, "T")), "12192000x6858000");  // no page: as 1920 x 1080
}

TEST(SlidesDeck, PartsLabelsAndNotes) {
  // The three labels cover one line, several lines and none.
  std::vector<SlidePage> pages{{.JPEG = "a", .W = 1920, .H = 1080, .Label = "intro"},
                               {.JPEG = "b", .W = 1920, .H = 1080, .Label = "two\nlines"},
                               {.JPEG = "c", .W = 1920, .H = 1080, .Label = ""}};
  auto parts = PptxParts(pages, "Trip & <co>");
  // 17 fixed parts and 5 for each of 3 slides. This one is an ASSERT because the indexes below
  // rely on the count.
  ASSERT_EQ(parts.size(), 32u);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.Name);
  EXPECT_EQ(names[0], "[Content_Types].xml");
  EXPECT_EQ(names[16], "ppt/notesMasters/_rels/notesMaster1.xml.rels");
  // The third slide's five parts start at 17 + 2 * 5 = 27 and end the package.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 27, names.end()),
            (std::vector<std::string>{"ppt/slides/slide3.xml", "ppt/slides/_rels/slide3.xml.rels",
                                      "ppt/media/image3.jpeg", "ppt/notesSlides/notesSlide3.xml",
                                      "ppt/notesSlides/_rels/notesSlide3.xml.rels"}));
  EXPECT_EQ(part(parts, "ppt/media/image2.jpeg")->Data, "b");
  const std::string& app = part(parts, "docProps/app.xml")->Data;
  EXPECT_NE(app.find("<Slides>3</Slides><Notes>3</Notes>"), std::string::npos);
  const std::string& core = part(parts, "docProps/core.xml")->Data;
  EXPECT_NE(core.find("<dc:title>Trip &amp; &lt;co&gt;</dc:title>"), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(core, std::regex("<dcterms:created xsi:type=\"dcterms:W3CDTF\">"
                                         "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</dcterms:created>")));
  // The slides are listed from rId10 on, with their notes after each in the content types.
  const std::string& pres = part(parts, "ppt/presentation.xml")->Data;
  // Slide ids start at 256, the least value the format allows, so slide n has the id 255 + n and
  // the relationship rId(9 + n).
  EXPECT_NE(pres.find("<p:sldId id=\"256\" r:id=\"rId10\"/><p:sldId id=\"257\" r:id=\"rId11\"/>"
                      "<p:sldId id=\"258\" r:id=\"rId12\"/>"),
            std::string::npos);
  const std::string& types = part(parts, "[Content_Types].xml")->Data;
  // A missing notesSlide2 would give npos, which passes here as the larger side but fails on the
  // next line as the smaller one.
  EXPECT_LT(types.find("/ppt/slides/slide2.xml"), types.find("/ppt/notesSlides/notesSlide2.xml"));
  EXPECT_LT(types.find("/ppt/notesSlides/notesSlide2.xml"), types.find("/ppt/slides/slide3.xml"));
  // A label is the picture's description and the notes, one paragraph a line; none: "Slide 3".
  EXPECT_NE(part(parts, "ppt/slides/slide1.xml")->Data.find("descr=\"intro\""), std::string::npos);
  EXPECT_NE(part(parts, "ppt/slides/slide3.xml")->Data.find("descr=\"Slide 3\""), std::string::npos);
  const std::string& two = part(parts, "ppt/notesSlides/notesSlide2.xml")->Data;
  EXPECT_NE(
      two.find("<a:t>two</a:t></a:r></a:p><a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>lines</a:t>"),
      std::string::npos);
  const std::string& none = part(parts, "ppt/notesSlides/notesSlide3.xml")->Data;
  // An empty label still leaves one paragraph, holding only its end mark.
  EXPECT_EQ(count(none, "<a:p>"), 1);
  EXPECT_NE(none.find("<a:p><a:endParaRPr lang=\"en-US\"/></a:p>"), std::string::npos);
  // The notes master's picture keeps the slide's proportions.
  EXPECT_NE(
      part(parts, "ppt/notesMasters/notesMaster1.xml")->Data.find("<a:ext cx=\"5486400\" cy=\"3086100\"/>"),
      std::string::npos);
}

TEST(SlidesDeck, EscapesMarkupAndDropsControlCharacters) {
  // XML 1.0 forbids most control characters even when escaped, but allows tab, newline and
  // carriage return. The explicit lengths keep a NUL inside the string, and "b" is added apart
  // because "\x1fb" would be read as one longer hex escape.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a & b", "a &amp; b"},     {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it's"},           {std::string("a\x01\x08\x0b\x0c\x0e\x1f", 7) + "b", "ab"},
      {"t\tn\nr\r", "t\tn\nr\r"}, {std::string("nul\0x", 5), "nulx"},
      {"雪 ü", "雪 ü"},
  };
  for (const Case& c : cases) EXPECT_EQ(pptEsc(c.in), c.want) << c.in;
}

// The package as a whole: a real archive that unzip tests and whose every XML part xmllint reads.
TEST(SlidesDeck, PackageIsAWellFormedArchive) {
  // The process id keeps test runs at the same time apart, and the folder is cleared first in case
  // an earlier process with this id left one behind.
  fs::path dir = fs::temp_directory_path() / ("fw-slides-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  tool::FFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36", "-frames:v", "1", (dir / "a.jpg").string()});
  std::string jpeg = *ReadFile(dir / "a.jpg");
  std::vector<SlidePage> pages{{jpeg, 64, 36, "a \"quoted\" <label> & \x01more"}, {jpeg, 64, 36, ""}};
  fs::path deck = dir / "deck.pptx";
  ASSERT_TRUE(WritePptx(Context::Background(), deck, pages, "Trip <1>"));
  EXPECT_NE(tool::Run({"unzip", "-t", deck.string()}).find("No errors detected"), std::string::npos);
  fs::path out = dir / "x";
  tool::Run({"unzip", "-q", deck.string(), "-d", out.string()});
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    // The quotes matter: the shell would otherwise take the brackets of "[Content_Types].xml" as a
    // pattern.
    EXPECT_EQ(std::system(("xmllint --noout '" + e.path().string() + "'").c_str()), 0) << e.path();
    ++checked;
  }
  // The count, 25 here, also makes the test fail if the walk finds nothing to check.
  EXPECT_EQ(checked, 17 + 5 * 2 - 2);  // every part but the two pictures
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::exports
