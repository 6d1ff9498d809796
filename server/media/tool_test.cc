/*
 * Checks the runner with small shell scripts in place of ffmpeg and ffprobe, so output, exit code
 * and duration are under the test's control. The helper run() folds success and failure into one
 * Outcome that the table of cases compares; a second test measures how many runs overlap, and a
 * third covers lastLine alone.
 */
#include "media/tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "media/fixtures_test.h"
#include "media/internal.h"

namespace fw::media {
namespace {

using namespace testing;

// A stand-in tool: a shell script with the given body.
std::string script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  writeText(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p.string();
}

struct Outcome {
  std::string text;
  int status = 0;
};

// Success is recorded as 200 and an error that is not a media error as 0, so a wrong kind of error
// fails the status comparison. The fixed arguments reappear in the text of the "silent" case.
Outcome run(Tools& t, std::string_view tool, bool wantErr = false) {
  Slots s(1);
  auto r = t.Run(tool, {"a", "b"}, s, wantErr);
  if (r) return {*r, 200};
  return {r.error().text(), r.error().Is(ErrMedia) ? r.error().HttpStatus() : 0};
}

TEST(Tool, AnswersAndFailures) {
  fs::path d = freshDir("tool");
  const std::string hint =
      " is not installed (macOS: brew install ffmpeg · Debian/Ubuntu: sudo apt install ffmpeg · Windows: "
      "winget "
      "install ffmpeg)";
  // The flood cases write 73400320 bytes, 70 MiB against the cap of 64 MiB. With a silent error
  // stream the fallback names the stream that overflowed; otherwise the tool's own last line wins.
  struct Case {
    std::string name, body;
    bool wantErr;
    Outcome want;
  } cases[] = {
      {"echo", "echo out; echo err >&2", false, {"out\n", 200}},
      {"echo-err", "echo out; echo err >&2", true, {"err\n", 200}},
      {"fails", "printf 'first\\nsecond\\n\\n  \\n' >&2; exit 1", false, {"second", 422}},
      {"silent", "exit 3", false, {"Command failed: ffmpeg a b\n", 422}},
      {"flood", "head -c 73400320 /dev/zero", false, {"stdout maxBuffer length exceeded", 422}},
      {"flood-said", "echo 'too much' >&2; head -c 73400320 /dev/zero", false, {"too much", 422}},
  };
  for (const Case& c : cases) {
    Tools t({.FFmpeg = script(d, c.name, c.body)});
    Outcome got = run(t, "ffmpeg", c.wantErr);
    // Comparing inside EXPECT_TRUE and printing 200 characters keeps a wrong result of many
    // megabytes out of the log.
    EXPECT_TRUE(got.text == c.want.text) << c.name << ": " << got.text.substr(0, 200);
    EXPECT_EQ(got.status, c.want.status) << c.name;
  }
  // Covers a full path that leads nowhere and a plain name absent from PATH.
  Tools missing({.FFmpeg = (d / "no-ffmpeg").string(), .FFprobe = "frindlewick-no-such-ffprobe"});
  Outcome probe = run(missing, "ffprobe");
  EXPECT_EQ(probe.text, "ffprobe" + hint);
  EXPECT_EQ(probe.status, 501);
  EXPECT_EQ(run(missing, "ffmpeg").text, "ffmpeg" + hint);
}

TEST(Tool, SlotsBoundTheRunsAtOnce) {
  fs::path d = freshDir("tool-slots");
  fs::create_directories(d / "running");
  // Each run notes how many runs are inside at once while it stays a moment.
  std::string body = "touch '" + (d / "running").string() + "/'$$; ls '" + (d / "running").string() +
                     "' | wc -l >> '" + (d / "seen").string() + "'; sleep 0.2; rm '" +
                     (d / "running").string() + "/'$$";
  // In the script, $$ is the shell's process number, which gives each run its own marker file. The
  // marker is removed before the script ends, while the slot is still held.
  Tools t({.FFprobe = script(d, "probe", body)});
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { EXPECT_TRUE(t.Run("ffprobe", {}, t.General, false)); });
  for (auto& th : ts) th.join();
  std::string seen = readText(d / "seen");
  int most = 0, lines = 0;
  std::istringstream in(seen);
  for (int n; in >> n; ++lines) most = std::max(most, n);
  EXPECT_EQ(lines, 6);
  // Only the upper limit is checked; whether three runs really overlap depends on timing.
  EXPECT_LE(most, 3);
}

TEST(LastLine, TrimsAndFallsBack) {
  EXPECT_EQ(lastLine("a\nb\n\n", "f"), "b");
  EXPECT_EQ(lastLine(" \n\t", "f"), "f");
  EXPECT_EQ(lastLine("only", "f"), "only");
}

}  // namespace
}  // namespace fw::media
