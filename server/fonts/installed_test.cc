/*
 * Builds small font files in memory and checks what ReadFaces, FamiliesOf and InstalledFonts make
 * of them. The Sfnt tests pass those bytes through facesIn or oneFace, apart from some direct
 * HasCodepoint calls on bare character maps. The Families tests start one step later, from
 * hand-written Face values, so that grouping is checked apart from parsing. The last test writes
 * real files to a temporary folder and covers the whole path from folder scan to JSON.
 */
#include "fonts/installed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fonts/sfnt_fixtures_test.h"

namespace fw::fonts {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::vector<Face> facesIn(const std::string& file) { return ReadFaces(BytesReader(file)); }

// A count other than one is recorded as a failure, yet a default Face is returned, so the caller's
// checks go on without indexing an empty list.
Face oneFace(const Tables& t) {
  std::string file = fontFile({t});
  auto faces = facesIn(file);
  EXPECT_EQ(faces.size(), 1u);
  return faces.empty() ? Face{} : faces[0];
}

// Class 7 is scaled to 700, 350 is kept, and 0 and 1200 fall back to 400. In the last row the
// table is cut to 20 bytes: the weight class at offset 4 is still there but fsSelection at offset
// 62 is not, so the italic comes from the style name.
TEST(Sfnt, WeightAndItalicFromOS2OrTheStyleName) {
  struct Case {
    std::string name;
    Tables tables;
    int weight;
    bool italic;
  } cases[] = {
      {"class 7 is 700", {{"name", names(u"A")}, {"OS/2", os2Table(7)}}, 700, false},
      {"class 0 is 400", {{"name", names(u"A")}, {"OS/2", os2Table(0)}}, 400, false},
      {"class 1200 is 400", {{"name", names(u"A")}, {"OS/2", os2Table(1200)}}, 400, false},
      {"class 350 stays", {{"name", names(u"A")}, {"OS/2", os2Table(350)}}, 350, false},
      {"fsSelection italic bit", {{"name", names(u"A")}, {"OS/2", os2Table(400, 1)}}, 400, true},
      {"fsSelection oblique bit", {{"name", names(u"A")}, {"OS/2", os2Table(400, 1u << 9)}}, 400, true},
      {"whole OS/2 decides over the style name",
       {{"name", names(u"A", u"Italic")}, {"OS/2", os2Table(400)}},
       400,
       false},
      {"no OS/2: the style name in any case", {{"name", names(u"A", u"Bold ITALIC")}}, 400, true},
      {"no OS/2: oblique", {{"name", names(u"A", u"ObLiQue")}}, 400, true},
      {"a short OS/2 gives the weight, the style name the italic",
       {{"name", names(u"A", u"Light Italic")}, {"OS/2", os2Table(300, 0, 0, 20)}},
       300,
       true},
  };
  for (const Case& c : cases) {
    Face f = oneFace(c.tables);
    EXPECT_EQ(f.Weight, c.weight) << c.name;
    EXPECT_EQ(f.Italic, c.italic) << c.name;
  }
}

TEST(Sfnt, FamilyNamesAndAliases) {
  // The typographic family names the family; the legacy one becomes an alias.
  Face typo = oneFace({{"name", names(u"Example Sans Light", u"Regular", u"Example Sans")}});
  EXPECT_EQ(typo.Family, "Example Sans");
  EXPECT_EQ(typo.Aliases, (std::vector<std::string>{"Example Sans", "Example Sans Light"}));
  // Windows US English is preferred over Macintosh English, which is preferred over the first record.
  Face mac = oneFace({{"name", nameTable({{1, u"Other", 3, 0x0407}, {1, u"Mac Name", 1, 0, 0}})}});
  // The Windows record comes first but is German (0x0407), so the Macintosh English one after it
  // wins.
  EXPECT_EQ(mac.Family, "Mac Name");
  // The explicit length of 12 keeps the NUL in the string, where a plain literal would end at it.
  // The outer spaces are trimmed, and the NUL and space between the words come out as one space.
  Face win = oneFace({{"name", nameTable({{1, u"Mac Name", 1, 0, 0},
                                          {1, std::u16string(u"  Win\0 Name ", 12), 3, 0x0409}})}});
  EXPECT_EQ(win.Family, "Win Name");
  // Without a name table, or with only blank names, there is no face.
  EXPECT_TRUE(facesIn(fontFile({{{"OS/2", os2Table(400)}}})).empty());
  EXPECT_TRUE(facesIn(fontFile({{{"name", names(u"   ")}}})).empty());
  EXPECT_TRUE(facesIn("short").empty());
}

// With bits 17 and 18 both set the answer is zh-CN, so bit 18 outranks bit 17. The code page field
// takes bytes 78 to 81 of OS/2; a table cut to 80 bytes holds only half of it, so its bit 18 is
// not used and the locale falls back to latin.
TEST(Sfnt, LocaleFromNameLanguagesThenCodePages) {
  struct Case {
    std::string name;
    Tables tables;
    std::string locale;
  } cases[] = {
      {"0x0804 over Japanese code pages",
       {{"name", nameTable({{1, u"Hei"}, {1, u"Hei SC", 3, 0x0804}})}, {"OS/2", os2Table(400, 0, 1u << 17)}},
       "zh-CN"},
      {"0x0411", {{"name", nameTable({{1, u"Min"}, {1, u"Min JP", 3, 0x0411}})}}, "ja-JP"},
      {"0x0412", {{"name", nameTable({{1, u"Go"}, {1, u"Go KR", 3, 0x0412}})}}, "ko-KR"},
      {"bits 17 and 18",
       {{"name", names(u"A")}, {"OS/2", os2Table(400, 0, (1u << 17) | (1u << 18))}},
       "zh-CN"},
      {"bit 17", {{"name", names(u"A")}, {"OS/2", os2Table(400, 0, 1u << 17)}}, "ja-JP"},
      {"bit 21", {{"name", names(u"A")}, {"OS/2", os2Table(400, 0, 1u << 21)}}, "ko-KR"},
      {"code pages cut off", {{"name", names(u"A")}, {"OS/2", os2Table(400, 0, 1u << 18, 80)}}, "latin"},
      {"nothing", {{"name", names(u"A")}}, "latin"},
  };
  for (const Case& c : cases) EXPECT_EQ(oneFace(c.tables).Locale, c.locale) << c.name;
}

TEST(Sfnt, CharacterMaps) {
  std::string four = cmap4Table({0x41, 0x6C38, 0x3042});
  EXPECT_TRUE(HasCodepoint(four, 0x6C38));
  EXPECT_TRUE(HasCodepoint(four, 0x41));
  EXPECT_FALSE(HasCodepoint(four, 0x42));
  EXPECT_FALSE(HasCodepoint(four, 0x1F600));
  // Each group is first code, last code and the glyph of the first code. 0x1F601 is one past its
  // group's start, so it maps to glyph 40 + 1 = 41; glyph 0 means "no glyph" and counts as
  // unmapped.
  std::string twelve = cmap12Table({{0x41, 0x5A, 1}, {0x6C38, 0x6C38, 0}, {0x1F600, 0x1F601, 40}});
  EXPECT_TRUE(HasCodepoint(twelve, 0x1F601));
  EXPECT_TRUE(HasCodepoint(twelve, 0x5A));
  EXPECT_FALSE(HasCodepoint(twelve, 0x6C38)) << "mapped to glyph 0";
  EXPECT_FALSE(HasCodepoint(twelve, 0x60));
  EXPECT_FALSE(HasCodepoint(four.substr(0, 30), 0x41)) << "arrays cut off";
  EXPECT_FALSE(HasCodepoint("", 0x41));
  // The face's sample is its locale's character when it maps it.
  auto zh = [](const std::string& cmap) {
    return oneFace({{"name", nameTable({{1, u"Hei", 3, 0x0804}})}, {"cmap", cmap}}).Sample;
  };
  EXPECT_EQ(zh(four), "永");
  EXPECT_EQ(zh(cmap4Table({0x41})), "");
}

TEST(Sfnt, VariableAxes) {
  auto faceWith = [](std::vector<AxisSpec> axes) {
    return oneFace({{"name", names(u"V")}, {"OS/2", os2Table(400)}, {"fvar", fvarTable(axes)}});
  };
  Face full = faceWith({{"wdth", 75, 100, 125}, {"wght", 100, 400, 900}});
  ASSERT_TRUE(full.Wght);
  EXPECT_EQ(*full.Wght, std::make_pair(100, 900));
  EXPECT_FALSE(full.Ital);
  EXPECT_FALSE(faceWith({{"wght", 300, 300, 340}}).Wght) << "less than 50 apart";
  EXPECT_FALSE(faceWith({{"wght", 0.5, 400, 1000}}).Wght) << "below 1";
  // Both ends are rounded by the floor of x + 0.5: 99.5 gives 100 and 700.4 gives 700.
  EXPECT_EQ(*faceWith({{"wght", 99.5, 400, 700.4}}).Wght, std::make_pair(100, 700));
  EXPECT_TRUE(faceWith({{"ital", 0, 0, 1}}).Ital);
  // A negative slant leans forward as italics do, so an axis reaching -12 counts as italic; one
  // that only goes up to +12 leans backward and does not.
  EXPECT_TRUE(faceWith({{"slnt", -12, 0, 0}}).Ital);
  EXPECT_FALSE(faceWith({{"slnt", 0, 0, 12}}).Ital);
}

TEST(Sfnt, CollectionsYieldAtMost64Faces) {
  std::vector<Tables> two{{{"name", names(u"One")}}, {{"name", names(u"Two")}}};
  auto faces = facesIn(fontFile(two, true));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[1].Family, "Two");
  EXPECT_EQ(facesIn(fontFile(two, true, 100)).size(), 64u);
}

// Names are compared exactly, so "mixed" and "Mixed" are told apart; a name not found fails the
// test and gives an empty Option.
Option familyNamed(const std::vector<Option>& list, const std::string& name) {
  for (const Option& o : list)
    if (o.Family == name) return o;
  ADD_FAILURE() << "no family " << name;
  return {};
}

TEST(Families, WeightsItalicsAndVariableRanges) {
  Face var{
      .Family = "V", .Aliases = {"V"}, .Locale = "latin", .Weight = 400, .Wght = std::make_pair(100, 900)};
  Face upItal{.Family = "U", .Aliases = {"U"}, .Locale = "latin", .Weight = 400, .Ital = true};
  Face it1{.Family = "I", .Aliases = {"I"}, .Locale = "latin", .Weight = 300, .Italic = true};
  Face it2{.Family = "I", .Aliases = {"I", "I Bold"}, .Locale = "latin", .Weight = 700, .Italic = true};
  auto list = FamiliesOf({var, upItal, it1, it2});
  Option v = familyNamed(list, "V");
  EXPECT_EQ(v.Weights, (std::vector<int>{100, 200, 300, 400, 500, 600, 700, 800, 900}));
  EXPECT_EQ(*v.Variable, std::make_pair(100, 900));
  EXPECT_TRUE(v.Italics.empty());
  Option u = familyNamed(list, "U");
  EXPECT_EQ(u.Weights, std::vector<int>{400});
  EXPECT_EQ(u.Italics, std::vector<int>{400});
  Option i = familyNamed(list, "I");
  EXPECT_EQ(i.Weights, (std::vector<int>{300, 700}));
  EXPECT_EQ(i.Italics, (std::vector<int>{300, 700}));
  EXPECT_EQ(i.Aliases, std::vector<std::string>{"I Bold"});
  EXPECT_EQ(
      OptionsJSON({i}),
      R"([{"family":"I","locale":"latin","role":"","aliases":["I Bold"],"weights":[300,700],"italics":[300,700]}])");
}

// The Japanese face sets the locale and sample of Mixed although the latin face comes first.
// Grouping goes by exact name here, unlike in ProjectFamilies, and a name with a leading dot is
// dropped.
TEST(Families, LocaleSampleNamesAndOrder) {
  Face latin{.Family = "Mixed", .Locale = "latin", .Weight = 400};
  Face ja{.Family = "Mixed", .Locale = "ja-JP", .Weight = 700, .Sample = "あ"};
  Face zhNoGlyph{.Family = "Hei", .Locale = "zh-CN", .Weight = 400};
  Face hidden{.Family = ".Hidden", .Locale = "latin", .Weight = 400};
  Face lower{.Family = "mixed", .Locale = "latin", .Weight = 400};
  Face b{.Family = "Bravo", .Locale = "latin", .Weight = 400};
  auto list = FamiliesOf({latin, ja, zhNoGlyph, hidden, lower, b});
  std::vector<std::string> order;
  for (const Option& o : list) order.push_back(o.Family);
  // Root collation: case differences come after the letters themselves, lower case first.
  EXPECT_EQ(order, (std::vector<std::string>{"Bravo", "Hei", "mixed", "Mixed"}));
  Option m = familyNamed(list, "Mixed");
  EXPECT_EQ(m.Locale, "ja-JP");
  EXPECT_EQ(m.Sample, "あ");
  EXPECT_EQ(familyNamed(list, "Hei").Sample, "");
  EXPECT_EQ(OptionsJSON({familyNamed(list, "Hei")}),
            R"([{"family":"Hei","locale":"zh-CN","role":"","weights":[400]}])");
}

TEST(Installed, ScansFontFilesOfTheFoldersOnce) {
  fs::path dir = fs::temp_directory_path() / ("fw-fonts-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto put = [&](const fs::path& rel, const std::string& bytes) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  };
  put("a/A.TTF", fontFile({{{"name", names(u"Alpha")}}}));
  put("a/b/c/C.otf", fontFile({{{"name", names(u"Deep Three")}}}));
  put("a/b/c/d/D.ttf", fontFile({{{"name", names(u"Too Deep")}}}));
  put("E.woff", fontFile({{{"name", names(u"Not Sfnt Extension")}}}));
  put("F.ttc", fontFile({{{"name", names(u"Coll One")}}, {{"name", names(u"Coll Two")}}}, true));
  fs::create_symlink(dir / "a/A.TTF", dir / "link.ttf");
  int folderCalls = 0;
  InstalledFonts installed({.Folders = [&] {
    ++folderCalls;
    return std::vector<fs::path>{dir, dir / "missing"};
  }});
  std::vector<std::string> got;
  for (const Option& o : installed.Installed()) got.push_back(o.Family);
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "Coll One", "Coll Two", "Deep Three"}));
  // The second call has to reuse the first scan, so the callback count stays at 1.
  installed.Installed();
  EXPECT_EQ(folderCalls, 1);
  EXPECT_EQ(installed.InstalledJSON().substr(0, 50), R"([{"family":"Alpha","locale":"latin","role":"","wei)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::fonts
