/*
 * Exports a film's stills as a slide deck, either a PowerPoint package put together from XML
 * strings or a PDF printed by a browser. ExportSlides draws the stills into a scratch folder,
 * reads them into memory as SlidePage values and passes them to WritePptx or SlidesPdf, while
 * WriteOutput places the file. PptxParts builds the package from the fixed parts followed by five
 * parts for each page. The parts refer to one another by relationship ids and part names that are
 * spelled out in several functions, so a change to one must be matched in the others.
 */
#include "exports/slides.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "browser/browser.h"
#include "exports/internal.h"
#include "exports/names.h"
#include "exports/stills.h"
#include "exports/video.h"

namespace fw::exports {
namespace fs = std::filesystem;
using std::to_string;

namespace {

// Carries ErrCancelled, so that a stopped job can be told from one that failed.
Error cancelledError() { return Error("cancelled", ErrCancelled); }

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Begins with a space so that it can follow an element name directly, as in "<p:sld" + ns.
constexpr std::string_view kNS =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
// Ends in a dot; contentTypes appends the rest, such as slide+xml.
constexpr std::string_view kPML = "application/vnd.openxmlformats-officedocument.presentationml.";
// Ties the colour names that shapes use to the theme's entries: bg1 is the theme's lt1 and tx1 its
// dk1. The slide master and the notes master both carry it.
constexpr std::string_view kClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";
constexpr std::string_view kMasterMapping = "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
// The shape tree's own group at 0,0 of size 0; the shapes follow it.
constexpr std::string_view kTreeHead =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm>"
    "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/>"
    "</a:xfrm></p:grpSpPr>";
// Index 1001 picks the first entry of the theme's bgFillStyleLst, a solid fill in the colour named
// here. With bg1 mapped to lt1, the masters' background is FFFFFF.
constexpr std::string_view kBgRef = "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>";

// typ is either the last word of an officeDocument relationship type, such as "slide", or a whole
// URI. target is relative to the folder of the part that owns the list, hence the ../ in the lists
// of slides, layouts and masters.
struct pptRelItem {
  std::string id, typ, target;
};

// Nothing is escaped here, so ids, types and targets must already be fit for an XML attribute. The
// callers pass fixed names and page numbers, not text from the film.
std::string pptRels(const std::vector<pptRelItem>& items) {
  std::string out = std::string(kDecl) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& it : items) {
    // The core properties type lies under the package namespace and not under the officeDocument
    // prefix, so a type that begins with http is taken as it is.
    std::string type = it.typ.starts_with("http")
                           ? it.typ
                           : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + it.typ;
    out += "<Relationship Id=\"" + it.id + "\" Type=\"" + type + "\" Target=\"" + it.target + "\"/>";
  }
  return out + "</Relationships>";
}

// The fill, line, effect and background lists each get three entries because the theme schema asks
// for at least three; dropping one makes the theme invalid.
std::string pptTheme(const std::string& name) {
  static const std::pair<const char*, const char*> colours[] = {
      {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "1F2937"},     {"lt2", "F3F4F6"},
      {"accent1", "2F9E63"}, {"accent2", "3CBC93"}, {"accent3", "55BFD0"}, {"accent4", "1A93FE"},
      {"accent5", "D97706"}, {"accent6", "DC2626"}, {"hlink", "1A93FE"},   {"folHlink", "7A7A7A"},
  };
  // phClr stands for the colour given by whatever refers to the style, so one fill serves any
  // colour.
  const std::string solid = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  const std::string fonts =
      "<a:latin typeface=\"Helvetica Neue\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
  std::string out = std::string(kDecl) +
                    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"" +
                    pptEsc(name) + "\"><a:themeElements><a:clrScheme name=\"Frindlewick\">";
  for (const auto& [n, rgb] : colours)
    out += std::string("<a:") + n + "><a:srgbClr val=\"" + rgb + "\"/></a:" + n + ">";
  out += "</a:clrScheme><a:fontScheme name=\"Frindlewick\"><a:majorFont>" + fonts +
         "</a:majorFont><a:minorFont>" + fonts +
         "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Frindlewick\"><a:fillStyleLst>" + solid + solid +
         solid + "</a:fillStyleLst><a:lnStyleLst>";
  // Line widths are in EMU, 12700 to the point, so these are 0.5, 1 and 1.5 points.
  for (const char* w : {"6350", "12700", "19050"})
    out += std::string("<a:ln w=\"") + w + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" + solid +
           "<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>";
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  out += "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect +
         "</a:effectStyleLst><a:bgFillStyleLst>" + solid + solid + solid +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements>" +
         "<a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
  return out;
}

// A box in EMU, 914400 to the inch: x and y are its top left corner, cx and cy its width and
// height.
struct Rect {
  std::int64_t x, y, cx, cy;
};

// Without a box the shape carries no position of its own and leaves it to be inherited, as the
// notes pages do from the notes master. text has three cases: none writes no text body, an empty
// string writes one empty paragraph, and other text writes a paragraph for each line. name is
// escaped, but ph is put in as ready XML.
std::string pptPlaceholder(int id, const std::string& name, const std::string& ph, std::optional<Rect> at,
                           std::optional<std::string> text) {
  // The slide image is recognised by this exact text in ph, so callers must write the attribute
  // the same way; it then also gets locks on rotation and aspect ratio.
  const bool image = ph.find("type=\"sldImg\"") != std::string::npos;
  std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + to_string(id) + "\" name=\"" + pptEsc(name) +
                    "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"" +
                    (image ? " noRot=\"1\" noChangeAspect=\"1\"" : "") + "/></p:cNvSpPr><p:nvPr>" + ph +
                    "</p:nvPr></p:nvSpPr><p:spPr>";
  if (at)
    out += "<a:xfrm><a:off x=\"" + to_string(at->x) + "\" y=\"" + to_string(at->y) + "\"/><a:ext cx=\"" +
           to_string(at->cx) + "\" cy=\"" + to_string(at->cy) +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>";
  out += "</p:spPr>";
  if (text) {
    out += "<p:txBody><a:bodyPr/><a:lstStyle/>";
    if (text->empty()) out += "<a:p><a:endParaRPr lang=\"en-US\"/></a:p>";
    // e stops at the next newline or at the end, and s moves one past it. For "a\nb" the passes
    // cover 0 to 1 and 2 to 3, and s = 4 then ends the loop. A trailing newline gives a last empty
    // paragraph, because s may equal the size.
    for (std::size_t s = 0, e; !text->empty() && s <= text->size(); s = e + 1) {
      e = std::min(text->find('\n', s), text->size());
      out += "<a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + pptEsc(text->substr(s, e - s)) +
             "</a:t></a:r></a:p>";
    }
    out += "</p:txBody>";
  }
  return out + "</p:sp>";
}

// Relationship lists and pictures get their type from the file extension, but the default for xml
// is too general, so the other XML parts are each named here. A part added in fixedParts or
// pageParts needs its entry here as well.
std::string contentTypes(std::size_t n) {
  std::string out =
      std::string(kDecl) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>";
  auto over = [&](const std::string& part, const std::string& type) {
    out += "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
  };
  const std::string pml(kPML);
  over("/ppt/presentation.xml", pml + "presentation.main+xml");
  over("/ppt/slideMasters/slideMaster1.xml", pml + "slideMaster+xml");
  over("/ppt/slideLayouts/slideLayout1.xml", pml + "slideLayout+xml");
  over("/ppt/notesMasters/notesMaster1.xml", pml + "notesMaster+xml");
  over("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  over("/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  over("/ppt/presProps.xml", pml + "presProps+xml");
  over("/ppt/viewProps.xml", pml + "viewProps+xml");
  over("/ppt/tableStyles.xml", pml + "tableStyles+xml");
  over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  for (std::size_t i = 1; i <= n; ++i) {
    over("/ppt/slides/slide" + to_string(i) + ".xml", pml + "slide+xml");
    over("/ppt/notesSlides/notesSlide" + to_string(i) + ".xml", pml + "notesSlide+xml");
  }
  return out + "</Types>";
}

// gmtime_r fills a local tm, so exports running at once do not share a buffer. The text takes 20
// characters, which fits the 32 of buf.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The time is read once, so created and modified are equal in a new deck.
std::string coreXML(const std::string& title) {
  const std::string at = utcNow();
  return std::string(kDecl) +
         "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" +
         pptEsc(title) +
         "</dc:title><dc:creator>Frindlewick</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + at +
         "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + at +
         "</dcterms:modified></cp:coreProperties>";
}

// Both counts are n because pageParts writes a notes part for each slide, even when its label is
// empty.
std::string appXML(std::size_t n) {
  return std::string(kDecl) +
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
         "<Application>Frindlewick</Application><Slides>" +
         to_string(n) + "</Slides><Notes>" + to_string(n) + "</Notes></Properties>";
}

std::string presentationXML(std::size_t n, std::int64_t cx, std::int64_t cy) {
  // Master and layout ids share one range that begins at 2147483648 and must differ across both,
  // so the layout in the slide master's part takes 2147483649.
  std::string out =
      std::string(kDecl) + "<p:presentation" + std::string(kNS) +
      " saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>"
      "</p:sldMasterIdLst><p:notesMasterIdLst><p:notesMasterId r:id=\"rId2\"/></p:notesMasterIdLst>"
      "<p:sldIdLst>";
  // Slide ids begin at 256, the lowest the format allows. Page i uses relationship 9 + i, so page
  // 1 is id 256 with rId10; fixedParts must number the slides' relationships the same way.
  for (std::size_t i = 1; i <= n; ++i)
    out += "<p:sldId id=\"" + to_string(256 + i - 1) + "\" r:id=\"rId" + to_string(9 + i) + "\"/>";
  // The notes page is 7.5 by 10 inches. The boxes of the notes master are laid out for this width:
  // 685800 on either side of 5486400 makes 6858000.
  return out + "</p:sldIdLst><p:sldSz cx=\"" + to_string(cx) + "\" cy=\"" + to_string(cy) +
         "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
}

// The package's fixed parts after core and app: presentation, its relationships, the properties, the
// themes, the master, the layout and the notes master with their relationships.
void fixedParts(std::vector<zip::ZipEntry>& parts, std::size_t n, std::int64_t cx, std::int64_t cy) {
  const std::string ns(kNS);
  parts.push_back({.Name = "ppt/presentation.xml", .Data = presentationXML(n, cx, cy)});
  // rId1 and rId2 are the ids that presentationXML names for the master and the notes master.
  // These six stay below rId10, where the slides begin.
  std::vector<pptRelItem> rels{{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"},
                               {"rId2", "notesMaster", "notesMasters/notesMaster1.xml"},
                               {"rId3", "theme", "theme/theme1.xml"},
                               {"rId4", "presProps", "presProps.xml"},
                               {"rId5", "viewProps", "viewProps.xml"},
                               {"rId6", "tableStyles", "tableStyles.xml"}};
  for (std::size_t i = 1; i <= n; ++i)
    rels.push_back({"rId" + to_string(9 + i), "slide", "slides/slide" + to_string(i) + ".xml"});
  parts.push_back({.Name = "ppt/_rels/presentation.xml.rels", .Data = pptRels(rels)});
  parts.push_back(
      {.Name = "ppt/presProps.xml", .Data = std::string(kDecl) + "<p:presentationPr" + ns + "/>"});
  parts.push_back({.Name = "ppt/viewProps.xml",
                   .Data = std::string(kDecl) + "<p:viewPr" + ns +
                           "><p:normalViewPr><p:restoredLeft sz=\"15620\"/><p:restoredTop sz=\"94660\"/>"
                           "</p:normalViewPr><p:gridSpacing cx=\"76200\" cy=\"76200\"/></p:viewPr>"});
  parts.push_back({.Name = "ppt/tableStyles.xml",
                   .Data = std::string(kDecl) +
                           "<a:tblStyleLst xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>"});
  parts.push_back({.Name = "ppt/theme/theme1.xml", .Data = pptTheme("Frindlewick")});
  // The notes master gets a theme part of its own and does not share the slide master's, so there
  // are two that differ just in name.
  parts.push_back({.Name = "ppt/theme/theme2.xml", .Data = pptTheme("Frindlewick Notes")});
  parts.push_back(
      {.Name = "ppt/slideMasters/slideMaster1.xml",
       .Data = std::string(kDecl) + "<p:sldMaster" + ns + "><p:cSld>" + std::string(kBgRef) + "<p:spTree>" +
               std::string(kTreeHead) + "</p:spTree></p:cSld>" + std::string(kClrMap) +
               "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
               "<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles></p:sldMaster>"});
  // rId1 here is the id that the master's layout list refers to. The layout's own list points back
  // at the master, and both links are needed.
  parts.push_back({.Name = "ppt/slideMasters/_rels/slideMaster1.xml.rels",
                   .Data = pptRels({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                    {"rId2", "theme", "../theme/theme1.xml"}})});
  parts.push_back({.Name = "ppt/slideLayouts/slideLayout1.xml",
                   .Data = std::string(kDecl) + "<p:sldLayout" + ns +
                           " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\"><p:spTree>" +
                           std::string(kTreeHead) + "</p:spTree></p:cSld>" + std::string(kMasterMapping) +
                           "</p:sldLayout>"});
  parts.push_back({.Name = "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                   .Data = pptRels({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})});
  // The slide image on the notes page is 5486400 wide and keeps the slide's shape. A slide of
  // 12192000 by 6858000 gives ih = 3086100, so the notes box starts at 4229100, leaving 457200
  // below the image, and is 4229100 high. For a 9:16 slide ih is 9753600 and the subtraction goes
  // below zero, so the height is held at 914400. cx is not zero, since SlideSize keeps it at
  // 914400 or more.
  const std::int64_t ih = static_cast<std::int64_t>(
      std::floor(static_cast<double>(cy) * 5486400 / static_cast<double>(cx) + 0.5));
  parts.push_back(
      {.Name = "ppt/notesMasters/notesMaster1.xml",
       .Data =
           std::string(kDecl) + "<p:notesMaster" + ns + "><p:cSld>" + std::string(kBgRef) + "<p:spTree>" +
           std::string(kTreeHead) +
           pptPlaceholder(2, "Slide Image Placeholder 1", "<p:ph type=\"sldImg\" idx=\"2\"/>",
                          Rect{685800, 685800, 5486400, ih}, std::nullopt) +
           pptPlaceholder(3, "Notes Placeholder 2", "<p:ph type=\"body\" sz=\"quarter\" idx=\"3\"/>",
                          Rect{685800, ih + 1143000, 5486400, std::max<std::int64_t>(914400, 7315200 - ih)},
                          std::string()) +
           "</p:spTree></p:cSld>" + std::string(kClrMap) + "</p:notesMaster>"});
  parts.push_back({.Name = "ppt/notesMasters/_rels/notesMaster1.xml.rels",
                   .Data = pptRels({{"rId1", "theme", "../theme/theme2.xml"}})});
}

// The five parts of page i: the slide, its relationships, its picture, its notes and theirs.
void pageParts(std::vector<zip::ZipEntry>& parts, std::size_t i, const SlidePage& page, std::int64_t cx,
               std::int64_t cy) {
  const std::string ns(kNS), n = to_string(i);
  // The label is used twice: here as the picture's description, with "Slide 3" standing in on page
  // 3 when it is empty, and below as the notes text, where an empty label stays empty.
  const std::string descr = page.Label.empty() ? "Slide " + n : pptEsc(page.Label);
  // The picture is stretched over the whole slide, and cx and cy come from the first page. A page
  // of another shape would be distorted, so the pages should share one width and height, as those
  // from pagesOf do.
  parts.push_back(
      {.Name = "ppt/slides/slide" + n + ".xml",
       .Data =
           std::string(kDecl) + "<p:sld" + ns +
           "><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:effectLst/>"
           "</p:bgPr></p:bg><p:spTree>" +
           std::string(kTreeHead) + "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"Picture 1\" descr=\"" +
           descr +
           "\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>"
           "<p:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>"
           "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
           to_string(cx) + "\" cy=\"" + to_string(cy) +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic></p:spTree>"
           "</p:cSld>" +
           std::string(kMasterMapping) + "</p:sld>"});
  // The slide's XML embeds its picture through rId2, so that id must stay with the image.
  parts.push_back({.Name = "ppt/slides/_rels/slide" + n + ".xml.rels",
                   .Data = pptRels({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                    {"rId2", "image", "../media/image" + n + ".jpeg"},
                                    {"rId3", "notesSlide", "../notesSlides/notesSlide" + n + ".xml"}})});
  // The .jpeg ending must match the default declared in contentTypes; under another extension the
  // picture would have no content type.
  parts.push_back({.Name = "ppt/media/image" + n + ".jpeg", .Data = page.JPEG});
  parts.push_back({.Name = "ppt/notesSlides/notesSlide" + n + ".xml",
                   .Data = std::string(kDecl) + "<p:notes" + ns + "><p:cSld><p:spTree>" +
                           std::string(kTreeHead) +
                           pptPlaceholder(2, "Slide Image Placeholder 1", "<p:ph type=\"sldImg\"/>",
                                          std::nullopt, std::nullopt) +
                           pptPlaceholder(3, "Notes Placeholder 2", "<p:ph type=\"body\" idx=\"1\"/>",
                                          std::nullopt, page.Label) +
                           "</p:spTree></p:cSld>" + std::string(kMasterMapping) + "</p:notes>"});
  // The slide and its notes point at each other: the slide's list names this notes part, and this
  // one names the slide.
  parts.push_back({.Name = "ppt/notesSlides/_rels/notesSlide" + n + ".xml.rels",
                   .Data = pptRels({{"rId1", "notesMaster", "../notesMasters/notesMaster1.xml"},
                                    {"rId2", "slide", "../slides/slide" + n + ".xml"}})});
}

// The drawn pictures read into pages of the deck.
Result<std::vector<SlidePage>> pagesOf(const Drawn& drawn) {
  // The pictures are read whole into memory, so the scratch files are not needed afterwards. One
  // file that cannot be read fails the entire deck.
  std::vector<SlidePage> pages;
  for (const Still& s : drawn.Stills) {
    auto bytes = ReadFile(s.File);
    if (!bytes) return Fail(bytes.error());
    // Each page gets the one width and height of the drawing, in pixels.
    pages.push_back({std::move(*bytes), static_cast<int>(drawn.W), static_cast<int>(drawn.H), s.Label});
  }
  return pages;
}

}  // namespace

// The longer side becomes 12192000 EMU and the other follows, rounded to the nearest: 1920 by 1080
// gives 12192000 by 6858000, and 1080 by 1920 the reverse. max(1, w) avoids a division by zero for
// a picture of 0 by 0.
std::pair<std::int64_t, std::int64_t> SlideSize(int w, int h) {
  double cx = 12192000, cy = 12192000;
  if (w >= h)
    cy = std::floor(12192000.0 * h / std::max(1, w) + 0.5);
  else
    cx = std::floor(static_cast<double>(w) * 12192000 / h + 0.5);
  // The format takes slide sides from 1 to 56 inches. A picture of 4000 by 100 would give a height
  // of 304800, which is raised to 914400, so a very long shape loses its ratio here.
  auto held = [](double v) { return static_cast<std::int64_t>(std::clamp(v, 914400.0, 51206400.0)); };
  return {held(cx), held(cy)};
}

// Serves both element text and attributes in double quotes; single quotes are left alone, so
// attributes must not use them. Control characters other than tab, newline and carriage return are
// dropped, because XML 1.0 does not allow them even when escaped.
std::string pptEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the unsigned value, the bytes of a UTF-8 character could be negative where char is
    // signed, count as below 32 and be dropped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (u < 32 && c != '\t' && c != '\n' && c != '\r')
      continue;
    else
      out += c;
  }
  return out;
}

// Gives 17 parts for the package itself and five for each page, so three pages make 32. The first
// page's size sets the size of the whole deck.
std::vector<zip::ZipEntry> PptxParts(const std::vector<SlidePage>& pages, const std::string& title) {
  const std::size_t n = pages.size();
  // No pages still give a package, with an empty slide list and the size of a 1920 by 1080
  // picture.
  auto [cx, cy] = pages.empty() ? SlideSize(1920, 1080) : SlideSize(pages[0].W, pages[0].H);
  std::vector<zip::ZipEntry> parts;
  parts.push_back({.Name = "[Content_Types].xml", .Data = contentTypes(n)});
  parts.push_back(
      {.Name = "_rels/.rels",
       .Data = pptRels(
           {{"rId1", "officeDocument", "ppt/presentation.xml"},
            {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
             "docProps/core.xml"},
            {"rId3", "extended-properties", "docProps/app.xml"}})});
  parts.push_back({.Name = "docProps/core.xml", .Data = coreXML(title)});
  parts.push_back({.Name = "docProps/app.xml", .Data = appXML(n)});
  fixedParts(parts, n, cx, cy);
  // Part names and ids count pages from 1, while the vector counts from 0.
  for (std::size_t i = 1; i <= n; ++i) pageParts(parts, i, pages[i - 1], cx, cy);
  return parts;
}

// The whole package is built in memory first; the context is handed on to the zip step alone.
Status WritePptx(const Context& ctx, const fs::path& path, const std::vector<SlidePage>& pages,
                 const std::string& title) {
  return zip::ZipFiles(ctx, path, PptxParts(pages, title));
}

// The first picture sets the page size in CSS pixels, and object-fit:contain puts black bars
// around a picture of another shape instead of stretching it. The pictures are embedded as base64,
// so the document needs no files beside it. The last image has its page break turned off so that
// no blank page follows it.
SlidesPage slidesHTML(const std::vector<SlidePage>& pages) {
  SlidesPage out;
  if (!pages.empty()) out.W = pages[0].W, out.H = pages[0].H;
  const std::string w = to_string(out.W) + "px", h = to_string(out.H) + "px";
  out.HTML = "<!doctype html><html><head><meta charset=\"utf-8\"><style>@page{size:" + w + " " + h +
             ";margin:0}html,body{margin:0;padding:0;background:#000}img{display:block;width:" + w +
             ";height:" + h +
             ";object-fit:contain;break-after:page}img:last-child{break-after:auto}"
             "</style></head><body>";
  for (const SlidePage& p : pages)
    out.HTML += "<img alt=\"\" src=\"data:image/jpeg;base64," + Base64(p.JPEG) + "\">";
  out.HTML += "</body></html>";
  return out;
}

Result<std::string> SlidesPdf(const ToolPaths& tools, const std::vector<SlidePage>& pages) {
  SlidesPage page = slidesHTML(pages);
  auto b = browser::Launch(tools);
  if (!b) return Fail(Errorf("slides: %w", b.error()));
  // The result is kept and the browser closed before the check, so that a failed print does not
  // leave the browser running.
  auto pdf = (*b)->PrintPDF(page.HTML, page.W, page.H);
  (void)(*b)->Close();
  if (!pdf) return Fail(Errorf("slides: %w", pdf.error()));
  return pdf;
}

// Draws the stills, loads them and writes one file. Any format other than "pdf" makes a PowerPoint
// deck.
Status ExportSlides(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink) {
  Ask ask = AskOf(job);
  const bool pdf = ask.Format == "pdf";
  // The stills are drawn into this folder, so it has to stay in place until pagesOf has read them.
  Scratch scratch;
  if (auto st = scratch.Make(job.ID); !st) return st;
  sink.Encoder(pdf ? "pdf" : "pptx");
  // An unset short edge becomes 1080 in the local copy of the ask, before StillFrames reads it.
  if (!ask.ShortEdge) ask.ShortEdge = 1080;
  auto drawn = StillFrames(deps, ctx, job, sink, ask, ".jpg", scratch.Dir);
  if (!drawn) return Fail(drawn.error());
  // Catches a cancel that came while the stills were drawn, before the step moves to "encoding"
  // and the pictures are loaded.
  if (ctx.Done()) return Fail(cancelledError());
  sink.Step("encoding", 0.92);
  auto pages = pagesOf(*drawn);
  if (!pages) return Fail(pages.error());
  std::vector<std::string> outputs;
  // WriteOutput hands the callback a partial path to fill. An error returned from the callback
  // makes the export fail.
  auto placed = WriteOutput(sink, outputs, job.ID, BaseName(job.Name, ask), pdf ? ".pdf" : ".pptx",
                            [&](const fs::path& partial) -> Status {
                              if (pdf) {
                                auto bytes = SlidesPdf(sink.Tools, *pages);
                                if (!bytes) return Fail(bytes.error());
                                return WriteFileAtomic(partial, *bytes, 0644);
                              }
                              Status st = WritePptx(ctx, partial, *pages, job.Name);
                              // A cancelled context can surface from the zip step as an ordinary
                              // error, so a failure with the context done is reported as
                              // cancelled.
                              if (!st && ctx.Done()) return Fail(cancelledError());
                              return st;
                            });
  if (!placed) return Fail(placed.error());
  return {};
}

}  // namespace fw::exports
