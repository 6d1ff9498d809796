/*
 * Cuts a render's frames into fixed segments and feeds each one, in order, to an encoder thread of
 * its own through a channel. Put takes frames from any thread, holds the early ones in memory or
 * in files, and lets one caller at a time per segment send the run that has become ready. Finish
 * closes the channels, joins the encoders and keeps the first error. One mutex guards the
 * bookkeeping and is released around file work and sends.
 */
#include <algorithm>

#include "base/files.h"
#include "base/format.h"
#include "engine/segments_internal.h"
#include "engine/workers.h"

namespace fw::engine {

namespace fs = std::filesystem;

// For 120 frames 127 / 8 = 15 is raised to 48, for 3000 frames 375 is lowered to 250, and for 10
// frames 48 is cut to the count. It is at least 1 even for no frames, as the constructor steps by
// it and Put divides by it.
std::int64_t SegmentLength(std::int64_t count) {
  return std::max<std::int64_t>(1, std::min(count, std::clamp<std::int64_t>((count + 7) / 8, 48, 250)));
}

SegmentWriter::SegmentWriter(const Context& ctx, SegmentWriterDeps deps, std::int64_t first,
                             std::int64_t count)
    : deps_(std::move(deps)), first_(first), length_(SegmentLength(count)) {
  auto [c, cancel] = Context::WithCancel(ctx);
  ctx_ = c;
  cancel_ = cancel;
  for (std::int64_t a = first; a < first + count; a += length_) {
    auto g = std::make_unique<Seg>();
    g->a = g->next = a;
    g->b = std::min(a + length_, first + count);
    segs_.push_back(std::move(g));
  }
}

SegmentWriter::~SegmentWriter() {
  (void)Finish();
  cancel_();
}

void SegmentWriter::start(Seg& g) {
  g.ch = std::make_unique<Chan<ffmpeg::Frame>>();
  fs::path file = deps_.Dir / Sprintf("part-%d%s", (g.a - first_) / length_, deps_.Ext);
  g.encoder = std::thread([this, &g, file] {
    Status r;
    try {
      r = ffmpeg::EncodeWith(deps_.Tools, *g.ch, file, deps_.Rate, deps_.Format, deps_.Still, ctx_, [this] {
        std::call_once(aborted_, [this] {
          if (deps_.Aborted) deps_.Aborted();
        });
      });
    } catch (...) {
      r = Fail(PanickedCurrent());
      // Keep taking frames so that no Put is left waiting on the channel.
      while (g.ch->Receive()) {
      }
    }
    // Written without the lock; Finish reads it only after joining this thread.
    g.result = r;
  });
}

Result<std::string> SegmentWriter::load(Held h) {
  if (h.file.empty()) return std::move(h.bytes);
  auto bytes = ReadFile(h.file);
  std::error_code ec;
  fs::remove(h.file, ec);
  if (!bytes) return Fail(Errorf("a held frame could not be read back: %w", bytes.error()));
  return std::move(*bytes);
}

Status SegmentWriter::Put(const Context& ctx, std::int64_t j, std::string picture) {
  std::unique_lock<std::mutex> l(mu_);
  if (j < first_ || finished_ || (j - first_) / length_ >= static_cast<std::int64_t>(segs_.size()))
    return Fail(Sprintf("frame %d is not one of the render's", j));
  Seg& g = *segs_[static_cast<std::size_t>((j - first_) / length_)];
  auto given = [&] { return j < g.next || g.held.contains(j); };
  if (given()) return Fail(Sprintf("frame %d was given twice", j));
  Held h;
  // The frame its segment waits for stays in memory whatever its size, unless another Put is
  // sending, since it goes out at once.
  if ((j != g.next || g.sending) && heldBytes_ + picture.size() > deps_.HeldBytes) {
    // Written outside the lock: only this call gives frame j, so nobody sends it meanwhile.
    l.unlock();
    h.file = deps_.Dir / Sprintf("held-%d.%s", j, deps_.Still == "png" ? "png" : "jpg");
    if (auto w = WriteFileAtomic(h.file, picture); !w)
      return Fail(Errorf("a frame could not be held: %w", w.error()));
    l.lock();
    if (given()) return Fail(Sprintf("frame %d was given twice", j));
  } else {
    heldBytes_ += picture.size();
    h.bytes = std::move(picture);
  }
  g.held.emplace(j, std::move(h));
  // The sending Put looks in `held` again after each frame, and clears `sending` under the same
  // hold of the lock in which it found none. So, unless its send fails, it also takes this frame.
  if (g.sending) return {};
  g.sending = true;
  Status out;
  while (g.next < g.b) {
    auto it = g.held.find(g.next);
    if (it == g.held.end()) break;
    Held next = std::move(it->second);
    g.held.erase(it);
    heldBytes_ -= next.bytes.size();
    if (!g.ch) start(g);
    // Reading and sending may wait, so other Puts can hold frames meanwhile; `sending` keeps the
    // order.
    l.unlock();
    auto pic = load(std::move(next));
    bool sent = pic && g.ch->Send(std::move(*pic), ctx);
    l.lock();
    if (!pic) {
      out = Fail(pic.error());
      break;
    }
    if (!sent) {
      out = Fail(ErrCancelled);
      break;
    }
    if (++g.next == g.b) g.ch->Close();
  }
  g.sending = false;
  return out;
}

Status SegmentWriter::Finish() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (finished_) return result_;
    finished_ = true;
    for (auto& g : segs_)
      if (g->ch) g->ch->Close();
  }
  Status first;
  for (auto& g : segs_) {
    // Joined without the lock, which a Put returning from its send must take again.
    if (g->encoder.joinable()) g->encoder.join();
    if (first && !g->result) first = g->result;
  }
  std::error_code ec;
  // Frames held behind a gap were never sent, so their files are still here.
  for (auto& g : segs_)
    for (auto& [j, h] : g->held)
      if (!h.file.empty()) fs::remove(h.file, ec);
  std::lock_guard<std::mutex> l(mu_);
  result_ = first;
  return first;
}

std::vector<Segment> SegmentWriter::Segments() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Segment> out;
  for (const auto& g : segs_)
    if (g->ch)
      out.push_back({g->a, g->b, deps_.Dir / Sprintf("part-%d%s", (g->a - first_) / length_, deps_.Ext)});
  return out;
}

}  // namespace fw::engine
