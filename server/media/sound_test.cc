/*
 * Exercises both kinds of copy with the real ffmpeg and ffprobe, which must be installed. Each
 * test sets up its own project folder, adds generated sources where it needs them, asks Media for
 * copies and inspects the resulting files. Where the number of tool runs matters, Media comes from
 * a Counted object that records them, so a test can tell a reused copy from one made again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "media/fixtures_test.h"
#include "media/internal.h"
#include "media/media.h"

namespace fw::media {
namespace {

using namespace testing;

// An MP3 of about `bytes` bytes: two seconds of sound behind an ID3v2 tag padded to the size (as a
// large cover picture would make it).
void paddedMP3(const fs::path& out, std::size_t bytes) {
  // The frames are encoded without a tag of their own, so the handmade one below is the only one
  // in front of them.
  fs::path frames = out.string() + ".frames.mp3";
  ASSERT_TRUE(
      sh("ffmpeg -v error -y -f lavfi -i sine=duration=2 -c:a libmp3lame -b:a 64k -id3v2_version 0 '" +
         frames.string() + "'"));
  std::string tag = "ID3\x04";
  tag += '\0';
  tag += '\0';
  // The tag size is stored as four bytes of seven bits each, highest first. For 5,000,000 they are
  // 2, 49, 22 and 64: 2·2097152 + 49·16384 + 22·128 + 64.
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((bytes >> shift) & 0x7F);
  writeText(out, tag + std::string(bytes, '\0') + readText(frames));
  fs::remove(frames);
}

// "codec,channels" of the first sound stream as ffprobe reads it.
std::string soundStream(const fs::path& file) {
  std::string out =
      shOut("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels -of csv=p=0 '" +
            file.string() + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The line ending is gone by now, so the tests can compare the text exactly, as in "aac,1".
  return out;
}

// Looks for an option directly followed by its value. Writing the bound as i + 1 keeps an empty
// list from wrapping below zero.
bool has(const std::vector<std::string>& args, const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == a && args[i + 1] == b) return true;
  return false;
}

TEST(SoundOf, SmallCompressedFilesAsTheyAreTheRestAsAACCopies) {
  fs::path root = project("sound-of");
  // The two MP3 files differ in size only, one to be served as it is and one to be copied. The
  // upper-case ending checks that letter case does not matter.
  paddedMP3(root / "assets/small.MP3", 5'000'000);
  paddedMP3(root / "assets/big.MP3", 20'000'000);
  std::string q = "ffmpeg -v error -y -f lavfi -i sine=duration=1 ";
  ASSERT_TRUE(sh(q + "-ac 1 '" + (root / "assets/mono.wav").string() + "'"));
  ASSERT_TRUE(
      sh("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
         "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 6 -shortest '" +
         (root / "assets/six.mp4").string() + "'"));
  ASSERT_TRUE(
      sh("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
         "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -shortest '" +
         (root / "assets/stereo.mp4").string() + "'"));
  Counted counted;
  auto m = counted.media();

  EXPECT_EQ(*m->SoundOf(root, "assets/small.MP3"), (root / "assets/small.MP3").string());
  // This must run before the cases below, which create the folder.
  EXPECT_FALSE(fs::exists(CacheDir(root) / "audio"));

  // codingA and codingB are neighbouring ffmpeg arguments that show which way was chosen; stream
  // is what the finished copy must contain. Six-channel AAC must come out as stereo, while mono
  // and stereo AAC are copied.
  struct Case {
    std::string rel, codingA, codingB, stream;
  } cases[] = {
      {"assets/big.MP3", "-b:a", "128k", "aac,1"},    {"assets/mono.wav", "-ac", "1", "aac,1"},
      {"assets/six.mp4", "-ac", "2", "aac,2"},        {"assets/clip.mp4", "-c:a", "copy", "aac,1"},
      {"assets/stereo.mp4", "-c:a", "copy", "aac,2"},
  };
  for (const Case& c : cases) {
    auto got = m->SoundOf(root, c.rel);
    ASSERT_TRUE(got) << c.rel << ": " << got.error().text();
    auto src = source(root, c.rel);
    EXPECT_EQ(*got, (CacheDir(root) / "audio" / (src->Key + ".m4a")).string()) << c.rel;
    // last() gives the latest run, so it is checked before the next case starts another.
    EXPECT_TRUE(has(counted.last("ffmpeg"), c.codingA, c.codingB)) << c.rel;
    EXPECT_EQ(soundStream(*got), c.stream) << c.rel;
  }
  EXPECT_TRUE(has(counted.last("ffmpeg"), "-f", "mp4"));
  // Asked again, the copy is there: no tool runs.
  int runs = counted.count("ffmpeg") + counted.count("ffprobe");
  EXPECT_TRUE(m->SoundOf(root, "assets/big.MP3"));
  EXPECT_EQ(counted.count("ffmpeg") + counted.count("ffprobe"), runs);
  // A temporary file left behind would end in ".part" and fail here.
  for (const auto& e : fs::directory_iterator(CacheDir(root) / "audio"))
    EXPECT_EQ(e.path().extension(), ".m4a") << "left over: " << e.path();
}

TEST(SoundOf, NoSoundMissingAndRefusedFiles) {
  fs::path root = project("sound-none");
  Media m;
  auto none = m.SoundOf(root, "assets/short.mp4");
  ASSERT_TRUE(none) << none.error().text();
  // A video without sound gives a successful empty answer, and no cache folder appears.
  EXPECT_EQ(*none, "");
  EXPECT_FALSE(fs::exists(CacheDir(root) / "audio"));
  auto missing = m.SoundOf(root, "assets/none.mp4");
  EXPECT_EQ(statusOf(missing.error()), 404);
  EXPECT_EQ(missing.error().text(), "assets/none.mp4 is not there");
  // A path that leaves the project is a bad request (400), unlike a missing file inside it (404).
  EXPECT_EQ(statusOf(m.SoundOf(root, "../x.mp3").error()), 400);
  // A file that is no media at all: ffprobe's failure.
  writeText(root / "assets/bad.wav", "not a sound");
  EXPECT_EQ(statusOf(m.SoundOf(root, "assets/bad.wav").error()), 422);
}

TEST(SoundOf, TenAtOnceMakeOneCopy) {
  fs::path root = project("sound-ten");
  Counted counted;
  auto m = counted.media();
  // Each thread writes only its own element, so no lock is needed, and the results are read after
  // the joins.
  std::vector<std::string> got(10);
  std::vector<std::thread> ts;
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&, i] {
      auto r = m->SoundOf(root, "assets/clip.mp4");
      got[static_cast<std::size_t>(i)] = r ? *r : r.error().text();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(std::count(got.begin(), got.end(), got[0]), 10);
  // Ten equal error texts would pass the count above; the ending proves that the answer is a copy.
  EXPECT_TRUE(got[0].ends_with(".m4a")) << got[0];
  EXPECT_EQ(counted.count("ffmpeg"), 1);
  // Probes for the general facts use ffprobe too, so the channel probe is told apart by its
  // "-select_streams" argument.
  int channelProbes = 0;
  for (const auto& r : counted.runs)
    if (r.tool == "ffprobe" && std::find(r.args.begin(), r.args.end(), "-select_streams") != r.args.end())
      ++channelProbes;
  EXPECT_EQ(channelProbes, 1);
}

TEST(PlayableCopy, AWavCopyPerStateOfTheFile) {
  fs::path root = project("playable");
  fs::path aiff = root / "assets/voice.aiff";
  ASSERT_TRUE(sh("ffmpeg -v error -y -f lavfi -i sine=duration=1 '" + aiff.string() + "'"));
  Counted counted;
  auto m = counted.media();
  auto first = m->PlayableCopy(root, "assets/voice.aiff");
  ASSERT_TRUE(first);
  // Twenty characters of hash and four of ".wav".
  EXPECT_EQ(first->size(), 24u);
  fs::path copy = CacheDir(root) / "playable" / *first;
  EXPECT_EQ(soundStream(copy), "pcm_s16le,1");
  EXPECT_EQ(readText(copy).substr(0, 4), "RIFF");
  EXPECT_EQ(m->PlayableCopy(root, "assets/voice.aiff"), first);
  EXPECT_EQ(counted.count("ffmpeg"), 1);
  // A new modification time gives a new copy; the first stays.
  fs::last_write_time(aiff, fs::last_write_time(aiff) + std::chrono::seconds(2));
  auto second = m->PlayableCopy(root, "assets/voice.aiff");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(CacheDir(root) / "playable" / *second));

  // The outside file exists, so the refusals of the first three paths come from where it lies. Two
  // climb out with "..", one goes through a symbolic link; the last path is simply missing.
  fs::path outside = freshDir("playable-outside");
  fs::copy_file(aiff, outside / "x.aiff");
  fs::create_symlink(outside / "x.aiff", root / "assets/link.aiff");
  for (std::string rel : {"../playable-outside/x.aiff", "assets/../../playable-outside/x.aiff",
                          "assets/link.aiff", "assets/none.aiff"})
    EXPECT_FALSE(m->PlayableCopy(root, rel)) << rel;
  writeText(root / "assets/bad.aiff", "FORM but no sound");
  // ffmpeg cannot read this file, and its failure shows up as an empty optional.
  EXPECT_FALSE(m->PlayableCopy(root, "assets/bad.aiff"));
}

}  // namespace
}  // namespace fw::media
