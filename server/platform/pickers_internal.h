// The inner steps behind platform's `pickers.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "platform/pickers.h"

namespace fw::platform {

// Runs the command for at most kPickLimit, collecting its output. A failure's text is the run's
// error, ": " and the program's standard error; an exit code rides along as PickExit, and a run that
// outlived the limit reads as an exit with code 1, a cancel.
PickRun runPicker(const PickCommand& cmd);

// The folder dialog of that system: a start folder is passed only when it is absolute; none when no
// dialog program is found.
std::optional<PickCommand> folderPickerCommand(std::string_view system, std::string_view title,
                                               std::string_view start, const ProgramFinder& find);
// The dialog choosing several files, as folderPickerCommand.
std::optional<PickCommand> filePickerCommand(std::string_view system, std::string_view title,
                                             std::string_view start, const ProgramFinder& find);
// PowerShell showing a forms dialog: title and start travel in FRINDLEWICK_PICK_TITLE and
// FRINDLEWICK_PICK_AT, never inside the script.
PickCommand windowsPicker(std::string program, const std::vector<std::string>& dialogLines,
                          std::string_view action, std::string_view title, std::string_view start);

// The nearest existing folder at or above an absolute path; "" for a relative or empty path, or
// when none exists up to the top.
std::string startFolder(std::string_view path,
                        const std::function<bool(const std::filesystem::path&)>& exists);
// Whether a run that chose nothing was the person cancelling: no error, osascript's -128 or "User
// canceled", or (for any other program) an exit with code 1.
bool cancelled(std::string_view program, const std::optional<Error>& err);
// Whether the failure is the dialog program not being there.
bool noPickerProgram(const Error& err);

}  // namespace fw::platform
