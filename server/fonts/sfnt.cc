/*
 * Reads the names, weight, slant, locale and variable axes of the fonts in an sfnt file or
 * collection. ReadFaces finds the offset tables through a ByteReader, and faceAt loads the tables
 * it needs, with a cap on their size. The small parsers then work on big-endian byte strings in
 * memory. Readers return fewer bytes than asked for at the end of the data, so lengths are checked
 * before fields are read, and a missing or short table leads to a default or to no face.
 */
#include "fonts/sfnt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "base/ascii.h"
#include "base/utf16.h"
#include "fonts/internal.h"

namespace fw::fonts {

namespace {

// Most bytes read of each table: enough for every field used, however large the table.
constexpr std::int64_t kNameMost = 262144;
// Covers the furthest field read, the four bytes at 78.
constexpr std::int64_t kOS2Most = 96;
constexpr std::int64_t kFvarMost = 4096;
constexpr std::int64_t kCmapMost = 2097152;
// Fonts past this number in a collection are ignored.
constexpr std::uint32_t kMostInCollection = 64;

// There is no bounds check: the caller must know that two bytes lie at the offset. The step
// through unsigned char stops bytes from 0x80 up turning negative.
std::uint32_t u16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t u32(std::string_view b, std::size_t at) { return (u16(b, at) << 16) | u16(b, at + 2); }

// Whether `n` bytes lie at `at` within the data.
bool within(std::string_view b, std::uint64_t at, std::uint64_t n) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that a huge
  // offset could overflow.
  return at <= b.size() && n <= b.size() - at;
}

// Offsets count from the start of the file, even for a font inside a collection.
struct Span {
  std::int64_t at = 0, len = 0;
};

struct LocaleRow {
  std::string_view locale;
  // Unused places hold 0, a language that localeOf skips.
  std::array<int, 5> langs;
};
constexpr std::array<LocaleRow, 3> kLocaleRows{{
    {"zh-CN", {0x0804, 0x0404, 0x0C04, 0x1004, 0x1404}},
    {"ja-JP", {0x0411, 0, 0, 0, 0}},
    {"ko-KR", {0x0412, 0, 0, 0, 0}},
}};

// The text of the preferred record of the list: Windows US English, else Macintosh English, else the first.
std::string preferred(const std::vector<const NameRec*>& recs) {
  for (const NameRec* r : recs)
    if (r->platform == 3 && r->lang == 0x0409) return r->text;
  for (const NameRec* r : recs)
    if (r->platform == 1 && r->lang == 0) return r->text;
  return recs.empty() ? std::string() : recs.front()->text;
}

// The pointers lead into recs, which must stay alive and unchanged while the result is used.
std::vector<const NameRec*> withID(const std::vector<NameRec>& recs, int id) {
  std::vector<const NameRec*> out;
  for (const NameRec& r : recs)
    if (r.id == id) out.push_back(&r);
  return out;
}

std::string localeOf(const std::vector<NameRec>& recs, std::string_view os2) {
  // A name in one of these languages decides first, in row order, so a font with both Chinese and
  // Japanese names is zh-CN.
  for (const LocaleRow& row : kLocaleRows)
    for (const NameRec& r : recs)
      if (r.platform == 3 && r.lang != 0 &&
          std::find(row.langs.begin(), row.langs.end(), r.lang) != row.langs.end())
        return std::string(row.locale);
  // Shorter tables end before the code page bits at 78. Chinese is tested first, so a font that
  // sets bits 17 and 18 is zh-CN.
  if (os2.size() >= 82) {
    std::uint32_t pages = u32(os2, 78);
    auto bit = [&](int n) { return (pages >> n) & 1u; };
    if (bit(18) || bit(20)) return "zh-CN";
    if (bit(17)) return "ja-JP";
    if (bit(19) || bit(21)) return "ko-KR";
  }
  return "latin";
}

// The table records of the offset table at `o`; a later record of a tag replaces an earlier one.
std::map<std::string, Span> tablesAt(const ByteReader& read, std::int64_t o) {
  std::map<std::string, Span> out;
  std::string head = read(o, 12);
  // A short read gives no tables, and faceAt then returns nothing.
  if (head.size() < 12) return out;
  std::uint32_t n = u16(head, 4);
  std::string recs = read(o + 12, 16 * static_cast<std::int64_t>(n));
  // Only whole records are taken, whatever count the header claims.
  for (std::size_t at = 0; at + 16 <= recs.size(); at += 16)
    out[recs.substr(at, 4)] =
        Span{static_cast<std::int64_t>(u32(recs, at + 8)), static_cast<std::int64_t>(u32(recs, at + 12))};
  return out;
}

std::string tableBytes(const ByteReader& read, const std::map<std::string, Span>& tables,
                       const std::string& tag, std::int64_t most) {
  auto it = tables.find(tag);
  // A missing table reads as empty text, which the parsers treat as too short.
  if (it == tables.end()) return {};
  return read(it->second.at, std::min(it->second.len, most));
}

int weightOf(std::string_view os2) {
  if (os2.size() < 6) return 400;
  int w = static_cast<int>(u16(os2, 4));
  // Small values are taken as hundreds, so 7 becomes 700; 0 and values above 1000 fall back to
  // 400.
  if (w >= 1 && w <= 9) w *= 100;
  return w < 1 || w > 1000 ? 400 : w;
}

void readAxes(const std::string& fvar, Face& f) {
  std::vector<Axis> axes = fvarAxes(fvar);
  // A negative slant leans to the right, so a slnt axis counts when it reaches below 0.
  for (const Axis& a : axes)
    if ((a.tag == "ital" && a.max > 0) || (a.tag == "slnt" && a.min < 0)) f.Ital = true;
  auto w = std::find_if(axes.begin(), axes.end(), [](const Axis& a) { return a.tag == "wght"; });
  // A narrow range is not treated as variable weight: an axis from 400 to 420 leaves Wght unset.
  if (w != axes.end() && w->min >= 1 && w->max <= 1000 && w->max - w->min >= 50)
    f.Wght = std::make_pair(jsRound(w->min), jsRound(w->max));
}

// The face whose offset table is at `o`, or nothing.
std::optional<Face> faceAt(const ByteReader& read, std::int64_t o) {
  auto tables = tablesAt(read, o);
  if (!tables.contains("name")) return std::nullopt;
  std::vector<NameRec> recs = nameRecords(tableBytes(read, tables, "name", kNameMost));
  // Id 16 is the typographic family and id 1 the older family name, which gives Family only when
  // no 16 exists. Aliases takes both, without repeats.
  auto fam16 = withID(recs, 16), fam1 = withID(recs, 1);
  Face f;
  f.Family = preferred(fam16.empty() ? fam1 : fam16);
  if (f.Family.empty()) return std::nullopt;
  for (const auto* list : {&fam16, &fam1})
    for (const NameRec* r : *list)
      if (std::find(f.Aliases.begin(), f.Aliases.end(), r->text) == f.Aliases.end())
        f.Aliases.push_back(r->text);
  std::string os2 = tableBytes(read, tables, "OS/2", kOS2Most);
  // The typographic style name, id 17, goes before id 2 in the same way.
  auto style = withID(recs, 17);
  if (style.empty()) style = withID(recs, 2);
  std::string styleName = AsciiLower(preferred(style));
  f.Weight = weightOf(os2);
  // The selection flags at 62 mark italic (bit 0) and oblique (bit 9); the style name decides only
  // when the table is too short to hold them.
  if (os2.size() >= 64) {
    std::uint32_t sel = u16(os2, 62);
    f.Italic = (sel & 1u) || (sel & (1u << 9));
  } else {
    f.Italic =
        styleName.find("italic") != std::string::npos || styleName.find("oblique") != std::string::npos;
  }
  if (tables.contains("fvar")) readAxes(tableBytes(read, tables, "fvar", kFvarMost), f);
  f.Locale = localeOf(recs, os2);
  std::string_view sample = SampleOf(f.Locale);
  // The latin locale has no sample, so its cmap is not read.
  if (!sample.empty() && tables.contains("cmap")) {
    std::size_t len = 0;
    std::uint32_t cp = DecodeRune(sample, 0, &len);
    if (HasCodepoint(tableBytes(read, tables, "cmap", kCmapMost), cp)) f.Sample = sample;
  }
  return f;
}

// Format 12: whether a group maps the code point; nothing when the subtable is too short to decide.
std::optional<bool> format12(std::string_view m, std::size_t at, std::uint32_t c) {
  if (!within(m, at, 16)) return std::nullopt;
  std::uint64_t groups = u32(m, at + 12);
  for (std::uint64_t k = 0; k < groups; ++k) {
    std::uint64_t g = at + 16 + 12 * k;
    // The claimed group count may exceed the data, so the loop ends at the first group that does
    // not fit.
    if (!within(m, g, 12)) break;
    std::uint32_t start = u32(m, g), end = u32(m, g + 4), glyph = u32(m, g + 8);
    // Glyph 0 means no glyph. A group from 0x41 whose first glyph is 10 maps 0x43 to 12; the sum
    // is 64-bit, so it cannot wrap to 0.
    if (start <= c && c <= end) return static_cast<std::uint64_t>(glyph) + (c - start) != 0;
  }
  return false;
}

// Format 4: whether the segment holding the code point maps it; nothing when this subtable cannot decide.
std::optional<bool> format4(std::string_view m, std::size_t at, std::uint32_t c) {
  // This format holds 16-bit codes, so a higher code point is left for another subtable to decide.
  if (c > 0xFFFF || !within(m, at, 14)) return std::nullopt;
  std::uint64_t segX2 = u16(m, at + 6);
  if (!within(m, at, 16 + 4 * segX2)) return std::nullopt;
  // Four arrays of segX2 bytes follow, with two padding bytes after the first. For two segments
  // segX2 is 4, and they start at 14, 20, 24 and 28.
  std::uint64_t ends = at + 14, starts = at + 16 + segX2, deltas = at + 16 + 2 * segX2,
                ranges = at + 16 + 3 * segX2;
  for (std::uint64_t i = 0; 2 * i + 1 < segX2; ++i) {
    // Segments are sorted by their ends, so the first that ends at or after c is the sole
    // candidate.
    if (u16(m, ends + 2 * i) < c) continue;
    std::uint32_t start = u16(m, starts + 2 * i);
    if (c < start) return false;
    std::uint32_t range = u16(m, ranges + 2 * i);
    if (range == 0) return ((c + u16(m, deltas + 2 * i)) & 0xFFFF) != 0;
    // A nonzero range is a distance in bytes from its own place in the array to the segment's
    // glyph words, which take two bytes each.
    std::uint64_t word = ranges + 2 * i + range + 2 * (c - start);
    return within(m, word, 2) && u16(m, word) != 0;
  }
  return false;
}

}  // namespace

ByteReader FileReader(int fd) {
  // Holds just the descriptor number, so the file must stay open as long as the reader is used.
  return [fd](std::int64_t offset, std::int64_t count) {
    std::string out;
    if (offset < 0 || count <= 0) return out;
    out.resize(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
      // pread leaves the file position alone and may return less than asked, hence the loop. End
      // of file and errors both stop it, and the bytes read so far are returned.
      ssize_t n = ::pread(fd, out.data() + got, out.size() - got,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  };
}

ByteReader BytesReader(std::string_view bytes) {
  // Holds a view, so the bytes must outlive the reader.
  return [bytes](std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count <= 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
  };
}

std::string_view SampleOf(std::string_view locale) {
  if (locale == "zh-CN") return "永";
  if (locale == "ja-JP") return "あ";
  if (locale == "ko-KR") return "한";
  return {};
}

// Halves go up, as in JavaScript: -2.5 gives -2, where std::round gives -3.
int jsRound(double x) { return static_cast<int>(std::floor(x + 0.5)); }

std::string utf16be(std::string_view b) {
  std::string out;
  // An odd length gives empty text, so nameRecords skips the record.
  if (b.size() % 2) return out;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t u = u16(b, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= b.size()) {
      std::uint32_t lo = u16(b, i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD.
    AppendRune(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::vector<NameRec> nameRecords(std::string_view name) {
  std::vector<NameRec> out;
  if (name.size() < 6) return out;
  std::uint32_t count = u16(name, 2), strings = u16(name, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = 6 + 12 * static_cast<std::size_t>(i);
    // Records lie in a row, so none after this one fits either; a string out of range, below,
    // costs just its own record.
    if (!within(name, at, 12)) break;
    int platform = static_cast<int>(u16(name, at)), encoding = static_cast<int>(u16(name, at + 2));
    int id = static_cast<int>(u16(name, at + 6));
    if (id != 1 && id != 2 && id != 16 && id != 17) continue;
    std::uint64_t from = static_cast<std::uint64_t>(strings) + u16(name, at + 10), len = u16(name, at + 8);
    if (!within(name, from, len)) continue;
    std::string_view raw = name.substr(from, len);
    std::string text;
    if (platform == 0 || platform == 3) {
      text = utf16be(raw);
    } else if (platform == 1 && encoding == 0) {
      for (char c : raw) AppendRune(text, static_cast<unsigned char>(c));
    } else {
      continue;
    }
    std::erase(text, '\0');
    text = JSTrim(text);
    if (text.empty()) continue;
    out.push_back(NameRec{id, static_cast<int>(u16(name, at + 4)), platform, std::move(text)});
  }
  return out;
}

std::vector<Axis> fvarAxes(std::string_view fvar) {
  std::vector<Axis> out;
  if (fvar.size() < 16) return out;
  std::uint64_t first = u16(fvar, 4), count = u16(fvar, 8), size = u16(fvar, 10);
  // Signed 16.16 fixed point: 0x02BC0000 is 700 and 0xFFF40000 is -12.
  auto fixed = [&](std::uint64_t at) { return static_cast<std::int32_t>(u32(fvar, at)) / 65536.0; };
  for (std::uint64_t i = 0; i < count; ++i) {
    // The step between axes comes from the table itself, so axis records longer than 20 bytes work
    // too.
    std::uint64_t at = first + size * i;
    if (!within(fvar, at, 20)) break;
    out.push_back(Axis{std::string(fvar.substr(at, 4)), fixed(at + 4), fixed(at + 12)});
  }
  return out;
}

bool HasCodepoint(std::string_view cmap, std::uint32_t cp) {
  if (cmap.size() < 4) return false;
  std::uint32_t n = u16(cmap, 2);
  // A record ends at 12 + 8j and must lie fully inside the data.
  for (std::uint32_t j = 0; j < n && 12 + 8 * static_cast<std::size_t>(j) <= cmap.size(); ++j) {
    std::size_t rec = 4 + 8 * static_cast<std::size_t>(j);
    std::uint32_t platform = u16(cmap, rec), encoding = u16(cmap, rec + 2);
    std::uint64_t at = u32(cmap, rec + 4);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    if (!within(cmap, at, 4)) continue;
    std::uint32_t format = u16(cmap, at);
    std::optional<bool> decided;
    if (format == 12) decided = format12(cmap, at, cp);
    if (format == 4) decided = format4(cmap, at, cp);
    // The first subtable able to decide settles it, even with a no; one that cannot leaves the
    // question to the next.
    if (decided) return *decided;
  }
  return false;
}

std::vector<Face> ReadFaces(const ByteReader& read) {
  std::vector<Face> out;
  std::string head = read(0, 12);
  if (head.size() < 12) return out;
  std::vector<std::int64_t> offsets;
  if (head.compare(0, 4, "ttcf") == 0) {
    std::uint32_t n = std::min(u32(head, 8), kMostInCollection);
    std::string list = read(12, 4 * static_cast<std::int64_t>(n));
    for (std::size_t at = 0; at + 4 <= list.size(); at += 4) offsets.push_back(u32(list, at));
  } else {
    // A plain font file has its offset table at the start.
    offsets.push_back(0);
  }
  // Fonts without a usable name are left out, so positions in the result need not match those in
  // the collection.
  for (std::int64_t o : offsets)
    if (auto f = faceAt(read, o)) out.push_back(std::move(*f));
  return out;
}

}  // namespace fw::fonts
