// The `frindlewick` command on the person's search path. The engine beside the desktop program stays
// where it is: install adds its folder to the search path that the person's login shell builds, and
// uninstall takes it off. On Linux that search path is one line of ours in the login profile
// (`export PATH="$PATH:<entries>" # added by frindlewick`); its entries are edited by the same
// rules as any search path value (blanks, quotes, trailing slashes and letter case do not make an
// entry differ). The edits are pure functions of texts; only reading and writing the profile touch
// the disk.
//   auto env = desktop::DetectCliEnv({.ProgramFolder = ProgramFolder(), .Home = home});
//   desktop::CliResult r = desktop::InstallCli(*env, false, log);   // r.Status.OnPath
//   auto json = desktop::CliCommand("cli_status", args, facts, editLock, log);
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/log.h"
#include "jsval/value.h"

namespace fw::desktop {

inline constexpr std::string_view kCliTarget = "frindlewick_desktop_lib::cli";
inline constexpr std::string_view kNoHome = "找不到用户主目录";
inline constexpr std::string_view kNoParent = "可执行文件没有上级目录";
// The mark that ends the one profile line the installer owns.
inline constexpr std::string_view kProfileMark = " # added by frindlewick";

// What the installer works from: the engine's path, the person's home folder and login shell.
struct CliEnv {
  std::filesystem::path Program;
  std::filesystem::path Home;
  std::string LoginShell;  // the program's path ("/usr/bin/zsh"); empty when unknown
};

// The facts of the machine the environment is built from.
struct CliFacts {
  Result<std::filesystem::path> ProgramFolder = std::filesystem::path();  // the desktop program's folder
  std::optional<std::string> Home;                                        // $HOME, none when unset
  std::string LoginShell;  // $SHELL, else the account's shell; empty when neither is known
};

struct CliStatus {
  std::string Program;
  std::optional<std::string> Installed;  // the folder, when it is on the search path
  std::string Target;                    // the folder install adds
  bool OnPath = false;
  std::optional<std::string> Conflict;  // always none here: nothing is linked that could clash
  bool Supported = true;
  bool Removable = true;
  bool Transient = false;
  std::optional<std::string> Note;
};

struct CliResult {
  bool Ok = false;
  std::optional<std::string> Code;  // "unsupported" or "failed"
  std::optional<std::string> Error;
  CliStatus Status;
};

// The engine beside the desktop program; fails with the folder's error, or "可执行文件没有上级目录"
// for an empty folder. Whether the file exists plays no part.
Result<std::filesystem::path> EngineProgramPath(const Result<std::filesystem::path>& programFolder);
// The engine's path and the home folder; an unset or empty home fails with "找不到用户主目录".
Result<CliEnv> DetectCliEnv(const CliFacts& facts);
// The note for a program that runs from a place that goes away (an AppImage's mount), else none.
std::optional<std::string> TransientNote(std::string_view program);

// The comparison key of a search path entry: trimmed, quotes at both ends and trailing slashes
// removed, lower-cased.
std::string PathEntryKey(std::string_view entry);
// The value with the folder appended, or none when an entry already has its key. Trailing separators
// go first; a blank value becomes the folder alone.
std::optional<std::string> PathWithEntry(std::string_view value, std::string_view folder);
// The value without every entry of the folder's key (empty entries stay), or none when none matched.
std::optional<std::string> PathWithoutEntry(std::string_view value, std::string_view folder);

// The login profile the installer edits under the home folder: ~/.zprofile when the login shell is
// zsh (which reads no ~/.profile); else ~/.bash_profile or ~/.bash_login when one exists (bash reads
// no other then), else ~/.profile.
std::filesystem::path ProfileFile(const std::filesystem::path& home, std::string_view loginShell);

// The status read afresh; an unreadable profile is logged and counts as not on the path.
CliStatus ReadCliStatus(const CliEnv& env, Log& log);
// Adds the engine's folder (`user` changes nothing here); at a transient place answers "unsupported".
CliResult InstallCli(const CliEnv& env, bool user, Log& log);
// Takes every entry of the engine's folder off the search path.
CliResult UninstallCli(const CliEnv& env, Log& log);

std::string CliStatusJson(const CliStatus& s);
std::string CliResultJson(const CliResult& r);

// The body of cli_status, cli_install or cli_uninstall after the caller check, as the blocking task
// runs it: the answer's JSON text, or the failure text of an environment that cannot be built.
// Install and uninstall hold `editLock` (the one lock of every edit of the person's configuration)
// for their whole run and log their outcome. None for any other command.
std::optional<Result<std::string>> CliCommand(std::string_view command, const jsval::Value& args,
                                              const CliFacts& facts, std::mutex& editLock, Log& log);

}  // namespace fw::desktop
