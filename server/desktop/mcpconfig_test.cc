/*
 * Checks the TOML reader and string writer, the texts shown to the person, and the reading and
 * replacing of configuration files. The tests on strings work in memory; those on the fixture
 * write their inputs into a fresh folder and compare contents, mode bits and the names left
 * behind. Messages are compared whole where the wording is fixed, and by their start where a
 * parser's or the system's detail follows.
 */
#include "desktop/mcpconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "desktop/toml.h"

namespace fw::desktop {
namespace {
namespace fs = std::filesystem;

// The folder carries the test's name and the process id, so test processes running side by side do
// not meet in it.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fw-mcpconfig-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "-" + std::to_string(::getpid()));
    // A run that was killed skips TearDown and its process id can come round again; leftovers
    // would upset the exact name lists below.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A failed ASSERT in here returns from put alone; the calling test is marked failed but runs on.
  void put(const fs::path& p, std::string_view text, unsigned mode = 0644) {
    ASSERT_TRUE(WriteFileAtomic(p, text, mode));
  }
  // The mask drops the file type bits of st_mode. A file that cannot be examined gives 0, which
  // matches none of the modes expected here.
  static unsigned modeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Directory iteration has no fixed order, so the names are sorted before an exact comparison.
  // Subfolders are listed but not entered.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

TEST(TomlReader, ReadsWhatAgentConfigsHold) {
  // In a raw string the escapes of `esc` reach the TOML reader undecoded; in the expectation
  // further down the C++ compiler decodes them, and both must come to the same text.
  auto doc = ParseToml(R"(model = "o3"  # a comment
approval = 'never'
n = 1_000
hex = 0xff
x = -1.5e3
on = true
esc = "a\tb\u00e9\"\\\U0001F600"
when = 1979-05-27T07:32:00Z
[mcp_servers.a]
command = "/bin/a"
args = [
  "x", # why
  'y',
]
env = { K = "v", "odd key" = 2 }
[[profiles]]
name = """
two\
   lines"""
[[profiles]]
name = '''it's'''
)");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->Find("model")->text, "o3");
  EXPECT_EQ(doc->Find("n")->integer, 1000);
  EXPECT_EQ(doc->Find("hex")->integer, 255);
  EXPECT_EQ(doc->Find("esc")->text, "a\tb\u00e9\"\\\U0001F600");
  EXPECT_EQ(doc->Find("x")->number, -1500);
  EXPECT_EQ(doc->Find("when")->kind, TomlValue::Kind::Datetime);
  const TomlValue* a = doc->Find("mcp_servers")->Find("a");
  // Keys come out sorted, not in the file's order: args precedes command although it was written
  // after it. The literal 'y' returns in double quotes, and "odd key" keeps its quotes because of
  // the space.
  EXPECT_EQ(TomlInline(*a), R"({ args = ["x", "y"], command = "/bin/a", env = { K = "v", "odd key" = 2 } })");
  ASSERT_EQ(doc->Find("profiles")->items.size(), 2u);
  // The line break right after the opening quotes is dropped, and the backslash at a line's end
  // swallows the break and the next line's indent, so "two" and "lines" join.
  EXPECT_EQ(doc->Find("profiles")->items[0].Find("name")->text, "twolines");
  EXPECT_EQ(doc->Find("profiles")->items[1].Find("name")->text, "it's");
}

TEST(TomlReader, RefusesWhatTomlForbids) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"key twice", "a = 1\na = 2\n"},
      {"table twice", "[a]\n[a]\n"},
      {"inline table extended by a header", "s = { x = 1 }\n[s.frindlewick]\ncommand = 'c'\n"},
      {"dotted key over a value", "a = 1\na.b = 2\n"},
      {"unclosed string", "a = \"x\n"},
      {"two values on a line", "a = 1 b = 2\n"},
      {"leading zero", "a = 01\n"},
      {"bare word", "a = yes\n"},
      {"control character", "a = \"\x01\"\n"},
      {"header over a dotted table", "[f]\napple.color = 1\n[f.apple]\n"},
  };
  for (const auto& c : cases) {
    auto doc = ParseToml(c.text);
    EXPECT_FALSE(doc) << c.what;
    // The message is asked for only after a refusal, so a text wrongly accepted fails one
    // expectation and the loop goes on to the next case.
    if (!doc) {
      EXPECT_TRUE(doc.error().text().starts_with("第 ")) << doc.error().text();
    }
  }
}

// The written form follows the path: plain double quotes, single quotes for backslashes, triple
// single quotes when a single quote joins them, and escaped double quotes for a line break or
// three single quotes in a row. The last case ends in five quotes: two belong to the path, three
// close the string.
TEST(TomlStrings, EveryPathReadsBack) {
  struct Case {
    std::string path, written;
  } cases[] = {
      {"/opt/Frindlewick/frindlewick", "\"/opt/Frindlewick/frindlewick\""},
      {R"(C:\Apps\Frindlewick\frindlewick.exe)", R"('C:\Apps\Frindlewick\frindlewick.exe')"},
      {R"(C:\It's\f.exe)", R"('''C:\It's\f.exe''')"},
      {R"(/a"b/it's)", R"("/a\"b/it's")"},
      {"C:\\x'''y\\f", "\"C:\\\\x'''y\\\\f\""},
      {"/line\nbreak", "\"/line\\nbreak\""},
      {R"(C:\ends\in'')", R"('''C:\ends\in''''')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TomlString(c.path), c.written) << c.path;
    auto doc = ParseToml("k = " + TomlString(c.path) + "\n");
    ASSERT_TRUE(doc) << c.path << ": " << doc.error().text();
    EXPECT_EQ(doc->Find("k")->text, c.path);
  }
}

TEST(ConfigTexts, SectionAndFragmentAsThePersonReadsThem) {
  const std::string engine = R"(C:\Apps\Frindlewick\frindlewick.exe)";
  // The path stands raw in TOML's single quotes, while JSON must double each backslash; the C++
  // literals double them once more in both expectations.
  EXPECT_EQ(
      TomlSection(engine),
      "[mcp_servers.frindlewick]\ncommand = 'C:\\Apps\\Frindlewick\\frindlewick.exe'\nargs = [\"mcp\"]\n");
  EXPECT_EQ(JsonFragment(ClaudeEntry(engine)),
            "\"frindlewick\": {\n  \"type\": \"stdio\",\n  \"command\": "
            "\"C:\\\\Apps\\\\Frindlewick\\\\frindlewick.exe\",\n"
            "  \"args\": [\n    \"mcp\"\n  ],\n  \"env\": {}\n}");
  // Keys stay in the file's order, index-like names included, and text stays UTF-8.
  auto doc = jsval::Parse(R"({"z":1,"7":[],"名":"值\n","a":{"b":null}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(PrettyJson(*doc),
            "{\n  \"z\": 1,\n  \"7\": [],\n  \"名\": \"值\\n\",\n  \"a\": {\n    \"b\": null\n  }\n}");
  EXPECT_EQ(CompactJson(*doc), R"({"z":1,"7":[],"名":"值\n","a":{"b":null}})");
}

TEST_F(ConfigFiles, ReadersAnswerWithTheirMessages) {
  put(dir / "blank.json", " \n\t");
  put(dir / "bad.json", "{\"a\":");
  put(dir / "list.json", "[1]");
  put(dir / "latin1.json", "{\"a\":\"\xe9\"}");
  put(dir / "bad.toml", "a = \n");
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(ReadJsonConfig(dir / "absent.json")->Len(), 0u);
  EXPECT_EQ(ReadJsonConfig(dir / "blank.json")->Len(), 0u);
  EXPECT_TRUE(ReadJsonConfig(dir / "bad.json")
                  .error()
                  .text()
                  .starts_with((dir / "bad.json").string() + " 不是有效的 JSON:"));
  EXPECT_EQ(ReadJsonConfig(dir / "list.json").error().text(),
            (dir / "list.json").string() + " 的顶层不是 JSON 对象");
  // A lone 0xE9 byte is not UTF-8, so the file counts as unreadable and not as bad JSON.
  EXPECT_TRUE(ReadJsonConfig(dir / "latin1.json").error().text().starts_with("读不了 "));
  EXPECT_TRUE(ReadJsonConfig(dir / "folder.json").error().text().starts_with("读不了 "));
  EXPECT_TRUE(ReadTomlConfig(dir / "bad.toml")
                  .error()
                  .text()
                  .starts_with((dir / "bad.toml").string() + " 不是有效的 TOML:第 1 行"));
  auto absent = ReadTomlConfig(dir / "absent.toml");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->text.empty());
}

TEST_F(ConfigFiles, ReplacingKeepsModeBackupAndLeavesNoTemporaryFile) {
  fs::path file = dir / ".claude.json";
  put(file, "{\"secret\":1}\n", 0600);
  ASSERT_TRUE(WriteConfigAtomically(file, "{}\n"));
  EXPECT_EQ(*ReadFile(file), "{}\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(*ReadFile(dir / ".claude.json.frindlewick.bak"), "{\"secret\":1}\n");
  EXPECT_EQ(modeOf(dir / ".claude.json.frindlewick.bak"), 0600u);
  ASSERT_TRUE(WriteConfigAtomically(dir / "new.json", "1"));
  EXPECT_EQ(modeOf(dir / "new.json"), 0644u);
  // new.json had no earlier version, hence no backup of it; a temporary file left by either write
  // would show up in this list.
  EXPECT_EQ(names(), (std::vector<std::string>{".claude.json", ".claude.json.frindlewick.bak", "new.json"}));
  EXPECT_EQ(TempConfigName("mcp.json", 4242, 0), ".mcp.json.frindlewick.4242.0.tmp");
}

TEST_F(ConfigFiles, LinkedFileIsReplacedAtItsTarget) {
  fs::create_directory(dir / "real");
  put(dir / "real" / "mcp.json", "{}", 0640);
  fs::create_symlink(dir / "real" / "mcp.json", dir / "mcp.json");
  ASSERT_TRUE(WriteConfigAtomically(dir / "mcp.json", "{\"a\":1}\n"));
  EXPECT_TRUE(fs::is_symlink(dir / "mcp.json"));
  EXPECT_EQ(*ReadFile(dir / "real" / "mcp.json"), "{\"a\":1}\n");
  EXPECT_EQ(modeOf(dir / "real" / "mcp.json"), 0640u);
  // The backup belongs beside the real file, under the target's name, and none may appear beside
  // the link.
  EXPECT_TRUE(fs::exists(dir / "real" / "mcp.json.frindlewick.bak"));
  EXPECT_FALSE(fs::exists(dir / "mcp.json.frindlewick.bak"));
}

TEST_F(ConfigFiles, FailedWriteLeavesTheOldFile) {
  put(dir / "c.json", "old");
  // A folder in the file's place cannot be backed up, so nothing is written beside it.
  fs::create_directory(dir / "d.json");
  put(dir / "d.json" / "x", "");
  auto s = WriteConfigAtomically(dir / "d.json", "new");
  EXPECT_FALSE(s);
  EXPECT_TRUE(fs::is_directory(dir / "d.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"c.json", "d.json"}));
  // A bare file name has no parent folder in which to put the temporary file, so it is refused
  // with a fixed message.
  EXPECT_EQ(WriteConfigAtomically("mcp.json", "x").error().text(), "配置文件没有所在目录");
}

}  // namespace
}  // namespace fw::desktop
