// The transparency watch: one ffmpeg per part of an opaque render reads the same PNG frames as the
// encoder and reports each frame's smallest alpha, so a pixel that shows through is noticed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"

namespace fw::ffmpeg {

// A pixel showed through (or its alpha could not be read, which counts the same).
inline constexpr ErrorId ErrShowsThrough{"a pixel shows through"};

// "a pixel shows through " + detail, which is ErrShowsThrough by identity.
Error ShowsThrough(std::string_view detail);

class Child;

class AlphaWatch {
 public:
  // Starts the watch's ffmpeg (the tools'), ended with `ctx`. Start failures are returned as they are.
  static Result<std::unique_ptr<AlphaWatch>> Start(const Context& ctx, const ToolPaths& tools);
  ~AlphaWatch();  // stops
  AlphaWatch(const AlphaWatch&) = delete;
  AlphaWatch& operator=(const AlphaWatch&) = delete;

  // Hands one PNG frame to the watch.
  Status Write(std::string_view frame);
  // The verdict once every frame is written: none when all `frames` were read fully opaque.
  Status Finish(std::int64_t frames);
  // Closes the pipe to the watch, once.
  void Close();
  // Closes the pipe, ends the process and waits for the reader.
  void Stop();

  // A frame with a pixel below full opacity has been reported.
  bool Clear() const { return clear_.load(); }
  // The frames reported so far.
  std::int64_t Read() const { return read_.load(); }

 private:
  AlphaWatch() = default;
  void readLoop();
  void waitEnded();

  std::unique_ptr<Child> cmd_;
  std::atomic<std::int64_t> read_{0};
  std::atomic<bool> clear_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  int code_ = -1;
  std::once_flag once_;
  std::thread reader_;
};

}  // namespace fw::ffmpeg
