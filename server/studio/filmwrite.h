// The one road by which film.html changes, whoever changes it (the person's Editor, an agent's MCP
// tools, the relinking of moved files): read, change the value, write it over the old text, refuse a
// film past 262,144 bytes, and put it in place by compare-and-replace so that no write is ever lost,
// also when another process writes the same project.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "filmdoc/reader.h"
#include "jsval/value.h"

namespace fw::studio {

inline constexpr std::size_t kFilmMaxBytes = 262144;
inline constexpr int kMaxOps = 500;

struct ProjectFilm {
  std::string text;
  std::string rev;
  jsval::Value value;  // undefined unless the text reads as a typed film
  jsval::Value doc;
  std::vector<std::string> problems;
  // The whole reading of text, kept so that writing over it does not read it again.
  std::shared_ptr<const filmdoc::FilmText> read;
};

struct FilmEdit {
  std::string text;
  std::string rev;
  jsval::Value value;
  jsval::Value doc;
  bool rebased = false;
};

// Errors of the pipeline that the edit route answers: an edit error ("invalid" 422, "conflict" 409).
Error editInvalid(std::string message);
Error editConflict(std::string message);

// What the pipeline asks of the store of the person's recent edits. The default store tracks
// nothing, so outside writes are taken as they are.
class PersonEdits {
 public:
  virtual ~PersonEdits() = default;
  struct Merge {
    jsval::Value value;
    std::vector<std::string> kept;  // words of each unit of the person's that was kept
  };
  virtual bool FilmToMerge(const std::string&, const std::string&) { return false; }
  virtual std::optional<Merge> MergeFilmWrite(const std::string&, const std::string&, const jsval::Value&) {
    return std::nullopt;
  }
  virtual std::optional<Merge> MergeRejected(const std::string&, const std::string&, const jsval::Value&) {
    return std::nullopt;
  }
  virtual void MergeFailed(const std::string&, const std::string&) {}
  virtual void FilmMerged(const std::string&, const jsval::Value&, const std::string&,
                          const std::vector<std::string>&) {}
  virtual void FilmWritten(const std::string&, const jsval::Value&, const jsval::Value&, const std::string&) {}
  virtual Status KeepAside(const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                           const std::string&) {
    return {};
  }
  virtual std::vector<std::string> Tracked(const std::string&) { return {}; }
  // The person's writes of other text files (pages): project-relative paths with "/" mapped to the
  // bytes before and after, none for a file that was missing or is now gone.
  using FileBytes = std::map<std::string, std::optional<std::string>>;
  virtual void FilesWritten(const std::string&, const FileBytes&, const FileBytes&) {}
  // The merged bytes of an outside write of a tracked file: nothing to change (nullopt), new bytes,
  // or (with *remove set) that the file is to go.
  virtual std::optional<std::string> MergeFileWrite(const std::string&, const std::string&, const std::string&,
                                                    bool* remove) {
    *remove = false;
    return std::nullopt;
  }
};
void SetPersonEdits(std::shared_ptr<PersonEdits> store);
PersonEdits& personEdits();

Result<ProjectFilm> ReadProjectFilm(const std::filesystem::path& root);
jsval::Value emptyFilm();

// Puts `data` in place of the file: with `expected`, only while the file still holds exactly that
// text (a missing file holds ""). Gives false, without an error, when the file differed.
Result<bool> replace(const std::filesystem::path& path, const std::optional<std::string>& expected,
                     std::string_view data);
// The path a replacement writes: the resolved target of a symbolic link, else the path itself.
Result<std::filesystem::path> target(const std::filesystem::path& path);

using FilmFn = std::function<Result<jsval::Value>(jsval::Value working, const ProjectFilm& read)>;
struct Changed {
  ProjectFilm after;
  ProjectFilm before;
};
// The caller holds the film lock.
Result<Changed> change(const std::filesystem::path& root, bool person, const FilmFn& fn);

Result<FilmEdit> editFilm(const std::filesystem::path& root, std::string_view base, bool person,
                          const jsval::Value& ops);
Result<FilmEdit> PersonEditFilm(const std::filesystem::path& root, std::string_view base, const jsval::Value& ops);
Result<FilmEdit> EditProjectFilm(const std::filesystem::path& root, std::string_view base, const jsval::Value& ops);

// Merges a pending outside write with the person's edits (under the film lock) and gives the film as
// it then stands on disk.
Result<ProjectFilm> SettleProjectFilm(const std::filesystem::path& root, bool wait);
// Settles outside writes of the tracked files among `paths` (all tracked files when none).
Status SettleFiles(const std::filesystem::path& root, const std::optional<std::vector<std::string>>& paths);

// The MCP file tools' writes.
Status WriteProjectFile(const std::filesystem::path& root, std::string_view rel, std::string_view data);
Status EditProjectFileText(const std::filesystem::path& root, std::string_view rel,
                           const std::function<Result<std::string>(const std::string&)>& fn);

// Whether a file name is one of the pipeline's temporary files ("film.html.0123abcd.tmp"): never
// served, and swept when a crash left it behind.
bool IsWriteTemp(std::string_view name);
// Removes the pipeline's temporary files left in the project's top folder by a write that never
// finished (older than any write still running); gives how many went.
int SweepWriteTemps(const std::filesystem::path& root);

// Whether a text ends inside a tag (its last "<" after its last ">"): a write still under way.
bool insideTag(std::string_view text);

}  // namespace fw::studio
