/*
 * Reads, writes and deletes pages as UTF-8 text while the disk may hold ISO 8859-1 bytes. A
 * revision is the SHA-1 of the stored bytes, so reading and writing agree on it whatever the
 * encoding. A write resolves the path, takes the project's file lock, compares the revision,
 * converts the text back to the page's encoding and only then touches the disk. The change is
 * reported to the pipeline's edits last, as bytes before and after.
 */
#include "projectfiles/pagetext.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "project/project.h"
#include "projectfiles/internal.h"
#include "trash/trash.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;

namespace {

constexpr char kNotAPage[] = "a page of the project (.html), please";

bool isPagePath(std::string_view p) {
  // Five characters cover the longer suffix, and a shorter path is taken whole: "shots/intro.HTML"
  // has 16 characters, so the slice starts at 11 and gives ".html".
  std::string l = AsciiLower(p.substr(p.size() > 5 ? p.size() - 5 : 0));
  return l.ends_with(".html") || l.ends_with(".htm");
}

// The text one byte per character, or none when a character is above U+00FF.
std::optional<std::string> latin1Of(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(text, i, &len);
    // Code points up to U+00FF equal their ISO 8859-1 byte, so é, two bytes in UTF-8, becomes the
    // single byte E9.
    if (r > 0xFF) return std::nullopt;
    out += static_cast<char>(r);
    i += len;
  }
  return out;
}

// The page's bytes, none when it is missing.
Result<std::optional<std::string>> readBytes(const fs::path& abs) {
  auto b = ReadFile(abs);
  if (b) return std::optional<std::string>(std::move(*b));
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symlink counts as present and gives
  // the read error instead of "missing".
  if (!fs::exists(fs::symlink_status(abs, ec))) return std::optional<std::string>();
  return Fail(b.error());
}

Error mismatch(std::string_view path, bool expected) {
  return filmwrite::fileError(
      std::string(path) +
          (expected ? " was changed since (by the agent, or in another window)" : " is there already"),
      409);
}

std::string storePath(std::string_view path) {
  std::string s(path);
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  return fs::path(s).lexically_normal().generic_string();
}

// The bytes to store for the text: one byte per character in a page read as ISO 8859-1.
Result<std::string> encodeFor(std::string_view path, const std::optional<std::string>& old,
                              const std::string& text) {
  bool latin1 = false;
  // Only the flag matters here. A plain ASCII page is valid UTF-8, so it may gain any character,
  // and a new page is stored as UTF-8.
  if (old) decodePage(*old, &latin1);
  if (!latin1) return text;
  auto bytes = latin1Of(text);
  if (!bytes)
    return Fail(filmwrite::fileError(
        std::string(path) +
            " is not written in UTF-8, and what goes in it has characters its encoding cannot hold",
        415));
  return *bytes;
}

Result<std::optional<std::string>> writeText(const fs::path& abs, std::string_view path,
                                             const std::optional<std::string>& old, const std::string& bytes,
                                             bool expected) {
  std::error_code ec;
  fs::create_directories(abs.parent_path(), ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", abs.parent_path().string(), ec.message()));
  // An empty page that vanished would otherwise match the empty text a missing file holds.
  struct stat st;
  if (old && old->empty() && ::lstat(abs.c_str(), &st) != 0) return Fail(mismatch(path, expected));
  // The bytes read earlier go along as the expected contents, so a writer that does not take the
  // project's lock is noticed too; a false result becomes the 409.
  auto replaced = filmwrite::Replace(abs, old.value_or(""), bytes);
  if (!replaced) return Fail(replaced.error());
  if (!*replaced) return Fail(mismatch(path, expected));
  return std::optional<std::string>(revOf(bytes));
}

Status deletePage(const fs::path& abs, std::string_view path, const std::optional<std::string>& old,
                  bool expected, const trash::Places& trash) {
  // With no page and none expected there is nothing to move, and the deletion succeeds.
  if (!old) return {};
  // The move has no expected contents to compare, so the page is read once more and a difference
  // found here is refused.
  auto again = readBytes(abs);
  if (!again) return Fail(again.error());
  if (!*again || **again != *old) return Fail(mismatch(path, expected));
  return trash::Move(abs, trash);
}

}  // namespace

std::string revOf(std::string_view bytes) { return Sha1Hex(bytes); }

std::string decodePage(std::string_view bytes, bool* latin1) {
  *latin1 = !IsUtf8(bytes);
  if (!*latin1) return std::string(bytes);
  std::string out;
  // Code points up to U+00FF take at most two bytes in UTF-8, so the text never outgrows this.
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) AppendRune(out, b);
  return out;
}

Result<fs::path> pageAbs(const fs::path& root, const jsval::Value& asked) {
  if (asked.Kind() != jsval::kString || !isPagePath(asked.Str()))
    return Fail(filmwrite::fileError(kNotAPage, 400));
  auto in = project::Inside(root, asked.Str());
  if (!in) return Fail(filmwrite::fileError(asked.Str() + " is not a path inside the project", 400));
  return *in;
}

Result<PageText> ReadPage(const fs::path& root, std::string_view path) {
  auto abs = pageAbs(root, jsval::Value::NewString(std::string(path)));
  if (!abs) return Fail(abs.error());
  auto bytes = readBytes(*abs);
  if (!bytes) return Fail(bytes.error());
  if (!*bytes) return Fail(filmwrite::fileError(std::string(path) + " is not there", 404));
  bool latin1;
  // Text and revision come from the same read, so they belong together even without a lock.
  return PageText{decodePage(**bytes, &latin1), revOf(**bytes)};
}

Result<std::optional<std::string>> WritePage(filmwrite::Pipeline& w, const fs::path& root,
                                             std::string_view path, const std::optional<std::string>& text,
                                             const std::optional<std::string>& expect,
                                             const trash::Places& trash) {
  auto abs = pageAbs(root, jsval::Value::NewString(std::string(path)));
  if (!abs) return Fail(abs.error());
  // Taken before the read and kept in scope until the return, so the comparison, the write and the
  // report form one step for those who use this lock.
  filmwrite::Release unlock = w.locks().Files(root);
  auto old = readBytes(*abs);
  if (!old) return Fail(old.error());
  std::optional<std::string> cur = *old ? std::optional(revOf(**old)) : std::nullopt;
  // Passes when both are absent (a new page) or both are equal. A page found where none was
  // expected gives "is there already"; a vanished or different one gives "was changed since".
  if (cur.has_value() != expect.has_value() || (cur && *cur != *expect))
    return Fail(mismatch(path, expect.has_value()));
  std::string key = filmwrite::rootKey(root), store = storePath(path);
  std::optional<std::string> rev;
  personedits::Texts after;
  if (text) {
    // Converted before anything is written, so a 415 leaves the page and its folders untouched.
    auto bytes = encodeFor(path, *old, *text);
    if (!bytes) return Fail(bytes.error());
    auto written = writeText(*abs, path, *old, *bytes, expect.has_value());
    if (!written) return Fail(written.error());
    rev = *written;
    after[store] = *bytes;
  } else {
    if (auto st = deletePage(*abs, path, *old, expect.has_value(), trash); !st) return Fail(st.error());
    after[store] = std::nullopt;
  }
  // Reached only after the disk step succeeded. Both sides are stored bytes, with none standing
  // for no page.
  w.edits().FilesWritten(key, {{store, *old}}, after);
  return rev;
}

}  // namespace fw::projectfiles
