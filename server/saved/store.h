// The Saved library: one folder outside every project holding the person's reusable items, plain
// files in a tree of folders and bundles (a folder with one saved clip, clip group or page, copies
// of the project files it needs under files/, its record saved.json and maybe a poster.jpg).
// Places in it are library paths: "saved" is the root, "saved/Intros/Logo" a place below it.
//   saved::Store s{.Root = lib.SavedRoot()};
//   auto rel = saved::libraryRel(body.Get("into"));      // "Intros" for "saved/Intros"
//   auto at = saved::keep(s, project, files, "Logo", *rel, item, poster);  // "saved/Intros/Logo 2"
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filmwrite/filmwrite.h"
#include "jsval/value.h"
#include "trash/trash.h"

namespace fw::saved {

// Where the library lives and the clock that stamps saves; a value handed to every call.
struct Store {
  std::filesystem::path Root;  // library::Library::SavedRoot's answer, used as given
  // Milliseconds since 1970, asked on the saving task; null: the system clock.
  std::function<std::int64_t()> NowMs;
  // The film write pipeline that imports into projects and the library go through (its locks also
  // name the library's bundles one at a time); null: one of the store's own, shared by its copies.
  filmwrite::Pipeline* Writes = nullptr;
  std::shared_ptr<filmwrite::Pipeline> Own = std::make_shared<filmwrite::Pipeline>();

  filmwrite::Pipeline& writes() const { return Writes ? *Writes : *Own; }
  // The studio's data folder, whose links file names the outside places a project's linked file
  // may be saved from; "" for none (only files inside the project are saved).
  std::filesystem::path Data;
  trash::Places Trash;  // where a removed item goes (the studio library's)
  // Called with each file of a bundle a take copies, after the listing and just before that file is
  // opened, on the taking task; tests swap a link in there. Null: nothing.
  std::function<void(const std::string& file)> BeforeTakenCopy;
};

// The JPEG bytes of a picture, or none for an item that has none (a sound).
using Picture = std::optional<std::string>;
// Draws the poster of a clip value; called on the saving request's task.
using PosterMaker = std::function<Result<Picture>(const jsval::Value& clip)>;
// A poster already bound to its item.
using PosterFn = std::function<Result<Picture>()>;

// What one save is asked to do, as the project save route builds it from the request.
struct SaveOptions {
  std::string Name;               // the name the person gave; "" when none
  jsval::Value Target;            // the request's place to save into (undefined when absent)
  jsval::Value DurationMs, W, H;  // as the request gave them
  PosterMaker Poster;             // null: no poster
};

}  // namespace fw::saved
