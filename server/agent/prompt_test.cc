/*
 * Compares assembled prompts with exact text while AGENTS.md is missing, blank, changed, too long,
 * a link or a folder. The fixture gives each test an empty temporary folder, and notes() replaces
 * the file in it. The first test builds a prompt without a root and measures the later ones
 * against it.
 */
#include "agent/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/internal.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart, and remove_all clears what
    // an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("fw-agent-prompt-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void notes(std::string_view text) {
    // The stream is a temporary, so it is flushed and closed by the end of the statement, before a
    // prompt reads the file.
    std::ofstream(root_ / "AGENTS.md", std::ios::binary | std::ios::trunc) << text;
  }
  fs::path root_;
};

constexpr std::string_view kTail = "\n<manual>\nthe manual\n</manual>\n";

TEST_F(PromptTest, BlocksInOrderAndNotesOnlyWithText) {
  // The manual has trailing line feeds here and none below, so the equal results also prove the
  // trimming.
  std::string bare = SystemPrompt("the manual\n\n", "");
  EXPECT_TRUE(bare.starts_with("You are the assistant built into Frindlewick"));
  EXPECT_TRUE(bare.ends_with(kTail)) << bare.substr(bare.size() - 60);
  EXPECT_NE(bare.find("tokens.\n\n## Reference marks\n"), std::string::npos);
  EXPECT_NE(bare.find("`[[range:A-B]]`"), std::string::npos);
  EXPECT_LT(ReferenceMarks().size(), 500u);

  EXPECT_EQ(SystemPrompt("the manual", root_), bare);  // no AGENTS.md
  notes("\n  \n\t\n");
  EXPECT_EQ(SystemPrompt("the manual", root_), bare);
  notes("Use the blue palette.");
  EXPECT_EQ(SystemPrompt("the manual", root_),
            bare + "\n## Project notes (AGENTS.md)\n\nUse the blue palette.\n");
  notes("Now red.");  // read afresh every time
  EXPECT_TRUE(SystemPrompt("the manual", root_).ends_with("\n\nNow red.\n"));
}

TEST_F(PromptTest, NotesAreCappedAndNeverReadThroughALink) {
  // 32,767 ASCII bytes and then a three-byte character across the limit, 40,000 bytes in all.
  std::string big(kProjectNotesMax - 1, 'a');
  big += "\u4e2d";
  big += std::string(40000 - big.size(), 'b');
  notes(big);
  std::string got = SystemPrompt("m", root_);
  EXPECT_TRUE(got.ends_with("\n\n" + std::string(kProjectNotesMax - 1, 'a') + "\n"));
  // The cap keeps one byte of the three-byte character, and that byte is dropped as well: 32,768 -
  // 1 = 32,767.
  EXPECT_EQ(readCapped(root_ / "AGENTS.md", kProjectNotesMax).size(), kProjectNotesMax - 1);
  notes(std::string(40000, 'c'));
  EXPECT_EQ(readCapped(root_ / "AGENTS.md", kProjectNotesMax), std::string(kProjectNotesMax, 'c'));

  fs::rename(root_ / "AGENTS.md", root_ / "real.md");
  fs::create_symlink(root_ / "real.md", root_ / "AGENTS.md");
  // The link's target is readable and holds text, so the missing notes come from the link alone.
  EXPECT_TRUE(SystemPrompt("m", root_).ends_with("\n</manual>\n"));
  fs::remove(root_ / "AGENTS.md");
  fs::create_directory(root_ / "AGENTS.md");
  EXPECT_TRUE(SystemPrompt("m", root_).ends_with("\n</manual>\n"));
}

}  // namespace
}  // namespace fw::agent
