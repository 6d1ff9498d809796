// The project library: the projects the person has worked with (the recent list of studio.json),
// their identity (.film/id inside each folder, so a moved or renamed folder keeps its entry), the
// library folder that is followed, the library folders the person sorts projects into, and the
// preferences that choose the library folder.
//   library::Library lib(library::FromDirs(dirs));
//   auto p = lib.OpenProject("/home/ann/Films/Trailer", true);   // listed first from now on
//   auto all = lib.ListProjects();                                // the library folder taken in
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "library/prefs.h"
#include "library/project.h"
#include "library/state.h"
#include "problems/log.h"
#include "project/project.h"
#include "runinfo/dirs.h"
#include "trash/trash.h"

namespace fw::library {

// The locks this process takes over the data folder's shared files: one set per library object,
// shared by its copies, so that every writer the studio or command hands it to takes the same ones.
struct DataLocks {
  std::mutex Studio;  // held by every read-modify-write of studio.json
  // Held by WritePrefs from its read to its write, and by any other code (the skills) around its own
  // read-modify-write of prefs.json. Never held together with Studio.
  std::mutex Prefs;
  std::mutex SkillFiles;  // held over the skills' .origins.json and cover changes, from find to re-read
};

// What the library needs of the machine; FromDirs fills it, tests replace members.
struct LibraryDeps {
  std::filesystem::path Data;     // the data folder (studio.json, prefs.json); "" when none
  std::string LibraryEnv;         // FRINDLEWICK_LIBRARY, "" when unset
  std::filesystem::path HomeEnv;  // HOME: the user's home folder as set, "" when unset
  // HOME, else the account's home folder from the password database: the home no project may be
  // or hold; "" when unknown.
  std::filesystem::path UserHome;
  std::string SkillsEnv;  // FRINDLEWICK_SKILLS: the person's skills folder, "" when unset
  std::string SavedEnv;   // FRINDLEWICK_SAVED: the Saved library's folder, "" when unset
  // The exports' default folder (runinfo::ExportsRoot of the program's environment); "" for none.
  std::filesystem::path ExportsRoot;
  trash::Places Trash;  // where deleted projects, files and skills go
  // A folder's creation time in milliseconds (with fraction), or none when the file system records
  // none; the modification time serves then. Called from the caller's thread.
  std::function<std::optional<double>(const std::filesystem::path&)> BirthMs;
  std::function<std::int64_t()> NowMs;  // milliseconds since 1970
  // Renames a file or folder as rename(2) does: 0, or the errno of the failure (EXDEV across
  // volumes). Called under the library lock.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> Rename;
  // Where failures that no caller hears of are told (a listing that could not be saved).
  problems::Log Log;
};
// The machine's own facts: the folders the program's environment named at its start, statx birth
// times and the system clock.
LibraryDeps FromDirs(const runinfo::Dirs& dirs);

class Library {
 public:
  explicit Library(LibraryDeps d) : d_(std::move(d)), locks_(std::make_shared<DataLocks>()) {}
  const LibraryDeps& deps() const { return d_; }
  // The folders no project may be, hold or lie in: the account's home and the data folder.
  project::Guarded guarded() const { return {d_.UserHome, d_.Data}; }
  // The locks over the data folder's shared files, the same for every copy of this library.
  DataLocks& locks() const { return *locks_; }

  // Opens a folder as a project and puts it first in the recent list. With `create` a missing
  // folder and film.html are made. Fails with a project refusal for a path the system cannot hold
  // (Unholdable) or a relative path (code "not-absolute"), a file, a missing folder (code
  // "not-found", 404) or a folder without film.html (code "no-film", 409, without `create`); with
  // refuseHolder's refusals (before anything is made); with the data-folder refusal; with the
  // project rules' refusals unchanged; or with the file system's errors (the recent list then
  // stays as it was).
  Result<Project> OpenProject(const std::filesystem::path& path, bool create) const;
  // Makes a new project folder named after `name` in the library folder ("name 2", "name 3" … when
  // taken) and opens it. Fails with "a project needs a name" (400) for a name that cleans to nothing.
  Result<Project> CreateProject(std::string_view name) const;
  // Every listed project in studio.json order, after taking in the library folder. Fails only when
  // taking in a folder of the library fails.
  Result<std::vector<Project>> ListProjects() const;
  // The listed project of that id, read without the lock (unless its folder looks missing, when it is
  // read again under the lock so a rename under way is not taken for a loss) and without following
  // the library; fails with ErrNoSuchProject.
  Result<Project> ProjectByID(std::string_view id) const;
  // Sets the project's openedAt to now and moves it to the front, keeping its unknown keys. Fails
  // with ErrNoSuchProject or the error of writing studio.json.
  Result<Project> MarkOpened(std::string_view id) const;

  // Library folders: records in studio.json only; their JSON text is answered as stored.
  Result<std::string> CreateFolder(std::string_view name, std::string_view parent) const;
  Result<std::string> RenameFolder(std::string_view id, std::string_view name) const;
  Result<std::string> MoveFolder(std::string_view id, const std::optional<std::string>& parent) const;
  // Removes the folder and every folder inside it; gives the ids of the projects filed in them, now
  // at the top level.
  Result<std::vector<std::string>> DeleteFolder(std::string_view id) const;
  Result<Project> MoveProjectToFolder(std::string_view id, const std::optional<std::string>& folder) const;
  // The folder records that count, as stored (read without the lock); none when unreadable.
  std::vector<jsval::Value> Folders() const;

  // Points the listed project at a folder where it now lives; the folder takes the project's id.
  // Fails with ErrNoSuchProject, refuseFolder's refusals, "That folder does not exist." (404, code
  // "not-found"), "There is no film.html in that folder." (409, code "no-film"), the "already in the
  // list" message (409, code "listed") when another entry names the folder, or the file system's
  // errors.
  Result<Project> LocateProject(std::string_view id, const std::filesystem::path& folder) const;
  // Renames the project's folder to `name` cleaned (beside it). The same name changes nothing.
  // Fails with ErrNoSuchProject, "a project needs a name" (400), the "is taken" message (409) when
  // another folder has the name, the rename's error, or the error of writing studio.json (the
  // folder is then renamed back).
  Result<Project> RenameProject(std::string_view id, std::string_view name) const;
  // Moves the project's folder to the trash and forgets the project, all under the library lock so
  // that a rename cannot move the folder away meanwhile; a project whose folder or film.html is gone
  // is only forgotten. Gives the project as it was deleted. Fails with ErrNoSuchProject,
  // refuseFolder's and refuseHolder's refusals (a listed home, data, system or library folder is
  // never moved), the trash's refusal or failure unchanged (the project stays listed), or the error
  // of writing studio.json.
  Result<Project> DeleteProject(std::string_view id) const;
  // Removes the project from the list only; an unknown id is no error.
  Status ForgetProject(std::string_view id) const;
  // Chooses the library folder (a folder usableFolder passed, or "" for the default) and, with
  // `carry`, moves every project folder of the old library into it ("name 2" … on a clash),
  // re-pointing their entries. The preference is written once the move is done. A folder that cannot
  // be moved is reported in `failed` and stays; making the new folder, re-pointing an entry,
  // writing studio.json and writing the preference are errors of the whole call.
  struct Moved {
    int moved = 0;
    std::vector<std::pair<std::string, std::string>> failed;  // folder name, error text
  };
  Result<Moved> MoveLibrary(const std::string& folder, bool carry) const;
  // {"projects": {"path", "default", "chosen", "free" (bytes or null), "count"}}: where the library
  // is, whether the person chose it, the room left on its volume and how many projects it holds.
  jsval::Value locationsValue() const;
  // Refuses a folder that may not hold a project: a volume's root, the user's home folder, the
  // data folder or anything inside or around it (400 each).
  Status refuseFolder(const std::filesystem::path& abs) const;
  // usableFolder (library/prefs.h) for the projects library, which also refuses, before anything is
  // made, a folder where every project made would be refused: the Saved library, the skills folder,
  // the trash or a folder in one of them, a folder on a hidden or system path (an ErrFolder with the
  // text the project routes give for such a project). The locations route and the preferences' projectsFolder
  // both choose through it.
  Result<std::string> UsableLibraryFolder(const jsval::Value& v) const;
  // Refuses a folder that may not be a project for what it is or holds: a system folder
  // (project::SystemFolder), the library folder or a folder that holds it, the Saved library, the
  // skills folder or the trash, a folder in one of them or one that holds one, the exports folder
  // or a folder that holds it (its exported project copies stay openable), or a folder that holds
  // a listed project (of `entries`) other than itself (400 each).
  Status refuseHolder(const std::filesystem::path& abs, const std::vector<Recent>& entries) const;
  // Moves a folder: a rename, or across volumes a copy and the source to the trash. A failed copy
  // leaves the source as it was and nothing at the target.
  Status moveFolder(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // The projects library folder: the chosen one, else FRINDLEWICK_LIBRARY, else
  // ~/Videos/Frindlewick/Projects. Not made here.
  std::filesystem::path LibraryRoot() const;
  std::filesystem::path libraryDefault() const;
  // The Saved library's folder: FRINDLEWICK_SAVED as given, else "Saved" beside the default library
  // folder. Not made here.
  std::filesystem::path SavedRoot() const;
  // The person's skills folder: FRINDLEWICK_SKILLS as given, else "Skills" beside the default
  // library folder. Not made here.
  std::filesystem::path SkillsRoot() const;
  Prefs ReadPrefs() const { return library::ReadPrefs(d_.Data); }
  // library::WritePrefs under the prefs lock.
  Result<Prefs> WritePrefs(const jsval::Value& patch) const {
    std::lock_guard<std::mutex> l(locks_->Prefs);
    return library::WritePrefs(d_.Data, patch);
  }

  // The Project of an entry, with what the disk says now.
  Project describe(const Recent& e) const;
  // The id of the project at `root`: its .film/id when valid and not taken by the listed source of
  // a copy, else a new one written there.
  Result<std::string> folderID(const std::filesystem::path& root, const std::vector<Recent>& entries) const;
  // Takes the library folder into the state; true when the list changed.
  Result<bool> followLibrary(State& st) const;

 private:
  std::int64_t createdMsOf(const std::filesystem::path& folder, std::int64_t fallback) const;
  Result<std::filesystem::path> openFolder(const std::filesystem::path& path, bool create) const;
  // The person's own folders outside every project, each with its name in refusals; `inside`: a
  // folder in it is refused too.
  struct Kept {
    std::filesystem::path folder;
    const char* name;
    bool inside;
  };
  std::vector<Kept> keptFolders() const;
  Status refuseKept(const std::filesystem::path& p) const;  // refuseHolder's Saved, skills, trash, exports
  Status carryProjects(const std::filesystem::path& oldLib, const std::filesystem::path& newLib,
                       Moved* out) const;
  LibraryDeps d_;
  std::shared_ptr<DataLocks> locks_;
};

// The bytes free to the current user on the volume of the path, or of its nearest existing parent.
std::optional<double> freeSpace(const std::filesystem::path& path);

}  // namespace fw::library
