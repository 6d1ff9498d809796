#include "saved/taking.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/files.h"
#include "base/paths.h"
#include "filmwrite/paths.h"
#include "medialinks/medialinks.h"
#include "projectfiles/imports.h"
#include "saved/internal.h"
#include "saved/saving.h"
#include "saved/saving_internal.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// A copy of the clip whose src sits under the place; every other member stays where it was.
Value placedClip(const Value& clip, const std::string& place) {
  Value out = Value::NewObject();
  if (clip.Kind() != jsval::kObject) return out;
  for (const jsval::Member& m : clip.Members()) {
    if (m.key == "src") {
      out.Set("src", Value::NewString(place + "/" + (m.val.Kind() == jsval::kString ? m.val.Str() : "")));
    } else {
      out.Set(m.key, Clone(m.val));
    }
  }
  return out;
}

Result<Value> takeFile(const Store& s, const fs::path& file, const fs::path& project,
                       const std::string& rel) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(projectfiles::SysError("open", file, errno));
  std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  auto landed = projectfiles::importFile(s.writes(), project, "assets/" + name, fdSource(fd, file));
  ::close(fd);
  if (!landed) return Fail(landed.error());
  Value out = Value::NewObject();
  out.Set("path", Value::NewString(*landed));
  return out;
}

Value answerOf(const Value& record, const std::string& place) {
  Value out = Value::NewObject();
  std::string kind = record.Get("kind").Kind() == jsval::kString ? record.Get("kind").Str() : "";
  if (kind == "page") {
    Value path = record.Get("path");
    out.Set("path", Value::NewString(place + "/" + (path.Kind() == jsval::kString ? path.Str() : "")));
  } else if (kind == "group") {
    Value clips = Value::NewArray();
    Value recorded = record.Get("clips");
    if (recorded.Kind() == jsval::kArray) {
      for (const Value& el : recorded.Items()) {
        Value item = Value::NewObject();
        for (const char* key : {"track", "at"})
          if (Value v = el.Get(key); !v.IsUndefined()) item.Set(key, Clone(v));
        item.Set("clip", placedClip(el.Get("clip"), place));
        clips.Items().push_back(item);
      }
    }
    out.Set("clips", clips);
  } else {
    out.Set("clip", placedClip(record.Get("clip"), place));
  }
  return out;
}

// Whether a path a bundle names stays inside its own place: relative, clean and without "..", an
// address's query or fragment aside.
bool staysInside(const Value& v) {
  if (v.Kind() != jsval::kString) return true;  // no file named: placedClip names the place itself
  std::string_view p = v.Str();
  p = p.substr(0, p.find_first_of("?#"));
  if (p.empty()) return true;
  bool control = std::any_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (control || p.front() == '/' || p.find('\\') != std::string_view::npos) return false;
  return CleanPath(p) == p && p != ".." && !p.starts_with("../");
}

// The refusal of a bundle whose record names a file outside its place; none when every one stays.
std::optional<Error> outsideRefusal(const Value& record) {
  std::vector<Value> named{record.Get("path"), record.Get("clip").Get("src")};
  if (Value clips = record.Get("clips"); clips.Kind() == jsval::kArray)
    for (const Value& el : clips.Items()) named.push_back(el.Get("clip").Get("src"));
  for (const Value& v : named)
    if (!staysInside(v))
      return filmwrite::fileError("That saved item is damaged: it names " + v.Str() +
                                      ", which is not one of its own files. Save it again from its project.",
                                  422);
  return std::nullopt;
}

Error damaged(const std::string& why) {
  return filmwrite::fileError("That saved item is damaged: " + why + ". Save it again from its project.",
                              422);
}

// The files a take copies: the real files of the bundle's own files folder. That folder must be a
// real one (a link there would carry in whatever it points at, the studio's data folder with its
// launch key or the system's own places) and lie in no place nothing may be copied from, by the
// guard bring-ins and skill adding go through. A missing or unreadable folder has no files.
Result<std::vector<std::string>> takenFiles(const Store& s, const fs::path& bundle) {
  fs::path files = bundle / "files";
  struct stat st;
  if (::lstat(files.c_str(), &st) != 0) return std::vector<std::string>{};
  if (!S_ISDIR(st.st_mode)) return Fail(damaged("its files are not a folder of its own"));
  char real[PATH_MAX];
  if (!::realpath(files.c_str(), real)) return std::vector<std::string>{};
  switch (medialinks::GuardOf(s.Data, real)) {
    case medialinks::Guard::kSystem:
      return Fail(damaged("its files are in one of the system's own places"));
    case medialinks::Guard::kHoldsData:
      return Fail(damaged("its files hold Studio's own data folder"));
    case medialinks::Guard::kInData:
      return Fail(damaged("its files are in Studio's own data folder"));
    case medialinks::Guard::kFree:
      break;
  }
  return bundleFiles(files);
}

}  // namespace

std::vector<std::string> bundleFiles(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::regular && !sec)
      out.push_back(it->path().lexically_relative(folder).generic_string());
  }
  return out;
}

Result<Value> takeSaved(const Store& s, const fs::path& project, const Value& place) {
  auto root = libraryRoot(s);
  if (!root) return Fail(root.error());
  auto rel = libraryRel(place);
  if (!rel) return Fail(rel.error());
  if (rel->empty()) return Fail(filmwrite::fileError("a thing in Saved, please"));
  auto at = placeInside(*root, *rel);
  if (!at) return Fail(at.error());
  std::error_code ec;
  fs::file_status st = fs::status(*at, ec);
  if (ec || !fs::exists(st)) return Fail(filmwrite::fileError("That is not in Saved any more.", 404));
  if (fs::is_regular_file(st)) return takeFile(s, *at, project, *rel);
  Value record = readBundle(*at);
  if (record.IsUndefined())
    return Fail(filmwrite::fileError("That is a folder: open it and pick what is in it."));
  if (auto refused = outsideRefusal(record)) return Fail(*refused);
  auto files = takenFiles(s, *at);
  if (!files) return Fail(files.error());
  std::string placeDir = "saved/" + filmwrite::placeName(*rel);
  // Each file is opened below the checked folder through no link: a folder or file swapped for a
  // link after the listing is refused, never followed out of the bundle.
  auto copied = filmwrite::copyIn(*at / "files", *files, project, placeDir,
                                  {.RealOnly = true, .BeforeEach = s.BeforeTakenCopy});
  if (!copied && copied.error().Is(ErrNotReal))
    return Fail(damaged("one of its files is a link or no plain file any more"));
  if (!copied) return Fail(copied.error());
  return answerOf(record, placeDir);
}

}  // namespace fw::saved
