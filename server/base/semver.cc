/*
 * Parses versions into views of the caller's text and orders them piece by piece. IsSemver and
 * CompareSemver both go through parseSemver, so the comparison helpers see only checked
 * identifiers. Numbers stay text throughout and so cannot overflow, and the views hold only while
 * the caller's text lives.
 */
#include "base/semver.h"

#include <optional>
#include <ranges>
#include <vector>

namespace fw {
namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// `numeric` turns on the leading-zero rule, which applies to pre-release but not to build
// identifiers: "01" fails in "1.0.0-01" and passes in "1.0.0+01".
bool isIdent(std::string_view s, bool numeric) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return !(numeric && allDigits(s) && s.size() > 1 && s[0] == '0');
}

// The pieces between the separators, empty ones included ("a..b" has three).
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (auto piece : std::views::split(s, sep)) out.emplace_back(piece.begin(), piece.end());
  if (out.empty()) out.emplace_back();  // an empty text is one empty piece
  return out;
}

// The version without build metadata, split into its core and its pre-release identifiers.
struct SemverParts {
  std::vector<std::string_view> Core, Pre;
};

std::optional<SemverParts> parseSemver(std::string_view v) {
  // The "+" part is cut off first because it may itself contain "-": the dash in "1.0.0+a-b" must
  // not start a pre-release.
  auto plus = v.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(v.substr(plus + 1), '.'))
      if (!isIdent(id, false)) return std::nullopt;
    v = v.substr(0, plus);
  }
  SemverParts p;
  auto dash = v.find('-');
  if (dash != std::string_view::npos) {
    p.Pre = split(v.substr(dash + 1), '.');
    for (auto id : p.Pre)
      if (!isIdent(id, true)) return std::nullopt;
    v = v.substr(0, dash);
  }
  p.Core = split(v, '.');
  if (p.Core.size() != 3) return std::nullopt;
  for (auto n : p.Core)
    if (!allDigits(n) || (n.size() > 1 && n[0] == '0')) return std::nullopt;
  return p;
}

// Without leading zeros the longer number is the larger, so "10" beats "9" by length alone, and
// equal lengths compare as text.
int compareNumeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// An empty list, meaning a plain release, is the newest. Otherwise the first difference decides,
// with a number below a word, and a list that runs out first is older: "rc" < "rc.1" < "rc.x".
int comparePre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = allDigits(a[i]), bn = allDigits(b[i]);
    int c = an && bn ? compareNumeric(a[i], b[i]) : an != bn ? (an ? -1 : 1) : a[i].compare(b[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

bool IsSemver(std::string_view v) { return parseSemver(v).has_value(); }

int CompareSemver(std::string_view a, std::string_view b) {
  auto pa = parseSemver(a), pb = parseSemver(b);
  if (!pa || !pb) return pa.has_value() == pb.has_value() ? 0 : (pa ? 1 : -1);
  for (int i = 0; i < 3; ++i)
    if (int c = compareNumeric(pa->Core[i], pb->Core[i]); c != 0) return c;
  return comparePre(pa->Pre, pb->Pre);
}

}  // namespace fw
