#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "platform/internal.h"

namespace fw::platform {
namespace {
namespace fs = std::filesystem;

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-platform-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A stand-in program that writes its arguments, one a line, into `log`.
fs::path fakeProgram(const fs::path& dir, const std::string& name, const fs::path& log, int code = 0) {
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log.string()
                   << ".tmp\nmv " << log.string() << ".tmp " << log.string() << "\nexit " << code << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

// The log's text once it is there, waiting with a generous bound.
std::string waitFor(const fs::path& log) {
  for (int i = 0; i < 3000 && !fs::exists(log); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Desktop, FileURIEncodesAllButUnreserved) {
  EXPECT_EQ(FileURI("/home/ann/My film's, 1/a~b.html"), "file:///home/ann/My%20film%27s%2C%201/a~b.html");
  EXPECT_EQ(FileURI("/tmp/é"), "file:///tmp/%C3%A9");
}

TEST(Desktop, WithoutABusTheOpenerGetsTheFolder) {
  fs::path dir = tempDir("opener");
  fs::create_directories(dir / "lib" / "Film A");
  fs::path log = dir / "args";
  Desktop d{.sessionBus = false, .opener = fakeProgram(dir, "xdg-open", log).string()};
  OpenFolder(d, dir / "lib");
  EXPECT_EQ(waitFor(log), (dir / "lib").string() + "\n");
  fs::remove(log);
  std::ofstream(dir / "lib" / "Film A" / "film.html") << "x";
  RevealItem(d, dir / "lib" / "Film A" / "film.html");
  EXPECT_EQ(waitFor(log), (dir / "lib" / "Film A").string() + "\n");
  fs::remove(log);
  RevealItem(d, dir / "lib" / "Film A");
  EXPECT_EQ(waitFor(log), (dir / "lib" / "Film A").string() + "\n");
  fs::remove_all(dir);
}

// The address reaches the opener as one argument, and the browser it starts in the background is
// not ended when the opener exits.
TEST(Desktop, AnAddressGoesToTheOpenerWhoseBrowserLivesOn) {
  fs::path dir = tempDir("url");
  fs::path log = dir / "args", pid = dir / "browser.pid";
  fs::path opener = dir / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nsleep 30 &\necho $! > " << pid.string() << ".tmp\nmv " << pid.string()
                        << ".tmp " << pid.string() << "\nprintf '%s\\n' \"$@\" > " << log.string()
                        << ".tmp\nmv " << log.string() << ".tmp " << log.string() << "\n";
  ::chmod(opener.c_str(), 0755);
  OpenURL(Desktop{.opener = opener.string()}, "https://d.example/a b?x=1&y=$(id)");
  EXPECT_EQ(waitFor(log), "https://d.example/a b?x=1&y=$(id)\n");
  pid_t browser = std::stoi(waitFor(pid));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the opener has exited and been reaped
  std::string stat = waitFor("/proc/" + std::to_string(browser) + "/stat");
  EXPECT_FALSE(stat.empty());
  EXPECT_EQ(stat.find(") Z"), std::string::npos);  // not a killed child waiting to be reaped
  ::kill(browser, SIGKILL);
  fs::remove_all(dir);
}

TEST(Desktop, WithABusFileManagerOneIsAskedAndAFailureFallsBack) {
  fs::path dir = tempDir("bus");
  fs::path busLog = dir / "bus", openLog = dir / "open";
  Desktop d{.sessionBus = true,
            .gdbus = fakeProgram(dir, "gdbus", busLog).string(),
            .opener = fakeProgram(dir, "xdg-open", openLog).string()};
  RevealItem(d, dir / "a b");
  std::string want;
  for (const auto& a : fileManagerCall(d, "ShowItems", dir / "a b")) {
    if (a != d.gdbus) want += a + "\n";
  }
  EXPECT_EQ(waitFor(busLog), want);
  EXPECT_NE(want.find("['file://" + dir.string() + "/a%20b']"), std::string::npos);
  EXPECT_FALSE(fs::exists(openLog));

  // No file manager answers on the bus: the opener takes over.
  Desktop broken = d;
  broken.gdbus = fakeProgram(dir, "gdbus-failing", dir / "bus2", 1).string();
  OpenFolder(broken, dir);
  EXPECT_EQ(waitFor(openLog), dir.string() + "\n");
  fs::remove_all(dir);
}

TEST(Desktop, DiskFreeIsWhatDfReports) {
  fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  ProcessOptions o;
  o.argv = {"df", "--output=avail", "-B1", dir.string()};
  // Other programs write on the volume too: compare once df says the same twice around our reading.
  bool compared = false;
  for (int i = 0; i < 50 && !compared; i++) {
    auto before = fw::Run(o);
    auto ours = DiskFree(dir);
    auto after = fw::Run(o);
    ASSERT_TRUE(before && after && ours);
    if (before->out != after->out) continue;
    std::string n = before->out.substr(before->out.find('\n') + 1);
    EXPECT_EQ(static_cast<long long>(*ours), std::stoll(n));
    compared = true;
  }
  EXPECT_TRUE(compared);
  EXPECT_FALSE(DiskFree("/no/such/folder/here"));
}

}  // namespace
}  // namespace fw::platform
