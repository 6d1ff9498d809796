/*
 * Builds file names for export outputs and moves finished files to them. A title passes through
 * SafeName inside BaseName, which adds what the request says about the output; FreeFile then
 * probes numbered forms of that base. PlaceFree ties the search to RenameSafely and searches again
 * when a name was taken in between, so the ErrTaken and ErrRename split decides whether it goes
 * on. PartialOf and the leftover patterns must agree on one name layout, since the patterns read
 * the process id back out of it.
 */
#include "exports/names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/utf16.h"
#include "exports/encoding.h"
#include "jsval/value.h"

namespace fw::exports {
namespace fs = std::filesystem;

namespace {

bool isForbidden(std::uint32_t r) {
  return r < 32 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(r)) != std::string_view::npos;
}

// Each run of code points the test holds for becomes one space.
std::string collapse(std::string_view s, bool (*test)(std::uint32_t)) {
  std::string out;
  bool run = false;
  // DecodeRune reports through len how many bytes the code point took, and the loop steps by that,
  // so a multi-byte character is tested and copied whole.
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    std::uint32_t r = DecodeRune(s, i, &len);
    if (test(r)) {
      if (!run) out += ' ';
      run = true;
      continue;
    }
    run = false;
    out.append(s.substr(i, len));
  }
  return out;
}

// The bound comes before the cast to char in isForbidden: U+013A would otherwise be cut to 0x3A
// and be taken for a colon.
bool forbiddenRune(std::uint32_t r) { return r < 128 && isForbidden(r); }
bool spaceRune(std::uint32_t r) { return IsJSSpace(r); }

const std::vector<std::string> kAlphaCodecs{"vp9", "prores4444", "hevc_alpha", "png"};

// Errors that may pass if the move is tried again, as when something else holds the file for a
// moment.
bool busy(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::device_or_resource_busy;
}

}  // namespace

std::string SafeName(const std::string& title) {
  // The second pass is needed because the first one leaves spaces next to its own: "a / b" becomes
  // "a", three spaces, "b", and then "a b". Tabs and newlines are below 32, so the first pass
  // already turns them into spaces.
  std::string s = JSTrim(collapse(collapse(title, forbiddenRune), spaceRune));
  // Cutting comes before the trailing dots and spaces are dropped, since the cut can leave a new
  // one at the end.
  if (Utf16Len(s) > 80) s = Utf16Slice(s, 80);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return "Frindlewick";
  // A single digit must be followed by a dot or the end, so "com1.txt" matches while "com10" and
  // "console" don't.
  static const std::regex device(R"(^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$)", std::regex::icase);
  if (std::regex_match(s, device)) {
    // The first dot counts, not the last: "con.a.b" becomes "con film.a.b", which changes the part
    // that makes it a device name.
    auto dot = s.find('.');
    s.insert(dot == std::string::npos ? s.size() : dot, " film");
  }
  return s;
}

std::string BaseName(const std::string& title, const Ask& ask) {
  // A name given in the request stands in for the title and keeps the range, frame and size out of
  // the result; a blank one counts as not given.
  const bool named = !JSBlank(ask.Name);
  std::string base = SafeName(named ? ask.Name : title);
  std::string r;
  if (!named && ask.Range)
    r = " " + jsval::FormatNumber(ask.Range->first) + "-" + jsval::FormatNumber(ask.Range->second) + "s";
  else if (!named && !ask.Ranges.empty())
    r = " " + std::to_string(ask.Ranges.size()) + " parts";
  const std::string dot = " \u00b7 ";
  if (ask.Kind == "video") {
    std::string codec = ask.Codec.empty() ? "h264" : ask.Codec;
    bool alpha = std::find(kAlphaCodecs.begin(), kAlphaCodecs.end(), codec) != kAlphaCodecs.end();
    // The order of these returns sets what wins: a preset hides the clip and the alpha mark, and a
    // clip hides the range.
    if (!ask.Preset.empty()) return base + dot + SafeName(ask.Preset) + r;
    if (!ask.Clip.empty()) return base + dot + SafeName(ask.Clip) + (alpha ? " (alpha)" : "");
    if (alpha) return base + " (alpha)" + r;
    if (named) return base;
    std::string frame, size;
    if (!ask.Frame.empty() && ask.Frame != "native") {
      frame = " " + ask.Frame;
      frame[frame.find(':')] = 'x';
    }
    if (ask.ShortEdge && *ask.ShortEdge != 0) size = " " + jsval::FormatNumber(*ask.ShortEdge) + "p";
    return base + frame + size + r;
  }
  if (ask.Kind == "poster") return base + " poster";
  if (ask.Kind == "stills") return base + " stills";
  if (ask.Kind == "nle") {
    if (ask.Format == "fcpxml") return base + dot + "Final Cut Pro";
    if (ask.Format == "jianying" || ask.Format == "capcut") return base;
    return base + dot + "Editor XML";
  }
  return base + r;
}

Error NoFreeName(const fs::path& folder, const std::string& name, const std::string& ext) {
  return Error("export: no free name for " + name + ext + " in " + folder.string() + ": \"" + name + " " +
               std::to_string(kFreeNameTries) + ext + "\" and every name before it are taken");
}

Result<fs::path> FreeFile(const fs::path& folder, const std::string& name, const std::string& ext,
                          const std::vector<std::string>& sidecars) {
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link whose target is gone still counts as taken.
    return fs::exists(fs::symlink_status(p, ec));
  };
  for (int n = 1; n <= kFreeNameTries; ++n) {
    // The first try is the bare name and numbering starts at 2, so there is never a "name 1".
    std::string stem = n == 1 ? name : name + " " + std::to_string(n);
    bool free = !taken(folder / (stem + ext));
    for (std::size_t i = 0; free && i < sidecars.size(); ++i) free = !taken(folder / (stem + sidecars[i]));
    if (free) return folder / (stem + ext);
  }
  return Fail(NoFreeName(folder, name, ext));
}

std::string Extname(const fs::path& p) {
  std::string last = p.filename().string();
  auto dot = last.rfind('.');
  // In ".." the last dot is at index 1, so the test for index 0 doesn't catch it and it needs its
  // own.
  if (dot == std::string::npos || dot == 0 || last == "..") return "";
  return last.substr(dot);
}

// The extension stays last, so a program that picks the format by extension sees the same one as
// for the output. PartialLeftover matches these names when jobID begins with a lowercase hex
// digit.
fs::path PartialOf(const fs::path& output, const std::string& jobID) {
  std::string ext = Extname(output), last = output.filename().string();
  std::string stem = last.substr(0, last.size() - ext.size());
  return output.parent_path() / ("." + stem + ".partial-" + std::to_string(::getpid()) + "-" + jobID + ext);
}

namespace {

// Whether a failed no-replace move means the file system has no such move, rather than a refusal.
bool noReplaceRefused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

// The checked move where the no-replace one is refused: a plain rename, once the target is seen to be free.
int checkedRename(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  // Only ENOENT shows that the target is absent. After any other lstat failure nothing is moved,
  // and errno is left for the caller to report.
  if (errno != ENOENT) return -1;
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

Status RenameSafely(const fs::path& from, const fs::path& to, const NoReplaceMove& move) {
  for (int i = 1;; ++i) {
    int rc = move ? move(from.c_str(), to.c_str())
                  : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // A move passed in must set errno when it fails, because errno alone picks the fallback here
    // and the error built below.
    if (rc != 0 && noReplaceRefused(errno)) rc = checkedRename(from, to);
    if (rc == 0) return {};
    std::error_code ec(errno, std::generic_category());
    // EEXIST isn't a busy error, so a taken target returns at once. A busy one gets 12 tries with
    // 11 pauses, 100 to 1100 ms, 6.6 seconds in all.
    if (i >= 12 || !busy(ec))
      return Fail(Error("export: " + to.string() + " could not be written: " + ec.message(),
                        ec == std::errc::file_exists ? ErrTaken : ErrRename));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
  }
}

Result<fs::path> PlaceFree(const fs::path& partial, const fs::path& folder, const std::string& name,
                           const std::string& ext, const std::vector<std::string>& sidecars) {
  for (int tries = 0; tries < kFreeNameTries; ++tries) {
    auto to = FreeFile(folder, name, ext, sidecars);
    if (!to) return Fail(to.error());
    auto st = RenameSafely(partial, *to);
    if (st) return *to;
    // Losing the name to another file is the one failure worth a new search; any other would
    // likely meet the next name too.
    if (!st.error().Is(ErrTaken)) return Fail(st.error());
  }
  return Fail(NoFreeName(folder, name, ext));
}

void Tidy(const fs::path& p) {
  for (int i = 0; i < 6; ++i) {
    std::error_code ec;
    // remove_all reports no error for a path that doesn't exist, so tidying something already gone
    // returns on the first try.
    fs::remove_all(p, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

const std::regex& PartialLeftover() {
  // No end anchor, so the extension that PartialOf puts after the job id may follow. The first
  // group is the process id, as in the patterns below.
  static const std::regex r(R"(^\..+\.partial-(\d+)-[0-9a-f]+)");
  return r;
}
const std::regex& ScratchLeftover() {
  // The kinds sit in a non-capturing group so that the process id stays the first group.
  static const std::regex r(R"(^(?:clip|burn|nle)-(\d+)-[0-9a-f]+$)");
  return r;
}

const std::regex& TempLeftover() {
  static const std::regex r(R"(^frindlewick-export-(\d+)-[0-9a-f]+$)");
  return r;
}

const std::regex& RenderPartsLeftover() {
  static const std::regex r(R"(^\.parts-(\d+)-[0-9a-f]+$)");
  return r;
}
const std::regex& SeekLeftover() {
  // Not anchored at the start, because the name of the copied file comes before ".part-".
  static const std::regex r(R"(\.part-(\d+)-[0-9a-f]+(\.[^.]*)?$)");
  return r;
}

bool DiskFull(const Error& e) {
  // Searched for anywhere in the text, since the message may be wrapped in others; the word
  // boundaries keep out longer words such as "ENOSPCX".
  static const std::regex full(R"(no space left on device|not enough space on the disk|\bENOSPC\b)",
                               std::regex::icase);
  return std::regex_search(e.text(), full);
}

}  // namespace fw::exports
