/*
 * Copies the files one clip needs from its own project into another and points the clip at the
 * copies. To find them, it writes a film that holds only that clip, lays it over the source
 * project's film.html in memory and takes the closure of that film, less studio state and pages
 * that nothing names. That list also decides whether the clip is accepted: a src that is not on it
 * ends the paste before anything is copied.
 */
#include "projectfiles/bring.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "filmdoc/markup.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/paths.h"
#include "pagerefs/closure.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;
using filmwrite::fileError;
using jsval::Value;

namespace {

constexpr char kNoClip[] = "a clip with its file, please";
constexpr char kFileGone[] = "That clip\u2019s file is not in its project any more.";

// The project as the closure walk sees it, with film.html replaced by a film of one clip.
class OneClipView : public pagerefs::View {
 public:
  OneClipView(std::unique_ptr<pagerefs::View> base, std::string film)
      : base_(std::move(base)), film_(std::move(film)) {}
  std::optional<std::vector<std::string>> List(std::string_view dir) const override {
    return base_->List(dir);
  }
  std::optional<std::int64_t> Size(std::string_view path) const override {
    // Size and Text must both answer from the replaced film, or the walk would see the real film's
    // size with this text.
    if (path == "film.html") return static_cast<std::int64_t>(film_.size());
    return base_->Size(path);
  }
  std::optional<std::string> Text(std::string_view path) const override {
    if (path == "film.html") return film_;
    return base_->Text(path);
  }

 private:
  std::unique_ptr<pagerefs::View> base_;
  std::string film_;
};

std::string lastElement(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether the file is text that may name a page: a page, a style sheet, a script, JSON or SVG.
bool namesOthers(std::string_view path) {
  if (filmdoc::ClipKind(path) == "page") return true;
  std::string low = lastElement(path);
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view end : {".css", ".js", ".mjs", ".json", ".svg"})
    if (low.ends_with(end)) return true;
  return false;
}

// Keeps a page other than the clip's own only when another listed text file names it: the closure
// also reaches pages by name patterns and by standing beside a page, which the clip may never show.
std::vector<std::string> dropUnnamedPages(const pagerefs::View& view, const std::vector<std::string>& paths,
                                          std::string_view own) {
  // A file that cannot be read counts as empty text and so names nothing.
  std::map<std::string, std::string> texts;
  for (const std::string& p : paths)
    if (namesOthers(p)) texts[p] = view.Text(p).value_or("");
  std::vector<std::string> kept;
  for (const std::string& p : paths) {
    if (p == own || filmdoc::ClipKind(p) != "page") {
      kept.push_back(p);
      continue;
    }
    // Only the last part of the path is looked for, since references may be relative:
    // shots/title.html names shots/next.html as next.html. A page's mention of itself does not
    // count.
    std::string name = lastElement(p);
    bool named = std::any_of(texts.begin(), texts.end(), [&](const auto& t) {
      return t.first != p && t.second.find(name) != std::string::npos;
    });
    if (named) kept.push_back(p);
  }
  return kept;
}

std::string srcOf(const Value& clip) {
  Value src = clip.Get("src");
  return src.Kind() == jsval::kString ? src.Str() : std::string();
}

}  // namespace

Result<std::vector<std::string>> clipFiles(const fs::path& project, const Value& clip) {
  Value one = Clone(clip);
  if (one.Kind() != jsval::kObject) return Fail(fileError(kNoClip, 400));
  // Only the copy gets this id. BringClip answers with a clone of the caller's clip, which keeps
  // its own id or goes without.
  one.Set("id", Value::NewString("saved"));
  Value film = filmwrite::EmptyFilm();
  Value track = Value::NewObject();
  track.Set("clips", Value::NewArray({one}));
  film.Get("tracks").Append(track);
  auto text = filmdoc::FilmHtml(film, "");
  if (!text) return Fail(fileError(kNoClip, 400));
  OneClipView view(pagerefs::FolderView(project), *text);
  std::vector<std::string> paths;
  for (const auto& [p, size] : pagerefs::FilmClosure(view))
    if (p != "film.html" && !pagerefs::isStudioState(p)) paths.push_back(p);
  return dropUnnamedPages(view, paths, srcOf(clip));
}

Result<Value> BringClip(const fs::path& target, const fs::path& source, std::string_view sourceName,
                        const Value& clip) {
  // srcOf gives an empty text for a src that is missing or no string, so one test covers both.
  if (clip.Kind() != jsval::kObject || srcOf(clip).empty()) return Fail(fileError(kNoClip, 400));
  auto files = clipFiles(source, clip);
  if (!files) return Fail(files.error());
  std::string src = srcOf(clip);
  if (std::find(files->begin(), files->end(), src) == files->end()) return Fail(fileError(kFileGone, 404));
  std::string name = filmwrite::cleanName(sourceName);
  std::string place = "pasted/" + filmwrite::placeName(name.empty() ? "project" : name);
  if (auto copied = filmwrite::copyIn(source, *files, target, place); !copied) return Fail(copied.error());
  Value out = Clone(clip);
  // The source path is kept whole below the place: assets/beach.mp4 becomes
  // pasted/Trip/assets/beach.mp4. As the copied files keep their layout, a page's relative
  // references still lead to their copies.
  out.Set("src", Value::NewString(place + "/" + src));
  Value reply = Value::NewObject();
  reply.Set("clip", out);
  return reply;
}

}  // namespace fw::projectfiles
