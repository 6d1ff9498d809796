/*
 * Drives the sound and still requests through a running studio with the real ffmpeg and ffprobe,
 * checking the replies and the files that appear on disk. The fixture encodes its small videos
 * once and shares one studio among its tests, so results pile up in the same folders. Expected
 * names such as clip-2.m4a therefore hold just as long as no other test asks for the same sound or
 * the same moment. The last test builds a second studio, because it needs different tool paths.
 */
#include "projectfiles/extract.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/files.h"
#include "projectfiles/studio_testing.h"

namespace fw::projectfiles {
namespace {
using namespace testing;

// Makes a medium with ffmpeg from lavfi sources.
void make(const std::vector<std::string>& args, const fs::path& out) {
  fs::create_directories(out.parent_path());
  // Here -y is fine, since the targets are the test's own files.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  auto r = Run({.argv = argv});
  ASSERT_TRUE(r && r->code == 0) << (r ? r->err : r.error().text());
}

// The size and length matter later: the stills must probe as 320,240, and the moment 5000 ms must
// lie past the end.
const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};

// The first list is taken by value, so the shared constants stay as they are.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// csv=p=0 prints bare values, such as 320,240 for width and height. The line end is cut so that
// results compare directly, and a probe that cannot run gives "", which fails the comparison.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  auto r = Run({.argv = {"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                         "csv=p=0", file.string()}});
  if (!r) return "";
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Extracting : ::testing::Test {
  static void SetUpTestSuite() {
    st = new FilesStudio("extract");
    fs::path a = st->root / "assets";
    // Its AAC sound takes the path where the stream is copied.
    make(with(with(kPicture, kSound), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
         a / "clip.mp4");
    // Opus is neither AAC nor MP3, so this one has to be decoded to WAV. Its own folder keeps its
    // results from competing for names with clip.mp4.
    make(with(with(kPicture, kSound),
              {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-shortest"}),
         a / "opus" / "clip.mkv");
    make(with(kPicture, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}), a / "silent" / "clip.mp4");
    // It shares the stem of clip.mp4, which makes it that video's subtitle file.
    WriteFile(a / "clip.vtt", "WEBVTT\n");
    // The ending passes for a video, so requests on it get as far as ffprobe or ffmpeg before they
    // fail.
    WriteFile(a / "bad" / "clip.mp4", "not a video at all");
    WriteFile(a / "p.png", "png");
  }
  static void TearDownTestSuite() {
    delete st;
    st = nullptr;
  }
  Reply post(const std::string& route, const std::string& body) const { return st->of("POST", route, body); }
  static inline FilesStudio* st = nullptr;
};

TEST_F(Extracting, SoundKeepsAACAndDecodesTheRest) {
  Reply first = post("/files/audio", R"({"path":"assets/clip.mp4"})");
  EXPECT_EQ(first.body, R"({"path":"assets/clip.m4a"})");
  EXPECT_EQ(probe(st->root / "assets" / "clip.m4a", "a:0", "stream=codec_name"), "aac");
  // The first sound shares its stem with the video and so uses clip.vtt itself; a copy is due once
  // the sound is called clip-2.
  EXPECT_FALSE(fs::exists(st->root / "assets" / "clip-2.vtt"));
  Reply second = post("/files/audio", R"({"path":"assets/clip.mp4"})");
  EXPECT_EQ(second.body, R"({"path":"assets/clip-2.m4a"})");
  EXPECT_EQ(ReadFile(st->root / "assets" / "clip-2.vtt").value_or(""), "WEBVTT\n");

  EXPECT_EQ(post("/files/audio", R"({"path":"assets/opus/clip.mkv"})").body,
            R"({"path":"assets/opus/clip.wav"})");
  EXPECT_EQ(probe(st->root / "assets" / "opus" / "clip.wav", "a:0", "stream=codec_name"), "pcm_s16le");

  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  // The broken file reads as silent because a failed probe yields no codec. p.png exists but is no
  // video, none.mp4 has the right ending but no file, and ../x.mp4 is refused with 400 before
  // either question is asked.
  for (const Case& c : std::vector<Case>{
           {R"({"path":"assets/silent/clip.mp4"})", 422, R"({"error":"clip.mp4 has no sound"})"},
           {R"({"path":"assets/bad/clip.mp4"})", 422, R"({"error":"clip.mp4 has no sound"})"},
           {R"({"path":"assets/p.png"})", 404, R"({"error":"assets/p.png is not a video here"})"},
           {R"({"path":"assets/none.mp4"})", 404, R"({"error":"assets/none.mp4 is not a video here"})"},
           {R"({"path":"../x.mp4"})", 400, R"({"error":"../x.mp4 is not a path inside the project"})"},
       }) {
    Reply r = post("/files/audio", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
}

TEST_F(Extracting, StillsAtAMoment) {
  Reply r = post("/files/still", R"({"path":"assets/clip.mp4","ms":1500})");
  ASSERT_EQ(r.body, R"({"path":"assets/clip-frame-1_5s.png"})");
  EXPECT_EQ(probe(st->root / "assets" / "clip-frame-1_5s.png", "v:0", "stream=width,height"), "320,240");
  // A numeric string counts as the same moment, so this request meets the taken name and gets -2.
  EXPECT_EQ(post("/files/still", R"({"path":"assets/clip.mp4","ms":"1500"})").body,
            R"({"path":"assets/clip-frame-1_5s-2.png"})");
  // The name is rounded to whole milliseconds: 1234.6 becomes 1235, written 1_235.
  EXPECT_EQ(post("/files/still", R"({"path":"assets/clip.mp4","ms":1234.6})").body,
            R"({"path":"assets/clip-frame-1_235s.png"})");
  // An explicit null means 0, whereas a missing ms is refused in the table below.
  EXPECT_EQ(post("/files/still", R"({"path":"assets/clip.mp4","ms":null})").body,
            R"({"path":"assets/clip-frame-0s.png"})");
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"path":"assets/clip.mp4","ms":-1})", 400, R"({"error":"which moment? ms from 0"})"},
           {R"({"path":"assets/clip.mp4","ms":"soon"})", 400, R"({"error":"which moment? ms from 0"})"},
           {R"({"path":"assets/clip.mp4"})", 400, R"({"error":"which moment? ms from 0"})"},
           {R"({"path":"assets/clip.mp4","ms":5000})", 422, R"({"error":"clip.mp4 has no frame at 5 s"})"},
           {R"({"path":"assets/p.png","ms":0})", 404, R"({"error":"assets/p.png is not a video here"})"},
       }) {
    Reply got = post("/files/still", c.body);
    EXPECT_EQ(got.status, c.status) << c.body;
    EXPECT_EQ(got.body, c.reply) << c.body;
  }
  // The name was claimed before ffmpeg found no frame at 5 s, so this shows that the claim was
  // given up again.
  EXPECT_FALSE(fs::exists(st->root / "assets" / "clip-frame-5s.png"));
}

TEST_F(Extracting, AFailedRunLeavesNothingBehind) {
  fs::path bad = st->root / "assets" / "bad";
  // The still request does not probe first, so ffmpeg itself meets the bad data, after the name
  // has been claimed.
  Reply r = post("/files/still", R"({"path":"assets/bad/clip.mp4","ms":0})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(FilesStudio::json(r).Get("error").Str().starts_with("ffmpeg: ")) << r.body;
  std::vector<std::string> left;
  // The iterator lists dot files too, so a leftover hidden output would show up as well as an
  // empty claim.
  for (const auto& e : fs::directory_iterator(bad)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"clip.mp4"});
}

TEST_F(Extracting, RequestsAtOnceTakeDifferentNames) {
  std::vector<Reply> got(4);
  std::vector<std::thread> ts;
  // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&, i] { got[i] = post("/files/still", R"({"path":"assets/clip.mp4","ms":500})"); });
  for (auto& t : ts) t.join();
  std::set<std::string> paths;
  for (const Reply& r : got) {
    EXPECT_EQ(r.status, 200) << r.body;
    paths.insert(FilesStudio::json(r).Get("path").Str());
  }
  // Which request gets which number is open, so the names are compared as a set; four different
  // ones show that none was handed out twice.
  EXPECT_EQ(paths, (std::set<std::string>{"assets/clip-frame-0_5s.png", "assets/clip-frame-0_5s-2.png",
                                          "assets/clip-frame-0_5s-3.png", "assets/clip-frame-0_5s-4.png"}));
  // An empty claim would pass the name check, so each file must also hold a real picture.
  for (const std::string& p : paths)
    EXPECT_EQ(probe(st->root / p, "v:0", "stream=width,height"), "320,240") << p;
}

TEST_F(Extracting, WithoutFFmpeg) {
  // A studio of its own, whose tools name an ffmpeg and an ffprobe that are not there.
  fs::path none = st->work / "no-tools";
  FilesStudio bare("extract-no-tools", {},
                   {.Tools = {.Ffmpeg = (none / "ffmpeg").string(), .Ffprobe = (none / "ffprobe").string()}});
  fs::create_directories(bare.root / "assets");
  // The video has to exist here, or the request would end with 404 before ffmpeg is looked for.
  fs::copy_file(st->root / "assets" / "clip.mp4", bare.root / "assets" / "clip.mp4");
  Reply r = bare.of("POST", "/files/still", R"({"path":"assets/clip.mp4","ms":0})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"ffmpeg: not found on the PATH"})");
}

}  // namespace
}  // namespace fw::projectfiles
