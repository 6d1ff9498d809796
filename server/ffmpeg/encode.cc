#include "ffmpeg/encode.h"

#include "base/format.h"
#include "ffmpeg/child.h"
#include "ffmpeg/internal.h"

namespace fw::ffmpeg {

std::string ffmpegRate(rate::Rate r) {
  if (r.Den == 1) return Sprintf("%d", r.Num);
  return Sprintf("%d/%d", r.Num, r.Den);
}

std::string fromPicture(std::string_view still) {
  // A JPEG from the browser is full-range BT.601 YCbCr (JFIF), 4:2:0. The colour filter takes it to
  // limited-range BT.709 on the planes as they are, sample by sample; the scaler would go through
  // 16-bit RGB for a change of matrix (its fast path changes the range only), which cost several
  // times the encoding itself. The scaler before it only relabels the planes, a copy, except that
  // it takes an odd side (a scaled capture) to the even one the colour filter and 4:2:0 encoders
  // need, as the render's own even step would have done after it.
  if (still == "jpeg")
    return "scale=w=trunc(iw/2)*2:h=trunc(ih/2)*2:in_range=pc:out_range=pc,format=yuv420p,"
           "colorspace=ispace=bt470bg:irange=pc:iprimaries=bt709:"
           "itrc=bt709:all=bt709:range=tv:format=yuv420p,";
  // A PNG is RGB: the scaler's way into YUV takes the output matrix and keeps the alpha.
  return "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int,";
}

std::vector<std::string> encodeArgs(const std::filesystem::path& out, rate::Rate r, const Format& f,
                                    std::string_view still) {
  std::string rt = ffmpegRate(r);
  std::vector<std::string> a = {
      "-f", "image2pipe", "-framerate", rt, "-c:v", still == "jpeg" ? "mjpeg" : "png",
      // The smallest probe: by default ffmpeg reads about 5 MB of frames (a whole part) before it
      // decodes one, so encoding could not overlap the capture.
      "-probesize", "32", "-analyzeduration", "0", "-i", "-", "-vf", fromPicture(still) + f.Pix, "-r", rt};
  a.insert(a.end(), f.Video.begin(), f.Video.end());
  a.push_back(out.string());
  return a;
}

Status EncodeWith(const ToolPaths& tools, Chan<Frame>& frames, const std::filesystem::path& out, rate::Rate r,
                  const Format& f, std::string_view still, const Context& ctx,
                  const std::function<void()>& abort) {
  auto dropRest = [&] {
    while (frames.Receive()) {
    }
  };
  ProcessOptions opts;
  opts.argv = {tools.Ffmpeg};
  auto args = encodeArgs(out, r, f, still);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.in = Stdio::Pipe;
  opts.out = Stdio::Null;
  opts.err = Stdio::Pipe;
  auto started = Child::Start(ctx, opts);
  if (!started) {
    // The pipe and the process are made together; a pipe that could not be made shows as such.
    Error e = started.error().Is(ErrPipe) ? Errorf("ffmpeg stdin 管道: %w", started.error())
                                          : Errorf("启动 ffmpeg: %w", started.error());
    if (abort) abort();
    dropRest();
    return Fail(e);
  }
  Child& c = **started;
  std::optional<Error> writeErr;
  while (auto frame = frames.Receive()) {
    if (writeErr) continue;
    if (auto w = c.Write(*frame); !w) {
      writeErr = w.error();
      if (abort) abort();
    }
  }
  auto closed = c.CloseStdin();
  int code = c.Wait();
  if (code != 0) {
    return Fail(Errorf("ffmpeg 编码失败: %w\n%s", Error(ExitText(code)), std::string(TrimSpace(c.err()))));
  }
  if (writeErr) return Fail(Errorf("写入帧到 ffmpeg: %w", *writeErr));
  if (!closed) return Fail(Errorf("关闭 ffmpeg stdin: %w", closed.error()));
  return {};
}

}  // namespace fw::ffmpeg
