/*
 * Assembles one server, keeps the state of its session and composes the manual text its client is
 * given. New fills the parts in a fixed order and registers the tools; Run or Serve then carries
 * the messages. The open root and the film revisions share one lock, and setProject drops the
 * revisions in the same locked step that changes the root. The manual is one embedded text in
 * which the tools and media paragraphs are swapped for those of the mode.
 */
#include "mcpserver/server.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "filmdoc/writer.h"
#include "history/stores.h"
#include "mcpserver/embedded.h"
#include "mcpserver/internal.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "project/project.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;

namespace {

std::string_view embeddedText(std::string_view name) {
  bool found = false;
  std::string_view s = embedded::Find(name, &found);
  return s;
}

// The search goes on behind the inserted text, so a replacement that contains from is not matched
// again. from must not be empty, or the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string trimLineFeeds(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

// The manual's own `assets/` clause, and what the assistant is told instead: it cannot delete
// files without the person's approval.
constexpr std::string_view kAssetsClause =
    "keep only what the film can use, and delete the intermediate pieces you made them from";
constexpr std::string_view kAssetsClauseBuiltIn =
    "make only what the film can use; files the film no longer uses may stay, since removing a file needs "
    "the person's approval through `shell`";

}  // namespace

std::string_view ManualText() { return embeddedText("manual.md"); }

// Swaps two parts of the manual: the "## Tools" heading with the paragraph after it, and the last
// paragraph. A part that is not found stays as it is.
std::string instructions(std::string_view manual, std::string_view tools, std::string_view media) {
  std::string out(manual);
  // The media paragraph is the manual's last one; find it before the tools text can add paragraphs.
  std::string own = trimLineFeeds(manual);
  // For "A", a blank line, "B" and a line feed, the trimmed copy yields "B" as the media
  // paragraph. Untrimmed, a manual ending in a blank line would yield an empty one.
  std::size_t lastBreak = own.rfind("\n\n");
  std::string ownMedia = lastBreak == std::string::npos ? std::string() : own.substr(lastBreak + 2);
  if (std::size_t head = out.find("## Tools"); head != std::string::npos) {
    if (std::size_t first = out.find("\n\n", head); first != std::string::npos) {
      // The first blank line ends the heading, the second ends the paragraph below it. That second
      // blank line is kept as the separator, which is why the tools text goes in without its
      // trailing line feeds.
      std::size_t second = out.find("\n\n", first + 2);
      std::size_t end = second == std::string::npos ? first : second;
      out.replace(head, end - head, trimLineFeeds(tools));
    }
  }
  if (!ownMedia.empty()) {
    if (std::size_t at = out.find(ownMedia); at != std::string::npos)
      out.replace(at, ownMedia.size(), trimLineFeeds(media));
  }
  // Runs last so that the tools and media texts just inserted are covered too.
  replaceAll(out, "npx frindlewick", "frindlewick");
  return out;
}

std::string Instructions(bool library) {
  return instructions(ManualText(), embeddedText(library ? "tools_library.md" : "tools_folder.md"),
                      embeddedText("media_stdio.md"));
}

std::string InstructionsBuiltIn() {
  std::string out =
      instructions(ManualText(), embeddedText("tools_builtin.md"), embeddedText("media_builtin.md"));
  // The clause has to match the manual word for word; otherwise the text goes out unchanged.
  if (std::size_t at = out.find(kAssetsClause); at != std::string::npos)
    out.replace(at, kAssetsClause.size(), kAssetsClauseBuiltIn);
  return out;
}

namespace detail {

std::string typeName(const std::type_info* t) {
  if (!t) return "unknown";
  int status = 0;
  // Gives a malloc'ed buffer, freed below once copied, or null on failure; then the raw name is
  // used and free does nothing.
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t->name();
  std::free(name);
  return out;
}

Error toolPanic(std::string_view tool, std::string_view what, std::string_view type) {
  // No stack is left to show once the exception is caught; its type tells where to look.
  std::fputs(Sprintf("mcp: 工具 %s panic: %s\n(%s)\n", tool, what, type).c_str(), stderr);
  std::fflush(stderr);
  return Error(Sprintf("内部错误:%s", what));
}

}  // namespace detail

Result<fs::path> Server::projectRoot() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!root_.empty()) return root_;
  if (library_) return Fail("还没有打开项目:先调用 project_open,传入片名;用 project_list 看已有的项目");
  return Fail("还没有打开项目:先调用 project_open,传入影片所在(或要新建)的目录");
}

fs::path Server::openRoot() const {
  std::lock_guard<std::mutex> l(mu_);
  return root_;
}

void Server::setProject(fs::path root) {
  std::lock_guard<std::mutex> l(mu_);
  // Opening the same project again keeps the session's revisions; a different root drops them,
  // since they describe the old project's film.
  if (root != root_) {
    filmRev_.clear();
    pieceRev_.clear();
  }
  root_ = std::move(root);
}

void Server::sawFilm(std::string_view rel, std::string_view text) {
  if (!filmwrite::NamesFilm(rel)) return;
  std::string rev = filmdoc::RevOf(text);
  std::lock_guard<std::mutex> l(mu_);
  filmRev_ = std::move(rev);
}

void Server::readFilm(std::string_view rel, std::string_view text, std::int64_t first, std::int64_t last,
                      bool end) {
  if (!filmwrite::NamesFilm(rel)) return;
  std::string rev = filmdoc::RevOf(text);
  std::lock_guard<std::mutex> l(mu_);
  if (first <= 1) {
    pieceRev_ = rev;
    pieceTo_ = last;
  } else if (pieceRev_ == rev && first <= pieceTo_ + 1) {
    pieceTo_ = std::max(pieceTo_, last);
  } else {
    return;
  }
  if (end) filmRev_ = std::move(rev);
}

std::string Server::filmFrom(std::string_view rel) const {
  if (!filmwrite::NamesFilm(rel)) return "";
  std::lock_guard<std::mutex> l(mu_);
  return filmRev_;
}

Result<fs::path> Server::abs(std::string_view rel) const {
  auto root = projectRoot();
  if (!root) return Fail(root.error());
  auto in = project::Inside(*root, rel);
  if (!in) return Fail(in.error().ToError());
  return *in;
}

ToolPaths Server::tools() const { return runinfo::AdoptDeps(tools_, projects_->deps().Data); }

std::string Server::displayRoot(const fs::path& root) const {
  return library_ ? root.filename().string() : root.string();
}

std::unique_ptr<Server> New(std::string_view project, bool library, bool inProcess,
                            std::shared_ptr<filmwrite::Pipeline> writes,
                            std::shared_ptr<const library::Library> projects, ToolPaths tools) {
  std::unique_ptr<Server> s(new Server());
  s->tools_ = std::move(tools);
  s->projects_ =
      projects ? std::move(projects) : std::make_shared<const library::Library>(library::FromDirs({}));
  // A pipeline of the server's own tells the running studio what each film write was made from; the
  // studio's pipeline (built-in mode) tells its own store.
  s->handsFilm_ = !writes;
  // Comes after the handsFilm_ test, since the move empties writes, and after tools_ and projects_
  // are set, since a pipeline of the server's own takes Git and Data from them.
  s->writes_ = writes
                   ? std::move(writes)
                   : std::make_shared<filmwrite::Pipeline>(filmwrite::PipelineDeps{
                         .History = std::make_shared<history::Stores>(s->tools_.Git),
                         .Placing = [data = s->projects_->deps().Data](
                                        const fs::path& root, const std::string& rev,
                                        const std::string& from) { tellMadeFrom(data, root, rev, from); }});
  s->library_ = library;
  s->inProcess_ = inProcess;
  // Has to come before addSkillTools, which registers prompts for the skills usable in the open
  // root. When nothing is located, root_ stays empty and projectRoot answers with the mode's
  // error.
  if (!library) {
    if (auto root = project::Locate(project.empty() ? fs::path(".") : fs::path(project))) s->root_ = *root;
  }
  s->srv_ =
      std::make_unique<ProtoServer>(Implementation{std::string(kServerName), std::string(kServerVersion)},
                                    Instructions(library), /*promptsCapability=*/true);
  if (!inProcess) addPresence(*s);
  addProjectTools(*s);
  addFileTools(*s);
  addFilmTools(*s);
  addSkillTools(*s);
  addAskTool(*s);
  addEditTool(*s);
  addGetTool(*s);
  return s;
}

Status Server::Serve(std::shared_ptr<LineStream> stream, const Context& ctx) {
  return srv_->Serve(std::move(stream), ctx);
}

Status Server::Run(const Context& ctx) {
  // The protocol keeps its own copy of standard output; the descriptor 1 itself then points at
  // standard error, so a stray print anywhere in the engine cannot break a message.
  std::fflush(stdout);
  int out = ::dup(STDOUT_FILENO);
  if (out < 0) return Fail("mcp: standard output cannot be used");
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // The status is held until descriptor 1 points at the real output again, so a session that ends
  // in an error restores it as well.
  Status served = Serve(std::shared_ptr<LineStream>(FdStream(STDIN_FILENO, out)), ctx);
  ::dup2(out, STDOUT_FILENO);
  ::close(out);
  return served;
}

}  // namespace fw::mcpserver
