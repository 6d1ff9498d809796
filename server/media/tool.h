// Media derivation runs ffmpeg and ffprobe through this runner: a process-wide number of slots
// bounds how many run at once, each output stream is captured up to a cap, and every failure is a
// media error whose status the studio's media routes answer with.
//
//   media::Tools tools;
//   auto json = tools.Run("ffprobe", {"-v", "error", "-show_format", file}, tools.General, false);
//   if (!json) return Fail(json.error());  // a media error: 501 missing, 422 failed
#pragma once

#include <cstddef>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::media {

// The identity of every media error: the failure of a media operation that a route answers with its
// status and text.
inline constexpr ErrorId ErrMedia{"media"};

// A counting limit on tool runs; Hold takes a slot for its life, waiting while all are taken.
class Slots {
 public:
  explicit Slots(std::ptrdiff_t n) : sem_(n) {}
  class Hold {
   public:
    explicit Hold(Slots& s) : s_(s) { s_.sem_.acquire(); }
    ~Hold() { s_.sem_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Slots& s_;
  };

 private:
  std::counting_semaphore<64> sem_;
};

// Where the tools are found, and a look at every run for tests.
struct ToolDeps {
  std::string FFmpeg = "ffmpeg";  // a plain name is looked up on PATH
  std::string FFprobe = "ffprobe";
  // Called on the calling task just before a tool process starts, with the tool's name and args.
  std::function<void(std::string_view tool, const std::vector<std::string>& args)> Started;
};

// Unread bytes one output stream may hold; past it the process is killed.
inline constexpr std::size_t kOutputCap = 67108864;

class Tools {
 public:
  explicit Tools(ToolDeps d = {}) : d_(std::move(d)) {}

  // Probes, posters, frames, waves and loudness: 3 at once. Sound-copy encodings: 2 at once.
  Slots General{3};
  Slots SoundCopies{2};

  // Runs ffprobe (when `tool` is "ffprobe") or ffmpeg with the args, holding a slot of `slots`,
  // without standard input or time limit; gives its standard output (its error output when
  // `wantErr`). Fails with media error 501 when the program is missing, 422 when it cannot start,
  // passes the output cap or ends with failure (the text: the last line of its error output).
  Result<std::string> Run(std::string_view tool, const std::vector<std::string>& args, Slots& slots,
                          bool wantErr);
  // Runs ffmpeg with the args and no slot, its output neither captured nor shown; true when it ran
  // and ended well.
  bool RunFree(const std::vector<std::string>& args);

 private:
  ToolDeps d_;
};

}  // namespace fw::media
