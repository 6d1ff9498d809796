// What VttOf writes, read by a strict WebVTT parser from npm and by ffmpeg's WebVTT demuxer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/process.h"
#include "base/testpaths.h"
#include "captions/spoken.h"
#include "captions/transcript.h"
#include "jsval/value.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;

// Reads every file named on the command line strictly and prints [[start, end, text], ...] per file.
constexpr const char* kStrictRead = R"JS(
const webvtt = require(process.argv[1]);
const fs = require('fs');
const out = process.argv.slice(2).map((f) =>
  webvtt.parse(fs.readFileSync(f, 'utf8'), { strict: true }).cues.map((c) => [c.start, c.end, c.text]));
process.stdout.write(JSON.stringify(out));
)JS";

// Each sample puts one kind of strain on the writer: word times inside a cue, markup characters
// and an arrow in the text, a start on a half millisecond, times of an hour and of a hundred
// hours, and blank lines inside a text or a speaker's name. The last one takes its lines from
// SpokenLines, where some words have no end time. Two tables in the test go by position here: the
// word-tag check reads sample 0, and firstTiming needs one entry per sample.
std::vector<Transcript> samples() {
  return {
      {{{"Hello there, friend", 1000, 2500, {{0, 1000}, {6, 1400}, {13, 1900}}}}, "Ana", false},
      {{{"a < b & c > d --> e", 0, 900, {}}, {"Two", 1000, 2000, {{0, 1000}, {2, 1500}}}}, "", true},
      {{{"你好，世界", 59999.5, 61000, {{0, 60000}, {3, 60500}}}, {"one", 3600000, 3600001, {}}},
       "Bo Li",
       false},
      {{{"long", 360000000, 360001000, {}}}, "", false},
      {{{"one\n\ntwo", 0, 500, {}}}, "A\nB", false},
      {SpokenLines("[laughs] Well, I never thought we would get here. 我们到了！Did you? Yes.",
                   {{"Well,", 0.2, 0.5},
                    {"thought", 1.0, {}},
                    {"我们", 3.0, 3.4},
                    {"Did", 4.0, {}},
                    {"Yes.", 5.0, 5.3}},
                   6000.0),
       "Narrator", false},
  };
}

TEST(VttPeers, StrictParserAndFfmpegReadWhatIsWritten) {
  char tmpl[] = "/tmp/captions-peers-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::vector<Transcript> all = samples();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < all.size(); ++i) {
    files.push_back((dir / ("t" + std::to_string(i) + ".vtt")).string());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // node or ffmpeg opens the file.
    std::ofstream(files.back()) << VttOf(all[i]);
  }
  // With -e, node leaves the script out of process.argv, so the module path is argv[1] and the
  // files begin at argv[2], as kStrictRead expects.
  std::vector<std::string> argv{"node", "-e", kStrictRead,
                                fw::testpaths::SourceDir() + "/node_modules/node-webvtt"};
  argv.insert(argv.end(), files.begin(), files.end());
  auto node = fw::Run(ProcessOptions{.argv = argv}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->code, 0) << node->err;
  auto read = jsval::Parse(node->out);
  ASSERT_TRUE(read) << node->out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const jsval::Value& cues = read->Index(i);
    // A fatal check, since the loop below indexes the parsed cues by the transcript's own line
    // numbers.
    ASSERT_EQ(cues.Len(), all[i].Lines.size()) << files[i];
    for (std::size_t k = 0; k < all[i].Lines.size(); ++k) {
      const SpokenLine& l = all[i].Lines[k];
      // The parser gives seconds as floating point, so both sides are rounded to whole
      // milliseconds. The start 59999.5 rounds to 60000, which matches a cue read back as 60
      // seconds.
      EXPECT_EQ(jsval::Round(cues.Index(k).Index(0).Num() * 1000), jsval::Round(l.StartMs)) << files[i];
      EXPECT_EQ(jsval::Round(cues.Index(k).Index(1).Num() * 1000), jsval::Round(l.EndMs)) << files[i];
    }
  }
  // The word at offset 0 starts with the cue at 1000 ms and gets no time tag; the words at offsets
  // 6 and 13 get theirs, 1400 and 1900 ms.
  EXPECT_EQ(read->Index(0).Index(0).Index(2).Str(), "<v Ana>Hello <00:00:01.400>there, <00:00:01.900>friend");

  // SRT puts a comma before the milliseconds. 360000000 ms is 100 hours, so the hours field grows
  // to three digits. The last entry stops after the arrow and leaves that cue's end unchecked.
  const char* firstTiming[] = {"00:00:01,000 --> 00:00:02,500", "00:00:00,000 --> 00:00:00,900",
                               "00:01:00,000 --> 00:01:01,000", "100:00:00,000 --> 100:00:01,000",
                               "00:00:00,000 --> 00:00:00,500", "00:00:00,200 --> "};
  // One ffmpeg reads every file and writes each as SRT: it spends most of its time starting.
  std::vector<std::string> ff{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  // All inputs come before the first output, so input number i is files[i] and "-map i" below
  // sends it to its own SRT file.
  for (const std::string& file : files) ff.insert(ff.end(), {"-i", file});
  for (std::size_t i = 0; i < files.size(); ++i)
    ff.insert(ff.end(), {"-map", std::to_string(i), "-f", "srt", files[i] + ".srt"});
  auto run = fw::Run(ProcessOptions{.argv = ff}, {}, std::chrono::seconds(120));
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->code, 0) << run->err;
  // ffmpeg can report a problem in its input and still exit with 0; at this log level an empty
  // error stream means it reported none.
  EXPECT_TRUE(run->err.empty()) << run->err;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto srt = ReadFile(files[i] + ".srt");
    ASSERT_TRUE(srt) << files[i];
    std::size_t cues = 0;  // timing lines; a cue's own text may hold "-->" too
    std::istringstream lines(*srt);
    // An SRT cue number is a line of digits without an arrow, and the sample text that holds an
    // arrow starts with a letter, so neither is counted.
    for (std::string line; std::getline(lines, line);)
      cues += !line.empty() && isdigit(line[0]) && line.find(" --> ") != line.npos;
    EXPECT_EQ(cues, all[i].Lines.size()) << *srt;
    EXPECT_NE(srt->find(firstTiming[i]), std::string::npos) << *srt;
  }
  EXPECT_NE(fs::remove_all(dir), 0u);
}

}  // namespace
}  // namespace fw::captions
