/*
 * Scans the font folders once and keeps the families found, as a list and as JSON. Paths run from
 * fontFiles through facesOf into one list of faces; FamiliesOf merges these by family with
 * addFace, finishes each with optionOf and sorts them, and OptionsJSON writes the result.
 * Installed does all this inside one call_once, so list_ and json_ may be read without a lock once
 * it returns. The order of the files matters, since earlier faces win where a family can keep only
 * one value.
 */
#include "fonts/installed.h"

#include <fcntl.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "base/ascii.h"
#include "base/paths.h"
#include "fonts/internal.h"
#include "jsval/value.h"

namespace fw::fonts {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 9> kStandardWeights{100, 200, 300, 400, 500, 600, 700, 800, 900};
constexpr int kFolderDepth = 3;

// What is gathered for one family while its faces are grouped.
struct FamilyAcc {
  std::string family, locale, sample;
  std::vector<std::string> aliases;
  std::vector<int> weights, italics;
  std::optional<std::pair<int, int>> variable;
};

template <class T>
void addOnce(std::vector<T>& list, const T& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Merges one face into its family. The first locale other than "latin" replaces "latin" and then
// stays; the first sample that is not empty stays too.
void addFace(FamilyAcc& acc, const Face& f) {
  for (const std::string& a : f.Aliases) addOnce(acc.aliases, a);
  if (acc.locale == "latin" && f.Locale != "latin") acc.locale = f.Locale;
  if (acc.sample.empty() && !f.Sample.empty()) acc.sample = f.Sample;
  std::vector<int> weights{f.Weight};
  // A variable face offers its own weight and the standard ones in its range: weight 400 with 300
  // to 650 gives 400, 300, 500, 600, sorted later. The family's range spans those of its faces, so
  // 300 to 650 and 200 to 500 make 200 to 650.
  if (f.Wght) {
    for (int w : kStandardWeights)
      if (w >= f.Wght->first && w <= f.Wght->second) addOnce(weights, w);
    acc.variable = acc.variable ? std::make_pair(std::min(acc.variable->first, f.Wght->first),
                                                 std::max(acc.variable->second, f.Wght->second))
                                : *f.Wght;
  }
  for (int w : weights) {
    if (!f.Italic) addOnce(acc.weights, w);
    // A face with Ital set that is not itself Italic counts in both lists.
    if (f.Italic || f.Ital) addOnce(acc.italics, w);
  }
}

Option optionOf(FamilyAcc acc) {
  Option o;
  o.Family = acc.family;
  o.Locale = acc.locale;
  for (std::string& a : acc.aliases)
    if (a != acc.family) o.Aliases.push_back(std::move(a));
  std::sort(acc.weights.begin(), acc.weights.end());
  std::sort(acc.italics.begin(), acc.italics.end());
  // A family with only italic faces takes their weights here, which keeps Weights from being
  // empty. This must come before the italics are moved out on the next step.
  o.Weights = acc.weights.empty() ? acc.italics : acc.weights;
  o.Italics = std::move(acc.italics);
  o.Variable = acc.variable;
  // The sample may come from a face seen before the locale changed, so it is kept only if it is
  // the one for the final locale.
  if (acc.sample == SampleOf(acc.locale)) o.Sample = acc.sample;
  return o;
}

jsval::Value numbers(const std::vector<int>& list) {
  jsval::Value a = jsval::Value::NewArray();
  for (int w : list) a.Append(jsval::Value::NewNumber(w));
  return a;
}

jsval::Value optionValue(const Option& o) {
  jsval::Value v = jsval::Value::NewObject();
  v.Set("family", jsval::Value::NewString(o.Family));
  v.Set("locale", jsval::Value::NewString(o.Locale));
  v.Set("role", jsval::Value::NewString(o.Role));
  if (!o.Aliases.empty()) {
    jsval::Value a = jsval::Value::NewArray();
    for (const std::string& s : o.Aliases) a.Append(jsval::Value::NewString(s));
    v.Set("aliases", a);
  }
  v.Set("weights", numbers(o.Weights));
  if (!o.Italics.empty()) v.Set("italics", numbers(o.Italics));
  if (o.Variable) v.Set("variable", numbers({o.Variable->first, o.Variable->second}));
  if (!o.Sample.empty()) v.Set("sample", jsval::Value::NewString(o.Sample));
  return v;
}

bool fontExtension(const fs::path& p) {
  std::string ext = AsciiLower(FileExtension(p.string()));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

}  // namespace

std::vector<Option> FamiliesOf(const std::vector<Face>& faces) {
  std::vector<FamilyAcc> fams;
  // Holds positions, not pointers, because fams moves its elements as it grows.
  std::unordered_map<std::string, std::size_t> at;
  for (const Face& f : faces) {
    if (f.Family.empty() || f.Family[0] == '.') continue;
    auto [it, fresh] = at.try_emplace(f.Family, fams.size());
    if (fresh) fams.push_back(FamilyAcc{.family = f.Family, .locale = f.Locale});
    addFace(fams[it->second], f);
  }
  std::vector<Option> out;
  out.reserve(fams.size());
  for (FamilyAcc& acc : fams) out.push_back(optionOf(std::move(acc)));
  // Names the collator calls equal keep their order of first appearance.
  std::stable_sort(out.begin(), out.end(),
                   [](const Option& a, const Option& b) { return localeCompare(a.Family, b.Family) < 0; });
  return out;
}

std::string OptionsJSON(const std::vector<Option>& options) {
  jsval::Value list = jsval::Value::NewArray();
  for (const Option& o : options) list.Append(optionValue(o));
  return jsval::Stringify(list);
}

int localeCompare(std::string_view a, std::string_view b) {
  // The collator keeps working buffers, so comparisons take turns.
  static std::mutex mu;  // guards coll
  static std::unique_ptr<icu::Collator> coll = [] {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), st));
    return U_FAILURE(st) ? nullptr : std::move(c);
  }();
  std::lock_guard<std::mutex> l(mu);
  // Without a collator the names are ordered by their bytes.
  if (!coll) return a < b ? -1 : (a == b ? 0 : 1);
  UErrorCode st = U_ZERO_ERROR;
  return coll->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                           icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), st);
}

// A folder lists its entries in no set order; sorting by name makes the scan, and so the choice of
// first faces, repeatable. A folder that cannot be read gives an empty list, and an error part-way
// keeps the entries read so far.
std::vector<fs::directory_entry> sortedEntries(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return entries;
}

std::vector<fs::path> fontFiles(const fs::path& dir, int depth) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const fs::directory_entry& e : sortedEntries(dir)) {
    // Links are not followed, so linked fonts and folders are left out and a link back to a parent
    // cannot make a loop.
    fs::file_status st = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      // At depth 0 the files are still taken but no subfolder is entered; a start of 3 reaches
      // three levels below the folder.
      if (depth <= 0) continue;
      std::vector<fs::path> below = fontFiles(e.path(), depth - 1);
      out.insert(out.end(), below.begin(), below.end());
    } else if (fs::is_regular_file(st) && fontExtension(e.path())) {
      out.push_back(e.path());
    }
  }
  return out;
}

// A file that cannot be opened counts as having no faces, so it does not end the scan. The guard
// closes the descriptor also when ReadFaces throws.
std::vector<Face> facesOf(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return ReadFaces(FileReader(fd));
}

const std::vector<Option>& InstalledFonts::Installed() {
  // An exception that left this call would make the next caller scan again, so the catch inside is
  // what makes a failed scan final.
  std::call_once(once_, [this] {
    try {
      std::vector<Face> faces;
      for (const fs::path& dir : d_.Folders ? d_.Folders() : std::vector<fs::path>{})
        for (const fs::path& file : fontFiles(dir, kFolderDepth)) {
          std::vector<Face> got = facesOf(file);
          faces.insert(faces.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
        }
      list_ = FamiliesOf(faces);
    } catch (const std::exception&) {
      // A scan that fails part-way is not tried again: the list stays empty.
      list_.clear();
    }
    // Stands after the catch so that a failed scan also gets its JSON, an empty list.
    json_ = OptionsJSON(list_);
  });
  return list_;
}

const std::string& InstalledFonts::InstalledJSON() {
  // Makes sure the scan has filled json_ before it is read.
  Installed();
  return json_;
}

}  // namespace fw::fonts
