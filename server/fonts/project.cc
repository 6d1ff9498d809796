/*
 * Turns a project folder into its list of font families and, on request, the fonts of one page.
 * ProjectFonts lists the style files, drops kept facts of files no longer listed, refreshes the
 * rest through factsOf and hands their faces to ProjectFamilies, which groups them by name and
 * sums up each group in familyOf. The page comes last because it needs those faces: pageFonts
 * follows stylesheet links through the same facts and picks the faces whose file it reached.
 * ProjectJSON then writes the result as text.
 */
#include "fonts/project.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <unordered_map>

#include "base/ascii.h"
#include "base/files.h"
#include "base/paths.h"
#include "fonts/installed.h"
#include "fonts/internal.h"
#include "jsval/value.h"

namespace fw::fonts {

namespace fs = std::filesystem;

namespace {

constexpr std::array<double, 9> kStandardWeights{100, 200, 300, 400, 500, 600, 700, 800, 900};
constexpr std::size_t kMostStyleFiles = 4000;
constexpr int kMostDepth = 8;
constexpr std::uintmax_t kMostFileBytes = 4194304;
constexpr std::size_t kMostPageVisits = 200;

// The root locale keeps the result the same on every machine; under a Turkish default locale "I"
// would become a dotless i and split a family.
std::string lowerCase(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool styleExtension(const std::string& name) {
  std::string ext = AsciiLower(FileExtension(name));
  return ext == ".css" || ext == ".html" || ext == ".htm";
}

// The root is depth 0, and a folder is entered only from a depth below 8, so
// 1/2/3/4/5/6/7/8/ok.css is listed and anything in a folder below that is not.
void walk(const fs::path& dir, const std::string& prefix, int depth, std::vector<std::string>& out) {
  std::error_code ec;
  for (const fs::directory_entry& e : sortedEntries(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with('.') || out.size() >= kMostStyleFiles) continue;
    // The status of the entry itself, not of its target: a link is then neither folder nor regular
    // file, so it is passed over and a link cycle cannot trap the walk.
    fs::file_status st = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      if (name != "node_modules" && depth < kMostDepth) walk(e.path(), prefix + name + "/", depth + 1, out);
    } else if (fs::is_regular_file(st) && styleExtension(name)) {
      out.push_back(prefix + name);
    }
  }
}

template <class T>
void addOnce(std::vector<T>& list, const T& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Needs at least one face, as front() is read at once; ProjectFamilies creates a group only
// together with its first face.
ProjectFont familyOf(const std::vector<const FontFace*>& faces,
                     const std::function<bool(const std::string&)>& exists) {
  ProjectFont f;
  f.Family = faces.front()->Family;
  std::vector<double> upright;
  bool paths = false, elsewhere = false, found = false;
  for (const FontFace* face : faces) {
    auto [low, high] = face->Weight;
    // A range of 250 to 750 gives 250, then the standard weights 300 to 700, then 750. addOnce
    // keeps an end such as 300 from appearing twice, and a fixed weight has equal ends and adds
    // one value.
    std::vector<double> weights{low};
    if (low < high) {
      for (double w : kStandardWeights)
        if (w >= low && w <= high) addOnce(weights, w);
      addOnce(weights, high);
      // The span over all variable faces, gaps included: 100 to 300 and 500 to 900 give 100 to
      // 900.
      f.Variable = f.Variable
                       ? std::make_pair(std::min(f.Variable->first, low), std::max(f.Variable->second, high))
                       : std::make_pair(low, high);
    }
    for (double w : weights) addOnce(face->Style == "italic" ? f.Italics : upright, w);
    for (const Src& s : face->Sources) {
      if (!s.Path.empty()) {
        paths = true;
        if (!exists || exists(s.Path)) found = true;
      } else if (!s.URL.empty() || !s.Local.empty()) {
        elsewhere = true;
      }
    }
    f.Faces.push_back(*face);
  }
  std::sort(upright.begin(), upright.end());
  std::sort(f.Italics.begin(), f.Italics.end());
  f.Weights = upright.empty() ? f.Italics : upright;
  // Judged over the whole family: one URL or local source, or one existing file, in any face is
  // enough to clear it. A family without sources names no path and is not missing either.
  f.Missing = paths && !elsewhere && !found;
  return f;
}

jsval::Value numbers(std::initializer_list<double> list) {
  jsval::Value a = jsval::Value::NewArray();
  for (double n : list) a.Append(jsval::Value::NewNumber(n));
  return a;
}

jsval::Value numbers(const std::vector<double>& list) {
  jsval::Value a = jsval::Value::NewArray();
  for (double n : list) a.Append(jsval::Value::NewNumber(n));
  return a;
}

jsval::Value texts(const std::vector<std::string>& list) {
  jsval::Value a = jsval::Value::NewArray();
  for (const std::string& s : list) a.Append(jsval::Value::NewString(s));
  return a;
}

jsval::Value faceValue(const FontFace& face) {
  jsval::Value v = jsval::Value::NewObject();
  v.Set("family", jsval::Value::NewString(face.Family));
  v.Set("weight", numbers({face.Weight.first, face.Weight.second}));
  v.Set("style", jsval::Value::NewString(face.Style));
  jsval::Value src = jsval::Value::NewArray();
  for (const Src& s : face.Sources) src.Append(SrcValue(s));
  v.Set("src", src);
  v.Set("file", jsval::Value::NewString(face.File));
  return v;
}

jsval::Value fontValue(const ProjectFont& f) {
  jsval::Value v = jsval::Value::NewObject();
  v.Set("family", jsval::Value::NewString(f.Family));
  v.Set("weights", numbers(f.Weights));
  if (!f.Italics.empty()) v.Set("italics", numbers(f.Italics));
  if (f.Variable) v.Set("variable", numbers({f.Variable->first, f.Variable->second}));
  jsval::Value faces = jsval::Value::NewArray();
  for (const FontFace& face : f.Faces) faces.Append(faceValue(face));
  v.Set("faces", faces);
  if (f.Missing) v.Set("missing", jsval::Value::NewBool(true));
  return v;
}

}  // namespace

std::vector<std::string> styleFiles(const fs::path& root) {
  std::vector<std::string> out;
  walk(root, "", 0, out);
  return out;
}

std::vector<ProjectFont> ProjectFamilies(const std::vector<FontFace>& faces,
                                         const std::function<bool(const std::string&)>& exists) {
  std::vector<std::vector<const FontFace*>> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (const FontFace& f : faces) {
    // groups.size() is the index the next group will get; for a family already known the stored
    // index stays and the new one is ignored.
    auto [it, fresh] = at.try_emplace(lowerCase(f.Family), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&f);
  }
  std::vector<ProjectFont> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(familyOf(g, exists));
  std::stable_sort(out.begin(), out.end(), [](const ProjectFont& a, const ProjectFont& b) {
    return localeCompare(a.Family, b.Family) < 0;
  });
  return out;
}

std::string ProjectJSON(const Project& p) {
  jsval::Value v = jsval::Value::NewObject();
  jsval::Value list = jsval::Value::NewArray();
  for (const ProjectFont& f : p.Fonts) list.Append(fontValue(f));
  v.Set("fonts", list);
  if (p.Page) {
    jsval::Value page = jsval::Value::NewObject();
    page.Set("path", jsval::Value::NewString(p.Page->Path));
    page.Set("declared", texts(p.Page->Declared));
    page.Set("used", texts(p.Page->Used));
    v.Set("page", page);
  }
  return jsval::Stringify(v);
}

// The pointer leads into the map, whose entries do not move when others are added; it holds until
// this entry is erased or refreshed. A file that is gone gives null and loses its entry.
const ProjectFontsCache::FileFacts* ProjectFontsCache::factsOf(const fs::path& root, FactsMap& facts,
                                                               const std::string& rel) {
  fs::path file = root / rel;
  struct stat st;
  // This follows links, unlike the walk, so a page can reach a linked stylesheet that the listing
  // passes over.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    facts.erase(rel);
    return nullptr;
  }
  std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  auto it = facts.find(rel);
  if (it != facts.end() && it->second.mtimeNs == mtime && it->second.size == st.st_size) return &it->second;
  std::string text;
  // A file over the limit, or one that cannot be read, is kept as empty text, so it is not tried
  // again until its time or size changes.
  if (static_cast<std::uintmax_t>(st.st_size) <= kMostFileBytes) {
    auto read = ReadFile(file);
    if (read) text = std::move(*read);
  }
  FileFacts f{.mtimeNs = mtime, .size = st.st_size};
  for (const std::string& ref : StylesheetsOf(text))
    if (auto path = ResolveIn(rel, ref)) f.links.push_back(std::move(*path));
  f.faces = ParseFontFaces(text, rel);
  f.used = FontFamiliesUsed(text);
  return &(facts[rel] = std::move(f));
}

// Goes breadth first, and the visited set ends import cycles. Used therefore follows the order of
// visits, while Declared follows the order of the given faces, which is that of the file listing.
// Absent files also count towards the visit limit.
PageFonts ProjectFontsCache::pageFonts(const fs::path& root, FactsMap& facts,
                                       const std::vector<FontFace>& faces, std::string_view page) {
  PageFonts out{.Path = std::string(page)};
  std::deque<std::string> queue{std::string(page)};
  std::set<std::string> visited;
  while (!queue.empty() && visited.size() < kMostPageVisits) {
    std::string rel = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(rel).second) continue;
    const FileFacts* f = factsOf(root, facts, rel);
    if (!f) continue;
    for (const std::string& name : f->used) addOnce(out.Used, name);
    queue.insert(queue.end(), f->links.begin(), f->links.end());
  }
  for (const FontFace& face : faces)
    if (visited.contains(face.File)) addOnce(out.Declared, face.Family);
  return out;
}

Project ProjectFontsCache::ProjectFonts(const fs::path& root, std::string_view page) {
  std::lock_guard<std::mutex> l(mu_);
  FactsMap& facts = byRoot_[root.string()];
  std::vector<std::string> files = styleFiles(root);
  std::set<std::string> listed(files.begin(), files.end());
  // Runs before the page walk, which may add facts for reached files that are not listed; those
  // are dropped here on the next call and parsed again if needed.
  std::erase_if(facts, [&](const auto& kv) { return !listed.contains(kv.first); });
  std::vector<FontFace> faces;
  for (const std::string& rel : files)
    if (const FileFacts* f = factsOf(root, facts, rel))
      faces.insert(faces.end(), f->faces.begin(), f->faces.end());
  Project out;
  out.Fonts = ProjectFamilies(faces, [&root](const std::string& rel) {
    std::error_code ec;
    return fs::exists(root / rel, ec);
  });
  if (!page.empty()) out.Page = pageFonts(root, facts, faces, page);
  return out;
}

}  // namespace fw::fonts
