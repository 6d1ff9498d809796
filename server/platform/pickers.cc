/*
 * Asks the person for a folder or for files through a dialog program of the system, and turns what
 * it prints into paths, an empty choice or an error. pickFolder and pickFiles have pickerCommand
 * build a command line for the system, pass it to the Run of the given Pickers and read the output
 * first; only when that holds no path does nothingChosen look at the error. The system's name, the
 * program lookup, the run and the folder check all come in through Pickers, so a caller can
 * replace each of them.
 */
#include "platform/pickers.h"

#include <cctype>

#include "base/ascii.h"
#include "base/format.h"
#include "base/process.h"
#include "platform/pickers_internal.h"

namespace fw::platform {
namespace fs = std::filesystem;

namespace {

// Reported both when no dialog program is found while the command is built and when the one found
// turns out to be gone at the run.
constexpr std::string_view kNoFolderDialog = "no folder dialog on this system";
constexpr std::string_view kNoFileDialog = "no file dialog on this system";

std::string_view runningSystem() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Absolute as the system reads paths: a drive or a share on Windows, a leading "/" elsewhere.
bool absoluteOn(std::string_view system, std::string_view path) {
  // "C:\x" and "C:/x" pass, but "C:x" does not, as Windows reads it from the drive's current
  // folder. The rule follows the `system` argument, not the system this was built for.
  if (system == "windows") {
    bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                 (path[2] == '\\' || path[2] == '/');
    return drive || path.starts_with("\\\\") || path.starts_with("//");
  }
  return path.starts_with("/");
}

std::string programName(const std::string& cmd) { return fs::path(cmd).filename().string(); }

// The AppleScript run handler over (title, start): remembers the frontmost application, asks through
// Finder and gives the focus back whether the person chose or cancelled.
std::vector<std::string> appleScript(bool files) {
  std::string ask = files ? "choose file with prompt (item 1 of argv) with multiple selections allowed"
                          : "choose folder with prompt (item 1 of argv)";
  // The title and start arrive as arguments, so quotes in them cannot break the script. Turning
  // the start into an alias fails when the folder is gone; the inner try then leaves startAt
  // missing and the dialog opens without it. A cancel raises an error, which is raised again with
  // its number after the focus is back, because cancelled() looks for that number in the error
  // text.
  std::vector<std::string> lines{
      "on run argv",
      "set frontApp to path to frontmost application as text",
      "set startAt to missing value",
      "if (item 2 of argv) is not \"\" then",
      "try",
      "set startAt to (POSIX file (item 2 of argv)) as alias",
      "end try",
      "end if",
      "tell application \"Finder\" to activate",
      "try",
      "if startAt is missing value then",
      "set chosen to " + ask,
      "else",
      "set chosen to " + ask + " default location startAt",
      "end if",
      "on error errMsg number errNum",
      "tell application frontApp to activate",
      "error errMsg number errNum",
      "end try",
      "tell application frontApp to activate",
  };
  // One path a line, which is how pickFiles splits the output.
  if (files) {
    for (const char* l : {"set out to \"\"", "repeat with f in chosen",
                          "set out to out & (POSIX path of f) & linefeed", "end repeat", "return out"})
      lines.emplace_back(l);
  } else {
    lines.emplace_back("return POSIX path of chosen");
  }
  lines.emplace_back("end run");
  return lines;
}

std::optional<PickCommand> osascriptCommand(bool files, std::string_view title, std::string_view start,
                                            const ProgramFinder& find) {
  auto prog = find("osascript");
  if (!prog) return std::nullopt;
  PickCommand c{.Cmd = *prog};
  // Each line needs an "-e" of its own; what follows the last one becomes argv of the run handler.
  // The start is passed even when empty, since the script reads item 2 in either case.
  for (const std::string& line : appleScript(files)) {
    c.Args.emplace_back("-e");
    c.Args.push_back(line);
  }
  c.Args.emplace_back(title);
  c.Args.emplace_back(start);
  return c;
}

std::optional<PickCommand> linuxCommand(bool files, std::string_view title, std::string_view start,
                                        const ProgramFinder& find) {
  if (auto zenity = find("zenity")) {
    PickCommand c{.Cmd = *zenity};
    if (files) {
      // zenity would otherwise put "|" between the paths, while pickFiles splits at line ends.
      c.Args = {"--file-selection", "--multiple", "--separator=\n", "--title=" + std::string(title)};
    } else {
      c.Args = {"--file-selection", "--directory", "--title=" + std::string(title)};
    }
    // The closing "/" makes zenity open inside the folder instead of marking it in its parent.
    if (!start.empty()) c.Args.push_back("--filename=" + std::string(start) + "/");
    return c;
  }
  if (auto kdialog = find("kdialog")) {
    PickCommand c{.Cmd = *kdialog};
    // kdialog takes the start as a plain argument by position, so an empty one is filled with the
    // working folder.
    std::string at = start.empty() ? "." : std::string(start);
    if (files) {
      c.Args = {"--getopenfilename", at, "--multiple", "--separate-output", "--title", std::string(title)};
    } else {
      c.Args = {"--getexistingdirectory", at, "--title", std::string(title)};
    }
    return c;
  }
  return std::nullopt;
}

std::optional<PickCommand> pickerCommand(bool files, std::string_view system, std::string_view title,
                                         std::string_view start, const ProgramFinder& find) {
  // A relative start is dropped, not resolved. This also keeps a text such as "-x" from reaching
  // kdialog, where it would stand as an option.
  if (!absoluteOn(system, start)) start = {};
  if (system == "windows") {
    auto ps = find("powershell.exe");
    if (!ps) return std::nullopt;
    if (files) {
      return windowsPicker(
          *ps,
          {"$d = New-Object System.Windows.Forms.OpenFileDialog", "$d.Title = $env:FRINDLEWICK_PICK_TITLE",
           "$d.Multiselect = $true",
           "if ($env:FRINDLEWICK_PICK_AT) { $d.InitialDirectory = $env:FRINDLEWICK_PICK_AT }"},
          "[Console]::Out.Write(($d.FileNames -join \"`n\"))", title, start);
    }
    return windowsPicker(
        *ps,
        {"$d = New-Object System.Windows.Forms.FolderBrowserDialog",
         "$d.Description = $env:FRINDLEWICK_PICK_TITLE",
         "if ($d.PSObject.Properties['UseDescriptionForTitle']) { $d.UseDescriptionForTitle = $true }",
         "if ($env:FRINDLEWICK_PICK_AT) { $d.SelectedPath = $env:FRINDLEWICK_PICK_AT }"},
        "[Console]::Out.Write($d.SelectedPath)", title, start);
  }
  if (system == "darwin") return osascriptCommand(files, title, start, find);
  return linuxCommand(files, title, start, find);
}

// Whether "-128" stands in the text as a number of its own (osascript's cancel), not as the start of
// a longer word.
bool hasCancelNumber(std::string_view text) {
  // Only the character after the number is checked: "(-128)" counts and so does "-128" at the very
  // end, while "-1280" does not and the search goes on behind it.
  for (std::size_t at = text.find("-128"); at != std::string_view::npos; at = text.find("-128", at + 1)) {
    std::size_t next = at + 4;
    if (next >= text.size()) return true;
    unsigned char ch = static_cast<unsigned char>(text[next]);
    if (!std::isalnum(ch) && ch != '_') return true;
  }
  return false;
}

bool containsFolded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); i++) {
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; j++)
      same = AsciiLower(text[i + j]) == AsciiLower(word[j]);
    if (same) return true;
  }
  return false;
}

// What the dialog's run came to when it chose nothing: a cancel, the run's failure, or the
// system's lack of such a dialog.
Status nothingChosen(const PickCommand& cmd, const PickRun& r, std::string_view noDialog) {
  // This must come first: cancelled() is true when there is no error, so the lines below may
  // dereference r.err.
  if (cancelled(programName(cmd.Cmd), r.err)) return {};
  if (noPickerProgram(*r.err)) return Fail(std::string(noDialog));
  return Fail(*r.err);
}

}  // namespace

ProgramFinder SearchPathFinder(std::string searchPath) {
  return [searchPath = std::move(searchPath)](std::string_view name) -> std::optional<std::string> {
    auto found = LookPathIn(name, searchPath);
    if (!found) return std::nullopt;
    return found->string();
  };
}

Pickers PickersFromEnvironment() {
  const char* path = std::getenv("PATH");
  return Pickers{.System = std::string(runningSystem()),
                 .Find = SearchPathFinder(path ? path : "/usr/bin:/bin"),
                 .Run = runPicker,
                 .IsDir = [](const fs::path& p) {
                   // With an error code, a path that cannot be examined counts as no folder
                   // instead of throwing.
                   std::error_code ec;
                   return fs::is_directory(p, ec);
                 }};
}

PickRun runPicker(const PickCommand& cmd) {
  ProcessOptions o;
  o.argv.push_back(cmd.Cmd);
  o.argv.insert(o.argv.end(), cmd.Args.begin(), cmd.Args.end());
  for (const auto& [name, value] : cmd.Env) o.env.emplace_back(name, value);
  auto r = Run(std::move(o), {}, kPickLimit);
  if (!r) {
    // A program that vanished after the lookup gets ErrNoPickProgram, which nothingChosen turns
    // into the "no dialog" text; any other failure to start keeps its own cause.
    std::error_code ec;
    if (!fs::exists(cmd.Cmd, ec)) return {.err = Error(r.error().text() + ": ", Error(ErrNoPickProgram))};
    return {.err = Error(r.error().text() + ": ", r.error())};
  }
  if (r->timedOut) {
    // The person left the dialog open past the limit: ended, it chose nothing, as a cancel does.
    Error ended = Error::WithDetail(Sprintf("ran past %d s", static_cast<int>(kPickLimit.count())),
                                    ErrPickExit, 0, PickExit{1});
    return {.out = std::move(r->out), .err = Error(ended.text() + ": " + r->err, ended)};
  }
  if (r->code != 0) {
    // The error carries both things cancelled() needs: the exit code as a PickExit detail, and the
    // program's error output in the text, where osascript reports its cancel.
    Error exit = Error::WithDetail(Sprintf("exit status %d", r->code), ErrPickExit, 0, PickExit{r->code});
    return {.out = std::move(r->out), .err = Error(exit.text() + ": " + r->err, exit)};
  }
  return {.out = std::move(r->out)};
}

PickCommand windowsPicker(std::string program, const std::vector<std::string>& dialogLines,
                          std::string_view action, std::string_view title, std::string_view start) {
  // Without UTF-8 output, names outside the console's code page would arrive damaged.
  std::vector<std::string> parts{"[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding",
                                 "Add-Type -AssemblyName System.Windows.Forms"};
  parts.insert(parts.end(), dialogLines.begin(), dialogLines.end());
  // The dialog gets a topmost owner so that it does not open behind other windows.
  parts.emplace_back("$w = New-Object System.Windows.Forms.Form -Property @{ TopMost = $true }");
  parts.push_back("if ($d.ShowDialog($w) -eq [System.Windows.Forms.DialogResult]::OK) { " +
                  std::string(action) + " }");
  std::string script;
  for (const std::string& p : parts) script += (script.empty() ? "" : "; ") + p;
  // Windows Forms dialogs need the single-threaded apartment that -STA gives, and -NoProfile keeps
  // the person's profile script from adding output. The title and start travel as environment
  // variables, so the script never has to quote them. On a cancel it writes nothing and raises no
  // error, which cancelled() reads as a choice of nothing.
  return PickCommand{
      .Cmd = std::move(program),
      .Args = {"-NoProfile", "-STA", "-Command", script},
      .Env = {{"FRINDLEWICK_PICK_TITLE", std::string(title)}, {"FRINDLEWICK_PICK_AT", std::string(start)}}};
}

std::optional<PickCommand> folderPickerCommand(std::string_view system, std::string_view title,
                                               std::string_view start, const ProgramFinder& find) {
  return pickerCommand(false, system, title, start, find);
}

std::optional<PickCommand> filePickerCommand(std::string_view system, std::string_view title,
                                             std::string_view start, const ProgramFinder& find) {
  return pickerCommand(true, system, title, start, find);
}

// Climbs to the nearest folder that exists: for "/a/b/c" with only "/a" there, it tries "/a/b/c",
// "/a/b" and returns "/a". The root is its own parent, which ends the climb; "" means that the
// dialog gets no start.
std::string startFolder(std::string_view path, const std::function<bool(const fs::path&)>& exists) {
  if (path.empty() || !fs::path(path).is_absolute()) return "";
  fs::path p = fs::path(path).lexically_normal();
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "/a/b/" is "/a/b"
  while (true) {
    if (exists(p)) return p.string();
    if (p == p.parent_path()) return "";
    p = p.parent_path();
  }
}

// No error means the program ended well without a choice. Exit code 1 is how zenity and kdialog
// report a cancel, but osascript also exits with 1 on other script errors, so for it only the text
// decides.
bool cancelled(std::string_view program, const std::optional<Error>& err) {
  if (!err) return true;
  if (hasCancelNumber(err->text()) || containsFolded(err->text(), "User canceled")) return true;
  const PickExit* exit = err->Detail<PickExit>();
  return program != "osascript" && exit && exit->code == 1;
}

bool noPickerProgram(const Error& err) { return err.Is(ErrNoPickProgram); }

Result<std::optional<std::string>> pickFolder(const Pickers& p, std::string_view title,
                                              std::string_view start) {
  std::string at = startFolder(start, p.IsDir);
  auto cmd = folderPickerCommand(p.System, title, at, p.Find);
  if (!cmd) return Fail(std::string(kNoFolderDialog));
  PickRun r = p.Run(*cmd);
  std::string_view out = trimSpace(r.out);
  std::string chosen(out);
  while (!chosen.empty() && (chosen.back() == '/' || chosen.back() == '\\')) chosen.pop_back();
  // Stripping the closing separators turns "/home/ann/" into "/home/ann", but would also leave
  // nothing of "/" and only "C:" of "C:\", which names the drive's current folder; both roots are
  // put back.
  if (chosen.empty() && out == "/") chosen = "/";
  if (p.System == "windows" && chosen.size() == 2 && chosen[1] == ':') chosen += '\\';
  // A path wins over an error reported by the same run.
  if (!chosen.empty()) return chosen;
  if (auto st = nothingChosen(*cmd, r, kNoFolderDialog); !st) return Fail(st.error());
  return std::optional<std::string>();
}

Result<std::vector<std::string>> pickFiles(const Pickers& p, std::string_view title) {
  auto cmd = filePickerCommand(p.System, title, "", p.Find);
  if (!cmd) return Fail(std::string(kNoFileDialog));
  PickRun r = p.Run(*cmd);
  std::vector<std::string> files;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = trimSpace(rest.substr(0, nl));
    // Lines that are no absolute path are skipped, so a stray message in the output does not
    // become a file. A last line without a line end still counts, as the loop breaks only after
    // this check.
    if (!line.empty() && absoluteOn(p.System, line)) files.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!files.empty()) return files;
  if (auto st = nothingChosen(*cmd, r, kNoFileDialog); !st) return Fail(st.error());
  // Reached only after a cancel, so an empty list means that nothing was chosen, not that
  // something failed.
  return files;
}

}  // namespace fw::platform
