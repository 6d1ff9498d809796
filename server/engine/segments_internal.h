// The encoded segments of a render: its output frames cut at boundaries fixed by the frame count
// alone, each segment encoded by one ffmpeg run from its frames in order, whichever page drew them
// and whenever it did. x264 encodes the frames after a segment's start by what came before, so
// segments that began wherever a page happened to finish gave other bytes on every render; with
// fixed segments the pages still share the drawing as they go, and the file is the same each time.
//
//   SegmentWriter w(dctx, deps, first, count);
//   w.Put(ctx, j, jpeg);      // from any page's task, in any order across tasks
//   Status s = w.Finish();    // every encoder done; w.Segments() are joined in order
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "ffmpeg/encode.h"
#include "ffmpeg/format.h"
#include "rate/rate.h"

namespace fw::engine {

// The frames of each segment of a render of `count` frames: an eighth of them, so that several
// encoders run at once, within 48 (a new segment costs a key frame) and 250 (x264's own key frame
// distance), and never more than the count.
std::int64_t SegmentLength(std::int64_t count);

struct SegmentWriterDeps {
  ToolPaths Tools;
  rate::Rate Rate;
  ffmpeg::Format Format;
  std::string Still;          // "jpeg", or "png" for pictures with transparency
  std::filesystem::path Dir;  // where segment k is written as "part-<k><Ext>", and held frames wait
  std::string Ext;            // the output's extension, with its dot
  std::function<void()>
      Aborted;  // called once, on an encoder's thread, when an encoder can take no more frames
  std::size_t HeldBytes = std::size_t{128} << 20;  // frames held in memory past this wait in files instead
};

// One encoded segment: output frames [A, B) in File.
struct Segment {
  std::int64_t A = 0, B = 0;
  std::filesystem::path File;
};

class SegmentWriter {
 public:
  // Segments of the output frames [first, first + count) of SegmentLength(count) frames each; each
  // segment's encoder starts with its first frame, under a child of `ctx`.
  SegmentWriter(const Context& ctx, SegmentWriterDeps deps, std::int64_t first, std::int64_t count);
  ~SegmentWriter();  // Finish
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Takes output frame j's picture, from any thread. When j is the next frame its segment waits for,
  // it is sent to the segment's encoder with every held frame after it, waiting while the encoder
  // takes them; otherwise it is held. ErrCancelled when `ctx` ends first; an error for a frame outside
  // the render or given twice, or a held frame that could not be written or read back.
  Status Put(const Context& ctx, std::int64_t j, std::string picture);
  // Closes every segment (one whose frames did not all come ends short) and waits for every
  // encoder; the first encoder's error in frame order, if any. Idempotent.
  Status Finish();
  // Every segment that was begun, in frame order.
  std::vector<Segment> Segments();

 private:
  struct Held {
    std::string bytes;
    std::filesystem::path file;  // set when the picture waits on disk instead
  };
  struct Seg {
    std::int64_t a = 0, b = 0, next = 0;
    bool sending = false;  // a Put is handing this segment's frames to its encoder
    std::map<std::int64_t, Held> held;
    std::unique_ptr<Chan<ffmpeg::Frame>> ch;  // made when its first frame is sent
    std::thread encoder;
    Status result;  // the encoder's, written by its thread before it ends
  };
  // Starts segment `g`'s encoder; under mu_.
  void start(Seg& g);
  Result<std::string> load(Held h);

  const SegmentWriterDeps deps_;
  const std::int64_t first_, length_;
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;  // guards every Seg's fields but its encoder's `result`, heldBytes_, finished_ and result_
  std::vector<std::unique_ptr<Seg>> segs_;
  std::size_t heldBytes_ = 0;
  bool finished_ = false;
  Status result_;  // what Finish found
  std::once_flag aborted_;
};

}  // namespace fw::engine
