/*
 * Checks the search path edits first as functions of text, then as changes to real profiles, and
 * last through real login shells. Each test that touches the disk builds a Home, a temporary
 * folder with its own home, engine folder and log, so the person's own profile is not involved.
 * The tests put a profile in place, run an install, an uninstall or a command, and compare the
 * file's exact text with the returned status and, in places, the log.
 */
#include "desktop/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/process.h"

namespace fw::desktop {
namespace {

namespace fs = std::filesystem;

TEST(CliPath, EntriesAreAddedAndRemovedByTheirKey) {
  const std::string F = "/opt/fw";
  struct Case {
    std::string value;
    std::optional<std::string> with, without;
  };
  // Each row holds a value, then what adding and what removing /opt/fw make of it. In both columns
  // none means no change is needed, so for these rows exactly one column is none, except where
  // adding finds nothing to do and removing leaves an empty text.
  const Case cases[] = {
      {"", F, std::nullopt},
      {"   ", F, std::nullopt},
      {"/usr/bin", "/usr/bin:" + F, std::nullopt},
      {"/usr/bin:::", "/usr/bin:" + F, std::nullopt},
      // Present whatever the blanks, quotes, trailing slashes or case around it.
      {" /opt/fw ", std::nullopt, ""},
      {"\"/opt/fw\"", std::nullopt, ""},
      {"/opt/fw///", std::nullopt, ""},
      {"/OPT/FW", std::nullopt, ""},
      {"/Ünï/x:/ünï/X/", "/Ünï/x:/ünï/X/:" + F, std::nullopt},  // other folders
      // Both copies go; the other entries and the empty one between them stay in order.
      {"/a:/opt/fw:/b::/opt/fw/:/c", std::nullopt, "/a:/b::/c"},
      {"/opt/fwx:/opt", "/opt/fwx:/opt:" + F, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathWithEntry(c.value, F), c.with) << c.value;
    EXPECT_EQ(PathWithoutEntry(c.value, F), c.without) << c.value;
  }
  // Trimming leaves two quotes in front and one behind; with those gone, the two end slashes fall
  // away and the rest is lower-cased, letters beyond ASCII included.
  EXPECT_EQ(PathEntryKey("  \"\"/Ünï/Ä//\"  "), "/ünï/ä");
  EXPECT_FALSE(PathWithEntry("/ÜNÏ/", "/ünï").has_value());
}

// A home folder and an engine folder of their own, and the log of the installer.
struct Home {
  fs::path dir, home, bin;
  std::unique_ptr<Log> log;
  explicit Home(const std::string& name, const std::string& binName = "bin") {
    dir = fs::temp_directory_path() / ("fw-cli-" + name + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir);
    home = dir / "home";
    bin = dir / binName;
    fs::create_directories(home);
    fs::create_directories(bin);
    // Made after the folders, because its file lies in one of them.
    log = std::make_unique<Log>(LogOptions{.File = dir / "d.log"});
  }
  ~Home() { fs::remove_all(dir); }
  CliEnv env(std::string shell = "/bin/bash") const {
    return {.Program = bin / "frindlewick", .Home = home, .LoginShell = std::move(shell)};
  }
  CliFacts facts() const { return {.ProgramFolder = bin, .Home = home.string()}; }
  std::string profile() const {
    auto t = ReadFile(home / ".profile");
    return t ? *t : "<none>";
  }
  std::string logText() const {
    auto t = ReadFile(dir / "d.log");
    return t ? *t : "";
  }
  // Spelled out rather than built from the constants of the code, so a change to the line's format
  // shows up as a failure.
  std::string line() const { return "export PATH=\"$PATH:" + bin.string() + "\" # added by frindlewick"; }
};

TEST(CliInstall, AddsOneProfileLineKeepsTheRestAndTakesItOffAgain) {
  Home h("install");
  // The last line has no newline on purpose: the install has to finish it before it adds its own.
  // The unnamed stream closes at the end of the statement, so the text is on disk for the next
  // step.
  std::ofstream(h.home / ".profile") << "# mine\nexport EDITOR=vi";
  ::chmod((h.home / ".profile").c_str(), 0600);
  CliStatus before = ReadCliStatus(h.env(), *h.log);
  EXPECT_FALSE(before.OnPath);
  EXPECT_FALSE(before.Installed);
  EXPECT_EQ(before.Target, h.bin.string());

  CliResult r = InstallCli(h.env(), true, *h.log);
  ASSERT_TRUE(r.Ok) << r.Error.value_or("");
  EXPECT_EQ(h.profile(), "# mine\nexport EDITOR=vi\n" + h.line() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((h.home / ".profile").c_str(), &st), 0);
  // The rewrite has to keep the private mode instead of falling back to 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(r.Status.OnPath);
  EXPECT_EQ(r.Status.Installed, h.bin.string());
  // The 44 characters end right after the status key, so this also fixes the order of the keys.
  EXPECT_EQ(CliResultJson(r).substr(0, 44), R"({"ok":true,"code":null,"error":null,"status")");

  // Again, with `user` false: nothing to add, nothing written.
  auto text = h.profile();
  // An old time stamp shows up even a write of identical text, which comparing contents would
  // miss.
  fs::last_write_time(h.home / ".profile", fs::file_time_type{});
  EXPECT_TRUE(InstallCli(h.env(), false, *h.log).Ok);
  EXPECT_EQ(fs::last_write_time(h.home / ".profile"), fs::file_time_type{});
  EXPECT_EQ(h.profile(), text);

  // An entry the person added to our line by hand stays when ours goes.
  std::string edited = "# mine\nexport EDITOR=vi\nexport PATH=\"$PATH:$HOME/tools:" + h.bin.string() +
                       "/\" # added by frindlewick\n# after\n";
  // Our entry ends in a slash here and still matches by its key. $HOME stays as written, since
  // entries are handled as text and not expanded.
  std::ofstream(h.home / ".profile") << edited;
  EXPECT_TRUE(ReadCliStatus(h.env(), *h.log).OnPath);
  r = UninstallCli(h.env(), *h.log);
  EXPECT_TRUE(r.Ok);
  EXPECT_FALSE(r.Status.OnPath);
  EXPECT_EQ(h.profile(),
            "# mine\nexport EDITOR=vi\nexport PATH=\"$PATH:$HOME/tools\" # added by frindlewick\n# after\n");
  // The line goes with its last entry; a second uninstall writes nothing.
  std::ofstream(h.home / ".profile") << "a\n" + h.line() + "\nb\n";
  // The folder was the only entry, so the value becomes empty and the line leaves together with
  // its newline.
  EXPECT_TRUE(UninstallCli(h.env(), *h.log).Ok);
  EXPECT_EQ(h.profile(), "a\nb\n");
  // With no marked line the value counts as empty, nothing matches, and that is a success.
  EXPECT_TRUE(UninstallCli(h.env(), *h.log).Ok);
  EXPECT_EQ(h.profile(), "a\nb\n");
}

TEST(CliInstall, ProfileChoiceLinksAndRefusals) {
  Home h("profiles");
  // bash reads only its own profile when it has one; zsh reads its own and never ~/.profile.
  std::ofstream(h.home / ".bash_profile") << "";
  // The file is empty; that it exists is enough to be chosen over ~/.profile.
  EXPECT_TRUE(InstallCli(h.env(), false, *h.log).Ok);
  EXPECT_FALSE(fs::exists(h.home / ".profile"));
  EXPECT_NE(ReadFile(h.home / ".bash_profile")->find(h.line()), std::string::npos);
  CliResult z = InstallCli(h.env("/usr/bin/zsh"), false, *h.log);
  EXPECT_TRUE(z.Ok);
  // The choice follows the login shell, so the entry already in .bash_profile does not count as
  // present for zsh.
  EXPECT_EQ(*ReadFile(h.home / ".zprofile"), h.line() + "\n");
  EXPECT_NE(z.Status.Note->find(".zprofile"), std::string::npos) << *z.Status.Note;
  EXPECT_TRUE(UninstallCli(h.env("zsh"), *h.log).Ok);
  // Uninstall empties the file but does not delete it.
  EXPECT_EQ(*ReadFile(h.home / ".zprofile"), "");
  EXPECT_EQ(ProfileFile(h.home, ""), h.home / ".bash_profile");
  // The whole file name has to be zsh, a mere beginning is not enough. An unknown shell, as above,
  // follows the bash rule.
  EXPECT_EQ(ProfileFile(h.home, "/bin/zshx"), h.home / ".bash_profile");
  // With both gone the choice falls back to ~/.profile for the cases below.
  fs::remove(h.home / ".bash_profile");
  fs::remove(h.home / ".zprofile");

  // A linked profile (a dotfiles folder) is written where it points; the link stays.
  fs::create_directories(h.dir / "dotfiles");
  std::ofstream(h.dir / "dotfiles" / "profile") << "x=1\n";
  fs::create_symlink(h.dir / "dotfiles" / "profile", h.home / ".profile");
  EXPECT_TRUE(InstallCli(h.env(), false, *h.log).Ok);
  EXPECT_TRUE(fs::is_symlink(h.home / ".profile"));
  EXPECT_EQ(*ReadFile(h.dir / "dotfiles" / "profile"), "x=1\n" + h.line() + "\n");
  // Removes the link only, not the file it points to.
  fs::remove(h.home / ".profile");

  // A line of ours that someone rewrote is left alone, and the status says not installed.
  std::ofstream(h.home / ".profile") << "export PATH=/x:$PATH # added by frindlewick\n";
  // The mark is there but the text before it does not begin as ours does, so readProfile fails
  // before any edit is worked out.
  CliResult r = InstallCli(h.env(), false, *h.log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Code, "failed");
  EXPECT_NE(r.Error->find("被改过"), std::string::npos);
  EXPECT_FALSE(r.Status.OnPath);
  EXPECT_EQ(h.profile(), "export PATH=/x:$PATH # added by frindlewick\n");
  EXPECT_NE(h.logText().find("命令行工具操作失败(failed)"), std::string::npos);
  fs::remove(h.home / ".profile");

  // A profile that is a folder cannot be read: a failure with a fresh status, not a crash.
  fs::create_directories(h.home / ".profile");
  // The folder passes stat and fails the check for a regular file. The status is read again for
  // the answer and fails the same way, which leaves OnPath false.
  r = InstallCli(h.env(), false, *h.log);
  EXPECT_EQ(r.Code, "failed");
  EXPECT_FALSE(r.Status.OnPath);
}

TEST(CliInstall, AFolderThatWouldRunInTheShellIsNotWritten) {
  // Each name holds at least one character that quotable refuses. The last one is a backslash
  // followed by the letter n, not a line break.
  for (std::string name : {"b$(touch pwned)", "b\"x", "b`id`", "b:c", "b\\n"}) {
    Home h("quote", name);
    CliResult r = InstallCli(h.env(), false, *h.log);
    EXPECT_FALSE(r.Ok) << name;
    EXPECT_EQ(r.Code, "failed");
    // The refusal comes before writeProfile, so not even an empty profile appears.
    EXPECT_FALSE(fs::exists(h.home / ".profile")) << name;
  }
}

TEST(CliInstall, TransientPlaceIsUnsupportedButUninstallWorks) {
  // The nested name puts a folder starting with .mount_ into the engine's path, which is what
  // TransientNote looks for.
  Home h("transient", ".mount_Frindl0x/usr/bin");
  CliStatus s = ReadCliStatus(h.env(), *h.log);
  EXPECT_FALSE(s.Supported);
  EXPECT_TRUE(s.Transient);
  EXPECT_EQ(s.Note, TransientNote(h.env().Program.string()));
  CliResult r = InstallCli(h.env(), false, *h.log);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Code, "unsupported");
  EXPECT_EQ(r.Error, s.Note);
  EXPECT_FALSE(fs::exists(h.home / ".profile"));
  // Written by hand, because an install from this place is refused.
  std::ofstream(h.home / ".profile") << h.line() << "\n";
  EXPECT_TRUE(UninstallCli(h.env(), *h.log).Ok);
  EXPECT_EQ(h.profile(), "");
  EXPECT_FALSE(TransientNote("/opt/frindlewick/frindlewick"));
}

TEST(CliCommand, EnvironmentFailuresOutcomesAndRacingInstalls) {
  Home h("commands");
  std::mutex lock;
  // A null user is not a boolean and counts as false.
  auto args = *jsval::Parse("{\"user\":null}");
  for (const char* cmd : {"cli_status", "cli_install", "cli_uninstall"}) {
    for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
      auto out = CliCommand(cmd, args, {.ProgramFolder = h.bin, .Home = home}, lock, *h.log);
      ASSERT_TRUE(out);
      // The environment is built before the commands part ways, so all three fail alike, with an
      // error text and no JSON.
      ASSERT_FALSE(*out) << cmd;
      EXPECT_EQ(out->error().text(), "找不到用户主目录");
    }
    auto noFolder = CliCommand(cmd, args, {.ProgramFolder = fs::path(), .Home = "/h"}, lock, *h.log);
    EXPECT_EQ(noFolder->error().text(), "可执行文件没有上级目录");
  }
  // Another command gets no answer at all, which differs from a failed one.
  EXPECT_FALSE(CliCommand("mcp_clients", args, h.facts(), lock, *h.log));

  // Two installs at once: one writes, the other finds the folder there.
  std::vector<std::string> answers(2);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&, i] { answers[i] = **CliCommand("cli_install", args, h.facts(), lock, *h.log); });
  for (auto& t : ts) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.substr(0, 11), "{\"ok\":true,") << a;
  // Whichever install comes second finds the folder's key in the line, writes nothing and still
  // answers ok.
  EXPECT_EQ(h.profile(), h.line() + "\n");
  EXPECT_NE(h.logText().find("命令行工具安装成功"), std::string::npos);

  auto status = **CliCommand("cli_status", args, h.facts(), lock, *h.log);
  std::string folder = h.bin.string();
  // The whole text is compared, so a new, renamed or moved key fails here.
  EXPECT_EQ(status, "{\"program\":\"" + folder + "/frindlewick\",\"installed\":\"" + folder +
                        "\",\"target\":\"" + folder +
                        "\",\"onPath\":true,\"conflict\":null,\"supported\":true,\"removable\":true," +
                        "\"transient\":false,\"note\":\"写在 " + h.home.string() +
                        "/.profile 里,重新登录或新开的登录终端才能用\"}");

  fs::remove(h.home / ".profile");
  // A folder in the profile's place makes the edit fail while the environment is still fine, so
  // the failure arrives as JSON with ok false.
  fs::create_directories(h.home / ".profile");
  auto failed = **CliCommand("cli_uninstall", args, h.facts(), lock, *h.log);
  EXPECT_EQ(failed.substr(0, 28), "{\"ok\":false,\"code\":\"failed\",") << failed;
  // The log says why, in the answer's own words.
  std::string why = jsval::Parse(failed)->Get("error").Str();
  ASSERT_FALSE(why.empty()) << failed;
  // The newline at the end makes sure that the logged reason is the whole error and not just its
  // beginning.
  EXPECT_NE(h.logText().find("命令行工具卸载未成功:" + why + "\n"), std::string::npos) << h.logText();
}

// What a person does next: a new login shell under that home finds the command.
TEST(CliInstall, ALoginShellFindsTheCommandAfterInstall) {
  Home h("login");
  std::ofstream(h.bin / "frindlewick") << "#!/bin/sh\necho \"frindlewick 9.9.9\"\n";
  fs::permissions(h.bin / "frindlewick", fs::perms::owner_all);
  auto find = [&](const std::string& shell) {
    // PATH starts without the engine's folder, so only the profile can bring it in. ENV and
    // BASH_ENV can name further startup files for a shell and are given no value.
    auto r = fw::Run({.argv = {shell, "-l", "-c", "frindlewick --version"},
                      .cwd = h.dir,
                      .env = {{"HOME", h.home.string()},
                              {"PATH", "/usr/bin:/bin"},
                              {"ENV", std::nullopt},
                              {"BASH_ENV", std::nullopt}}},
                     {}, std::chrono::seconds(30));
    // A shell that fails to start and a command it cannot find give the same text.
    return r && r->code == 0 ? r->out : std::string("not found");
  };
  EXPECT_EQ(find("/bin/sh"), "not found");
  ASSERT_TRUE(InstallCli(h.env(), false, *h.log).Ok);
  EXPECT_EQ(find("/bin/sh"), "frindlewick 9.9.9\n");
  // This home has no .bash_profile or .bash_login, so bash reads the same ~/.profile as sh.
  EXPECT_EQ(find("/bin/bash"), "frindlewick 9.9.9\n");
  ASSERT_TRUE(UninstallCli(h.env(), *h.log).Ok);
  EXPECT_EQ(find("/bin/bash"), "not found");
  // A person whose login shell is zsh: its login reads ~/.zprofile, never ~/.profile.
  ASSERT_TRUE(fs::exists("/usr/bin/zsh")) << "zsh is one of the packages the setup installs";
  EXPECT_EQ(find("/usr/bin/zsh"), "not found");
  ASSERT_TRUE(InstallCli(h.env("/usr/bin/zsh"), false, *h.log).Ok);
  // The shell handed to the install decides the file, so it has to be the shell that is then
  // started.
  EXPECT_EQ(find("/usr/bin/zsh"), "frindlewick 9.9.9\n");
  ASSERT_TRUE(UninstallCli(h.env("/usr/bin/zsh"), *h.log).Ok);
  EXPECT_EQ(find("/usr/bin/zsh"), "not found");
}

}  // namespace
}  // namespace fw::desktop
