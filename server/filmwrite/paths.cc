/*
 * Turns project-relative text into disk paths or refuses it, cleans the names people type, and
 * copies files into a project. fileInside is the common gate: ReadablePath, entryInside,
 * askedInside and copyIn pass their paths through it, and only a given data folder opens its
 * second way, for links that lead outside. copyIn checks and copies one file at a time through
 * copyReal or copyFile, which both set the permissions with keepMode.
 */
#include "filmwrite/paths.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/utf16.h"
#include "filmwrite/internal.h"
#include "medialinks/medialinks.h"
#include "project/project.h"

namespace fw::filmwrite {
namespace fs = std::filesystem;

Error fileError(std::string msg, int status) { return Error(std::move(msg), ErrFile, status); }

namespace {

// Lexical clean with "\" as the separator, as the project's paths are read everywhere.
std::string cleanBackslash(std::string_view rel) {
  std::string s(rel);
  for (char& c : s)
    if (c == '/') c = '\\';
  std::vector<std::string> out;
  bool abs = !s.empty() && s[0] == '\\';
  std::size_t i = 0;
  // Running while i equals the size lets the last piece through; j + 1 then passes the end and
  // stops the loop.
  while (i <= s.size()) {
    auto j = s.find('\\', i);
    if (j == std::string::npos) j = s.size();
    std::string seg = s.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." takes back the piece before it. With nothing to take back it is kept in a relative
      // path and dropped in an absolute one: "a/../../b" becomes "..\b", "/../b" becomes "\b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!abs) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string r = abs ? "\\" : "";
  for (std::size_t k = 0; k < out.size(); k++) {
    if (k) r += '\\';
    r += out[k];
  }
  return r.empty() ? "." : r;
}

Error notInside(std::string_view rel) {
  return fileError(std::string(rel) + " is not a path inside the project");
}

bool forbiddenInName(std::uint32_t r) {
  return r == '/' || r == '\\' || r == ':' || r == '*' || r == '?' || r == '"' || r == '<' || r == '>' ||
         r == '|' || r < 0x20 || r == 0x7F;
}

}  // namespace

bool lexicallyInside(const fs::path& root, std::string_view rel, const fs::path& joined) {
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\' || fs::path(std::string(rel)).is_absolute())
    return false;
  // An empty result means no relative path exists, and "." means the root itself; both are
  // refused.
  fs::path r = joined.lexically_relative(root);
  if (r.empty() || r == ".") return false;
  std::string s = r.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  std::size_t i = 0;
  bool first = true;
  while (i <= s.size()) {
    auto j = s.find('\\', i);
    if (j == std::string::npos) j = s.size();
    std::string seg = s.substr(i, j - i);
    i = j + 1;
    // A path that climbs out of the root shows its ".." at the front of the relative form, so the
    // first piece is enough to look at. The .film rule also holds only at the top, whereas .git is
    // refused at every depth.
    if (first && (seg == ".." || project::SegIs(seg, ".film"))) return false;
    if (project::SegIs(seg, ".git")) return false;
    first = false;
  }
  return true;
}

// Cheap text checks come first, then project::Inside, then the link case. An empty path or one
// with a NUL is refused at once, because system calls would read a path only up to the NUL.
Result<fs::path> fileInside(const fs::path& root, std::string_view rel, const fs::path& linksOf) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return Fail(fileError("which file?"));
  // Cleaning before the drive test brings a buried drive prefix to the front: "a/../C:/x" becomes
  // "C:\x" and is refused.
  std::string clean = cleanBackslash(rel);
  static const RE2 drive("^[a-zA-Z]:");
  if (RE2::PartialMatch(clean, drive)) return Fail(notInside(rel));
  std::string slashed = clean;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  fs::path joined = (root / slashed).lexically_normal();
  fs::path relTo = joined.lexically_relative(root);
  // Only the part below the root may not hold a colon; the root's own path may.
  if (!relTo.empty() && relTo.string().find(':') != std::string::npos) return Fail(notInside(rel));
  auto in = project::Inside(root, rel);
  if (in) return *in;
  // Reached when project::Inside refuses. The .film and .git rules are applied to the text before
  // ReadableLink is asked, and the path comes back with its link unresolved.
  if (!linksOf.empty() && lexicallyInside(root, rel, joined) &&
      medialinks::ReadableLink(linksOf, root, joined))
    return joined;
  return Fail(notInside(rel));
}

Result<fs::path> ReadablePath(const fs::path& data, const fs::path& root, std::string_view rel) {
  return fileInside(root, rel, data);
}

// For a link directly named under assets/, gives the path of the link itself, so that the caller
// acts on the entry and not on what it points to. Only the folder goes through fileInside; a last
// piece that is no link, or begins with a dot, takes the ordinary check of the whole path.
Result<fs::path> entryInside(const fs::path& root, std::string_view rel) {
  if (rel.starts_with("assets/")) {
    auto slash = rel.rfind('/');
    auto folder = fileInside(root, rel.substr(0, slash), {});
    if (!folder) return Fail(folder.error());
    std::string last(rel.substr(slash + 1));
    fs::path joined = *folder / last;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(joined, ec)) && !last.starts_with(".")) return joined;
  }
  return fileInside(root, rel, {});
}

// Gives only a verdict, no path. fileInside refuses colons, so the last piece is checked up to its
// first one: "pages/a:b" is tested as "pages/a". A colon in a folder is still refused.
Status askedInside(const fs::path& root, std::string_view rel) {
  auto slash = rel.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1);
  std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  last = last.substr(0, last.find(':'));
  auto r = fileInside(root, std::string(folder) + std::string(last), {});
  if (!r) return Fail(r.error());
  return {};
}

// May return an empty text, for "..." or ":" for example; cleanLast turns that into an error.
std::string cleanName(std::string_view name) {
  // 1. Runs of forbidden characters with the white space around them become one blank.
  std::vector<std::pair<std::uint32_t, std::string>> chars;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(name, i, &len);
    chars.emplace_back(r, std::string(name.substr(i, len)));
    i += len;
  }
  std::string out;
  for (std::size_t i = 0; i < chars.size();) {
    if (!forbiddenInName(chars[i].first) && !IsJSSpace(chars[i].first)) {
      out += chars[i++].second;
      continue;
    }
    // A run of white space: does it touch a forbidden character?
    std::size_t j = i;
    bool forbidden = false;
    while (j < chars.size() && (forbiddenInName(chars[j].first) || IsJSSpace(chars[j].first))) {
      forbidden = forbidden || forbiddenInName(chars[j].first);
      j++;
    }
    // One forbidden character turns the whole run into a blank, so "a : b" becomes "a b". White
    // space alone stays as typed, double blanks included.
    if (forbidden) {
      out += ' ';
    } else {
      for (std::size_t k = i; k < j; k++) out += chars[k].second;
    }
    i = j;
  }
  // 2. Trim white space at both ends; 3. drop leading dots and white space.
  out = JSTrim(out);
  // Dots and blanks are dropped together, so ". .name" becomes "name" and the result can be
  // neither hidden nor "..".
  std::size_t lead = 0;
  while (lead < out.size()) {
    std::size_t w = out[lead] == '.' ? 1 : JSSpaceAt(out, lead);
    if (w == 0) break;
    lead += w;
  }
  out.erase(0, lead);
  // Both limits must hold: UTF-16 units for the length, bytes for the file system.
  if (Utf16Len(out) <= 120 && out.size() <= kNameBytes) return out;
  // 5. A kept ending: from the last dot, when it stands after the first unit and is at most 13 units.
  std::string ending;
  auto dot = out.rfind('.');
  if (dot != std::string::npos && dot > 0 && Utf16Len(std::string_view(out).substr(dot)) <= 13)
    ending = out.substr(dot);
  // The ending's length is taken off the head's share: 130 letters and ".html" keep 115 letters,
  // 120 units in all.
  std::string head =
      Utf16Slice(std::string_view(out).substr(0, out.size() - ending.size()), 120 - Utf16Len(ending));
  // 120 characters of most scripts are past the file systems' 255 bytes: the head gives way.
  head.resize(Utf8PrefixBytes(head, kNameBytes - ending.size()));
  // The cut can fall just after a blank, which would otherwise stand before the ending.
  return std::string(JSTrimEndView(head)) + ending;
}

Result<std::string> cleanLast(std::string_view rel) {
  // Only the last piece is cleaned; the folder part passes through unchecked, so the result still
  // needs a path check.
  auto slash = rel.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash + 1));
  std::string name = cleanName(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty()) return Fail(fileError("a name, please"));
  return folder + name;
}

namespace {

std::string placeElement(std::string_view element) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
  icu::UnicodeString in =
      icu::UnicodeString::fromUTF8(icu::StringPiece(element.data(), static_cast<int32_t>(element.size())));
  // If normalising fails, the element is used as it came rather than refused.
  icu::UnicodeString norm = U_SUCCESS(err) ? nfkc->normalize(in, err) : in;
  if (U_FAILURE(err)) norm = in;
  icu::UnicodeString out;
  bool dash = false;
  // Steps by whole code points, so a letter made of two UTF-16 units is tested and kept as one.
  for (int32_t i = 0; i < norm.length(); i = norm.moveIndex32(i, 1)) {
    UChar32 ch = norm.char32At(i);
    if (u_isalpha(ch) || u_isdigit(ch) || ch == '.' || ch == '_' || ch == '-') {
      out.append(ch);
      // A typed "-" also ends the run: "a - b" becomes "a---b", while "a & b" becomes "a-b".
      dash = false;
    } else if (!dash) {
      out.append(UChar32('-'));
      dash = true;
    }
  }
  std::string text;
  out.toUTF8String(text);
  std::size_t a = text.find_first_not_of('-'), b = text.find_last_not_of('-');
  return a == std::string::npos ? "saved" : text.substr(a, b - a + 1);
}

}  // namespace

// An empty element still yields a name, so "a//b" becomes "a/saved/b" and an empty place becomes
// "saved".
std::string placeName(std::string_view place) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = place.find('/', i);
    if (!out.empty() || i > 0) out += '/';
    out += placeElement(place.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

Status copyIn(const fs::path& source, const std::vector<std::string>& files, const fs::path& root,
              std::string_view place, const CopyInHow& how) {
  for (const std::string& f : files) {
    std::string target = std::string(place) + "/" + f;
    auto to = fileInside(root, target, {});
    if (!to) return Fail(fileError(target + " is not a path inside the project"));
    std::error_code ec;
    // Skipping what is there lets a copy that stopped part-way be run again; BeforeEach is not
    // called for a skipped file.
    if (fs::is_regular_file(*to, ec)) continue;
    fs::create_directories(to->parent_path(), ec);
    if (ec) return Fail(fileError("could not make " + to->parent_path().string() + ": " + ec.message(), 500));
    if (how.BeforeEach) how.BeforeEach(f);
    if (auto copied = how.RealOnly ? copyReal(source, f, *to) : copyFile(source / fs::path(f), *to); !copied)
      return copied;
  }
  return {};
}

// The mode comes back from the copying call itself, so the source is not looked up by name a
// second time, as copyFile does with stat.
Status copyReal(const fs::path& source, std::string_view rel, const fs::path& target) {
  unsigned mode = 0644;
  if (auto copied = CopyFileBeneath(source, rel, target, &mode); !copied) return copied;
  return keepMode(target, mode);
}

Status copyFile(const fs::path& source, const fs::path& target) {
  if (auto copied = CopyFile(source, target); !copied) return copied;
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return {};  // the bytes are there; 0644 stands
  return keepMode(target, st.st_mode);
}

// The mask also drops the file type that st_mode carries: 0104755 becomes 0755. chmod ignores the
// process's umask, so the bits land as given.
Status keepMode(const fs::path& target, unsigned mode) {
  // Only the permission bits: a set-id bit of another project's file is not carried over.
  if (::chmod(target.c_str(), mode & 0777) != 0)
    return Fail(Error("chmod " + target.string() + ": " + std::strerror(errno)));
  return {};
}

}  // namespace fw::filmwrite
