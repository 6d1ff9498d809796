#include <string>

#include "base/files.h"
#include "filmdoc/typed.h"
#include "filmdoc/writer.h"
#include "mcpserver/tools.h"
#include "project/project.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;

namespace {

struct OpenIn {
  std::string folder;
  static Fields<OpenIn> fields() {
    return {Field("folder", &OpenIn::folder,
                  "影片目录:新片给一个以片名命名的目录(不存在会新建),或已有项目的目录;相对路径相对 server 的工作目录")};
  }
};

struct NoIn {};

Result<ToolResult> openFolder(Server& s, ToolCall& call, const OpenIn& in) {
  if (in.folder.empty()) return Fail("folder 不能为空");
  auto opened = project::Open(in.folder);
  if (!opened) return Fail(opened.error());
  s.setProject(opened->root);
  std::string out = opened->created ? "已新建项目" : "已打开项目";
  out += " " + opened->root.string() + "\n" + summary(opened->root);
  out += studioOpenLine(call.req.ctx, opened->root);
  return text(out);
}

Result<ToolResult> status(Server& s, ToolCall& call) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  std::string link = s.library() ? "" : studioStatusLine(call.req.ctx, *root);
  return text("项目 " + s.displayRoot(*root) + "\n" + revLine(*root) + summary(*root) + link);
}

}  // namespace

std::string summary(const fs::path& root) {
  auto film = ReadFile(root / "film.html");
  if (!film) return "film.html 读不到:" + film.error().text();
  filmdoc::FilmFile read = filmdoc::ReadFilmFile(*film);
  if (!read.Problems.empty()) return Sprintf("film.html 有 %d 个问题(用 film_check 查看)", read.Problems.size());
  std::size_t clips = 0;
  for (const auto& t : read.Doc.Tracks) clips += t.Clips.size();
  return Sprintf("画幅 %d×%d · %d 条轨道 · %d 个片段", read.Doc.Stage.W, read.Doc.Stage.H, read.Doc.Tracks.size(),
                 clips);
}

std::string revLine(const fs::path& root) {
  auto film = ReadFile(root / "film.html");
  if (!film) return "";
  return "rev " + filmdoc::RevOf(*film) + "\n";
}

void addProjectTools(Server& s) {
  addNotedTool<OpenIn>(s,
                       {"project_open", "打开或新建一个影片项目(含 film.html 的目录)。之后的所有工具都作用于这个项目。"},
                       [&s](ToolCall& call, const OpenIn& in) { return openFolder(s, call, in); });
  addNotedTool<NoIn>(s, {"project_status", "当前打开的项目:目录、画幅、轨道与片段数、film.html 的问题数。"},
                     [&s](ToolCall& call, const NoIn&) { return status(s, call); });
}

}  // namespace fw::mcpserver
