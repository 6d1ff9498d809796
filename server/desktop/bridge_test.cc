/*
 * Checks how the update channel is read from a variable's value and that the page scripts come out
 * with their placeholders filled by proper literals.
 */
#include "desktop/bridge.h"

#include <gtest/gtest.h>

namespace fw::desktop {
namespace {

TEST(Bridge, UpdateChannel) {
  // White space is trimmed only at the ends: " BeTa\n" is beta, but "b eta" and the longer "beta2"
  // fall back to stable.
  struct Case {
    const char* value;
    const char* channel;
  } cases[] = {{nullptr, "stable"}, {"", "stable"},       {" BeTa\n", "beta"}, {"beta2", "stable"},
               {"b eta", "stable"}, {"stable", "stable"}, {"\tbeta", "beta"}};
  for (const auto& c : cases) EXPECT_EQ(UpdateChannel(c.value), c.channel) << (c.value ? c.value : "(unset)");
}

TEST(Bridge, PlaceholdersAreFilledAsLiterals) {
  // The quote inside the token shows that values are escaped: ab"cd must appear as "ab\"cd" in the
  // script.
  std::string s = PageScript("0.4.0", "beta", false, "ab\"cd", "tab-2");
  for (const char* left : {"__HOST_VERSION__", "__HOST_CHANNEL__", "__HOST_INSET__", "__HOST_MACOS__",
                           "__HOST_UPDATES__", "__TOKEN__", "__LABEL__"})
    EXPECT_EQ(s.find(left), std::string::npos) << left;
  EXPECT_NE(s.find("var VERSION = \"0.4.0\";"), std::string::npos);
  EXPECT_NE(s.find("var CHANNEL = \"beta\";"), std::string::npos);
  EXPECT_NE(s.find("var UPDATES = false;"), std::string::npos);
  EXPECT_NE(PageScript("0.4.0", "stable", true, "t", "main").find("var UPDATES = true;"), std::string::npos);
  EXPECT_NE(s.find("(\"ab\\\"cd\", \"tab-2\")"), std::string::npos);
  EXPECT_EQ(EmitScript("tabs-changed", "[]"),
            "window.__FRINDLEWICK_INTERNALS__ && window.__FRINDLEWICK_INTERNALS__.emit(\"tabs-changed\",[])");
}

}  // namespace
}  // namespace fw::desktop
