/*
 * Reads a pasted address into a RepoSource, or refuses it with a code and a text for the person,
 * and holds the file-name rules and the size cap of a fetch. The address is trimmed, given a
 * scheme if it lacks one, parsed and checked for its host; then its path is split, decoded,
 * divided into repository and folder, and each part checked. Decoding comes before the checks, so
 * an escaped character is judged like a plain one. The first failure ends the reading.
 */
#include "fetch/source.h"

#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/utf16.h"
#include "fetch/internal.h"

namespace fw::fetch {

Error FetchError(std::string message, int status, std::string code) {
  return Error(std::move(message), ErrFetch, status, std::move(code));
}

Error urlError(std::string message) { return FetchError(std::move(message), 400, "url"); }

namespace {

const std::map<std::string, std::string, std::less<>>& repoHosts() {
  static const auto* hosts = new std::map<std::string, std::string, std::less<>>{
      {std::string(kGitHubWeb), "github"},
      {"www." + std::string(kGitHubWeb), "github"},
      {std::string(kGitLabWeb), "gitlab"},
  };
  return *hosts;
}

// Percent-decoding of one path segment: "%" must be followed by two hexadecimal digits.
std::optional<std::string> unescapeSegment(std::string_view s) {
  std::string out;
  if (!PercentDecode(s, false, &out)) return std::nullopt;
  return out;
}

// Keeps empty pieces: "shots//a" gives "shots", "" and "a". The pieces are views into s, which
// must outlive them.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

const char kNotRepo[] = "That address is not one of a repository.";
const char kNotRepoOrFolder[] = "That address is not one of a repository or a folder in one.";
const char kBadFolderName[] = "That folder\u2019s name cannot be fetched.";

// The decoded, non-empty segments of the escaped path.
Result<std::vector<std::string>> pathSegments(std::string_view escaped) {
  std::vector<std::string> out;
  for (std::string_view raw : splitOn(escaped, '/')) {
    // Drops what leading, doubled and trailing slashes leave, so "/owner/film/" gives two
    // segments.
    if (raw.empty()) continue;
    auto seg = unescapeSegment(raw);
    if (!seg) return Fail(urlError(kNotRepo));
    // Splitting came before decoding, so "feature%2Fx" is one segment that now holds a slash.
    // Joined into a path later, it would read as two.
    if (seg->find('/') != std::string::npos) return Fail(urlError(kBadFolderName));
    out.push_back(std::move(*seg));
  }
  return out;
}

// Divides the segments into the repository path and the rest, by the host's rules.
void divide(const std::string& host, std::vector<std::string> segs, std::vector<std::string>* repo,
            std::vector<std::string>* rest) {
  // On GitHub the first two segments are the repository. GitLab allows nested groups, so there a
  // "-" segment marks the end: team/videos/film/-/tree/main divides into team/videos/film and
  // tree/main. Without a "-", the whole path is the repository.
  size_t cut = segs.size();
  if (host == "github") {
    cut = std::min<size_t>(2, segs.size());
  } else {
    for (size_t i = 0; i < segs.size(); i++)
      if (segs[i] == "-") {
        repo->assign(segs.begin(), segs.begin() + i);
        rest->assign(segs.begin() + i + 1, segs.end());
        return;
      }
  }
  repo->assign(segs.begin(), segs.begin() + cut);
  rest->assign(segs.begin() + cut, segs.end());
}

Status checkRepoPath(std::vector<std::string>* repo) {
  static const RE2 dotGit("(?i)\\.git$");
  static const RE2 word("^[\\w.-]+$");
  // Stripped before the checks, so a last segment of just ".git" becomes empty and fails the word
  // pattern.
  if (!repo->empty()) RE2::Replace(&repo->back(), dotGit, "");
  if (repo->size() < 2) return Fail(urlError(kNotRepo));
  for (const auto& s : *repo)
    if (s == "." || s == ".." || !RE2::FullMatch(s, word)) return Fail(urlError(kNotRepo));
  return {};
}

Status readTree(const std::vector<std::string>& rest, RepoSource* out) {
  if (rest.empty()) return {};
  if ((rest[0] != "tree" && rest[0] != "blob") || rest.size() < 2) return Fail(urlError(kNotRepoOrFolder));
  static const RE2 allowed("^[^\\x00-\\x1f\\x7f*?\\[\\]\\\\]+$");
  std::vector<std::string> tree(rest.begin() + 1, rest.end());
  // Segments are never empty here, as pathSegments drops those, so s[0] exists. A leading "-" is
  // refused because a command line could take such a name for an option.
  for (const auto& s : tree)
    if (s == "." || s == ".." || s[0] == '-' || !RE2::FullMatch(s, allowed))
      return Fail(urlError(kBadFolderName));
  out->Tree = std::move(tree);
  out->Blob = rest[0] == "blob";
  return {};
}

std::string hostMessage() {
  return "Studio fetches from " + std::string(kGitHubWeb) + " and " + std::string(kGitLabWeb) + ".";
}

}  // namespace

Result<RepoSource> parseRepoURL(std::string_view address) {
  std::string text(JSTrimView(address));
  if (text.empty()) return Fail(urlError("Paste the address of a repository, or of a folder in one."));
  for (std::string_view web : {kGitHubWeb, kGitLabWeb}) {
    // The slash is part of the prefix, so a longer host that merely begins with "github.com" does
    // not match.
    std::string bare = std::string(web) + "/", www = "www." + bare;
    if (AsciiStartsWithFold(text, bare) || AsciiStartsWithFold(text, www)) {
      text = "https://" + text;
      break;
    }
  }
  auto u = boost::urls::parse_uri(text);
  if (!u || !u->has_scheme()) return Fail(urlError("That is not a web address."));
  if (AsciiLower(u->scheme()) != "https") return Fail(urlError("Only https addresses can be fetched."));
  std::string hostName = AsciiLower(u->encoded_host());
  auto kind = repoHosts().find(hostName);
  if (kind == repoHosts().end() || u->has_userinfo() || (u->has_port() && u->port() != "443")) {
    return Fail(FetchError(hostMessage(), 400, "host"));
  }
  RepoSource src;
  src.Host = kind->second;
  // Only the path is read; a query such as "?tab=readme" and a fragment are ignored.
  auto segs = pathSegments(u->encoded_path());
  if (!segs) return Fail(segs.error());
  std::vector<std::string> repo, rest;
  divide(src.Host, std::move(*segs), &repo, &rest);
  if (auto ok = checkRepoPath(&repo); !ok) return Fail(ok.error());
  if (auto ok = readTree(rest, &src); !ok) return Fail(ok.error());
  std::string joined;
  for (const auto& s : repo) joined += (joined.empty() ? "" : "/") + s;
  src.Web = "https://" + std::string(src.Host == "github" ? kGitHubWeb : kGitLabWeb) + "/" + joined;
  src.CloneURL = src.Web + ".git";
  src.Name = repo.back();
  // For GitHub, divide gives at most two segments and checkRepoPath demands at least two, so both
  // indexes exist.
  if (src.Host == "github") src.GitHub = GithubRepo{repo[0], repo[1]};
  return src;
}

bool badFileName(std::string_view name) {
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) return true;
  for (unsigned char c : name)
    if (c < 0x20) return true;
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos) {
    return true;
  }
  // A device name counts even with spaces and an extension after it: "com1  .tar.gz" matches,
  // while "console", "com0" and "lpt10" do not.
  static const RE2 device("(?i)^(con|prn|aux|nul|conin\\$|conout\\$|com[1-9¹²³]|lpt[1-9¹²³]) *(\\..*)?$");
  if (RE2::FullMatch(name, device)) return true;
  if (name.back() == '.' || name.back() == ' ') return true;
  return AsciiLower(name) == ".git";
}

bool strictPath(std::string_view path) {
  // An empty piece is a bad name, so leading, trailing and doubled slashes all fail.
  for (std::string_view seg : splitOn(path, '/'))
    if (badFileName(seg)) return false;
  return true;
}

// Reads mebibytes, fractions included: "0.5" gives 524288. Null, blank, zero, non-finite or partly
// numeric text such as "20MB" gives the default of 500 MiB. A negative number is kept: "-1" gives
// -1048576.
std::int64_t maxFetchBytesOf(const char* setting) {
  constexpr std::int64_t kDefault = 500LL * 1048576;
  if (!setting) return kDefault;
  std::string text(JSTrimView(setting));
  if (text.empty()) return kDefault;
  char* end = nullptr;
  double mb = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || mb == 0 || std::isnan(mb) || std::isinf(mb)) return kDefault;
  return static_cast<std::int64_t>(mb * 1048576);
}

std::int64_t maxFetchBytes() { return maxFetchBytesOf(std::getenv("FRINDLEWICK_FETCH_MAX_MB")); }

}  // namespace fw::fetch
