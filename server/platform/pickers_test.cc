/*
 * Drives pickFolder and pickFiles from start to end against shell scripts that stand in for zenity
 * and kdialog, and checks the inner steps of pickers_internal.h directly. fakeDialog writes such a
 * script into a fresh folder, over() builds Pickers that look programs up in that folder alone,
 * and argsOf reads back the arguments the script was started with. A script rewrites its argument
 * file on each run, so argsOf has to be called before the same dialog is asked again. Commands for
 * Windows and macOS are built and compared but not run.
 */
#include "platform/pickers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/pickers_internal.h"

namespace fw::platform {
namespace {
namespace fs = std::filesystem;

// The process id keeps test runs going on at once apart, and `name` keeps the tests of one run
// apart; whatever an earlier process with the same id left there is cleared first.
fs::path pickerDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-pickers-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A file that cannot be opened reads as "", so argsOf gives an empty list for a dialog that was
// never started.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in dialog program in `bin`: writes its arguments, one a line, to `bin`/<name>.args, prints
// `out`, writes `err` to standard error and exits with `code`.
void fakeDialog(const fs::path& bin, const std::string& name, const std::string& out, int code,
                const std::string& err = "") {
  fs::path p = bin / name;
  // The unnamed stream is closed at the end of this statement, before the script is run: Linux
  // refuses to execute a file still open for writing. `out` and `err` land inside single quotes,
  // so they must not hold one; line breaks and percent signs pass through unchanged.
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                   << (bin / (name + ".args")).string() << "'\nprintf '%s' '" << out << "'\nprintf '%s' '"
                   << err << "' >&2\nexit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

// One item per line: an empty argument comes back as "", and an argument holding a line break
// comes back as two items.
std::vector<std::string> argsOf(const fs::path& bin, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(slurp(bin / (name + ".args")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Run and IsDir stay the real ones, so the scripts are started as true child processes and start
// folders are looked up on disk. The system is fixed to get the Linux programs on whatever machine
// builds the test.
Pickers over(const fs::path& bin) {
  Pickers p = PickersFromEnvironment();
  p.System = "linux";
  p.Find = SearchPathFinder(bin.string());
  return p;
}

TEST(Pickers, ZenityIsAskedWithItsArgumentsAndReadBack) {
  fs::path bin = pickerDir("zenity");
  fs::create_directories(bin / "Films" / "Trailer");
  fakeDialog(bin, "zenity", (bin / "Films").string() + "/\n", 0);
  // Both programs are present, so "/never" would show up in the result if kdialog were preferred
  // to zenity.
  fakeDialog(bin, "kdialog", "/never", 0);
  Pickers p = over(bin);

  // A start folder that went away opens at its nearest existing parent.
  auto folder = pickFolder(p, "Choose a folder", (bin / "Films" / "Trailer" / "old" / "deeper").string());
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, (bin / "Films").string());
  EXPECT_EQ(argsOf(bin, "zenity"),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Choose a folder",
                                      "--filename=" + (bin / "Films" / "Trailer").string() + "/"}));
  // A relative start is no start at all.
  ASSERT_TRUE(pickFolder(p, "Where?", "Films"));
  EXPECT_EQ(argsOf(bin, "zenity"),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Where?"}));

  // Of these lines two survive: the relative name and the blank line are dropped, and "/home/ann/b
  // c.png " loses its trailing space but keeps the inner one.
  fakeDialog(bin, "zenity", "/home/ann/a.mp4\n  relative.mp4\n\n/home/ann/b c.png \n", 0);
  auto files = pickFiles(p, "Choose files");
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (std::vector<std::string>{"/home/ann/a.mp4", "/home/ann/b c.png"}));
  // argsOf splits at line breaks, so a separator argument that ends in a newline reads back as
  // "--separator=" followed by an empty item.
  EXPECT_EQ(argsOf(bin, "zenity"), (std::vector<std::string>{"--file-selection", "--multiple",
                                                             "--separator=", "", "--title=Choose files"}));

  // Cancelling (exit 1) chooses nothing; another failure carries the program's complaint.
  fakeDialog(bin, "zenity", "", 1);
  auto none = pickFolder(p, "t", "");
  ASSERT_TRUE(none);
  // Two layers: the Result succeeded, and the optional inside it is empty because nothing was
  // chosen.
  EXPECT_FALSE(none->has_value());
  auto noFiles = pickFiles(p, "t");
  ASSERT_TRUE(noFiles);
  EXPECT_TRUE(noFiles->empty());
  fakeDialog(bin, "zenity", "", 5, "cannot open display");
  auto broken = pickFolder(p, "t", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "exit status 5: cannot open display");

  // The root of the disk stays itself when its slash is trimmed.
  fakeDialog(bin, "zenity", "/\n", 0);
  // value_or turns a failed Result into none, so a failure shows as a mismatch here instead of a
  // read of a missing value.
  EXPECT_EQ(pickFolder(p, "t", "").value_or(std::nullopt), std::optional<std::string>("/"));
  // A failed ASSERT returns before this line, which leaves the folder and its scripts in the temp
  // directory to look at.
  fs::remove_all(bin);
}

TEST(Pickers, KdialogWhenThereIsNoZenityAndNothingWithoutEither) {
  fs::path bin = pickerDir("kdialog");
  fakeDialog(bin, "kdialog", "/home/ann/Films\n", 0);
  Pickers p = over(bin);
  EXPECT_EQ(pickFolder(p, "Choose a folder", "/").value_or(std::nullopt),
            std::optional<std::string>("/home/ann/Films"));
  EXPECT_EQ(argsOf(bin, "kdialog"),
            (std::vector<std::string>{"--getexistingdirectory", "/", "--title", "Choose a folder"}));
  ASSERT_TRUE(pickFiles(p, "Choose files"));
  // pickFiles takes no start folder, and kdialog expects one in this position, so "." fills the
  // place.
  EXPECT_EQ(argsOf(bin, "kdialog"),
            (std::vector<std::string>{"--getopenfilename", ".", "--multiple", "--separate-output", "--title",
                                      "Choose files"}));

  fs::remove(bin / "kdialog");
  auto folder = pickFolder(p, "t", "");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "no folder dialog on this system");
  auto files = pickFiles(p, "t");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "no file dialog on this system");

  // A program that goes away between finding and running it is no dialog either.
  Pickers vanished = p;
  // The finder names a path that does not exist, so it is the real Run that fails; that failure
  // must end in the same message as a finder that found nothing.
  vanished.Find = [&](std::string_view) { return std::optional<std::string>((bin / "gone").string()); };
  auto late = pickFolder(vanished, "t", "");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "no folder dialog on this system");
  fs::remove_all(bin);
}

TEST(Pickers, OtherSystemsCommandsKeepTitlesOutOfScripts) {
  ProgramFinder all = [](std::string_view name) {
    return std::optional<std::string>("/bin/" + std::string(name));
  };
  // Pasted into a script, this title would close a single-quoted string and add a command of its
  // own; it has to arrive unchanged as an environment value instead.
  std::string title = "'; Remove-Item C:\\ -Recurse; '";
  // "C:\\Films" has to count as absolute even though std::filesystem on a POSIX host calls it
  // relative, so the check must go by the system named in the call.
  auto win = folderPickerCommand("windows", title, "C:\\Films", all);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->Cmd, "/bin/powershell.exe");
  ASSERT_EQ(win->Args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(win->Args.begin(), win->Args.begin() + 3),
            (std::vector<std::string>{"-NoProfile", "-STA", "-Command"}));
  EXPECT_EQ(win->Args[3].find(title), std::string::npos);
  // The encoding is set before anything is printed, so a chosen path with letters outside ASCII is
  // written as UTF-8.
  EXPECT_TRUE(win->Args[3].starts_with("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding; "));
  EXPECT_TRUE(win->Args[3].ends_with("::OK) { [Console]::Out.Write($d.SelectedPath) }"));
  EXPECT_EQ(win->Env, (std::vector<std::pair<std::string, std::string>>{
                          {"FRINDLEWICK_PICK_TITLE", title}, {"FRINDLEWICK_PICK_AT", "C:\\Films"}}));
  auto winFiles = filePickerCommand("windows", "t", "relative", all);
  ASSERT_TRUE(winFiles);
  EXPECT_NE(winFiles->Args[3].find("$d.Multiselect = $true"), std::string::npos);
  // A relative start still sends the second variable, FRINDLEWICK_PICK_AT, but with an empty
  // value.
  EXPECT_EQ(winFiles->Env[1].second, "");

  auto mac = folderPickerCommand("darwin", title, "/Users/ann", all);
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->Cmd, "/bin/osascript");
  ASSERT_GE(mac->Args.size(), 4u);
  EXPECT_EQ(mac->Args[0], "-e");
  EXPECT_EQ(mac->Args[mac->Args.size() - 2], title);
  EXPECT_EQ(mac->Args.back(), "/Users/ann");
  // Script lines come as pairs of "-e" and text, and the last two items are title and start.
  // Adding 2 to i avoids subtracting from an unsigned size; with 4 items only index 0 is checked.
  for (std::size_t i = 0; i + 2 < mac->Args.size(); i += 2) EXPECT_EQ(mac->Args[i], "-e");

  // A picked drive root keeps its backslash.
  Pickers p{.System = "windows",
            .Find = all,
            .Run = [](const PickCommand&) { return PickRun{.out = "D:\\\r\n"}; },
            .IsDir = [](const fs::path&) { return true; }};
  EXPECT_EQ(pickFolder(p, "t", "").value_or(std::nullopt), std::optional<std::string>("D:\\"));
  EXPECT_FALSE(
      folderPickerCommand("windows", "t", "", [](std::string_view) { return std::optional<std::string>(); }));
}

TEST(Pickers, WhatCountsAsACancel) {
  // The cases below wrap these errors in a new text, so cancelled has to find the PickExit code
  // through the wrapping.
  Error exit1 = Error::WithDetail("exit status 1", ErrPickExit, 0, PickExit{1});
  Error exit2 = Error::WithDetail("exit status 2", ErrPickExit, 0, PickExit{2});
  // Exit code 1 alone is a cancel for zenity but not for osascript, which needs its own words or
  // number in the text. The number must stand whole: "-1280" and "-128x" do not count. The wording
  // is matched whatever its case, as "User Canceled" shows.
  struct Case {
    std::string program;
    std::optional<Error> err;
    bool cancel;
  } cases[] = {
      {"zenity", std::nullopt, true},
      {"zenity", Error("exit status 1: ", exit1), true},
      {"zenity", Error("exit status 2: ", exit2), false},
      {"osascript", Error("exit status 1: ", exit1), false},
      {"osascript", Error("exit status 1: execution error: User Canceled. (-128)", exit1), true},
      {"osascript", Error("execution error: (-128)"), true},
      {"osascript", Error("execution error: -1280"), false},
      {"osascript", Error("error -128x"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cancelled(c.program, c.err), c.cancel) << (c.err ? c.err->text() : "none");
}

TEST(Pickers, StartFolderIsTheNearestThatExists) {
  auto exists = [](const fs::path& p) { return p == "/home/ann" || p == "/"; };
  // Neither "old" nor "Films" exists, so the walk goes up two levels; the trailing slash must not
  // count as a level.
  EXPECT_EQ(startFolder("/home/ann/Films/old/", exists), "/home/ann");
  EXPECT_EQ(startFolder("/home/ann", exists), "/home/ann");
  EXPECT_EQ(startFolder("/elsewhere", exists), "/");
  // Even the top is missing here, so the walk has to stop there and give "" instead of going round
  // on "/".
  EXPECT_EQ(startFolder("/elsewhere", [](const fs::path&) { return false; }), "");
  EXPECT_EQ(startFolder("Films", exists), "");
  EXPECT_EQ(startFolder("", exists), "");
}

}  // namespace
}  // namespace fw::platform
