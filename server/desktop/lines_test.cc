/*
 * Checks the line grammars, the key mask and the origin comparison with literal inputs. The two
 * grammar tests run tables in which an empty optional means that the line must be refused. The
 * origin test builds its arguments with ParseAddress, so it covers the normalising and the
 * comparison together.
 */
#include "desktop/lines.h"

#include <gtest/gtest.h>

namespace fw::desktop {
namespace {

TEST(StudioLine, GrammarTable) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // Trimming and leading zeros are accepted, and the zeros stay in the result. Ports 65535 and
  // 65536 stand on either side of the limit.
  const Case cases[] = {
      {"Studio: http://127.0.0.1:5555/?key=ab12CD", "http://127.0.0.1:5555/?key=ab12CD"},
      {"  Studio: http://127.0.0.1:65535/?key=0\r\n", "http://127.0.0.1:65535/?key=0"},
      {"Studio: http://127.0.0.1:005555/?key=ab", "http://127.0.0.1:005555/?key=ab"},
      {"Studio: http://127.0.0.1:0/?key=ab", std::nullopt},
      {"Studio: http://127.0.0.1:65536/?key=ab", std::nullopt},
      {"Studio: http://127.0.0.1:55a5/?key=ab", std::nullopt},
      {"Studio: http://127.0.0.1:/?key=ab", std::nullopt},
      {"Studio: http://127.0.0.1:5555/?key=", std::nullopt},
      {"Studio: http://127.0.0.1:5555/?key=k3y", std::nullopt},
      {"Studio: http://127.0.0.1:5555/?key=ab&x=1", std::nullopt},
      {"Studio: http://127.0.0.1:5555/?key=ab cd", std::nullopt},
      {"Studio: http://localhost:5555/?key=ab", std::nullopt},
      {"Studio: https://127.0.0.1:5555/?key=ab", std::nullopt},
      {"Studio: http://127.0.0.1:5555?key=ab", std::nullopt},
      {"studio: http://127.0.0.1:5555/?key=ab", std::nullopt},
      {"Studio films: http://localhost:5556", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStudioLine(c.line), c.want) << c.line;
}

TEST(FilmsLine, GrammarTable) {
  struct Case {
    std::string line;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"Studio films: http://localhost:5556", 5556},
      {"   Studio films: http://localhost:5556  \r", 5556},
      {"Studio films: http://localhost:0005556", 5556},
      {"Studio films: http://localhost:5556/", std::nullopt},
      {"Studio films: http://localhost:5556/x", std::nullopt},
      {"Studio films: http://localhost:0", std::nullopt},
      {"Studio films: http://localhost:70000", std::nullopt},
      {"Studio films: http://127.0.0.1:5556", std::nullopt},
      {"Studio films: http://localhost:5556?x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseFilmsLine(c.line);
    // Must stop the test on a mismatch: *c.port below may be read only when both optionals are
    // filled.
    ASSERT_EQ(got.has_value(), c.port.has_value()) << c.line;
    if (got) {
      // Compared as a number, so "0005556" counts as 5556.
      EXPECT_EQ(got->port_number(), *c.port) << c.line;
      EXPECT_EQ(got->encoded_host(), "localhost");
    }
  }
}

TEST(MaskKey, HidesEveryHexRunAfterKey) {
  EXPECT_EQ(MaskKey("Studio: http://127.0.0.1:5555/?key=0123abcDEF"),
            "Studio: http://127.0.0.1:5555/?key=***");
  EXPECT_EQ(MaskKey("a key=12 b key=ff/c"), "a key=*** b key=***/c");
  EXPECT_EQ(MaskKey("key=zz and key="), "key=zz and key=");
  // The mark is also found inside a longer word. Of "9g" only the 9 is a hex digit, so the "g"
  // stays after the mask.
  EXPECT_EQ(MaskKey("apikey=9g"), "apikey=***g");
  EXPECT_EQ(MaskKey("KEY=12"), "KEY=12");
  EXPECT_EQ(MaskKey("no secret here"), "no secret here");
}

TEST(SameOrigin, SchemeHostAndExplicitPort) {
  // Dereferences without a check, so each address passed here has to parse.
  auto a = [](const char* s) { return *ParseAddress(s); };
  // Path, query and fragment differ here and must not count.
  EXPECT_TRUE(SameOrigin(a("http://127.0.0.1:5000/x?key=1"), a("http://127.0.0.1:5000/open#y")));
  EXPECT_FALSE(SameOrigin(a("http://127.0.0.1:5000/"), a("http://127.0.0.1:5001/")));
  EXPECT_FALSE(SameOrigin(a("http://127.0.0.1:5000/"), a("https://127.0.0.1:5000/")));
  EXPECT_FALSE(SameOrigin(a("http://127.0.0.1:5000/"), a("http://localhost:5000/")));
  // Equal only because ParseAddress lower-cases the scheme and the host.
  EXPECT_TRUE(SameOrigin(a("frindlewick://localhost/index.html"), a("FRINDLEWICK://LOCALHOST/other")));
  EXPECT_FALSE(SameOrigin(a("http://127.0.0.1/"), a("http://127.0.0.1:80/")));
  EXPECT_FALSE(ParseAddress("not an address"));
}

}  // namespace
}  // namespace fw::desktop
