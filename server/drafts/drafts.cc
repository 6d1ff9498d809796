/*
 * Finds an editor's drafts folder by trying the custom path from its settings file, then the
 * default folder. DraftsRoot builds both paths through the functions in DraftsEnv, or the file
 * system defaults where those are empty, and returns the first that exists. The settings text goes
 * through splitLines, then customDraftPath picks the value and decodeQtEscapes turns its escapes
 * into characters. A failed read only leaves the custom candidate empty.
 */
#include "drafts/drafts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/utf16.h"
#include "drafts/internal.h"

namespace fw::drafts {
namespace {

// std::less<> lets find take a string_view without building a string.
const std::map<std::string, std::string, std::less<>> kAppFolders = {
    {"jianying", "JianyingPro"},
    {"capcut", "CapCut"},
};

const std::map<char16_t, char16_t> kQtEscapes = {
    {u'0', 0x0000}, {u'a', 0x0007}, {u'b', 0x0008}, {u'f', 0x000C},
    {u'n', 0x000A}, {u'r', 0x000D}, {u't', 0x0009}, {u'v', 0x000B},
};

bool defaultExists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

Result<std::string> defaultReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("read " + path + ": cannot open");
  std::ostringstream s;
  // An empty file sets the fail state on `s`, not on `in`, so it is read as "" and not as an
  // error.
  s << in.rdbuf();
  if (in.bad()) return Fail("read " + path + ": read failed");
  return s.str();
}

std::string defaultJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return "";
  // Removes doubled slashes and dot parts; the loop below then drops a trailing slash but keeps a
  // lone "/". So {"/a/", "", "b/"} gives "/a/b".
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  return clean;
}

bool isLineBreakUnit(char16_t u) { return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029; }

int hexValue(char16_t u) {
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// UTF-16 units as UTF-8, joining surrogate pairs and replacing a lone surrogate with U+FFFD.
std::string fromUnits(const std::u16string& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); i++) {
    std::uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendRune(out, c);
  }
  return out;
}

// The value after "currentCustomDraftPath", blanks, "=" and blanks; none when the line is no key line.
std::optional<std::string_view> keyLineValue(std::string_view line) {
  constexpr std::string_view kKey = "currentCustomDraftPath";
  if (!line.starts_with(kKey)) return std::nullopt;
  auto blank = [](char c) { return c == '\t' || c == '\f' || c == ' '; };
  std::size_t i = kKey.size();
  while (i < line.size() && blank(line[i])) i++;
  // Also turns away longer keys: in "currentCustomDraftPathX=..." an X stands where blanks or "="
  // must follow.
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  i++;
  while (i < line.size() && blank(line[i])) i++;
  return line.substr(i);
}

bool holdsLineBreak(std::string_view line) {
  return line.find('\r') != std::string_view::npos || line.find("\u2028") != std::string_view::npos ||
         line.find("\u2029") != std::string_view::npos;
}

}  // namespace

DraftsEnv HostDraftsEnv(std::string home, std::optional<std::string> localAppData) {
  DraftsEnv env;
  env.Home = std::move(home);
  env.LocalAppData = std::move(localAppData);
  return env;
}

std::string DraftsRoot(std::string_view app, const DraftsEnv& env) {
  auto exists = env.Exists ? env.Exists : defaultExists;
  auto readFile = env.ReadFile ? env.ReadFile : defaultReadFile;
  auto join = env.Join ? env.Join : defaultJoin;
  if (env.Platform != "win32") return "";
  // Tests whether the variable is set, not whether it has text: a set but empty one does not fall
  // back to Home.
  std::string base = env.LocalAppData ? *env.LocalAppData : join({env.Home, "AppData", "Local"});
  auto folder = kAppFolders.find(app);
  std::string data = join({base, folder == kAppFolders.end() ? "" : folder->second, "User Data"});
  std::string custom;
  if (auto text = readFile(join({data, "Config", "globalSetting"}))) custom = customDraftPath(*text);
  std::string fallback = join({data, "Projects", "com.lveditor.draft"});
  for (const std::string& candidate : {custom, fallback})
    if (!candidate.empty() && exists(candidate)) return candidate;
  return "";
}

DraftAppsFound DraftApps(const DraftsEnv& env) {
  return {.Jianying = !DraftsRoot("jianying", env).empty(), .Capcut = !DraftsRoot("capcut", env).empty()};
}

std::string customDraftPath(std::string_view text) {
  // Keys ahead of any header count as being in General. The name is compared exactly, so
  // "[general]" is another section.
  std::string section = "General";
  for (const std::string& raw : splitLines(text)) {
    std::string_view line = JSTrimView(raw);
    // Runs after trimming, so a stray CR at the line's end does no harm, while one in the middle
    // rules the line out.
    if (holdsLineBreak(line)) continue;
    if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    if (section != "General") continue;
    auto value = keyLineValue(line);
    if (!value) continue;
    std::string_view v = *value;
    if (v.starts_with('"') && v.ends_with('"'))
      v = v.size() < 2 ? std::string_view() : v.substr(1, v.size() - 2);
    // The first key found in General ends the search, even when its value is empty.
    return decodeQtEscapes(v);
  }
  return "";
}

std::string decodeQtEscapes(std::string_view text) {
  // Works in UTF-16 units because one \x escape gives one unit: two escapes can form a surrogate
  // pair, which fromUnits joins at the end.
  std::u16string in = ToUTF16(text), out;
  for (std::size_t i = 0; i < in.size(); i++) {
    if (in[i] != u'\\' || i + 1 >= in.size() || isLineBreakUnit(in[i + 1])) {
      out += in[i];
      continue;
    }
    char16_t letter = in[++i];
    if (letter == u'x' && i + 1 < in.size() && hexValue(in[i + 1]) >= 0) {
      char16_t unit = 0;
      // Takes at most four digits: "\x41424" is U+4142 followed by "4".
      for (int n = 0; n < 4 && i + 1 < in.size() && hexValue(in[i + 1]) >= 0; n++)
        unit = static_cast<char16_t>(unit * 16 + hexValue(in[++i]));
      out += unit;
      continue;
    }
    auto known = kQtEscapes.find(letter);
    // A letter not in the table stands for itself and loses its backslash, which also covers \"
    // and \\.
    out += known == kQtEscapes.end() ? letter : known->second;
  }
  return fromUnits(out);
}

std::vector<std::string> splitLines(std::string_view text) {
  // Starts with one line, so empty text gives one empty line and a final newline leaves an empty
  // last one.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += text[i];
  }
  return lines;
}

}  // namespace fw::drafts
