/*
 * Registers the tools that open, list and report on film projects, and holds the path checks
 * behind them. In library mode a film is opened by name: libraryFolder turns the name into a
 * folder that must resolve inside the projects library. Otherwise a folder path is taken and
 * checked by refuseLibraryHolder. Both ways run their checks before project::Open, which may
 * create the folder, and then hand the opened root to setProject. project_status later reads that
 * root back and describes it from film.html.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "filmdoc/typed.h"
#include "filmdoc/writer.h"
#include "library/library.h"
#include "mcpserver/internal.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "project/project.h"
#include "runinfo/runinfo.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;

namespace {

// Input of project_open outside library mode; unlike OpenNameIn, it may point anywhere that
// refuseLibraryHolder and project::Open accept.
struct OpenIn {
  std::string folder;
  static Fields<OpenIn> fields() {
    return {Field(
        "folder", &OpenIn::folder,
        "影片目录:新片给一个以片名命名的目录(不存在会新建),或已有项目的目录;相对路径相对 server 的工作目录")};
  }
};

struct OpenNameIn {
  std::string name;
  static Fields<OpenNameIn> fields() {
    return {
        Field("name", &OpenNameIn::name,
              "片名:新片给一个名字(会在项目库里新建),或 project_list 里已有项目的名字。只是名字,不是路径")};
  }
};

struct NoIn {};

// The projects library as the person's preference names it now: read anew on every call.

bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strips ASCII whitespace from both ends. The bytes of multi-byte UTF-8 characters are 0x80 or
// above and do not match, so a Chinese name is not cut. A name of blanks alone becomes empty,
// which libraryFolder refuses.
std::string trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Result<ToolResult> openName(Server& s, ToolCall& call, const OpenNameIn& in) {
  auto folder = libraryFolder(s.projects(), in.name);
  if (!folder) return Fail(folder.error());
  auto opened = project::Open(*folder, s.projects().guarded());
  // Only the folder's last component is named and the underlying error is dropped, so no path
  // reaches the agent. openFolder, whose caller supplied the path, returns the error itself.
  if (!opened) return Fail(Sprintf("打不开项目 %s", folder->filename().string()));
  s.setProject(opened->root);
  // The studio opens and lists the film; the line itself would carry the way into Studio, which a
  // library agent is not given.
  (void)studioOpenLine(call.req.ctx, s.projects().deps().Data, opened->root);
  std::string out = opened->created ? "已新建项目" : "已打开项目";
  return text(out + " " + opened->root.filename().string() + "\n" + summary(opened->root));
}

Result<ToolResult> listLibrary(const library::Library& projects) {
  fs::path lib = projects.LibraryRoot();
  std::vector<std::string> names;
  std::error_code ec;
  // A failure to open or advance the iterator ends the loop through ec instead of throwing; names
  // gathered until then are still listed.
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // libraryFolder refuses names with a leading dot, so listing them would offer films that
    // cannot be opened.
    if (name.empty() || name[0] == '.') continue;
    std::error_code fe;
    // The entry must resolve inside the library, which leaves out a link leading elsewhere.
    // symlink_status does not follow film.html itself, so a link of that name counts as present
    // even when its target is missing.
    if (!insideLibrary(lib, it->path()) || !fs::exists(fs::symlink_status(it->path() / "film.html", fe)))
      continue;
    names.push_back(name);
  }
  if (names.empty()) return text("项目库里还没有项目。");
  // Directory iteration has no defined order; sorting by bytes keeps the reply the same from call
  // to call.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "\n") + n;
  return text(out);
}

// The studio's library refuses what it holds (its own folder, a folder of projects, a system
// folder) before anything is written there; an agent's open is refused the same.
Status refuseLibraryHolder(const library::Library& lib, const fs::path& folder) {
  if (auto safe = project::CheckSafe(folder, lib.guarded()); !safe) return safe;
  std::error_code ec;
  // Makes a relative path absolute against the server's working directory; the folder need not
  // exist yet.
  fs::path abs = fs::absolute(folder, ec);
  if (ec) return Fail(Sprintf("%s: %s", folder.string(), ec.message()));
  if (auto r = lib.refuseHolder(library::realish(abs), library::readState(lib.deps().Data).entries); !r)
    return Fail(Sprintf("打不开 %s:%s", abs.string(), r.error().text()));
  return {};
}

Result<ToolResult> openFolder(Server& s, ToolCall& call, const OpenIn& in) {
  if (in.folder.empty()) return Fail("folder 不能为空");
  // Must come before project::Open, which may already create the folder and its film.
  if (auto r = refuseLibraryHolder(s.projects(), in.folder); !r) return Fail(r.error());
  auto opened = project::Open(in.folder, s.projects().guarded());
  if (!opened) return Fail(opened.error());
  s.setProject(opened->root);
  std::string out = opened->created ? "已新建项目" : "已打开项目";
  out += " " + opened->root.string() + "\n" + summary(opened->root);
  out += studioOpenLine(call.req.ctx, s.projects().deps().Data, opened->root);
  return text(out);
}

Result<ToolResult> status(Server& s, ToolCall& call) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  // In library mode the studio link is left out, as it is in openName.
  std::string link = s.library() ? "" : studioStatusLine(call.req.ctx, s.projects().deps().Data, *root);
  return text("项目 " + s.displayRoot(*root) + "\n" + revLine(*root) + summary(*root) + link);
}

}  // namespace

// Returns a line of text in all cases, so an unreadable film.html is told within an otherwise
// successful reply. Problems found in the film replace the counts.
std::string summary(const fs::path& root) {
  auto film = ReadFile(root / "film.html");
  if (!film) return "film.html 读不到:" + film.error().text();
  filmdoc::FilmFile read = filmdoc::ReadFilmFile(*film);
  if (!read.Problems.empty())
    return Sprintf("film.html 有 %d 个问题(用 film_check 查看)", read.Problems.size());
  // Clips are summed over the tracks: tracks holding 2 and 3 clips are reported as 2 tracks and 5
  // clips.
  std::size_t clips = 0;
  for (const auto& t : read.Doc.Tracks) clips += t.Clips.size();
  return Sprintf("画幅 %d×%d · %d 条轨道 · %d 个片段", read.Doc.Stage.W, read.Doc.Stage.H,
                 read.Doc.Tracks.size(), clips);
}

// Carries its own newline, so an unreadable film leaves no blank line in the status reply;
// summary, called next, tells the error.
std::string revLine(const fs::path& root) {
  auto film = ReadFile(root / "film.html");
  if (!film) return "";
  return "rev " + filmdoc::RevOf(*film) + "\n";
}

// Compares resolved paths, so links are judged by where they lead. The library folder itself does
// not count as inside, while a folder nested deeper does.
bool insideLibrary(const fs::path& lib, const fs::path& candidate) {
  std::error_code ec;
  fs::path c = fs::canonical(candidate, ec);
  if (ec) {
    // A film not made yet lies where its name puts it; any other failure is taken as outside.
    if (ec != std::errc::no_such_file_or_directory) return false;
    c = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
  }
  // The library is resolved too; otherwise a library reached through a link would not match its
  // own films. When it does not exist, the answer is false.
  fs::path l = fs::canonical(lib, ec);
  if (ec) return false;
  // With the library at /p/films, /p/films/a gives "a" and passes, /p/other gives "../other" and
  // fails, and the library itself gives ".".
  fs::path rel = c.lexically_relative(l);
  std::string r = rel.string();
  if (r.empty() || r == "." || r == ".." || r.starts_with("../")) return false;
  return true;
}

// Computes the film's folder without creating it. " a " becomes a folder "a" in the library, while
// "a/b" and ".." are refused.
Result<fs::path> libraryFolder(const library::Library& projects, std::string_view name) {
  std::string n = trimmed(name);
  // The explicit length 3 keeps the NUL byte in the set; without it the literal would end after
  // the backslash.
  if (n.empty() || n[0] == '.' || n.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return Fail("name 只能是片名,不能是路径、不能以 . 开头,也不能为空");
  fs::path lib = projects.LibraryRoot();
  fs::path folder = lib / n;
  // A plain name can still be a link to a place outside the library, so the resolved path is
  // checked as well.
  if (!insideLibrary(lib, folder)) return Fail(Sprintf("%s 不在项目库里", n));
  return folder;
}

// The handlers keep a reference to s, so the Server must outlive them.
void addLibraryProjectTools(Server& s) {
  addNotedTool<OpenNameIn>(
      s,
      {"project_open",
       "按片名打开或新建一个影片项目(都在 Frindlewick 的项目库里)。之后的所有工具都作用于这个项目。"
       "先用 project_list 看已有哪些。"},
      [&s](ToolCall& call, const OpenNameIn& in) { return openName(s, call, in); });
  addTool<NoIn>(s.srv(), {"project_list", "列出项目库里已有的影片项目(片名)。"},
                [&s](ToolCall&, const NoIn&) { return listLibrary(s.projects()); });
}

void addFolderProjectTool(Server& s) {
  addNotedTool<OpenIn>(
      s, {"project_open", "打开或新建一个影片项目(含 film.html 的目录)。之后的所有工具都作用于这个项目。"},
      [&s](ToolCall& call, const OpenIn& in) { return openFolder(s, call, in); });
}

// The mode is read once here, so one form of project_open is registered for the server's life.
void addProjectTools(Server& s) {
  if (s.library())
    addLibraryProjectTools(s);
  else
    addFolderProjectTool(s);
  addNotedTool<NoIn>(s, {"project_status", "当前打开的项目:目录、画幅、轨道与片段数、film.html 的问题数。"},
                     [&s](ToolCall& call, const NoIn&) { return status(s, call); });
}

}  // namespace fw::mcpserver
