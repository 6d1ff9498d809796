// Helpers of this package's tests: a small film folder with generated media, tool runs, ffprobe facts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "engine/render.h"

namespace fw::engine::testing {

inline std::string Run(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.argv = argv;
  auto r = fw::Run(o);
  if (!r || r->code != 0) {
    ADD_FAILURE() << argv[0] << " failed: " << (r ? r->err : r.error().text());
    return "";
  }
  return r->out;
}

inline void FFmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
  Run(args);
}

// One stream entry of ffprobe, such as "stream=codec_name" of "v:0".
inline std::string Probe(const std::filesystem::path& file, const std::string& stream,
                         const std::string& entry) {
  std::string out = Run({"ffprobe", "-v", "error", "-select_streams", stream, "-count_frames",
                         "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1", file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The decoded frames' hashes (framemd5 lines without their header).
inline std::vector<std::string> FrameHashes(const std::filesystem::path& file) {
  std::string out = Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.string(), "-map", "0:v",
                         "-f", "framemd5", "-"});
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    auto nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    if (!line.empty() && line[0] != '#') lines.push_back(line.substr(line.rfind(',') + 1));
  }
  return lines;
}

// A 160 x 90 video whose frame rate drops: frames 0 to 99 at 30 fps, then frames 100 to 199 at
// 15 fps, each showing its own number as eight blocks across its top. `encoder` are libx264's
// arguments after the codec: by default as cameras and editors encode, with B-frames and key frames
// far apart.
inline void VariableRateVideo(const std::filesystem::path& file,
                              const std::vector<std::string>& encoder = {}) {
  std::vector<std::string> args = {
      "-filter_complex",
      "color=c=black:s=160x90:r=30,trim=end_frame=100,setpts=PTS-STARTPTS[a];"
      "color=c=black:s=160x90:r=15,trim=end_frame=100,setpts=PTS-STARTPTS[b];"
      "[a][b]concat=n=2:v=1,"
      "geq=lum='if(lt(Y,80),255*mod(floor(N/pow(2,floor(X/20))),2),128)':cb=128:cr=128",
      "-fps_mode",
      "vfr",
      "-c:v",
      "libx264"};
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-video_track_timescale", "90000", file.string()});
  FFmpeg(args);
}

// The number each decoded frame of `file` shows as eight blocks across its top, bit 0 on the left
// (white for 1), as VariableRateVideo draws it: each block averaged to one grey value, so coding
// noise cannot flip a bit.
inline std::vector<int> FrameNumbers(const std::filesystem::path& file) {
  std::string grey = Run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                          "crop=iw:ih*8/9:0:0,scale=8:1:flags=area,format=gray", "-f", "rawvideo", "-"});
  std::vector<int> out;
  for (std::size_t i = 0; i + 8 <= grey.size(); i += 8) {
    int n = 0;
    for (int b = 0; b < 8; b++)
      if (static_cast<unsigned char>(grey[i + b]) > 128) n |= 1 << b;
    out.push_back(n);
  }
  return out;
}

// Each decoded frame of `file` averaged to one colour: three bytes (red, green, blue) a frame.
inline std::string FrameColours(const std::filesystem::path& file) {
  return Run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "scale=1:1:flags=area,format=rgb24", "-f",
              "rawvideo", "-"});
}

// Options of a one-browser render without sound into `dir`/out.mp4.
inline RenderOpts OneBrowserSilent(const std::filesystem::path& dir, double fps = 0) {
  RenderOpts o;
  o.Out = (dir / "out.mp4").string();
  o.FPS = fps;
  o.Workers = 1;
  o.Silent = true;
  return o;
}

inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("fw-engine-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A page clip that draws each frame from its time alone.
inline std::string AnimatedPage(const std::string& colour, double duration) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: )" +
         colour + R"(; }
#box { position: absolute; top: 30%; width: 20%; height: 40%; background: #fff; }
#bar { position: absolute; bottom: 0; left: 0; height: 10%; background: #f80; }
</style></head><body><div id="box"></div><div id="bar"></div><script>
const box = document.getElementById('box'), bar = document.getElementById('bar');
window.film = { duration: )" +
         std::to_string(duration) + R"(, ready: Promise.resolve(), frame(t) {
  box.style.left = (t * 40) + '%';
  box.style.transform = 'rotate(' + (t * 90) + 'deg)';
  bar.style.width = (t * 50) + '%';
} };
</script></body></html>)";
}

// A 2 s film of 320 x 180: two page clips, then a video with its own sound, under a sound clip.
inline std::filesystem::path MakeFilm(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "shots");
  fs::create_directories(dir / "assets");
  (void)WriteFileAtomic(dir / "shots" / "a.html", AnimatedPage("#203060", 0.6));
  (void)WriteFileAtomic(dir / "shots" / "b.html", AnimatedPage("#602030", 0.6));
  FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-f", "lavfi", "-i",
          "sine=frequency=330:duration=1:sample_rate=48000", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
          "10", "-c:a", "aac", "-shortest", (dir / "assets" / "v.mp4").string()});
  FFmpeg({"-f", "lavfi", "-i", "sine=frequency=550:duration=2:sample_rate=48000", "-ac", "2",
          (dir / "assets" / "tone.wav").string()});
  (void)WriteFileAtomic(dir / "film.html", R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=320, height=180">
</head>
<body>
<section>
  <iframe id="a" src="shots/a.html#t=0,0.6"></iframe>
  <iframe id="b" src="shots/b.html#t=0,0.6" at="0.6"></iframe>
  <video id="v" src="assets/v.mp4#t=0,0.8" at="1.2" style="left: 0px; top: 0px; width: 320px; height: 180px"></video>
</section>
<section>
  <audio id="tone" src="assets/tone.wav#t=0,1.5" at="0.2" volume="0.5"></audio>
</section>
</body>
</html>
)");
  return dir;
}

}  // namespace fw::engine::testing
