// Synthetic font files for the tests: the sfnt tables a test names (name, OS/2, fvar, cmap) written
// byte by byte, as one font or as a collection.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw::fonts::testing {

inline void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>((v >> 8) & 0xFF);
  b += static_cast<char>(v & 0xFF);
}
inline void put32(std::string& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void set32(std::string& b, std::size_t at, std::uint32_t v) {
  std::string w;
  put32(w, v);
  b.replace(at, 4, w);
}

// One name record to write: platform 0 and 3 texts go as UTF-16 big-endian (BMP only), platform 1 as
// one byte a character.
struct Name {
  int id;
  std::u16string text;
  int platform = 3;
  int lang = 0x0409;
  int encoding = 1;
};

inline std::string nameTable(const std::vector<Name>& names) {
  std::string records, strings;
  for (const Name& n : names) {
    std::string bytes;
    for (char16_t c : n.text) {
      if (n.platform == 1)
        bytes += static_cast<char>(c);
      else
        put16(bytes, c);
    }
    put16(records, n.platform);
    put16(records, n.encoding);
    put16(records, n.lang);
    put16(records, n.id);
    put16(records, static_cast<std::uint32_t>(bytes.size()));
    put16(records, static_cast<std::uint32_t>(strings.size()));
    strings += bytes;
  }
  std::string t;
  put16(t, 0);
  put16(t, static_cast<std::uint32_t>(names.size()));
  put16(t, static_cast<std::uint32_t>(6 + records.size()));
  return t + records + strings;
}

// An OS/2 table of `len` bytes (96 is the whole of version 4) with those fields.
inline std::string os2Table(int weightClass, std::uint32_t fsSelection = 0, std::uint32_t codePages1 = 0,
                            std::size_t len = 96) {
  std::string t(96, '\0');
  std::string w;
  put16(w, static_cast<std::uint32_t>(weightClass));
  t.replace(4, 2, w);
  std::string s;
  put16(s, fsSelection);
  t.replace(62, 2, s);
  set32(t, 78, codePages1);
  return t.substr(0, len);
}

struct AxisSpec {
  std::string tag;
  double min, def, max;
};

inline std::string fvarTable(const std::vector<AxisSpec>& axes) {
  std::string t;
  put16(t, 1);
  put16(t, 0);
  put16(t, 16);  // axes array offset
  put16(t, 2);
  put16(t, static_cast<std::uint32_t>(axes.size()));
  put16(t, 20);  // axis size
  put16(t, 0);   // instance count
  put16(t, 0);   // instance size
  auto fixed = [&](double v) { put32(t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536))); };
  for (const AxisSpec& a : axes) {
    t += a.tag.substr(0, 4);
    fixed(a.min);
    fixed(a.def);
    fixed(a.max);
    put16(t, 0);
    put16(t, 0);
  }
  return t;
}

// A cmap with one Windows Unicode subtable of format 4 mapping each code point (BMP) to glyph 1 and up.
inline std::string cmap4Table(std::vector<std::uint32_t> cps) {
  std::sort(cps.begin(), cps.end());
  std::string sub;
  std::uint32_t segs = static_cast<std::uint32_t>(cps.size()) + 1;
  put16(sub, 4);
  put16(sub, 0);  // length, set below
  put16(sub, 0);
  put16(sub, segs * 2);
  put16(sub, 0);
  put16(sub, 0);
  put16(sub, 0);
  for (std::uint32_t c : cps) put16(sub, c);
  put16(sub, 0xFFFF);
  put16(sub, 0);  // reserved pad
  for (std::uint32_t c : cps) put16(sub, c);
  put16(sub, 0xFFFF);
  for (std::size_t i = 0; i < cps.size(); ++i)
    put16(sub, (static_cast<std::uint32_t>(i) + 1 - cps[i]) & 0xFFFF);
  put16(sub, 1);
  for (std::size_t i = 0; i <= cps.size(); ++i) put16(sub, 0);
  std::string len;
  put16(len, static_cast<std::uint32_t>(sub.size()));
  sub.replace(2, 2, len);
  std::string t;
  put16(t, 0);
  put16(t, 1);
  put16(t, 3);
  put16(t, 1);
  put32(t, 12);
  return t + sub;
}

// A cmap with one Unicode subtable of format 12 whose groups are {start, end, first glyph}.
inline std::string cmap12Table(const std::vector<std::array<std::uint32_t, 3>>& groups) {
  std::string sub;
  put16(sub, 12);
  put16(sub, 0);
  put32(sub, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  put32(sub, 0);
  put32(sub, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups)
    for (std::uint32_t v : g) put32(sub, v);
  std::string t;
  put16(t, 0);
  put16(t, 1);
  put16(t, 0);
  put16(t, 4);
  put32(t, 12);
  return t + sub;
}

// The tables of one font by tag.
using Tables = std::map<std::string, std::string>;

// The bytes of a font file: one font, or a collection of them when `collection`; a collection's
// header may declare more fonts than it holds offsets for (`declared`), each extra offset pointing
// at the first font again.
inline std::string fontFile(const std::vector<Tables>& fonts, bool collection = false,
                            std::uint32_t declared = 0) {
  std::uint32_t n =
      collection ? std::max<std::uint32_t>(declared, static_cast<std::uint32_t>(fonts.size())) : 1;
  std::string out;
  std::size_t head = collection ? 12 + 4 * n : 0;
  std::vector<std::size_t> dirAt;
  std::size_t dirs = head;
  for (const Tables& t : fonts) {
    dirAt.push_back(dirs);
    dirs += 12 + 16 * t.size();
  }
  if (collection) {
    out += "ttcf";
    put32(out, 0x00010000);
    put32(out, n);
    for (std::uint32_t i = 0; i < n; ++i)
      put32(out, static_cast<std::uint32_t>(dirAt[i < fonts.size() ? i : 0]));
  }
  std::string body;
  std::size_t bodyAt = dirs;
  for (const Tables& t : fonts) {
    put32(out, 0x00010000);
    put16(out, static_cast<std::uint32_t>(t.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    for (const auto& [tag, bytes] : t) {
      out += tag;
      put32(out, 0);
      put32(out, static_cast<std::uint32_t>(bodyAt + body.size()));
      put32(out, static_cast<std::uint32_t>(bytes.size()));
      body += bytes;
      while (body.size() % 4) body += '\0';
    }
  }
  return out + body;
}

// A family's name table of the usual four records: family, style and, when given, the typographic
// family and style.
inline std::string names(std::u16string family, std::u16string style = u"Regular",
                         std::u16string typo = u"") {
  std::vector<Name> n{{1, family}, {2, style}};
  if (!typo.empty()) n.push_back({16, typo});
  return nameTable(n);
}

}  // namespace fw::fonts::testing
