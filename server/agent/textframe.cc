#include "agent/textframe.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "agent/internal.h"
#include "base/encode.h"
#include "base/utf16.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace fw::agent {
namespace {

// A value of a key the frame reads: absent (or null), a text, or something the scan leaves alone.
enum class Slot { kAbsent, kText, kOther };

struct Texts {
  Slot content = Slot::kAbsent, reasoningContent = Slot::kAbsent, reasoning = Slot::kAbsent,
       finish = Slot::kAbsent;
  std::string_view contentText, reasoningContentText, reasoningText, finishText;
  // Keys given so far, null ones included: one given twice would need JSON.parse's last-one-wins,
  // which the full parse does.
  bool seenDelta = false, seenFinish = false, seenContent = false, seenReasoningContent = false,
       seenReasoning = false;
  // Where the content's string lies in the frame, quotes excluded, when it is one.
  const char* contentBegin = nullptr;
  const char* contentEnd = nullptr;
};

bool once(bool& seen) { return !std::exchange(seen, true); }

#if defined(__SSE2__)
// The bytes of the 16 at `p` that end a plain run of a string, one bit each.
inline unsigned stops16(const char* p) {
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, bytes from 0x80 up are below 0x20 too, so one compare finds them with the controls.
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, slash)),
                             _mm_cmplt_epi8(b, space));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

#if defined(__x86_64__)
// stops16 over 64 bytes at a time, for long texts: the first stop, or where fewer than 64 are left.
__attribute__((target("avx2"))) const char* plainEndAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"'), slash = _mm256_set1_epi8('\\'), space = _mm256_set1_epi8(0x20);
  for (; end - p >= 64; p += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    __m256i lo = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, quote), _mm256_cmpeq_epi8(a, slash)),
                                 _mm256_cmpgt_epi8(space, a));
    __m256i hi = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, quote), _mm256_cmpeq_epi8(b, slash)),
                                 _mm256_cmpgt_epi8(space, b));
    __m256i any = _mm256_or_si256(lo, hi);
    if (!_mm256_testz_si256(any, any)) {
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
      return p + __builtin_ctzll(mask);
    }
  }
  return p;
}

// Whether the processor runs AVX2, asked once.
bool hasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The bytes of a 32-byte block that are wrong as UTF-8 given the block before it, nonzero where
// wrong: each pair of neighbouring bytes is looked up by its first byte's nibbles and its second's
// high nibble, which flag what the pair may not be, and a third or fourth byte must follow a lead
// two or three places back.
__attribute__((target("avx2"))) inline __m256i utf8Errors(__m256i in, __m256i before) {
  constexpr char tooShort = 1 << 0, tooLong = 1 << 1, overlong3 = 1 << 2, tooLarge = 1 << 3,
                 surrogate = 1 << 4, overlong2 = 1 << 5, tooLarge1000 = 1 << 6, overlong4 = 1 << 6,
                 twoConts = static_cast<char>(1 << 7);
  constexpr char carry = tooShort | tooLong | twoConts;
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // Byte by byte the block shifted on by 1, 2 and 3, the block before filling in.
  __m256i joined = _mm256_permute2x128_si256(before, in, 0x21);
  __m256i prev1 = _mm256_alignr_epi8(in, joined, 15), prev2 = _mm256_alignr_epi8(in, joined, 14),
          prev3 = _mm256_alignr_epi8(in, joined, 13);
  const __m256i firstHigh = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts,
                    twoConts, twoConts, twoConts, tooShort | overlong2, tooShort,
                    tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4));
  const __m256i firstLow = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry, carry | tooLarge,
      carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
      carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
      carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
      carry | tooLarge | tooLarge1000 | surrogate, carry | tooLarge | tooLarge1000,
      carry | tooLarge | tooLarge1000));
  constexpr char cont8 = tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
                 cont9 = tooLong | overlong2 | twoConts | overlong3 | tooLarge,
                 contAB = tooLong | overlong2 | twoConts | surrogate | tooLarge;
  const __m256i secondHigh = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, cont8,
                    cont9, contAB, contAB, tooShort, tooShort, tooShort, tooShort));
  __m256i prev1High = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), lowNibble);
  __m256i inHigh = _mm256_and_si256(_mm256_srli_epi16(in, 4), lowNibble);
  __m256i special =
      _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(firstHigh, prev1High),
                                        _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, lowNibble))),
                       _mm256_shuffle_epi8(secondHigh, inHigh));
  // From 0xE0 up a lead wants a third byte, from 0xF0 up a fourth.
  __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m256i wanted =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(wanted, special);
}

// The first quote, backslash or control byte from `p` on, a byte past ASCII, when every byte
// before it is well-formed UTF-8; null when one is not, or when no such byte comes before `end`. A
// text of many characters past ASCII is checked 32 bytes at a time.
__attribute__((target("avx2"))) const char* utf8TextEndAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"'), slash = _mm256_set1_epi8('\\'),
                control = _mm256_set1_epi8(0x1F);
  // The byte before `p` is plain ASCII (or the opening quote), so no sequence runs into the block.
  __m256i before = _mm256_setzero_si256();
  char tail[32];
  while (p < end) {
    __m256i in;
    if (end - p >= 32) {
      in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else {
      // The last bytes, padded with NULs: a sequence cut off by the end is then wrong too.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, static_cast<std::size_t>(end - p));
      in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail));
    }
    __m256i stop =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(in, quote), _mm256_cmpeq_epi8(in, slash)),
                        _mm256_cmpeq_epi8(_mm256_max_epu8(in, control), control));
    auto stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(stop));
    auto wrong = ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(utf8Errors(in, before), _mm256_setzero_si256())));
    if (stops) {
      // A sequence cut off by the stop shows at the stop itself.
      int at = __builtin_ctz(stops);
      if (wrong & static_cast<std::uint32_t>((std::uint64_t{2} << at) - 1)) return nullptr;
      return p + at < end ? p + at : nullptr;
    }
    if (wrong) return nullptr;
    before = in;
    p += 32;
  }
  return nullptr;
}
#endif

// The first byte from `p` on that is a quote, a backslash, below a space or above ASCII, or `end`.
// Most texts are a token long, which the first 16 bytes settle.
const char* plainEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    if (unsigned mask = stops16(p)) return p + __builtin_ctz(mask);
    p += 16;
#if defined(__x86_64__)
    if (end - p >= 64 && hasAvx2()) p = plainEndAvx2(p, end);
#endif
    for (; end - p >= 16; p += 16)
      if (unsigned mask = stops16(p)) return p + __builtin_ctz(mask);
  }
#endif
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `p` (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0: the check of every character of a text in Chinese.
inline std::size_t wellFormed(const unsigned char* p, std::ptrdiff_t left) {
  auto follows = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && follows(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !follows(p[2])) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !follows(p[2]) || !follows(p[3])) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

// One pass over the frame; every step answers false as soon as the frame leaves the common shape.
class Scanner {
 public:
  Scanner(std::string_view data, TextFrameRoom* room)
      : p_(data.data()), end_(data.data() + data.size()), room_(room) {}

  // The rest of a string after its opening quote, as `string` reads it with a room.
  bool stringRest(std::string_view* out, std::string* room) { return string(out, room); }
  const char* at() const { return p_; }

  bool frame(Texts* t) {
    bool sawChoices = false;
    if (!members([&](std::string_view key) {
          if (key == "choices") return !std::exchange(sawChoices, true) && choices(t);
          if (key == "error" || key == "usage") return null();
          return scalar();
        }))
      return false;
    space();
    return p_ == end_;
  }

 private:
  bool choices(Texts* t) {
    if (!take('[') || !take('{') || !choice(t)) return false;
    return take(']');
  }

  // The object's opening brace already taken.
  bool choice(Texts* t) {
    return objectRest([&](std::string_view key) {
      if (key == "delta") return once(t->seenDelta) && take('{') && delta(t);
      if (key == "finish_reason")
        return once(t->seenFinish) && text(&t->finish, &t->finishText, &room_->FinishReason);
      return scalar();
    });
  }

  bool delta(Texts* t) {
    return objectRest([&](std::string_view key) {
      if (key == "content") {
        const char* begin = p_ + 1;
        if (!once(t->seenContent) || !text(&t->content, &t->contentText, &room_->Content)) return false;
        if (t->content == Slot::kText) t->contentBegin = begin, t->contentEnd = p_ - 1;
        return true;
      }
      if (key == "reasoning_content")
        return once(t->seenReasoningContent) &&
               text(&t->reasoningContent, &t->reasoningContentText, &room_->ReasoningContent);
      if (key == "reasoning")
        return once(t->seenReasoning) && text(&t->reasoning, &t->reasoningText, &room_->Reasoning);
      if (key == "tool_calls") return false;
      return scalar();
    });
  }

  // An object from its opening brace.
  template <typename Member>
  bool members(Member&& member) {
    return take('{') && objectRest(member);
  }

  template <typename Member>
  bool objectRest(Member&& member) {
    space();
    if (p_ < end_ && *p_ == '}') return ++p_, true;
    for (;;) {
      std::string_view key;
      if (!keyText(&key) || !take(':')) return false;
      space();
      if (!member(key)) return false;
      space();
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
      space();
    }
  }

  // A text or null into `slot`.
  bool text(Slot* slot, std::string_view* out, std::string* room) {
    if (p_ < end_ && *p_ == 'n') return word("null");
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    if (!string(out, room)) return false;
    *slot = Slot::kText;
    return true;
  }

  bool null() { return word("null"); }

  bool scalar() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return string(nullptr, nullptr);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
      return false;
    p_ += w.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > from;
  }

  // A key of plain ASCII without escapes, so that its bytes are its name.
  bool keyText(std::string_view* key) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* from = ++p_;
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        *key = {from, static_cast<std::size_t>(p_ - from)};
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  // Moves p_ to the next byte that is a quote, a backslash, below a space or above ASCII.
  void plainRun() { p_ = plainEnd(p_, end_); }

  // The rest of a string after its opening quote. With `room`, its text: a view of the frame when
  // it holds no escape, else unescaped into the room. Without, it is only checked and passed.
  bool string(std::string_view* out, std::string* room) {
    const char* run = p_;
    bool copied = false;
    if (room) room->clear();
    for (;;) {
      plainRun();
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) {
          if (copied) {
            room->append(run, p_);
            *out = *room;
          } else {
            *out = {run, static_cast<std::size_t>(p_ - run)};
          }
        }
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        // Ill-formed UTF-8 is repaired by the full parse; only a well-formed sequence passes here.
        // Characters past ASCII come in runs (a text in Chinese is one), checked one after another.
#if defined(__x86_64__)
        if (room && hasAvx2()) {
          p_ = utf8TextEndAvx2(p_, end_);
          if (!p_) return false;
          continue;
        }
#endif
        do {
          std::size_t len = wellFormed(reinterpret_cast<const unsigned char*>(p_), end_ - p_);
          if (len == 0) {
            if (room) return false;
            DecodeRune(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, &len);
          }
          p_ += len;
        } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
        continue;
      }
      // A backslash.
      if (room) room->append(run, p_);
      copied = true;
      ++p_;
      if (!escape(room)) return false;
      run = p_;
    }
  }

  bool escape(std::string* room) {
    if (p_ == end_) return false;
    char c = *p_++;
    char plain;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unicode(room);
      default:
        return false;
    }
    if (room) room->push_back(plain);
    return true;
  }

  // \uXXXX outside the surrogates; a surrogate's joining and repair is the full parse's.
  bool unicode(std::string* room) {
    if (end_ - p_ < 4) return false;
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigitValue(p_[i]);
      if (d < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    if (cp >= 0xD800 && cp <= 0xDFFF) return room == nullptr;
    if (room) AppendRune(*room, cp);
    return true;
  }

  bool take(char c) {
    space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* end_;
  TextFrameRoom* room_;
};

// `before`, a string that ScanTextFrame reads, and `after` from the start of `bytes`: where they
// end, or null.
const char* shapedText(std::string_view bytes, std::string_view before, std::string_view after,
                       std::string_view* content, std::string* room) {
  if (bytes.size() <= before.size() + after.size() ||
      std::memcmp(bytes.data(), before.data(), before.size()) != 0)
    return nullptr;
  const char* from = bytes.data() + before.size();
  const char* end = bytes.data() + bytes.size();
  const char* p = plainEnd(from, end);
#if defined(__x86_64__)
  if (p < end && static_cast<unsigned char>(*p) >= 0x80 && hasAvx2()) {
    p = utf8TextEndAvx2(p, end);
    if (!p) return nullptr;
  }
#endif
  if (p < end && *p == '"') {
    *content = {from, static_cast<std::size_t>(p - from)};
    ++p;
  } else {
    // Escapes or bytes past ASCII: the string read as any other is.
    Scanner s({from, static_cast<std::size_t>(end - from)}, nullptr);
    if (!s.stringRest(content, room)) return nullptr;
    p = s.at();
  }
  if (static_cast<std::size_t>(end - p) < after.size() || std::memcmp(p, after.data(), after.size()) != 0)
    return nullptr;
  return p + after.size();
}

}  // namespace

bool ScanTextFrame(std::string_view data, TextFrame* out, TextFrameRoom* room) {
  // A gateway writes every text frame of an answer alike but for the text, so a frame that is a
  // frame read before with only the content's string changed says what that one said. The
  // string is a token of its own in the grammar: what stands around it is as valid as it was.
  if (room->Shaped) {
    std::string_view content;
    const char* end = shapedText(data, room->Before, room->After, &content, &room->Content);
    if (end == data.data() + data.size()) {
      *out = {.Content = content};
      return true;
    }
  }
  Texts t;
  Scanner s(data, room);
  if (!s.frame(&t)) return false;
  *out = {};
  if (t.content == Slot::kText) out->Content = t.contentText;
  if (t.reasoningContent == Slot::kText) out->Reasoning = t.reasoningContentText;
  if (out->Reasoning.empty() && t.reasoning == Slot::kText) out->Reasoning = t.reasoningText;
  if (t.finish == Slot::kText) out->FinishReason = t.finishText;
  if (t.contentBegin && out->Reasoning.empty() && out->FinishReason.empty()) {
    room->Before.assign(data.data(), t.contentBegin);
    room->After.assign(t.contentEnd + 1, data.data() + data.size());
    room->Shaped = true;
    out->NewShape = true;
  }
  return true;
}

std::size_t ScanShapedLine(std::string_view bytes, const LineShape& shape, std::string_view* content,
                           std::string* room) {
  if (!shape.Shaped) return 0;
  const char* end = shapedText(bytes, shape.Before, shape.After, content, room);
  return end ? static_cast<std::size_t>(end - bytes.data()) : 0;
}

}  // namespace fw::agent
