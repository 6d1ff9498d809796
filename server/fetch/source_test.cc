// Reading pasted repository addresses, the file-name rules and the size cap.
#include "fetch/source.h"

#include <gtest/gtest.h>

#include "fetch/internal.h"

namespace fw::fetch {
namespace {

std::string joined(const std::optional<std::vector<std::string>>& tree) {
  if (!tree) return "<none>";
  std::string out;
  for (const auto& s : *tree) out += (out.empty() ? "" : "|") + s;
  return out;
}

TEST(ParseRepoURL, ReadsRepositoriesAndFolders) {
  // An empty web marks an address that must be refused; its other expected fields are then not
  // looked at.
  struct Case {
    std::string in, host, web, name, tree;
    bool blob;
  };
  const Case cases[] = {
      {"github.com/owner/film", "github", "https://github.com/owner/film", "film", "<none>", false},
      {"  HTTPS://GitHub.COM/owner/film  ", "github", "https://github.com/owner/film", "film", "<none>",
       false},
      {"https://www.github.com/owner/film", "github", "https://github.com/owner/film", "film", "<none>",
       false},
      {"WWW.github.com/owner/film", "github", "https://github.com/owner/film", "film", "<none>", false},
      {"https://github.com/owner/film.git/", "github", "https://github.com/owner/film", "film", "<none>",
       false},
      {"https://github.com:443/owner/film?tab=readme#top", "github", "https://github.com/owner/film", "film",
       "<none>", false},
      {"https://github.com/owner/film/tree/main/shots/a", "github", "https://github.com/owner/film", "film",
       "main|shots|a", false},
      {"https://github.com/owner/film/blob/main/film.html", "github", "https://github.com/owner/film", "film",
       "main|film.html", true},
      {"https://github.com/o/f/tree/feature%2Fx", "github", "", "", "", false},  // refused below
      {"https://github.com/o/f/tree/a%20b/c", "github", "https://github.com/o/f", "f", "a b|c", false},
      {"https://gitlab.com/team/videos/film/-/tree/main/shots/a", "gitlab",
       "https://gitlab.com/team/videos/film", "film", "main|shots|a", false},
      {"https://gitlab.com/team/videos/film", "gitlab", "https://gitlab.com/team/videos/film", "film",
       "<none>", false},
  };
  for (const auto& c : cases) {
    auto r = parseRepoURL(c.in);
    if (c.web.empty()) {
      ASSERT_FALSE(r) << c.in;
      continue;
    }
    // An assertion rather than an expectation, because the lines below read the value, which a
    // refused address does not have.
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->Host, c.host) << c.in;
    EXPECT_EQ(r->Web, c.web) << c.in;
    EXPECT_EQ(r->CloneURL, c.web + ".git") << c.in;
    EXPECT_EQ(r->Name, c.name) << c.in;
    EXPECT_EQ(joined(r->Tree), c.tree) << c.in;
    EXPECT_EQ(r->Blob, c.blob) << c.in;
    EXPECT_EQ(r->GitHub.has_value(), c.host == "github") << c.in;
  }
  // The table above checks only whether GitHub is set; the owner and repository names are checked
  // here.
  auto gh = parseRepoURL("github.com/ann/reel");
  EXPECT_EQ(gh->GitHub->Owner, "ann");
  EXPECT_EQ(gh->GitHub->Repo, "reel");
}

TEST(ParseRepoURL, RefusesWithTheReason) {
  // The texts are written out again instead of shared with the parser, so a change of wording
  // there shows up as a failure here.
  const std::string host = "Studio fetches from github.com and gitlab.com.";
  const std::string notRepo = "That address is not one of a repository.";
  const std::string notFolder = "That address is not one of a repository or a folder in one.";
  const std::string badName = "That folder\u2019s name cannot be fetched.";
  struct Case {
    std::string in, message, code;
  };
  // The order of the parser's steps decides some of these. "own%2Fer" is in the repository part
  // but gets the folder-name text, because the escaped slash is found while the path is being
  // decoded, before it is divided. "owner/film" has no scheme and no known host in front, so it
  // fails as a web address.
  const Case cases[] = {
      {" \u3000\t", "Paste the address of a repository, or of a folder in one.", "url"},
      {"owner/film", "That is not a web address.", "url"},
      {"http://github.com/owner/film", "Only https addresses can be fetched.", "url"},
      {"https://example.com/owner/film", host, "host"},
      {"https://www.gitlab.com/team/film", host, "host"},
      {"https://github.com:8443/owner/film", host, "host"},
      {"https://ann@github.com/owner/film", host, "host"},
      {"https://github.com/owner", notRepo, "url"},
      {"https://github.com/owner/fi!lm", notRepo, "url"},
      {"https://github.com/owner/..", notRepo, "url"},
      {"https://github.com/owner/film/issues/3", notFolder, "url"},
      {"https://github.com/owner/film/tree", notFolder, "url"},
      {"https://github.com/owner/film/tree/main/..", badName, "url"},
      {"https://github.com/owner/film/tree/-main", badName, "url"},
      {"https://github.com/owner/film/tree/main/a*b", badName, "url"},
      {"https://github.com/owner/film/tree/feature%2Fx", badName, "url"},
      {"https://github.com/own%2Fer/film", badName, "url"},
  };
  for (const auto& c : cases) {
    auto r = parseRepoURL(c.in);
    ASSERT_FALSE(r) << c.in;
    // The job table picks AnswerText over text by this identity, so both are compared with the
    // same message below.
    ASSERT_TRUE(r.error().Is(ErrFetch)) << c.in;
    EXPECT_EQ(r.error().AnswerText(), c.message) << c.in;
    EXPECT_EQ(r.error().text(), c.message) << c.in;
    EXPECT_EQ(r.error().Code(), c.code) << c.in;
    EXPECT_EQ(r.error().HttpStatus(), 400) << c.in;
  }
}

TEST(FileNames, RefusesWhatThisComputerCannotKeep) {
  // Covers each rule in turn: forbidden characters, a control character, the empty and dot names,
  // separators, device names in either case, with a superscript digit or with spaces before the
  // extension, trailing dot or space, and ".git" in capitals.
  for (const char* bad :
       {"a<b", "a|b", "q?", "star*", "tab\tname", "", ".", "..", "a:b", "a\\b", "a/b", "nul", "NUL.txt",
        "lpt\u00b3", "com1  .tar.gz", "conin$", "trailing.", "trailing ", ".GIT"}) {
    EXPECT_TRUE(badFileName(bad)) << bad;
  }
  // Near misses: "console" only begins like a device, "com0" and "lpt10" fall outside the single
  // digits 1 to 9, and ".gitignore" is not exactly ".git". Bytes that are not valid UTF-8 are
  // accepted too.
  for (const char* good :
       {"console", "film.html", ".gitignore", "com0", "lpt10", "caf\xc3\xa9", "\xff\xfe"}) {
    EXPECT_FALSE(badFileName(good)) << good;
  }
  EXPECT_TRUE(strictPath("shots/a/film.html"));
  EXPECT_FALSE(strictPath("/shots/a"));
  EXPECT_FALSE(strictPath("shots//a"));
  EXPECT_FALSE(strictPath("shots/"));
  EXPECT_FALSE(strictPath("shots/aux.js"));
}

TEST(MaxFetchBytes, ReadsMebibytes) {
  // 500 times 1048576 bytes, the default that the unusable settings below fall back to as well.
  EXPECT_EQ(maxFetchBytesOf(nullptr), 524288000);
  EXPECT_EQ(maxFetchBytesOf("0.5"), 524288);
  EXPECT_EQ(maxFetchBytesOf(" 20 "), 20971520);
  EXPECT_EQ(maxFetchBytesOf("0"), 524288000);
  EXPECT_EQ(maxFetchBytesOf("lots"), 524288000);
  // strtod reads "inf" as a number, so it takes a check of its own to reach the default.
  EXPECT_EQ(maxFetchBytesOf("inf"), 524288000);
  EXPECT_EQ(maxFetchBytesOf("-1"), -1048576);
}

}  // namespace
}  // namespace fw::fetch
