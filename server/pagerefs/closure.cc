/*
 * Finds the files a film needs by walking outward from film.html. run() records the film and its
 * state files, feeds in the clips, then drains a queue: scanEntry() pulls addresses out of one
 * text file, ref() and its helpers turn them into project paths, and take() records those that
 * exist and queues the text files among them to be scanned in turn. A Walk keeps its caches and
 * marks for a single run and reads only through a View. The View over a real folder is here too,
 * beside a plain recursive listing of project files that does not use the walk.
 */
#include "pagerefs/closure.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <set>

#include "base/ascii.h"
#include "base/files.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmdoc/reader.h"
#include "jsval/value.h"
#include "pagerefs/refs.h"
#include "pagerefs/refs_internal.h"
#include "project/project.h"

namespace fw::pagerefs {
namespace fs = std::filesystem;

namespace {

// Text files above this size (4 MiB) still belong to the closure, but their content is not
// searched for further addresses.
constexpr std::int64_t kScanLimit = 4194304;
constexpr std::int64_t kFontLimit = 67108864;
// Limit for files that are included only because they sit beside a page; fonts get the larger
// limit above.
constexpr std::int64_t kBesideLimit = 2097152;

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}
bool textKind(std::string_view e) {
  return oneOf(e, {"html", "htm", "svg", "css", "js", "mjs", "cjs", "json"});
}
bool avKind(std::string_view e) {
  return oneOf(e, {"mp4", "mov", "m4v", "mkv", "webm", "avi", "mp3", "m4a", "wav", "aac", "ogg", "oga",
                   "opus", "flac", "aif", "aiff"});
}
bool fontKind(std::string_view e) { return oneOf(e, {"woff", "woff2", "ttf", "otf"}); }
bool besideKind(std::string_view e) {
  return fontKind(e) || oneOf(e, {"html", "htm", "js", "mjs", "css", "json", "svg"});
}

// Both spellings of the top folder give the bare name, so a file has one key in the result and the
// caches.
std::string joinPath(std::string_view folder, std::string_view name) {
  return folder.empty() || folder == "." ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// Whether a name matches pieces joined by runs of any characters (names hold no "/").
bool globMatch(std::string_view name, const std::vector<std::string_view>& pieces) {
  if (pieces.size() == 1) return name == pieces[0];
  if (!name.starts_with(pieces.front())) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    // Taking the earliest match for a middle piece leaves the most room for the pieces after it.
    std::size_t f = name.find(pieces[k], at);
    if (f == std::string_view::npos) return false;
    at = f + pieces[k].size();
  }
  std::string_view last = pieces.back();
  // The length test keeps the last piece from overlapping what was already matched: "ab" and "ba"
  // must not match aba, since 2 + 2 is more than 3.
  return name.size() >= at + last.size() && name.ends_with(last);
}

// The caption-file rest after a media file's stem: an optional ".tag" and ".vtt" or ".srt".
bool captionRest(std::string_view rest) {
  auto capExt = [](std::string_view e) { return AsciiEqualFold(e, ".vtt") || AsciiEqualFold(e, ".srt"); };
  if (capExt(rest)) return true;
  // The shortest tagged rest has 6 characters, such as .x.vtt.
  if (rest.size() < 6 || rest[0] != '.') return false;
  // Drops the leading dot and the 4 characters of the extension: .en.vtt has 7 characters, so the
  // tag is the 2 from position 1, "en".
  std::string_view tag = rest.substr(1, rest.size() - 5);
  if (tag.empty()) return false;
  for (char c : tag) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return capExt(rest.substr(rest.size() - 4));
}

// .film is refused only at the top of the project, .git at any depth. Whole path parts are
// compared, so .gitignore passes.
bool neverPath(std::string_view p) {
  if (p == ".film" || p.starts_with(".film/")) return true;
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    if (p.substr(i, slash - i) == ".git") return true;
    i = slash + 1;
  }
  return false;
}

// A text file waiting to be scanned, with the page it is loaded by and the import map in force
// there. Addresses inside a script can depend on both, so they travel with the path.
struct Queued {
  std::string path, page;
  jsval::Value imports;
};

// One walk of FilmClosure: its caches, queue and marks live for that call only.
class Walk {
 public:
  explicit Walk(const View& v) : view_(v) {}
  std::map<std::string, std::int64_t> run();

 private:
  std::optional<std::int64_t> sizeOf(const std::string& p);
  std::optional<std::vector<std::string>> listOf(const std::string& dir);
  std::optional<std::string> safeText(const std::string& p);
  bool take(const std::string& p, const std::string& page, const jsval::Value& imports);
  void ref(const std::string& a, const std::vector<std::string>& bases, const std::string& page,
           const jsval::Value& imports);
  void fileTemplate(const std::string& t, const std::vector<std::string>& bases, const std::string& page);
  bool viaImportMap(const std::string& a, const std::string& page, const jsval::Value& imports);
  void stringRef(const std::string& s, const std::vector<std::string>& bases, const std::string& page,
                 const jsval::Value& imports);
  void sidecars(const std::string& media);
  void besidePage(const std::string& page);
  void clips(const jsval::Value& film);
  void scanEntry(const Queued& q);

  // Held by reference, so the view must outlive the walk.
  const View& view_;
  std::string filmText_;
  std::map<std::string, std::int64_t> result_;
  // An entry holding nothing records that the file was asked for and is missing, so failed lookups
  // are not repeated either.
  std::map<std::string, std::optional<std::int64_t>> sizes_;
  std::map<std::string, std::optional<std::vector<std::string>>> lists_;
  std::deque<Queued> queue_;
  // The marks are, in turn, path and page pairs already queued, folders whose small files were
  // collected, and media files whose captions were looked up.
  std::set<std::string> queued_, besideDone_, captionsDone_;
};

std::optional<std::int64_t> Walk::sizeOf(const std::string& p) {
  // Every path found by following addresses passes this check, whichever view is in use. run()
  // therefore asks the view directly for the studio state files.
  if (neverPath(p)) return std::nullopt;
  auto it = sizes_.find(p);
  if (it != sizes_.end()) return it->second;
  std::optional<std::int64_t> n;
  try {
    n = view_.Size(p);
  } catch (...) {
    n.reset();
  }
  sizes_[p] = n;
  return n;
}

std::optional<std::vector<std::string>> Walk::listOf(const std::string& dir) {
  auto it = lists_.find(dir);
  if (it != lists_.end()) return it->second;
  std::optional<std::vector<std::string>> names;
  try {
    names = view_.List(dir);
  } catch (...) {
    names.reset();
  }
  lists_[dir] = names;
  return names;
}

std::optional<std::string> Walk::safeText(const std::string& p) {
  try {
    return view_.Text(p);
  } catch (...) {
    return std::nullopt;
  }
}

// Records a file and returns whether it exists, which lets callers try the next candidate after a
// false. Text files within the scan limit are queued, and media files bring their captions.
bool Walk::take(const std::string& p, const std::string& page, const jsval::Value& imports) {
  auto n = sizeOf(p);
  if (!n) return false;
  result_[p] = *n;
  std::string ext = extOf(p);
  if (textKind(ext) && *n <= kScanLimit) {
    // The page is part of the mark because a script shared by two pages may reach different files
    // from each. There are finitely many pairs, so files that refer to each other in a ring still
    // let the queue run dry.
    std::string mark = p + "\n" + page;
    if (queued_.insert(mark).second) {
      bool isPage = ext == "html" || ext == "htm";
      // A page becomes the page for everything it loads; any other file keeps the page that led to
      // it.
      queue_.push_back({p, isPage ? p : page, imports});
    }
  }
  if (avKind(ext) && captionsDone_.insert(p).second) sidecars(p);
  return true;
}

// For assets/talk.mp4 the stem is "talk", so talk.en.vtt leaves .en.vtt and is taken, while
// talkshow.vtt leaves show.vtt and is not. Captions go straight into the result and are not
// scanned.
void Walk::sidecars(const std::string& media) {
  std::string folder = dirOf(media), stem = posixBasename(media);
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  auto names = listOf(folder);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(stem) || !captionRest(std::string_view(name).substr(stem.size()))) continue;
    std::string p = joinPath(folder, name);
    if (auto n = sizeOf(p)) result_[p] = *n;
  }
}

void Walk::besidePage(const std::string& page) {
  std::string folder = dirOf(page);
  // Several pages in one folder share the same neighbours, so the folder is handled once.
  if (!besideDone_.insert(folder).second) return;
  auto names = listOf(folder);
  if (!names) return;
  for (const auto& name : *names) {
    std::string ext = extOf(name);
    if (!besideKind(ext)) continue;
    std::string p = joinPath(folder, name);
    auto n = sizeOf(p);
    // Recorded without take(), so a neighbour is not scanned unless some address also leads to it.
    if (n && *n <= (fontKind(ext) ? kFontLimit : kBesideLimit)) result_[p] = *n;
  }
}

// Returns false when the map does not lead to an existing file, and ref() then tries the address
// as an ordinary path.
bool Walk::viaImportMap(const std::string& a, const std::string& page, const jsval::Value& imports) {
  if (a.starts_with("/") || a.starts_with("./") || a.starts_with("../") || imports.Len() == 0) return false;
  std::string target;
  if (const jsval::Value* exact = imports.Member(a); exact && exact->Kind() == jsval::kString) {
    target = exact->Str();
  } else {
    std::size_t best = 0;
    // Without an exact entry the longest key ending in a slash wins. With "three/" mapped to
    // ../vendor/three/, the address three/addons/z.js becomes ../vendor/three/addons/z.js.
    for (const auto& key : imports.Keys()) {
      if (!key.ends_with('/') || !a.starts_with(key)) continue;
      std::size_t len = Utf16Len(key);
      if (len > best) {
        best = len;
        target = imports.Get(key).Str() + a.substr(key.size());
      }
    }
  }
  if (target.empty()) return false;
  // The target is resolved from the page's folder, even when the address stands in a script
  // elsewhere.
  auto p = ProjectPath(target, posixDirname(page));
  return p && take(*p, page, imports);
}

// Resolves one address. Those with gaps go to fileTemplate(); the rest try the import map and then
// each base in order, stopping at the first existing file.
void Walk::ref(const std::string& a, const std::vector<std::string>& bases, const std::string& page,
               const jsval::Value& imports) {
  if (a.empty() || a.find_first_of("\n\r") != std::string::npos || Utf16Len(a) > 1000) return;
  if (a.find('\0') != std::string::npos || a.find("${") != std::string::npos) {
    std::string t;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Each closed ${...} shrinks to one NUL character, the mark for a gap, so img/${n}.png
      // becomes img/, NUL, .png. A ${ without a closing brace stays as plain text.
      std::size_t close =
          a[i] == '$' && i + 1 < a.size() && a[i + 1] == '{' ? a.find('}', i + 2) : std::string::npos;
      if (close != std::string::npos) {
        t += '\0';
        i = close;
      } else {
        t += a[i];
      }
    }
    fileTemplate(t, bases, page);
    return;
  }
  if (viaImportMap(a, page, imports)) return;
  for (const auto& base : bases)
    if (auto p = ProjectPath(a, base); p && take(*p, page, imports)) return;
}

// Takes every file that could fill a name with gaps. The folder must be fixed: ../assets/ followed
// by a gap and .png lists one folder and matches the pieces "" and ".png" against its names.
void Walk::fileTemplate(const std::string& text, const std::vector<std::string>& bases,
                        const std::string& page) {
  std::string t = cutQuery(text);
  std::size_t slash = t.rfind('/');
  std::string folderPart = slash == std::string::npos || slash == 0 ? "" : t.substr(0, slash);
  std::string namePart = slash == std::string::npos ? t : t.substr(slash + 1);
  std::string bare = namePart;
  std::erase(bare, '\0');
  // A gap in the folder would mean searching many folders, and a name made only of gaps would
  // match every file.
  if (folderPart.find('\0') != std::string::npos || bare.empty()) return;
  // With neither a folder nor an extension there is too little to tell a file name from any other
  // string.
  if (folderPart.empty() && extOf(namePart).empty()) return;
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0;;) {
    std::size_t nul = namePart.find('\0', i);
    pieces.push_back(
        std::string_view(namePart).substr(i, nul == std::string::npos ? std::string::npos : nul - i));
    if (nul == std::string::npos) break;
    i = nul + 1;
  }
  jsval::Value none = jsval::Value::NewObject();
  for (const auto& base : bases) {
    std::string folder = base;
    if (!folderPart.empty()) {
      auto p = ProjectPath(folderPart, base);
      if (!p) continue;
      folder = *p;
    }
    auto names = listOf(folder);
    if (!names) continue;
    for (const auto& name : *names)
      if (globMatch(name, pieces)) take(joinPath(folder, name), page, none);
    // The first base whose folder can be listed ends the search, even when no name in it matched.
    return;
  }
}

// Decides whether a string from a script is markup, a style or a possible path. Strings over 20000
// UTF-16 units are passed over.
void Walk::stringRef(const std::string& s, const std::vector<std::string>& bases, const std::string& page,
                     const jsval::Value& imports) {
  if (Utf16Len(s) > 20000) return;
  std::string low = filmdoc::jsLower(s);
  if (s.find('<') != std::string::npos || low.find("url(") != std::string::npos) {
    std::string markup;
    // Gaps are written as ${} for the markup scan, and ref() turns them back into gaps.
    for (char c : s) markup += c == '\0' ? std::string("${}") : std::string(1, c);
    HtmlScan scan = htmlRefs(markup);
    for (const auto& r : scan.refs) ref(r, bases, page, imports);
    // The string itself is also read as a style, so a url( that stands outside any tag is found.
    scan.styles.push_back(s);
    for (const auto& style : scan.styles)
      for (const auto& a : cssRefs(style)) ref(a, bases, page, imports);
    return;
  }
  bool space = false;
  for (std::size_t i = 0; i < s.size() && !space; ++i) space = JSSpaceAt(s, i) != 0;
  // Text with white space is taken for prose, and a word without a dot or slash is not tried as a
  // path.
  if (space || s.find_first_of("./") == std::string::npos) return;
  ref(s, bases, page, imports);
}

// Feeds in what the clips name: the clip files and the url() addresses in their override styles.
// An override is followed even if the clip's own file is missing.
void Walk::clips(const jsval::Value& film) {
  jsval::Value none = jsval::Value::NewObject();
  jsval::Value tracks = film.Get("tracks");
  for (std::size_t t = 0; t < tracks.Items().size(); ++t) {
    jsval::Value list = tracks.Index(static_cast<std::int64_t>(t)).Get("clips");
    for (const jsval::Value& clip : list.Items()) {
      if (clip.Kind() != jsval::kObject) continue;
      jsval::Value src = clip.Get("src");
      if (src.Kind() != jsval::kString) continue;
      const std::string& s = src.Str();
      if (auto p = ClipFile(s)) take(*p, "film.html", none);
      for (const jsval::Value& o : clip.Get("overrides").Items()) {
        if (o.Kind() != jsval::kObject) continue;
        jsval::Value style = o.Get("style");
        std::vector<jsval::Value> values;
        if (style.Kind() == jsval::kArray) values = style.Items();
        if (style.Kind() == jsval::kObject)
          for (const auto& k : style.Keys()) values.push_back(style.Get(k));
        for (const auto& v : values)
          if (v.Kind() == jsval::kString)
            for (const auto& a : cssRefs(v.Str())) ref(a, {dirOf(s)}, s, none);
      }
    }
  }
}

void Walk::scanEntry(const Queued& q) {
  std::optional<std::string> text = q.path == "film.html" ? std::optional(filmText_) : safeText(q.path);
  if (!text) return;
  std::string folder = dirOf(q.path), ext = extOf(q.path);
  if (ext == "css") {
    for (const auto& a : cssRefs(*text)) ref(a, {folder}, q.page, q.imports);
  } else if (ext == "html" || ext == "htm" || ext == "svg") {
    // film.html is left out so that files at the top do not join merely by lying beside it.
    if (ext != "svg" && q.path != "film.html") besidePage(q.path);
    HtmlScan scan = htmlRefs(*text);
    // The page's own entries replace inherited ones with the same key, and the merged map goes on
    // to the scripts it loads.
    jsval::Value imports = jsval::Clone(q.imports);
    for (const auto& k : scan.imports.Keys()) imports.Set(k, scan.imports.Get(k));
    for (const auto& r : scan.refs) ref(r, {folder}, q.page, imports);
    for (const auto& style : scan.styles)
      for (const auto& a : cssRefs(style)) ref(a, {folder}, q.page, imports);
    for (const auto& script : scan.scripts)
      for (const auto& s : scriptStrings(script)) stringRef(s, {folder}, q.page, imports);
  } else {
    std::vector<std::string> bases = {folder};
    // A script's addresses may be relative to its own file or to the page running it. For
    // lib/app.js on shots/a.html, img/y.png is tried as lib/img/y.png and then as shots/img/y.png.
    if (dirOf(q.page) != folder) bases.push_back(dirOf(q.page));
    for (const auto& s : scriptStrings(*text)) stringRef(s, bases, q.page, q.imports);
  }
}

std::map<std::string, std::int64_t> Walk::run() {
  auto film = safeText("film.html");
  if (!film) return {};
  filmText_ = std::move(*film);
  auto n = sizeOf("film.html");
  // A view may give the text but no size; the length of the text then stands in.
  result_["film.html"] = n ? *n : static_cast<std::int64_t>(filmText_.size());
  for (std::string_view s : {".film/settings.json", ".film/markers.json", ".film/subtitles.json"}) {
    std::optional<std::int64_t> size;
    try {
      size = view_.Size(s);
    } catch (...) {
      size.reset();
    }
    if (size) result_[std::string(s)] = *size;
  }
  try {
    jsval::Value value = filmdoc::ReadFilmText(filmText_).Film;
    clips(value);
  } catch (...) {
    // A film that cannot be read names no clips.
  }
  // Queued by hand because take() would refuse a film.html without a size. The mark below has the
  // form take() uses, so a link from the film to itself does not queue it again.
  queue_.push_back({"film.html", "film.html", jsval::Value::NewObject()});
  queued_.insert("film.html\nfilm.html");
  while (!queue_.empty()) {
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    scanEntry(q);
  }
  // Empties result_, so a Walk can run only once.
  return std::move(result_);
}

class FolderViewImpl : public View {
 public:
  explicit FolderViewImpl(fs::path root) : root_(std::move(root)) {}

  std::optional<std::vector<std::string>> List(std::string_view dir) const override {
    fs::path folder = root_;
    if (!dir.empty() && dir != ".") {
      auto a = abs(dir);
      if (!a) return std::nullopt;
      folder = *a;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::lstat((folder / name).c_str(), &st) != 0) continue;
      // A link is listed only if Size() accepts it, that is, if it leads to a regular file under
      // the path rules.
      if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && Size(joinPath(dir, name)))) names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes listings repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::int64_t> Size(std::string_view path) const override {
    if (path.ends_with('/')) return std::nullopt;
    auto a = abs(path);
    struct stat st;
    if (!a || ::stat(a->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_size;
  }

  std::optional<std::string> Text(std::string_view path) const override {
    if (path.ends_with('/')) return std::nullopt;
    auto a = abs(path);
    if (!a) return std::nullopt;
    auto text = ReadFile(*a);
    if (!text) return std::nullopt;
    return RepairUtf8(*text);
  }

 private:
  std::optional<fs::path> abs(std::string_view path) const {
    // lstat does not follow links, so a state file counts only when .film is a real folder and the
    // file itself is a regular one.
    if (isStudioState(path)) {
      struct stat st;
      if (::lstat((root_ / ".film").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
      fs::path p = root_ / std::string(path);
      if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return p;
    }
    auto in = project::Inside(root_, path);
    if (!in) return std::nullopt;
    return *in;
  }

  fs::path root_;
};

void walkFiles(const fs::path& dir, const std::string& prefix, bool sizes,
               std::map<std::string, std::int64_t>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // The names are collected and the folder closed before going deeper, so only one folder is open
  // at a time however deep the tree is.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& name : names) {
    if (name == "." || name == ".." || name == ".git" || name == "node_modules" || name == ".film" ||
        name == ".DS_Store" || name == "Thumbs.db")
      continue;
    struct stat st;
    // With lstat a link is neither a folder nor a regular file, so links are dropped and cannot
    // lead the walk in circles.
    if (::lstat((dir / name).c_str(), &st) != 0) continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      walkFiles(dir / name, rel, sizes, out);
    } else if (S_ISREG(st.st_mode)) {
      out[rel] = sizes ? st.st_size : 0;
    }
  }
}

}  // namespace

bool isStudioState(std::string_view p) {
  return p == ".film/settings.json" || p == ".film/markers.json" || p == ".film/subtitles.json";
}

std::unique_ptr<View> FolderView(const fs::path& root) { return std::make_unique<FolderViewImpl>(root); }

std::map<std::string, std::int64_t> FilmClosure(const View& view) { return Walk(view).run(); }

std::map<std::string, std::int64_t> ProjectFiles(const fs::path& root, bool sizes) {
  std::map<std::string, std::int64_t> out;
  walkFiles(root, "", sizes, out);
  return out;
}

}  // namespace fw::pagerefs
