/*
 * Turns a clip, a group of clips or a project file into an entry of the Saved library. Each save
 * first finds its subject, checks that its files lie in the project and resolves the target
 * folder, so those refusals come before keep or importFile is called. Clips are copied out of the
 * film and stripped of their place and of links that lost their partner. keep then receives the
 * record, the list of needed files and an optional poster maker. Files that are not pages have no
 * record and are streamed in from an open descriptor.
 */
#include "saved/saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/paths.h"
#include "projectfiles/bring.h"
#include "projectfiles/imports.h"
#include "saved/saving_internal.h"
#include "saved/store_internal.h"

namespace fw::saved {
namespace fs = std::filesystem;
using filmwrite::fileError;
using jsval::Value;

namespace {

constexpr char kClipGone[] = "That clip is not in the film any more.";
constexpr char kClipsGone[] = "Those clips are not all in the film any more.";
constexpr char kClipOutside[] = "That clip\u2019s file is not in the project.";
constexpr char kGroupClipOutside[] = "A clip\u2019s file is not in the project.";
constexpr char kFileGone[] = "That file is not in the project any more.";

// A path that ends in a slash gives "", which is why savePlainFile strips trailing slashes first.
std::string lastElement(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Value newText(std::string_view s) { return Value::NewString(std::string(s)); }

bool textIs(const Value& v, std::string_view s) { return v.Kind() == jsval::kString && v.Str() == s; }

// A src that is missing or not text reads as "", so callers that must tell the two apart also
// check its kind.
std::string srcOf(const Value& clip) {
  Value src = clip.Get("src");
  return src.Kind() == jsval::kString ? src.Str() : std::string();
}

// A clip's film start, absent and null as 0.
double atOf(const Value& clip) { return clip.Get("at").Num(); }

// The data-link text a clip carries, "" when none.
std::string linkOf(const Value& clip) {
  Value attrs = clip.Get("attrs");
  if (attrs.Kind() != jsval::kObject) return "";
  Value link = attrs.Get("data-link");
  return link.Kind() == jsval::kString ? link.Str() : "";
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// track holds the film's track until placeGroup renumbers it, and at stays 0 until then.
struct Placed {
  int track = 0;
  double at = 0;
  Value clip;
};

// The group's clips as found in the film, in walk order. Errors: the film's, 404 when not all are.
Result<std::vector<Placed>> findGroup(const fs::path& project, const std::vector<std::string>& ids) {
  // As a set, an id asked for twice counts once, so the sizes can be compared below.
  std::set<std::string> asked(ids.begin(), ids.end());
  std::vector<Placed> found;
  auto walked = filmClips(project, [&](int track, const Value& clip) {
    Value id = clip.Get("id");
    // Cloned because placeGroup deletes members from the clip, and the film's own value should
    // keep them.
    if (id.Kind() == jsval::kString && asked.count(id.Str())) found.push_back({track, 0, Clone(clip)});
  });
  if (!walked) return Fail(walked.error());
  // The check for empty catches an empty list of ids, where both sizes would be 0. The sizes also
  // differ when the film holds one id twice.
  if (found.empty() || found.size() != asked.size()) return Fail(fileError(kClipsGone, 404));
  return found;
}

// Re-times, re-tracks and unlinks the group's clips, then orders them by track and time.
void placeGroup(std::vector<Placed>& found) {
  std::vector<int> tracks;
  double earliest = 0;
  std::map<std::string, int> links;
  // A first pass over all clips: the earliest start, the tracks and the link counts must be
  // complete before the second pass changes any clip.
  for (std::size_t i = 0; i < found.size(); i++) {
    tracks.push_back(found[i].track);
    double at = atOf(found[i].clip);
    if (i == 0 || at < earliest) earliest = at;
    if (std::string l = linkOf(found[i].clip); !l.empty()) links[l]++;
  }
  std::sort(tracks.begin(), tracks.end());
  tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
  for (Placed& p : found) {
    // Starts count from the earliest clip and are kept to the millisecond: 12.3456 with an
    // earliest of 10 gives 2345.6, rounded to 2346, so 2.346.
    p.at = jsval::Round((atOf(p.clip) - earliest) * 1000) / 1000;
    // The position in the sorted list of distinct tracks is the new number. Tracks 2 and 4 become
    // 0 and 1, so gaps close and the order stays.
    p.track = static_cast<int>(std::lower_bound(tracks.begin(), tracks.end(), p.track) - tracks.begin());
    p.clip.Delete("at");
    p.clip.Delete("id");
    Value attrs = p.clip.Get("attrs");
    if (attrs.Kind() == jsval::kObject) {
      // A count below 2 means that no other clip of the group carries this link.
      if (std::string l = linkOf(p.clip); !l.empty() && links[l] < 2) attrs.Delete("data-link");
      dropAttrsIfEmpty(p.clip);
    }
  }
  // Clips with equal track and start keep the order of the film.
  std::stable_sort(found.begin(), found.end(), [](const Placed& a, const Placed& b) {
    return a.track != b.track ? a.track < b.track : a.at < b.at;
  });
}

// The files every clip of the group needs, each once in the order first met.
Result<std::vector<std::string>> groupFiles(const fs::path& project, const std::vector<Placed>& clips) {
  std::vector<std::string> all;
  for (const Placed& p : clips) {
    auto files = projectfiles::clipFiles(project, p.clip);
    if (!files) return Fail(files.error());
    // The clip's own source must be among the files found; otherwise the group would be saved
    // without it.
    if (!contains(*files, srcOf(p.clip)) || p.clip.Get("src").Kind() != jsval::kString)
      return Fail(fileError(kGroupClipOutside, 409));
    for (const std::string& f : *files)
      if (!contains(all, f)) all.push_back(f);
  }
  return all;
}

// Binds the options' poster maker to one clip; null without a maker.
PosterFn posterOf(const SaveOptions& o, const Value& clip) {
  if (!o.Poster) return nullptr;
  // The maker and the clip are captured by value, so the function does not depend on the options
  // staying alive.
  return [maker = o.Poster, clip] { return maker(clip); };
}

Result<std::string> savePlainFile(const Store& s, const fs::path& file, std::string_view path,
                                  const std::string& rel) {
  auto root = libraryRoot(s);
  if (!root) return Fail(root.error());
  // With O_NONBLOCK the open cannot hang waiting for a writer, should the path have become a FIFO
  // since it was checked.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(fileError(kFileGone, 404));
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  std::string name = lastElement(p);
  // fdSource only borrows the descriptor, so it stays open until importFile returns and is closed
  // on success and failure alike.
  auto landed =
      projectfiles::importFile(s.writes(), *root, rel.empty() ? name : rel + "/" + name, fdSource(fd, file));
  ::close(fd);
  if (!landed) return Fail(landed.error());
  return libraryPath(*landed);
}

}  // namespace

// Reads on from the descriptor's current position, so a source made here delivers the content
// once. Closing is left to the caller.
projectfiles::Source fdSource(int fd, const fs::path& file) {
  return [fd, file](const std::function<bool(std::string_view)>& write) -> Status {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(projectfiles::SysError("read", file, errno));
      if (n == 0) return {};
      // A writer that returns false ends the reading without an error, so the status alone does
      // not tell this from the end of the file.
      if (!write(std::string_view(buf, static_cast<std::size_t>(n)))) return {};
    }
  };
}

Status filmClips(const fs::path& project, const std::function<void(int track, const Value& clip)>& visit) {
  auto film = filmwrite::ReadProjectFilm(project);
  if (!film) return Fail(film.error());
  Value tracks = film->Value.Get("tracks");
  // A film without tracks is no error. Nothing is visited, and the callers answer that the clip is
  // gone.
  if (tracks.Kind() != jsval::kArray) return {};
  int t = 0;
  for (const Value& track : tracks.Items()) {
    Value clips = track.Get("clips");
    if (clips.Kind() == jsval::kArray)
      for (const Value& clip : clips.Items()) visit(t, clip);
    // Counts tracks without clips too, so the number is the track's position in the film.
    t++;
  }
  return {};
}

void dropAttrsIfEmpty(const Value& clip) {
  Value attrs = clip.Get("attrs");
  if (attrs.Kind() == jsval::kObject && attrs.Len() == 0) clip.Delete("attrs");
}

Result<std::string> saveClip(const Store& s, const fs::path& project, std::string_view id,
                             const SaveOptions& o) {
  Value found;
  auto walked = filmClips(project, [&](int, const Value& clip) {
    // The first clip with the id wins.
    if (found.IsUndefined() && textIs(clip.Get("id"), id)) found = clip;
  });
  if (!walked) return Fail(walked.error());
  if (found.IsUndefined()) return Fail(fileError(kClipGone, 404));
  Value clip = Clone(found);
  clip.Delete("at");
  clip.Delete("id");
  // A clip saved alone has no partner left, so its link goes whatever it says.
  if (Value attrs = clip.Get("attrs"); attrs.Kind() == jsval::kObject) attrs.Delete("data-link");
  dropAttrsIfEmpty(clip);
  auto files = projectfiles::clipFiles(project, clip);
  if (!files) return Fail(files.error());
  if (clip.Get("src").Kind() != jsval::kString || !contains(*files, srcOf(clip)))
    return Fail(fileError(kClipOutside, 409));
  // Without a given name the source's file name is used, and the id when that yields nothing.
  std::string name = savedName(o.Name, srcOf(clip), id);
  Value item = Value::NewObject();
  item.Set("kind", newText("clip"));
  item.Set("clip", clip);
  item = withSizes(item, o);
  auto rel = into(o);
  if (!rel) return Fail(rel.error());
  return keep(s, project, *files, name, *rel, item, posterOf(o, clip));
}

Result<std::string> saveGroup(const Store& s, const fs::path& project, const std::vector<std::string>& ids,
                              const SaveOptions& o) {
  auto found = findGroup(project, ids);
  if (!found) return Fail(found.error());
  placeGroup(*found);
  auto files = groupFiles(project, *found);
  if (!files) return Fail(files.error());
  // Points into found, which must not be reordered or resized from here on.
  const Placed* poster = nullptr;
  for (const Placed& p : *found) {
    // Takes the first clip in group order that has a picture. If all are sound, poster stays null
    // and no maker is passed on.
    if (filmdoc::ClipKind(srcOf(p.clip)) != "sound" && !p.clip.Get("sound").Bool()) {
      poster = &p;
      break;
    }
  }
  std::string name = JSTrim(o.Name);
  if (name.empty()) name = Sprintf("%d clips", found->size());
  Value clips = Value::NewArray();
  for (const Placed& p : *found) {
    Value e = Value::NewObject();
    e.Set("track", Value::NewNumber(p.track));
    e.Set("at", Value::NewNumber(p.at));
    e.Set("clip", p.clip);
    clips.Append(e);
  }
  Value item = Value::NewObject();
  item.Set("kind", newText("group"));
  item.Set("clips", clips);
  item = withSizes(item, o);
  auto rel = into(o);
  if (!rel) return Fail(rel.error());
  return keep(s, project, *files, name, *rel, item, poster ? posterOf(o, poster->clip) : nullptr);
}

Result<std::string> saveFile(const Store& s, const fs::path& project, std::string_view path,
                             const SaveOptions& o) {
  bool up = false;
  // Walks the elements between slashes, so "a/../b" is caught while "a..b" is not. The <= lets the
  // walk reach an element after a final slash.
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = std::min(path.find('/', i), path.size());
    up = up || path.substr(i, j - i) == "..";
    i = j + 1;
  }
  if (path.empty() || path[0] == '/' || up) return Fail(fileError("a file of the project, please", 400));
  auto file = filmwrite::fileInside(project, path, s.Data);
  struct stat st;
  // Folders, devices and other things that are no regular file count as gone.
  if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(fileError(kFileGone, 404));
  auto rel = into(o);
  if (!rel) return Fail(rel.error());
  if (filmdoc::ClipKind(path) != "page") return savePlainFile(s, *file, path, *rel);
  // A bare clip with only a src, so that clipFiles can collect what the page needs.
  Value one = Value::NewObject();
  one.Set("src", newText(path));
  auto files = projectfiles::clipFiles(project, one);
  if (!files) return Fail(files.error());
  // The page goes into its bundle even when clipFiles does not list it.
  if (!contains(*files, path)) files->insert(files->begin(), std::string(path));
  Value item = Value::NewObject();
  item.Set("kind", newText("page"));
  item.Set("path", newText(path));
  item = withSizes(item, o);
  return keep(s, project, *files, savedName(o.Name, path, path), *rel, item, posterOf(o, one));
}

}  // namespace fw::saved
