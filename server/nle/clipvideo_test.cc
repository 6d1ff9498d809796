// The video export of one clip, through the queue with the one-clip films of this package, the real
// render engine (Chromium) and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "exports/queue.h"
#include "exports/video.h"
#include "jsval/value.h"
#include "nle/clipfilm.h"
#include "nle/tools_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::ProbeEntry;
using testing::Scratch;
using testing::Tool;

// A page of `seconds` filled with `colour`, with a small box moving across it.
std::string colourPage(const std::string& colour, double seconds) {
  return "<!doctype html><style>html,body{margin:0;height:100%;background:" + colour +
         "}</style><div id=d style=\"position:absolute;top:20px;width:6px;height:6px;background:#fff\"></div>"
         "<script>window.film = {duration: " +
         jsval::FormatNumber(seconds) +
         ", frame(t) { document.getElementById('d').style.left = (t * 60) + 'px'; }};</script>";
}

// Runs one ask to its end on a queue whose clip films are the real ones.
exports::Job runOne(const fs::path& root, const fs::path& out, const std::string& ask) {
  exports::QueueDeps d;
  d.Run = [](const Context& ctx, const exports::Job& job, const exports::Sink& sink) {
    return exports::ExportVideo({}, ctx, job, sink);
  };
  d.ClipFilm = VideoClipFilm();
  // A subtitle showing all along, which a burn-in of a whole-film export would show.
  d.Captions = [](const std::string&) -> Result<captions::ExportSubtitles> {
    return captions::ExportSubtitles{.Cues = {{.StartMs = 0, .DurMs = 5000, .Text = "Hello"}}};
  };
  exports::Queue q(std::move(d));
  auto job =
      q.Start("p1", "My film", root.string(), *jsval::Parse(ask), jsval::Value::NewString(out.string()));
  EXPECT_TRUE(job) << (job ? "" : job.error().text());
  if (!job) return {};
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (q.Running("p1") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  exports::Job end = q.List("p1").front();
  q.StopAll();
  return end;
}

// The mean colour of the top-left 4 x 4 pixels of the video's first frame, as r, g, b.
std::string cornerColour(const fs::path& video) {
  std::string rgb =
      Tool({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", video.string(), "-frames:v",
            "1", "-vf", "crop=4:4:0:0,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(rgb.size(), 3u);
  if (rgb.size() != 3) return "";
  auto c = [&](int i) { return std::to_string(static_cast<unsigned char>(rgb[i])); };
  return c(0) + "," + c(1) + "," + c(2);
}

// A clip export renders the clip alone from time 0 on its own stage times `scale` (frame, fill,
// short edge and burned subtitles ignored), names the file after the clip, and leaves no scratch
// folder; an unknown clip fails the job with nothing written.
TEST(ClipVideoExport, RendersTheClipAloneAndLeavesNoScratch) {
  Scratch root, out;
  fs::create_directories(root / "shots");
  ASSERT_TRUE(WriteFileAtomic(root / "shots/a.html", colourPage("#2040c0", 0.4)));
  ASSERT_TRUE(WriteFileAtomic(root / "shots/b.html", colourPage("#e02020", 0.3)));
  ASSERT_TRUE(WriteFileAtomic(root / "film.html",
                              "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                              "content=\"width=64, height=36\"></head><body>\n<section>\n"
                              "  <iframe id=\"a\" src=\"shots/a.html#t=0,0.4\"></iframe>\n"
                              "  <iframe id=\"b\" src=\"shots/b.html#t=0,0.3\" at=\"0.4\"></iframe>\n"
                              "</section>\n</body></html>\n"));

  exports::Job job =
      runOne(root.path, out.path,
             R"({"kind":"video","clip":"b","scale":2,"frame":"9:16","shortEdge":720,"burnSubtitles":true})");
  ASSERT_EQ(job.Status, "done") << job.Error.value_or("");
  const fs::path video = out / "My film \u00b7 b.mp4";
  EXPECT_EQ(job.Out, video.string());
  EXPECT_EQ(job.Outputs, std::vector<std::string>{video.string()});
  ASSERT_TRUE(fs::exists(video));
  EXPECT_EQ(ProbeEntry(video, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(ProbeEntry(video, "v:0", "stream=width"), "128");
  EXPECT_EQ(ProbeEntry(video, "v:0", "stream=height"), "72");
  EXPECT_EQ(Tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames", "-of", "default=nw=1:nk=1", video.string()}),
            "9\n")
      << "0.3 s of clip b at 30 fps, not the film's 0.7 s";
  // Clip b's red from the first frame on: clip a, before it on the film, is not in the clip's film.
  std::string corner = cornerColour(video);
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(corner.c_str(), "%d,%d,%d", &r, &g, &b), 3) << corner;
  EXPECT_GT(r, 180) << corner;
  EXPECT_LT(b, 80) << corner;
  EXPECT_EQ(Entries(root / ".film/cache/export"), std::vector<std::string>{});

  exports::Job none = runOne(root.path, out.path, R"({"kind":"video","clip":"zz"})");
  EXPECT_EQ(none.Status, "failed");
  EXPECT_EQ(none.Error.value_or(""), "film.html has no clip \"zz\"");
  EXPECT_EQ(Entries(out.path), std::vector<std::string>{video.filename().string()});
  EXPECT_EQ(Entries(root / ".film/cache/export"), std::vector<std::string>{});
}

}  // namespace
}  // namespace fw::nle
