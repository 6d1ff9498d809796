// The system's own folder and file dialogs, started as a separate program for as long as the person
// keeps them open: zenity, else kdialog on Linux; osascript on macOS; PowerShell's forms on Windows.
//   platform::Pickers p = platform::PickersFromEnvironment();
//   auto folder = platform::pickFolder(p, "Choose a folder", "/home/ann/Films");  // none: cancelled
//   auto files = platform::pickFiles(p, "Choose files");                         // empty: cancelled
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace fw::platform {

// A dialog program to run: its path, its arguments and variables added to the studio's environment.
struct PickCommand {
  std::string Cmd;
  std::vector<std::string> Args;
  std::vector<std::pair<std::string, std::string>> Env;
};

// How long a dialog may stay open before its program is ended.
inline constexpr std::chrono::seconds kPickLimit{900};

// The end of a run of a dialog program: what it printed, and why it failed when it did.
struct PickRun {
  std::string out;
  std::optional<Error> err;
};

// A dialog program ended with an exit code other than 0 (the code is the error's PickExit detail).
inline constexpr ErrorId ErrPickExit{"dialog program failed"};
struct PickExit {
  int code = 0;
};
// The dialog program is not there.
inline constexpr ErrorId ErrNoPickProgram{"dialog program not found"};

// Finds a program by name: its path, or none when it is not there.
using ProgramFinder = std::function<std::optional<std::string>(std::string_view name)>;
// A finder over a search path in PATH's form.
ProgramFinder SearchPathFinder(std::string searchPath);

// What the dialogs need of the machine; PickersFromEnvironment fills it, tests replace members.
struct Pickers {
  std::string System = "linux";  // "windows", "darwin", or any other for the Linux programs
  ProgramFinder Find;            // where dialog programs are looked up
  // Runs a dialog program to its end; runPicker by default. Called on the asking request's thread,
  // several at once.
  std::function<PickRun(const PickCommand&)> Run;
  std::function<bool(const std::filesystem::path&)> IsDir;  // whether a start folder exists
};
// The running build's system, the studio's PATH, runPicker and the file system.
Pickers PickersFromEnvironment();

// Asks the person for a folder, starting at `start` or its nearest existing parent: the folder, or
// none when the dialog was cancelled. Fails with "no folder dialog on this system" when there is no
// dialog program, else with the run's failure.
Result<std::optional<std::string>> pickFolder(const Pickers& p, std::string_view title,
                                              std::string_view start);
// Asks the person for files: their absolute paths in order, empty when cancelled. Fails with "no
// file dialog on this system" when there is no dialog program, else with the run's failure.
Result<std::vector<std::string>> pickFiles(const Pickers& p, std::string_view title);

}  // namespace fw::platform
