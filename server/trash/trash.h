// Moving files and folders away without destroying them: into the desktop's trash (the freedesktop
// trash: the home trash, or the `.Trash-$UID` folder at the top of another volume), or into the folder
// that FRINDLEWICK_TRASH_DIR names. Where the trash would not keep the item, the move is refused with
// a reason and the item is left where it is.
//
//   if (auto st = trash::Move("/home/ann/films/a/assets/old.png", lib.deps().Trash); !st) {
//     if (const trash::Refused* r = trash::AsRefused(st.error())) tellPerson(r->Why, r->Drive);
//   }
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::trash {

// The identity of every refusal; the refusal's facts are its Refused detail (AsRefused).
inline constexpr ErrorId ErrRefused{"trash: refused"};

// Why the trash would not keep an item, and on which volume.
struct Refused {
  std::string Name;   // the item's base name
  std::string Why;    // "network", "no-volume", "removable" or "no-bin"
  std::string Drive;  // the mounted folder (or, for a share, its source) the reason is about
  std::string Size;   // left empty on this platform (no size limit on the trash)
  std::string Holds;  // left empty on this platform

  // The person's sentence: the name, " cannot go to the trash: ", the reason text and
  // ". It was left where it is; the file manager can delete it for good".
  std::string Text() const;
};

// The refusal inside an error (also through wraps), or null when the error is no refusal.
const Refused* AsRefused(const Error& e);
// The error that carries a refusal; its text is r.Text().
Error RefusedError(Refused r);
// {"name", "why", "drive"} and, when not empty, "size" and "holds", for an answer to the editor.
jsval::Value RefusedValue(const Refused& r);

// What Move needs to know of the machine; PlacesIn fills it from the folders the program's
// environment named at its start.
struct Places {
  std::string trashDir;            // FRINDLEWICK_TRASH_DIR; empty: the desktop trash
  std::filesystem::path dataHome;  // XDG_DATA_HOME, else $HOME/.local/share: the home trash's parent
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::filesystem::path sysRoot = "/sys";  // where block devices tell whether they are removable
  uid_t uid = ::getuid();
  std::function<std::time_t()> now;  // the deletion date's clock (local time is written)
};
// The places of this machine given FRINDLEWICK_TRASH_DIR, XDG_DATA_HOME (used when absolute) and
// HOME as the program's environment set them ("" for unset).
Places PlacesIn(std::string trashDir, std::string_view xdgDataHome, std::string_view home);

// The trash folder Move uses for items of the user's own volume: the folder FRINDLEWICK_TRASH_DIR
// names, else the home trash ("Trash" in dataHome); "" when neither is known.
std::filesystem::path HomeBin(const Places& places);

// Moves the item at an absolute path into the trash in one rename, never overwriting anything there.
// Errors: a Refused (nothing was touched) when the trash would not keep the item: it is on a network
// file system ("network"), on a removable device ("removable"), its volume is not known
// ("no-volume"), or no trash folder can be made on its volume or the item cannot be renamed into it
// ("no-bin"); a plain error when the item is missing or the rename fails for another reason.
Status Move(const std::filesystem::path& path, const Places& places);

// The n-th name tried for `name` in a trash folder: the name itself for 1, else the stem, a space,
// n and the extension ("photo.png" -> "photo 2.png", "archive.tar.gz" -> "archive.tar 2.gz",
// ".env" -> ".env 2").
std::string Candidate(std::string_view name, int n);

// The facts of the volume that a path lies on, read from a mount table in /proc/self/mountinfo form.
struct Volume {
  bool found = false;      // the table names the path's mount
  std::string mountPoint;  // the mounted folder
  std::string fsType;      // e.g. "ext4", "nfs4", "fuse.sshfs"
  std::string source;      // e.g. "/dev/sdb1", "//server/share"
  unsigned devMajor = 0, devMinor = 0;
};
// The mount of `real` (an absolute path with no links) whose device is `dev`, the deepest such
// mount; with no mount of that device, the deepest mount that holds the path.
Volume VolumeOf(std::string_view mountInfoText, const std::filesystem::path& real, dev_t dev);
// Whether a file system type is one that lives on another computer.
bool NetworkFsType(std::string_view fsType);

}  // namespace fw::trash
