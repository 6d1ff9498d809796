// The file tools: read, write, edit and search the text files of the open project, and list its
// media. Everything goes through the project path rules, and writes go through the film write
// pipeline's project-file functions, so film.html is written under its lock like every other writer.
#include <fnmatch.h>
#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "filmdoc/writer.h"
#include "filmops/filmops.h"
#include "filmwrite/filmwrite.h"
#include "mcpserver/internal.h"
#include "mcpserver/tools.h"
#include "mcpserver/tools_internal.h"
#include "project/project.h"

namespace fw::mcpserver {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBinaryProbe = 8000;
constexpr std::int64_t kReadLines = 2000;
constexpr std::size_t kSearchMatches = 200;
constexpr std::size_t kSearchLine = 1048576;

struct ReadIn {
  std::string path;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  static Fields<ReadIn> fields() {
    return {Field("path", &ReadIn::path, "项目内相对路径,例如 film.html 或 shots/title.html"),
            Field("offset", &ReadIn::offset, "从第几行开始(1 起),默认 1"),
            Field("limit", &ReadIn::limit, "最多读几行,默认 2000")};
  }
};

struct WriteIn {
  std::string path;
  std::string content;
  static Fields<WriteIn> fields() {
    return {Field("path", &WriteIn::path, "项目内相对路径;父目录会自动建立"),
            Field("content", &WriteIn::content, "完整文件内容")};
  }
};

struct EditIn {
  std::string path;
  std::string old;
  std::string replacement;
  std::optional<bool> replaceAll;
  static Fields<EditIn> fields() {
    return {Field("path", &EditIn::path, "项目内相对路径"),
            Field("old", &EditIn::old, "要替换的原文(必须出现;不用 replace_all 时必须唯一)"),
            Field("new", &EditIn::replacement, "替换成的文本"),
            Field("replace_all", &EditIn::replaceAll, "替换所有出现")};
  }
};

struct SearchIn {
  std::string pattern;
  std::optional<std::string> glob;
  static Fields<SearchIn> fields() {
    return {Field("pattern", &SearchIn::pattern, "RE2 正则,逐行匹配"),
            Field("glob", &SearchIn::glob,
                  "只搜相对路径匹配此 glob 的文件,例如 *.html 或 shots/*.html;不含 / 时也按文件名匹配")};
  }
};

struct NoIn {};

std::string sizeRefusal(std::string_view rel, std::size_t size) {
  return Sprintf("%s 有 %d 字节,超过 %d 字节上限;用 file_search 找到需要的行", rel, size, kTextMax);
}

bool binary(std::string_view text) {
  return text.substr(0, kBinaryProbe).find('\0') != std::string_view::npos;
}

std::string binaryRefusal(std::string_view rel, std::size_t size) {
  return Sprintf("%s 是二进制文件(%d 字节),不能按文本读写;看画面用 film_frames", rel, size);
}

// Errors of the pipeline as the agent reads them: an edit error with its kind in front.
Error pipelineError(const Error& e) {
  if (e.Is(filmops::ErrConflict)) return Error(Sprintf("%s: %s", filmops::kConflict, e.text()));
  if (e.Is(filmops::ErrInvalid)) return Error(Sprintf("%s: %s", filmops::kInvalid, e.text()));
  return e;
}

Result<ToolResult> readTool(Server& s, const ReadIn& in) {
  auto abs = s.abs(in.path);
  if (!abs) return Fail(abs.error());
  auto bytes = readText(*abs, in.path);
  if (!bytes) return Fail(bytes.error());
  std::int64_t offset = std::max<std::int64_t>(in.offset.value_or(1), 1);
  std::int64_t limit = in.limit.value_or(kReadLines);
  if (limit < 1) limit = kReadLines;
  std::string out;
  std::string_view rest(*bytes);
  std::int64_t n = 1;
  for (; !rest.empty() && n < offset + limit; n++) {
    std::size_t end = rest.find('\n');
    std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
    rest.remove_prefix(line.size());
    if (n < offset) continue;
    out += Sprintf("%6d\t", n);
    out += line;
    if (line.back() != '\n') out += '\n';
  }
  s.readFilm(in.path, *bytes, offset, n - 1, rest.empty());
  return text(out);
}

// The answer with the studio's note on the person's edits that came with a film write, as the note
// after any noted tool is added.
ToolResult withNote(ToolResult r, const std::string& note) {
  if (!note.empty()) r.content.push_back(TextPart(note));
  return r;
}

// Whether rel names the project's own film.html, the one file the studio settles writes of.
bool filmHere(const fs::path& root, std::string_view rel) {
  auto abs = project::Inside(root, rel);
  return abs && abs->filename() == "film.html";
}

// file_edit of film.html handed to the running studio: the replacement runs here on the film as it
// stands, and the studio puts the result in place only while the film is still that text, so a
// write that landed meanwhile is never replaced unseen (the replacement then runs again on it).
// None when the studio does not take the write.
Result<ToolResult> writeTool(Server& s, const ToolCall& call, const WriteIn& in) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  std::optional<Result<std::string>> handed;
  std::string note;
  if (filmwrite::NamesFilm(in.path) && filmHere(*root, in.path))
    handed = studioWriteFilm(s, call.req, *root, in.content, s.filmFrom(in.path), std::nullopt, &note);
  if (handed) {
    if (!*handed) return Fail(pipelineError(handed->error()));
  } else if (auto done = s.writes().WriteProjectFile(*root, in.path, in.content, s.filmFrom(in.path));
             !done) {
    return Fail(pipelineError(done.error()));
  }
  s.sawFilm(in.path, in.content);
  return withNote(text(Sprintf("已写入 %s(%d 字节)", in.path, in.content.size())), note);
}

// The replacement of file_edit on the text as it stands now; *replaced gets the count. The size cap
// is the reading's: it holds for the text before the edit, and its result may grow past it.
Result<std::string> replaced(const EditIn& in, const std::string& now, std::int64_t* count) {
  if (now.size() > kTextMax) return Fail(sizeRefusal(in.path, now.size()));
  if (binary(now)) return Fail(binaryRefusal(in.path, now.size()));
  std::vector<std::size_t> at;
  for (std::size_t p = now.find(in.old); p != std::string::npos; p = now.find(in.old, p + in.old.size()))
    at.push_back(p);
  if (at.empty()) return Fail(Sprintf("%s 里找不到 old 这段原文", in.path));
  bool all = in.replaceAll.value_or(false);
  if (at.size() > 1 && !all)
    return Fail(
        Sprintf("old 在 %s 里出现 %d 次:加上更多上下文使其唯一,或用 replace_all", in.path, at.size()));
  if (!all) at.resize(1);
  std::string out;
  std::size_t from = 0;
  for (std::size_t p : at) {
    out.append(now, from, p - from);
    out += in.replacement;
    from = p + in.old.size();
  }
  out.append(now, from);
  *count = static_cast<std::int64_t>(at.size());
  return out;
}

std::optional<Status> editHanded(Server& s, const ToolCall& call, const fs::path& root, const fs::path& abs,
                                 const EditIn& in, std::int64_t* count, std::string* note) {
  for (int attempt = 0; attempt < 11; attempt++) {
    auto now = ReadFile(abs);
    if (!now) return Status(Fail(now.error()));
    auto next = replaced(in, *now, count);
    if (!next) return Status(Fail(next.error()));
    std::string was = filmdoc::RevOf(*now);
    auto handed = studioWriteFilm(s, call.req, root, *next, was, was, note);
    if (!handed) {
      if (attempt == 0) return std::nullopt;
      // The studio went away between attempts: the pipeline of the server's own goes on.
      return s.writes().EditProjectFileText(root, in.path,
                                            [&](const std::string& t) { return replaced(in, t, count); });
    }
    if (!*handed) return Status(Fail(handed->error()));
    if (!(*handed)->empty()) return Status();
  }
  return Status(Fail(filmwrite::EditConflict("film.html keeps changing: try again")));
}

Result<ToolResult> editTool(Server& s, const ToolCall& call, const EditIn& in) {
  auto abs = s.abs(in.path);
  if (!abs) return Fail(abs.error());
  if (in.old.empty()) return Fail("old 不能为空");
  if (auto pre = readText(*abs, in.path); !pre) return Fail(pre.error());
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  std::int64_t count = 0;
  if (filmwrite::NamesFilm(in.path) && filmHere(*root, in.path)) {
    std::string note;
    if (auto handed = editHanded(s, call, *root, *abs, in, &count, &note)) {
      if (!*handed) return Fail(pipelineError(handed->error()));
      return withNote(text(Sprintf("已在 %s 替换 %d 处", in.path, count)), note);
    }
  }
  auto done = s.writes().EditProjectFileText(
      *root, in.path, [&](const std::string& now) { return replaced(in, now, &count); });
  if (!done) return Fail(pipelineError(done.error()));
  return text(Sprintf("已在 %s 替换 %d 处", in.path, count));
}

// Whether the glob is well formed: every class closed and no escape left dangling.
bool wellFormedGlob(std::string_view g) {
  for (std::size_t i = 0; i < g.size(); i++) {
    if (g[i] == '\\') {
      if (++i == g.size()) return false;
    } else if (g[i] == '[') {
      std::size_t j = i + 1;
      if (j < g.size() && (g[j] == '^' || g[j] == '!')) j++;
      if (j < g.size() && g[j] == ']') j++;
      while (j < g.size() && g[j] != ']') j += g[j] == '\\' ? 2 : 1;
      if (j >= g.size()) return false;
      i = j;
    }
  }
  return true;
}

// Reads one line without its line feed; false at the end of the file. Stops early with *tooLong
// set when the line and its line end would not fit in the search buffer, so no line of a huge file
// is held whole.
bool nextLine(std::streambuf& in, std::string* line, bool* tooLong) {
  line->clear();
  for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
    if (c == '\n') {
      *tooLong = line->size() + 1 > kSearchLine;
      return true;
    }
    if (line->size() >= kSearchLine) {
      *tooLong = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

struct Searcher {
  const fs::path& root;
  const RE2& re;
  const std::optional<std::string>& glob;
  std::vector<std::string> matches;

  bool full() const { return matches.size() >= kSearchMatches; }

  void file(const fs::path& abs, const std::string& rel) {
    if (glob && !globMatch(*glob, rel)) return;
    if (!project::Inside(root, rel)) return;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(abs, ec)) || ec) return;
    std::ifstream in(abs, std::ios::binary);
    if (!in) return;
    std::string line;
    for (std::int64_t n = 1; !full(); n++) {
      bool tooLong = false;
      if (!nextLine(*in.rdbuf(), &line, &tooLong)) return;
      // A line must fit, with its line end, in the search buffer; a longer one ends the file.
      if (tooLong) return;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find('\0') != std::string::npos) return;
      if (RE2::PartialMatch(line, re)) matches.push_back(Sprintf("%s:%d: %s", rel, n, line));
    }
  }

  void walk(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().string() < b.path().filename().string();
    });
    for (const auto& e : entries) {
      if (full()) return;
      std::string name = e.path().filename().string();
      std::string sub = rel.empty() ? name : rel + "/" + name;
      std::error_code se;
      if (e.is_directory(se) && !e.is_symlink(se)) {
        if (name == ".film" || name == "node_modules" || name == ".git") continue;
        walk(e.path(), sub);
      } else {
        file(e.path(), sub);
      }
    }
  }
};

Result<ToolResult> searchTool(Server& s, const SearchIn& in) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(in.pattern, opts);
  if (!re.ok()) return Fail(Sprintf("pattern 不是合法的 RE2 正则:%s", re.error()));
  Searcher search{*root, re, in.glob, {}};
  search.walk(*root, "");
  if (search.matches.empty()) return text("没有匹配");
  std::string out;
  for (const auto& m : search.matches) out += (out.empty() ? "" : "\n") + m;
  return text(out);
}

void assetFiles(const fs::path& dir, const std::string& rel, std::vector<std::string>* lines) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string sub = rel + "/" + name;
    std::error_code se;
    if (it->is_directory(se) && !it->is_symlink(se)) {
      assetFiles(it->path(), sub, lines);
      continue;
    }
    if (name[0] == '.') continue;
    auto size = it->file_size(se);
    if (se) continue;
    lines->push_back(Sprintf("%s  %d", sub, static_cast<std::int64_t>(size)));
  }
}

Result<ToolResult> assetsTool(Server& s) {
  auto root = s.projectRoot();
  if (!root) return Fail(root.error());
  std::vector<std::string> lines;
  assetFiles(*root / "assets", "assets", &lines);
  if (lines.empty()) return text("assets/ 为空");
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return text(out);
}

}  // namespace

Result<std::string> readText(const fs::path& abs, std::string_view rel) {
  std::error_code ec;
  auto st = fs::status(abs, ec);
  if (ec || !fs::exists(st)) return Fail(Sprintf("%s 不存在", rel));
  if (fs::is_directory(st)) return Fail(Sprintf("%s 是目录", rel));
  if (!fs::is_regular_file(st)) return Fail(Sprintf("%s 不是普通文件", rel));
  auto size = fs::file_size(abs, ec);
  if (ec) return Fail(Sprintf("%s 不存在", rel));
  if (size > kTextMax) return Fail(sizeRefusal(rel, size));
  auto bytes = ReadFile(abs);
  if (!bytes) return Fail(bytes.error());
  if (binary(*bytes)) return Fail(binaryRefusal(rel, bytes->size()));
  return bytes;
}

bool globMatch(std::string_view glob, std::string_view rel) {
  if (!wellFormedGlob(glob)) return false;
  std::string g(glob), path(rel);
  if (::fnmatch(g.c_str(), path.c_str(), FNM_PATHNAME) == 0) return true;
  if (g.find('/') != std::string::npos) return false;
  std::size_t slash = path.rfind('/');
  return slash != std::string::npos && ::fnmatch(g.c_str(), path.c_str() + slash + 1, FNM_PATHNAME) == 0;
}

void addFileTools(Server& s) {
  addNotedTool<ReadIn>(
      s,
      {"file_read",
       Sprintf("读项目内的文本文件,带行号(cat -n 风格)。默认最多 2000 行;超过 %dKB 或二进制文件拒绝读。",
               256)},
      [&s](ToolCall&, const ReadIn& in) { return readTool(s, in); });
  addNotedTool<WriteIn>(s, {"file_write", "写项目内的文件(整份覆盖),父目录自动建立。"},
                        [&s](ToolCall& call, const WriteIn& in) { return writeTool(s, call, in); });
  addNotedTool<EditIn>(
      s, {"file_edit", "把项目内文件里的一段原文替换成新文本。old 必须出现;不用 replace_all 时必须唯一。"},
      [&s](ToolCall& call, const EditIn& in) { return editTool(s, call, in); });
  addNotedTool<SearchIn>(s,
                         {"file_search",
                          "在项目的文本文件里按 RE2 正则逐行搜索(跳过 .film/、node_modules/、.git/),最多 200 "
                          "条 path:line: text。"},
                         [&s](ToolCall&, const SearchIn& in) { return searchTool(s, in); });
  addTool<NoIn>(s.srv(), {"assets_list", "列出项目 assets/ 下的所有文件与大小(字节),按路径排序。"},
                [&s](ToolCall&, const NoIn&) { return assetsTool(s); });
}

}  // namespace fw::mcpserver
