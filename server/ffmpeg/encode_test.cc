/*
 * Checks the frame encoder from its argument list up to finished video files. Frames travel from a
 * sender thread through a channel into EncodeWith, and the resulting files are probed for codec,
 * colour tags, frame count and alpha. Shell scripts replace ffmpeg to bring about early exits, a
 * missing program and cancellation. Since the sender blocks until its frames are taken, joining it
 * after EncodeWith also proves that the channel was emptied on the failing paths.
 */
#include "ffmpeg/encode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "ffmpeg/internal.h"
#include "ffmpeg/testutil_test.h"

namespace fw::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Sends every frame (whether or not the encoder takes it) and closes the channel.
std::thread sender(Chan<Frame>& ch, std::vector<Frame> frames) {
  // The channel is captured by reference, so the test has to join this thread before the channel
  // goes out of scope. Closing it is what lets EncodeWith return.
  return std::thread([&ch, frames = std::move(frames)] {
    for (const auto& f : frames) ch.Send(f);
    ch.Close();
  });
}

std::vector<Frame> jpegFrames(const fs::path& dir, int n) {
  auto r = Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v",
                 std::to_string(n), (dir / "f%02d.jpg").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Frame> out;
  // ffmpeg numbers the pictures from 1, and the two-digit pattern has to match the one in its
  // output name.
  for (int i = 1; i <= n; i++) out.push_back(*ReadFile(dir / Sprintf("f%02d.jpg", i)));
  return out;
}

// Left half fully transparent, right half opaque.
std::vector<Frame> halfClearFrames(int n) {
  std::vector<Frame> out;
  for (int i = 0; i < n; i++)
    out.push_back(Png(64, 48, [i](int x, int y) {
      return Rgba{static_cast<std::uint8_t>(200 - i), static_cast<std::uint8_t>(y), 90,
                  static_cast<std::uint8_t>(x < 32 ? 0 : 255)};
    }));
  return out;
}

// The smallest and largest alpha of the first frame, as ffmpeg decodes the file.
std::pair<int, int> alphaRange(const fs::path& file, bool vp9) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  // ffmpeg's own VP9 decoder drops the alpha layer, so the libvpx one is named explicitly, ahead
  // of -i as an input option.
  if (vp9) argv.insert(argv.end(), {"-c:v", "libvpx-vp9"});
  argv.insert(argv.end(), {"-i", file.string(), "-frames:v", "1", "-vf",
                           "alphaextract,signalstats,metadata=print:file=-", "-f", "null", "-"});
  auto r = Tool(argv);
  // Takes the first value printed for the key, skipping the equals sign after it. A missing key
  // gives -1, which no real alpha can be.
  auto num = [&](const std::string& key) {
    auto at = r.out.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + key.size() + 1);
  };
  return {num("lavfi.signalstats.YMIN"), num("lavfi.signalstats.YMAX")};
}

// Top-level MP4 boxes in file order.
std::vector<std::string> boxes(const std::string& data) {
  std::vector<std::string> out;
  size_t at = 0;
  // A box starts with a 4-byte big-endian size and a 4-character type, and the size includes this
  // header. Bytes 00 00 00 20 followed by "ftyp" record that name and move on 32 bytes. A size of
  // 1 means that the real size is in the 8 bytes after the type.
  while (at + 8 <= data.size()) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended.
    auto b = [&](size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + i])); };
    std::uint64_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    out.push_back(data.substr(at + 4, 4));
    if (size == 1 && at + 16 <= data.size()) {
      size = 0;
      for (int i = 8; i < 16; i++) size = size << 8 | b(i);
    }
    // A size below the header's own 8 bytes ends the walk; with 0 the loop would never advance.
    if (size < 8) break;
    at += size;
  }
  return out;
}

TEST(Rate, TextForFFmpeg) {
  EXPECT_EQ(ffmpegRate({30000, 1001}), "30000/1001");
  EXPECT_EQ(ffmpegRate({25, 1}), "25");
}

TEST(Formats, FreshRecordsEachCall) {
  for (auto make : {FormatMP4, FormatWebM, FormatMOV}) {
    Format a = make(), b = make();
    EXPECT_EQ(a, b);
    // Changing one record must show neither in its twin nor in a later call, which would happen if
    // the calls shared their lists.
    a.Video.push_back("-x");
    a.Audio.clear();
    EXPECT_EQ(make(), b);
    // Needed before the step back of 8 from the end, which would leave a shorter list.
    ASSERT_GE(b.Video.size(), 8u);
    std::vector<std::string> tail(b.Video.end() - 8, b.Video.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-colorspace", "bt709", "-color_primaries", "bt709",
                                              "-color_trc", "bt709", "-color_range", "tv"}));
  }
}

TEST(EncodeWith, CommandLine) {
  Format f = FormatMP4();
  auto a = encodeArgs("/o/part-0.mp4", {30000, 1001}, f, "jpeg");
  // The first 16 arguments are the input side, the filter and the output rate; the format's own
  // options follow, and the output path comes last.
  std::vector<std::string> head(a.begin(), a.begin() + 16);
  EXPECT_EQ(head, (std::vector<std::string>{"-f", "image2pipe", "-framerate", "30000/1001", "-c:v", "mjpeg",
                                            "-probesize", "32", "-analyzeduration", "0", "-i", "-", "-vf",
                                            fromPicture("jpeg") + f.Pix, "-r", "30000/1001"}));
  EXPECT_EQ(std::vector<std::string>(a.begin() + 16, a.end() - 1), f.Video);
  EXPECT_EQ(a.back(), "/o/part-0.mp4");
  EXPECT_EQ(encodeArgs("/o/x.mov", {30, 1}, FormatMOV(), "png")[5], "png");
}

TEST(EncodeWith, RealFramesGiveTheFormatsFiles) {
  TempDir tmp;
  struct Case {
    const char* name;
    Format format;
    const char* still;
    std::map<std::string, std::string> want;
    bool alpha;
  } cases[] = {
      {"mp4",
       FormatMP4(),
       "jpeg",
       {{"codec_name", "h264"}, {"pix_fmt", "yuv420p"}, {"profile", "High"}},
       false},
      {"webm", FormatWebM(), "png", {{"codec_name", "vp9"}, {"TAG:alpha_mode", "1"}}, true},
      // The ProRes decoder reads every 4444 stream with alpha at its own depth of 12 bits.
      {"mov",
       FormatMOV(),
       "png",
       {{"codec_name", "prores"},
        {"codec_tag_string", "ap4h"},
        {"pix_fmt", "yuva444p12le"},
        {"profile", "4444"}},
       true},
  };
  auto jpegs = jpegFrames(tmp.path, 6);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path out = tmp.path / (std::string("part-0.") + c.name);
    Chan<Frame> ch;
    // The sender has to run beside EncodeWith, which receives on this thread.
    auto t = sender(ch, c.alpha ? halfClearFrames(6) : jpegs);
    auto st = EncodeWith(ToolPaths{}, ch, out, {30000, 1001}, c.format, c.still);
    t.join();
    ASSERT_TRUE(st) << st.error().text();
    // Counting decodes the whole stream, so nb_read_frames shows that no frame was lost or
    // doubled.
    auto got = Probe(out, "v:0", {"-count_frames"});
    for (const auto& [k, v] : c.want) EXPECT_EQ(got[k], v) << k;
    EXPECT_EQ(got["r_frame_rate"], "30000/1001");
    EXPECT_EQ(got["nb_read_frames"], "6");
    EXPECT_EQ(got["width"], "64");
    for (const char* k : {"color_space", "color_primaries", "color_transfer"})
      EXPECT_EQ(got[k], "bt709") << k;
    EXPECT_EQ(got["color_range"], "tv");
    if (c.alpha) {
      auto [lo, hi] = alphaRange(out, std::string(c.name) == "webm");
      // The source alpha is 0 on the left and 255 on the right. The bounds leave a margin because
      // lossy coding need not return the exact values.
      EXPECT_LT(lo, 20);
      EXPECT_GT(hi, 235);
    }
  }

  // The MP4 part joined as the render joins it: the colour description rewritten by the Tag's
  // bitstream filter, the index before the data.
  fs::path joined = tmp.path / "film.mp4";
  std::vector<std::string> join = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
                                   "error",  "-y",           "-i",       (tmp.path / "part-0.mp4").string(),
                                   "-c",     "copy"};
  // The streams are copied, not encoded again, so the colour values probed below come from the
  // file's descriptions and not from new pictures.
  for (const auto& a : FormatMP4().Tag) join.push_back(a);
  join.insert(join.end(), {"-movflags", "+faststart", joined.string()});
  auto r = Tool(join);
  ASSERT_EQ(r.code, 0) << r.err;
  auto b = boxes(*ReadFile(joined));
  auto moov = std::find(b.begin(), b.end(), "moov"), mdat = std::find(b.begin(), b.end(), "mdat");
  ASSERT_NE(moov, b.end());
  ASSERT_NE(mdat, b.end());
  EXPECT_LT(moov, mdat);
  auto got = Probe(joined);
  EXPECT_EQ(got["color_space"], "bt709");
  EXPECT_EQ(got["color_range"], "tv");
  EXPECT_EQ(got["r_frame_rate"], "30000/1001");
}

// Whether a process still runs (a zombie has ended).
bool running(pid_t pid) {
  // Signal 0 sends nothing and only tests whether the process can be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::string stat;
  if (auto s = ReadFile(Sprintf("/proc/%d/stat", pid))) stat = *s;
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the
  // search starts from the end. In "123 (sleep) Z" the state is two characters after the last
  // parenthesis. If the file could not be read, the process counts as still running.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Each case reaches a different error branch. Exit code 3 outranks the failed write and brings the
// trimmed error output with it; exit code 0 leaves the failed write as the error; a missing
// program fails before any frame is sent. In all three, abort has to run exactly once.
TEST(EncodeWith, EncoderThatEndsEarlyOrIsMissing) {
  TempDir tmp;
  fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  fs::path pidFile = tmp.path / "helper.pid";
  // 30 frames of 128 KiB: far more than a pipe holds, so writes meet the ended encoder.
  std::vector<Frame> big(30, Frame(128 * 1024, 'x'));
  struct Case {
    const char* name;
    std::string script;  // empty: no ffmpeg where the tools name it
    std::string wantPrefix;
  } cases[] = {
      {"fails",
       "sleep 300 &\necho $! > " + pidFile.string() +
           "\nhead -c 1000 >/dev/null\necho '  bad frame  ' >&2\nexit 3\n",
       "ffmpeg 编码失败: exit status 3\nbad frame"},
      {"exits fine early", "head -c 1000 >/dev/null\nexit 0\n", "写入帧到 ffmpeg: write |1: broken pipe"},
      {"missing", "", "启动 ffmpeg: exec: \"" + (bin / "ffmpeg").string() + "\": not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the script of the case before, so that the last case finds no program.
    fs::remove(bin / "ffmpeg");
    ToolPaths tools{.Ffmpeg = (bin / "ffmpeg").string()};
    if (!c.script.empty()) {
      Script(bin, "ffmpeg", c.script);
      tools = ToolsIn(bin);
    }
    Chan<Frame> ch;
    std::atomic<int> aborts = 0;
    auto t = sender(ch, big);
    auto st =
        EncodeWith(tools, ch, tmp.path / "x.mp4", {30, 1}, FormatMP4(), "jpeg", Context(), [&] { aborts++; });
    t.join();  // every frame was taken off the channel, or the sender would still wait
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.wantPrefix);
    EXPECT_EQ(aborts.load(), 1);
  }
  // The failing encoder's helper went with its process group.
  auto pid = std::atoi(ReadFile(pidFile).value_or("0").c_str());
  // A pid of 0 would make the probe address the test's own process group.
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 100 && running(pid); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(pid));
}

TEST(EncodeWith, NoDescriptorLeftForThePipeSaysSo) {
  TempDir tmp;
  Script(tmp.path, "ffmpeg", "cat >/dev/null\n");
  Chan<Frame> ch;
  auto t = sender(ch, std::vector<Frame>(3, Frame(16, 'x')));
  // The lowest free descriptor becomes the limit, so the pipe to the encoder cannot be made.
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  // The limit is one above the highest number allowed. If the lowest free descriptor is 7, a limit
  // of 7 permits 0 to 6, which are all in use. Only the soft limit is lowered, so it can be raised
  // again without privileges.
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto st = EncodeWith(ToolsIn(tmp.path), ch, tmp.path / "x.mp4", {30, 1}, FormatMP4(), "jpeg", Context());
  ::setrlimit(RLIMIT_NOFILE, &was);
  t.join();
  ASSERT_FALSE(st);
  // The added text wraps the original error, whose identity must still be found.
  EXPECT_TRUE(st.error().Is(ErrPipe));
  EXPECT_TRUE(st.error().text().starts_with("ffmpeg stdin 管道: exec: pipe: ")) << st.error().text();
}

TEST(EncodeWith, CancelledContextEndsTheEncoder) {
  TempDir tmp;
  fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  Script(bin, "ffmpeg", "exec sleep 300\n");  // takes nothing and never ends by itself
  ToolPaths tools = ToolsIn(bin);
  auto [ctx, cancel] = Context::WithCancel(Context());
  Chan<Frame> ch;
  std::atomic<int> aborts = 0;
  std::thread t([&, cancel = cancel] {
    // This small frame fits in the pipe, so its write succeeds although nobody reads it.
    ch.Send(Frame(1000, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
    // Each of these is larger than a default Linux pipe, so a write cannot complete and fails once
    // the process is gone. The remaining frames must still be received, or this thread would never
    // reach the close.
    for (int i = 0; i < 5; i++) ch.Send(Frame(128 * 1024, 'x'));
    ch.Close();
  });
  auto st = EncodeWith(tools, ch, tmp.path / "x.mp4", {30, 1}, FormatMP4(), "jpeg", ctx, [&] { aborts++; });
  t.join();
  ASSERT_FALSE(st);
  // The exit code is looked at before the write error, so the kill is reported and not the broken
  // pipe. Nothing follows the newline because the script wrote no error output.
  EXPECT_EQ(st.error().text(), "ffmpeg 编码失败: signal: killed\n");
  EXPECT_EQ(aborts.load(), 1);
}

}  // namespace
}  // namespace fw::ffmpeg
