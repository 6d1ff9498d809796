/*
 * Decodes a model's event stream into a completion: text, reasoning, tool calls, usage and the
 * finish reason. Lines come from a buffered reader until [DONE], the end of the stream or an
 * error. A data line goes first to a quick text scan and, where that declines, to the JSON parser;
 * once a line's shape is kept, further lines of that shape are taken straight from the buffer.
 * Pieces of tool calls gather by index and reach the completion only when decoding stops, also
 * after an error.
 */
#include "agent/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "agent/internal.h"
#include "agent/textframe.h"
#include "base/format.h"
#include "jsval/value.h"

namespace fw::agent {
namespace {

using jsval::Value;

// A frame's key holds a kind the frame does not allow.
constexpr ErrorId errFrameShape{"frame shape"};

Error shape(std::string_view key) { return Error(std::string(key) + ": 类型不对", errFrameShape); }

bool absent(const Value* v) { return !v || v->Kind() == jsval::kNull || v->Kind() == jsval::kUndefined; }

// An optional text of the frame, viewed in place: whether it was present (null counts as absent).
Result<bool> text(const Value& obj, std::string_view key, std::string_view* out) {
  const Value* v = obj.Member(key);
  // Leaves *out as it was, so callers start from an empty view and need not ask whether the key
  // was there.
  if (absent(v)) return false;
  if (v->Kind() != jsval::kString) return Fail(shape(key));
  *out = v->Str();
  return true;
}

Result<const Value*> object(const Value& obj, std::string_view key) {
  const Value* v = obj.Member(key);
  if (absent(v)) return nullptr;
  if (v->Kind() != jsval::kObject) return Fail(shape(key));
  return v;
}

// Takes 3 and 3.0 but not 2.5. The bound lies below 2^53, about 9.007e15, where doubles still hold
// every whole number, so the cast is exact; NaN fails the trunc comparison and infinity the bound.
Result<long long> whole(const Value& obj, std::string_view key, long long dflt) {
  const Value* v = obj.Member(key);
  if (absent(v)) return dflt;
  if (v->Kind() != jsval::kNumber || std::trunc(v->Num()) != v->Num() || std::abs(v->Num()) > 9.0e15)
    return Fail(shape(key));
  return static_cast<long long>(v->Num());
}

// The tool calls as the deltas build them, by stream index.
using Calls = std::map<long long, ToolCall>;

// The map hands the calls over in index order, whatever order their deltas came in. A call without
// an id gets one from its index, such as call_0, and empty arguments become an empty JSON object.
void finish(Completion& c, Calls& calls) {
  c.ToolCalls.clear();
  for (auto& [index, call] : calls) {
    if (call.ID.empty()) call.ID = Sprintf("call_%d", index);
    if (call.Function.Arguments.empty()) call.Function.Arguments = "{}";
    c.ToolCalls.push_back(std::move(call));
  }
  calls.clear();
}

// Merges one piece into its call: the first id and name that are not empty stay, while arguments
// are joined in order of arrival, so {"a" and then :1} give {"a":1}. A missing index counts as 0.
Status toolDelta(const Value& d, Calls& calls) {
  if (d.Kind() != jsval::kObject) return Fail(shape("tool_calls"));
  auto index = whole(d, "index", 0);
  if (!index) return Fail(index.error());
  ToolCall& call = calls[*index];  // the first delta makes it, with type "function"
  std::string_view id, name, args;
  auto hasID = text(d, "id", &id);
  if (!hasID) return Fail(hasID.error());
  if (call.ID.empty() && !id.empty()) call.ID = id;
  auto fn = object(d, "function");
  if (!fn) return Fail(fn.error());
  if (*fn) {
    auto hasName = text(**fn, "name", &name);
    if (!hasName) return Fail(hasName.error());
    if (call.Function.Name.empty() && !name.empty()) call.Function.Name = name;
    auto hasArgs = text(**fn, "arguments", &args);
    if (!hasArgs) return Fail(hasArgs.error());
    if (*hasArgs) call.Function.Arguments += args;
  }
  return {};
}

// Counts are gathered aside and stored together, so a bad one leaves the earlier usage whole. A
// later usage object replaces the former, with 0 for a missing count.
Status usageOf(const Value& u, Completion& c) {
  agent::Usage got;
  for (auto [key, field] :
       {std::pair{"prompt_tokens", &got.Prompt}, std::pair{"completion_tokens", &got.Completion},
        std::pair{"total_tokens", &got.Total}}) {
    auto n = whole(u, key, 0);
    if (!n) return Fail(n.error());
    *field = *n;
  }
  c.Usage = got;
  return {};
}

// Started is set before the callback runs. The callback gets views that may point into the frame
// or the read buffer, so it must copy what it keeps. An empty finish reason does not erase an
// earlier one.
void applyText(Completion& c, std::string_view content, std::string_view reasoning,
               std::string_view finishReason, const DeltaFn& onDelta) {
  c.Text += content;
  c.Reasoning += reasoning;
  if (!content.empty() || !reasoning.empty()) {
    c.Started = true;
    if (onDelta) onDelta(content, reasoning);
  }
  if (!finishReason.empty()) c.FinishReason = std::string(finishReason);
}

// Applies the first choice of a frame.
Status choice(const Value& ch, Completion& c, Calls& calls, const DeltaFn& onDelta) {
  if (ch.Kind() == jsval::kNull) return {};
  if (ch.Kind() != jsval::kObject) return Fail(shape("choices"));
  std::string_view content, reasoning, finishReason;
  auto delta = object(ch, "delta");
  if (!delta) return Fail(delta.error());
  if (*delta) {
    const Value& d = **delta;
    if (auto st = text(d, "content", &content); !st) return Fail(st.error());
    if (auto st = text(d, "reasoning_content", &reasoning); !st) return Fail(st.error());
    if (reasoning.empty())
      if (auto st = text(d, "reasoning", &reasoning); !st) return Fail(st.error());
    const Value* tc = d.Member("tool_calls");
    if (!absent(tc)) {
      if (tc->Kind() != jsval::kArray) return Fail(shape("tool_calls"));
      for (const Value& item : tc->Items()) {
        if (auto st = toolDelta(item, calls); !st) return Fail(st.error());
        c.Started = true;
      }
    }
  }
  if (auto st = text(ch, "finish_reason", &finishReason); !st) return Fail(st.error());
  // Comes last, so a frame with a bad field passes none of its text on; tool call pieces read
  // before the fault stay merged.
  applyText(c, content, reasoning, finishReason, onDelta);
  return {};
}

Error frameError(const Error& cause) { return Error("解析模型流帧失败:" + cause.text(), cause); }

// What decoding keeps from frame to frame.
struct Decoding {
  Completion& c;
  Calls calls;
  const DeltaFn& onDelta;
  bool scanTextFrames;
  TextFrameRoom room;
  LineShape line;
};

// Takes the blank lines and the lines shaped like the last plain text line that lie whole in the
// buffer, straight from it: the road of nearly every line of a long answer.
void shapedLines(BufReader& in, Decoding& d) {
  // The view stays good through the callbacks because the buffer moves on only at the Skip below.
  // A line that does not fit the shape, or is not whole, stops the loop and is left for ViewLine.
  std::string_view bytes = in.Buffered();
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] == '\n') {
      ++at;
      continue;
    }
    std::string_view content;
    std::size_t n = ScanShapedLine(bytes.substr(at), d.line, &content, &d.room.Content);
    if (n == 0) break;
    if (!content.empty()) {
      d.c.Text += content;
      d.c.Started = true;
      if (d.onDelta) d.onDelta(content, {});
    }
    at += n;
  }
  in.Skip(at);
}

// Keeps the shape of a line whose frame's shape the scan just took, when a line feed ended it.
void keepShape(std::string_view line, std::string_view data, Decoding& d) {
  // After must include the line end, so a last line without one gives no shape. data has to be a
  // view into line: for "data: {...}" the pointer difference puts "data: " in front of the frame's
  // own beginning.
  if (!line.ends_with('\n')) return;
  d.line.Before.assign(line.data(), data.data());
  d.line.Before += d.room.Before;
  d.line.After = d.room.After;
  d.line.After.append(data.data() + data.size(), line.data() + line.size());
  d.line.Shaped = true;
}

// Applies one data frame of `line`; gives the error that ends decoding, if any.
std::optional<Error> frame(std::string_view line, std::string_view data, Decoding& d) {
  if (d.scanTextFrames) {
    TextFrame t;
    if (ScanTextFrame(data, &t, &d.room)) {
      applyText(d.c, t.Content, t.Reasoning, t.FinishReason, d.onDelta);
      if (t.NewShape) keepShape(line, data, d);
      return std::nullopt;
    }
  }
  Completion& c = d.c;
  Calls& calls = d.calls;
  const DeltaFn& onDelta = d.onDelta;
  auto v = jsval::Parse(data);
  if (!v) return frameError(v.error());
  if (v->Kind() != jsval::kObject) return frameError(shape("frame"));
  auto err = object(*v, "error");
  if (!err) return frameError(err.error());
  if (*err) {
    std::string_view message, type;
    if (auto st = text(**err, "message", &message); !st) return frameError(st.error());
    if (auto st = text(**err, "type", &type); !st) return frameError(st.error());
    // Copies both texts, since the views end with the parsed value. The error goes out without the
    // frame wrapper, as the frame itself was read correctly.
    StreamError se{std::string(message), std::string(type)};
    return Error::WithDetail(se.Text(), ErrStreamError, 0, se);
  }
  auto usage = object(*v, "usage");
  if (!usage) return frameError(usage.error());
  if (*usage)
    if (auto st = usageOf(**usage, c); !st) return frameError(st.error());
  const Value* choices = v->Member("choices");
  if (!absent(choices)) {
    if (choices->Kind() != jsval::kArray) return frameError(shape("choices"));
    // An empty list is no fault: such a frame can still bring usage, which was taken above.
    if (choices->Len() > 0)
      if (auto st = choice(choices->Index(0), c, calls, onDelta); !st) return frameError(st.error());
  }
  return std::nullopt;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Status lineLimit(std::size_t n) {
  if (n > kMaxStreamLine) return Fail(ErrLineTooLong);
  return {};
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Decodes until the stream's end; gives the error that ends it, or nothing for a good end.
std::optional<Error> decodeLines(BufReader& in, Decoding& d) {
  std::string spill;
  for (;;) {
    if (d.line.Shaped) shapedLines(in, d);
    std::string_view line;
    auto more = in.ViewLine(&line, &spill);
    if (!more) return more.error();
    // Only an empty line together with the end stops here. A last line without a line feed is
    // decoded first, and the next round finds the end, which is good only if a finish reason has
    // come.
    if (!*more && line.empty()) {
      if (!d.c.FinishReason.empty()) return std::nullopt;
      return Error(ErrUnexpectedEOF);
    }
    std::string_view l = trimLineEnd(line);
    if (!l.starts_with("data:")) continue;
    std::string_view rest = trimSpace(l.substr(5));
    if (rest.empty()) continue;
    if (rest == "[DONE]") return std::nullopt;
    if (auto err = frame(line, rest, d)) return err;
  }
}

}  // namespace

Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  std::size_t k = std::min(n, bytes_.size());
  std::memcpy(buf, bytes_.data(), k);
  bytes_.remove_prefix(k);
  return k;
}

// At least 16 bytes, because a read into an empty buffer would give 0 and look like the end of the
// input.
BufReader::BufReader(Reader& in, std::size_t size) : in_(in), buf_(std::max<std::size_t>(size, 16)) {}

// Overwrites the buffer, so it may be called only when all of it has been used. Resetting both
// marks first leaves it empty, not stale, when the read fails.
Status BufReader::fill() {
  at_ = end_ = 0;
  auto n = in_.Read(buf_.data(), buf_.size());
  if (!n) return Fail(n.error());
  end_ = *n;
  return {};
}

Result<std::size_t> BufReader::Read(char* buf, std::size_t n) {
  if (at_ == end_) {
    // A request at least as large as the buffer skips the extra copy, but only while nothing is
    // buffered, or bytes would come out of order.
    if (n >= buf_.size()) return in_.Read(buf, n);
    if (auto st = fill(); !st) return Fail(st.error());
  }
  std::size_t k = std::min(n, end_ - at_);
  std::memcpy(buf, buf_.data() + at_, k);
  at_ += k;
  return k;
}

// Appends without clearing; true means a line feed ended the line, false that the input ended,
// with any tail left in it. piece sees the total length after each part, so an overlong line is
// stopped before it is read whole.
Result<bool> BufReader::AppendLine(std::string* line, const std::function<Status(std::size_t)>& piece) {
  for (;;) {
    if (at_ == end_) {
      if (auto st = fill(); !st) return Fail(st.error());
      if (end_ == 0) return false;
    }
    const char* start = buf_.data() + at_;
    const void* lf = std::memchr(start, '\n', end_ - at_);
    std::size_t k = lf ? static_cast<const char*>(lf) - start + 1 : end_ - at_;
    line->append(start, k);
    at_ += k;
    if (piece)
      if (auto st = piece(line->size()); !st) return Fail(st.error());
    if (lf) return true;
  }
}

std::string StreamError::Text() const {
  if (Type.empty()) return "模型流出错:" + Message;
  return "模型流出错(" + Type + "):" + Message;
}

// A line that lies whole in the buffer is viewed in place and stays valid until the next read; one
// that crosses the buffer's end is put together in spill.
Result<bool> BufReader::ViewLine(std::string_view* line, std::string* spill) {
  if (at_ == end_) {
    if (auto st = fill(); !st) return Fail(st.error());
    if (end_ == 0) {
      *line = {};
      return false;
    }
  }
  const char* start = buf_.data() + at_;
  if (const void* lf = std::memchr(start, '\n', end_ - at_)) {
    std::size_t k = static_cast<const char*>(lf) - start + 1;
    at_ += k;
    *line = {start, k};
    if (k > kMaxStreamLine) return Fail(ErrLineTooLong);
    return true;
  }
  spill->clear();
  auto ended = AppendLine(spill, lineLimit);
  if (!ended) return Fail(ended.error());
  *line = *spill;
  return *ended;
}

Result<bool> readLine(BufReader& in, std::string& line) {
  line.clear();
  auto ended = in.AppendLine(&line, lineLimit);
  if (!ended) return Fail(ended.error());
  // An empty line also leaves the text empty but returns true, so false means the end alone.
  if (!*ended && line.empty()) return false;
  line.resize(trimLineEnd(line).size());
  return true;
}

Decoded decodeStream(Reader& body, const DeltaFn& onDelta, bool scanTextFrames) {
  std::unique_ptr<BufReader> own;
  auto* buffered = dynamic_cast<BufReader*>(&body);
  // A reader with a large enough buffer is used directly; a smaller one is wrapped, as quick
  // reading needs whole lines in the buffer.
  if (!buffered || buffered->Size() < kStreamBuffer) {
    own = std::make_unique<BufReader>(body, kStreamBuffer);
    buffered = own.get();
  }
  Decoded out;
  Decoding d{out.Completion, {}, onDelta, scanTextFrames, {}, {}};
  out.Err = decodeLines(*buffered, d);
  // Runs after an error too, so the caller gets the tool calls gathered so far beside the error.
  finish(out.Completion, d.calls);
  return out;
}

Decoded DecodeStream(Reader& body, const DeltaFn& onDelta) { return decodeStream(body, onDelta, true); }

}  // namespace fw::agent
