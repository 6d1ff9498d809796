#include "studio/routes_library.h"

#include "filmdoc/tagtext.h"
#include "jsval/value.h"
#include "project/project.h"
#include "studio/library.h"

namespace fw::studio {
using jsval::Value;

void projectFail(Ctx& c, const Error& err) {
  library::ProjectError pe;
  if (library::AsProjectError(err, &pe)) {
    if (pe.Code.empty()) {
      fail(c, pe.Status ? pe.Status : 400, pe.Message);
    } else {
      fail(c, pe.Status ? pe.Status : 400, pe.Message, {{"code", pe.Code}});
    }
    return;
  }
  bool refusal = err.Is(project::ErrUnsafeRoot) || err.Is(project::ErrCodeProject) || err.Is(project::ErrNotProject);
  fail(c, refusal ? 400 : 500, err.text());
}

namespace {

void answerProject(Ctx& c, const Result<Project>& p) {
  if (!p) {
    projectFail(c, p.error());
    return;
  }
  writeJSON(c, 200, Obj{{"project", RawJSON{library::MarshalJSON(*p)}}});
}

void listProjects(Ctx& c) {
  auto list = ListProjects();
  if (!list) {
    fail(c, 500, list.error().text());
    return;
  }
  std::vector<JSONValue> items;
  items.reserve(list->size());
  for (const Project& p : *list) items.emplace_back(RawJSON{library::MarshalJSON(p)});
  writeJSON(c, 200, Obj{{"projects", items}});
}

void openProject(Ctx& c) {
  Value b;
  if (!studio::objectBody(c, &b)) return;
  Value path = b.Get("path");
  if (filmdoc::truthy(path)) {
    if (path.Kind() != jsval::kString) {
      fail(c, 400, "path must be a string");
      return;
    }
    Value create = b.Get("create");
    bool make = !(create.Kind() == jsval::kBoolean && !create.Bool());
    answerProject(c, Library().OpenProject(path.Str(), make));
    return;
  }
  Value name = b.Get("name");
  // The subtitle style of a new project is written here once captions land.
  answerProject(c, Library().CreateProject(name.IsUndefined() ? "Untitled" : filmdoc::jsStr(name)));
}

// A folder named by a field: none (the top level) unless it is truthy; the text when it is one;
// any other truthy value names no folder.
std::optional<std::string> folderField(const Value& v) {
  if (!filmdoc::truthy(v)) return std::nullopt;
  return v.Kind() == jsval::kString ? v.Str() : std::string();
}

std::string nameField(const Value& b) {
  Value name = b.Get("name");
  return name.IsUndefined() || name.Kind() == jsval::kNull ? "" : filmdoc::jsStr(name);
}

void answerFolder(Ctx& c, const Result<std::string>& r) {
  if (!r) {
    projectFail(c, r.error());
    return;
  }
  writeJSON(c, 200, Obj{{"folder", RawJSON{*r}}});
}

void createFolder(Ctx& c) {
  Value b;
  if (!studio::objectBody(c, &b)) return;
  Value parent = b.Get("parentId");
  answerFolder(c, Library().CreateFolder(nameField(b), parent.Kind() == jsval::kString ? parent.Str() : ""));
}

void patchFolder(Ctx& c) {
  Value b;
  if (!studio::objectBody(c, &b)) return;
  if (b.Has("parentId")) {
    answerFolder(c, Library().MoveFolder(c.Param("id"), folderField(b.Get("parentId"))));
    return;
  }
  answerFolder(c, Library().RenameFolder(c.Param("id"), nameField(b)));
}

void deleteFolder(Ctx& c) {
  auto ids = Library().DeleteFolder(c.Param("id"));
  if (!ids) {
    projectFail(c, ids.error());
    return;
  }
  writeJSON(c, 200, Obj{{"projects", *ids}});
}

void putProjectFolder(Ctx& c) {
  Value b;
  if (!studio::objectBody(c, &b)) return;
  answerProject(c, Library().MoveProjectToFolder(c.Param("id"), folderField(b.Get("folderId"))));
}

}  // namespace

void projectRoutes(Router::Group& api, const std::shared_ptr<Editor>&) {
  api.GET("/projects", {[](Ctx& c) { listProjects(c); }});
  api.POST("/projects", {[](Ctx& c) { openProject(c); }});
  api.POST("/projects/folders", {[](Ctx& c) { createFolder(c); }});
  api.PATCH("/projects/folders/:id", {[](Ctx& c) { patchFolder(c); }});
  api.DELETE("/projects/folders/:id", {[](Ctx& c) { deleteFolder(c); }});
  api.PUT("/projects/:id/folder", {[](Ctx& c) { putProjectFolder(c); }});
}

}  // namespace fw::studio
