/*
 * Lists the voices, has the gateway speak a text into a sound file and has it turn a recording
 * into timed words. Each runner checks its arguments and, where it can, the landing name or the
 * size before it calls the gateway, so a request that must be refused costs no call. Files and
 * index rows are handed back in a RunResult and nothing is written to the project here. For a
 * recording, data runs from the speech bytes through the size gate, the announced name and the
 * multipart body to the parsed row. The helpers share no state.
 */
#include "gen/speech.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "base/ascii.h"
#include "base/format.h"
#include "base/random.h"
#include "captions/transcript.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/speech_internal.h"
#include "gen/transcribe.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"

namespace fw::gen {

namespace {

using V = jsval::Value;

// The order matters: runVoice cuts the list from the front, so a limit of 2 shows marin and cedar.
// Each id must start with a lowercase ASCII letter, since runVoice makes the shown name by
// shifting that letter to uppercase.
constexpr std::array<std::string_view, 13> kVoices = {"marin", "cedar",   "alloy", "ash",  "ballad",
                                                      "coral", "echo",    "fable", "nova", "onyx",
                                                      "sage",  "shimmer", "verse"};

// Reads four little-endian bytes, highest first, so 80 BB 00 00 gives 0xBB80 = 48000. The caller
// must make sure that at + 4 lies within `b`. The cast keeps bytes above 0x7F from being
// sign-extended.
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

double round3(double x) { return std::round(x * 1000) / 1000; }

// The extension after the last dot of the last "/" part of `src`, without the dot ("" for none).
std::string_view extOfSrc(std::string_view src) {
  // Cut at the last slash first, so that the dot of a folder such as "dir.d/noext" is not taken
  // for an extension.
  std::string_view last =
      src.substr(src.find_last_of('/') == std::string_view::npos ? 0 : src.find_last_of('/') + 1);
  auto dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

// The kind of sound the leading bytes show, "" when they show none.
std::string_view sniffAudio(std::string_view b) {
  // The length is tested before the compare, so input too short for a mark simply does not match.
  auto at = [&](std::size_t i, std::string_view s) {
    return b.size() >= i + s.size() && b.substr(i, s.size()) == s;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  // An MP4 file starts with a four-byte box size, so its mark sits at offset 4 and the brand at 8.
  if (at(4, "ftyp")) return at(8, "M4A") ? "m4a" : "mp4";
  if (at(0, "OggS")) return "ogg";
  if (at(0, "fLaC")) return "flac";
  if (at(0, "\x1A\x45\xDF\xA3")) return "webm";
  // MP3 starts with an ID3 tag or straight with a frame, whose first eleven bits are set: FF, then
  // E0 or more.
  if (at(0, "ID3") ||
      (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0))
    return "mp3";
  return "";
}

// The speech to send for `src`: compressed from the project's file, or read by the run context.
Result<std::string> speechToSend(const Context& ctx, const std::string& src, const RunContext& rc) {
  // With a project root the path is resolved inside it and ffmpeg prepares the speech; without
  // one, the context's Read hands over the bytes as they are.
  if (!rc.Root.empty()) {
    auto abs = inProject(rc.Root, src);
    if (!abs) return Fail(usage(Sprintf("%s is not a path inside the project.", src)));
    return SpeechOf(ctx, abs->string(), SpeechTools{.Ffmpeg = rc.Tools.Ffmpeg});
  }
  if (!rc.Read) return Fail(failed(Sprintf("asr has no way to read %s.", src)));
  return rc.Read(src);
}

// The refusal of speech too large to send, none when it may go.
std::optional<Error> speechTooLarge(const std::string& src, std::size_t n) {
  // The larger limit is tested first, otherwise the smaller one would answer for both. Hours are
  // counted at 3000 bytes a second: 60000000 bytes are 20000 seconds, 5.6 hours, told as 6.
  if (n > kSpeechMax)
    return failed(
        Sprintf("%s is too long to transcribe in one go (%d MB of speech even compressed, about %d hours). "
                "Split it into parts first.",
                src, static_cast<std::int64_t>(std::floor(static_cast<double>(n) / 1e6 + 0.5)),
                static_cast<std::int64_t>(std::floor(static_cast<double>(n) / 3000 / 3600 + 0.5))));
  // Rounded up, so that 26214401 bytes, one over the limit, read as 26 MB and not as the allowed
  // 25.
  if (n > kUploadMax)
    return failed(
        Sprintf("%s transcribes files up to 25 MB and this speech is %d MB: split it into parts first.",
                kProduct, static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / 1048576))));
  return std::nullopt;
}

// Whether a time in seconds of the recogniser's answer is one a transcript can hold.
bool holdable(double sec) { return std::isfinite(sec) && std::abs(sec) * 1000 <= captions::kMaxTimeMs; }

// The row of the recogniser's verbose answer. A duration or word time past what a transcript holds
// is the service's fault: refused, so no transcript is written over the one there.
Result<IndexRow> recognised(const std::string& src, const std::string& answer) {
  auto v = jsval::Parse(answer);
  V a = v ? *v : V();
  IndexRow row{.Src = src, .Text = text(a.Get("text"))};
  auto refused = [] {
    return Fail(failed(
        Sprintf("%s answered a transcript with times no recording has: nothing was written.", kProduct)));
  };
  if (auto d = a.Get("duration"); d.Kind() == jsval::kNumber) {
    if (!holdable(d.Num())) return refused();
    row.Dur = round3(d.Num());
  }
  V words = a.Get("words");
  // The kind is part of the loop condition, so an answer whose words are missing or not a list
  // gives a row without words.
  for (std::size_t i = 0; words.Kind() == jsval::kArray && i < words.Len(); i++) {
    V w = words.Index(static_cast<std::int64_t>(i));
    V start = w.Get("start"), end = w.Get("end");
    std::string token = text(w.Get("word"));
    // A word without a start time or without text cannot be placed in a transcript and is left
    // out; the others are kept.
    if (start.Kind() != jsval::kNumber || token.empty()) continue;
    // One time out of range refuses the whole answer. A missing end is no fault: the word then
    // ends where it starts.
    if (!holdable(start.Num()) || (end.Kind() == jsval::kNumber && !holdable(end.Num()))) return refused();
    row.Words.push_back({token, start.Num(), end.Kind() == jsval::kNumber ? end.Num() : start.Num()});
  }
  return row;
}

}  // namespace

RunResult runVoice(const jsval::Value& args) {
  auto notes = V::NewArray();
  for (std::string_view name : {"language", "gender", "prompt"})
    if (!text(args.Get(name)).empty())
      notes.Append(V::NewString(
          Sprintf("--%s does not narrow %s's voices: they all speak every language", name, kProduct)));
  std::size_t count = kVoices.size();
  // Rounds half up, then clamps before the cast: 1.5 gives 2, 0 gives 1 and 100 gives 13.
  if (auto n = number(args.Get("limit")))
    count =
        static_cast<std::size_t>(std::clamp(std::floor(*n + 0.5), 1.0, static_cast<double>(kVoices.size())));
  auto voices = V::NewArray();
  for (std::size_t i = 0; i < count; i++) {
    std::string id(kVoices[i]), name = id;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    auto o = V::NewObject();
    o.Set("voiceId", V::NewString(id));
    o.Set("name", V::NewString(name));
    o.Set("language", V::NewNull());
    o.Set("gender", V::NewNull());
    o.Set("description", V::NewNull());
    voices.Append(o);
  }
  V summary = jsval::Object({{"provider", kProduct}, {"voices", voices}});
  if (notes.Len() > 0) summary.Set("notes", notes);
  return RunResult{.Receipt = std::move(summary)};
}

Result<RunResult> runTTS(const Context& ctx, const jsval::Value& args, const RunContext& rc) {
  auto voice = needed(args, "voice");
  if (!voice) return Fail(voice.error());
  auto said = needed(args, "text");
  if (!said) return Fail(said.error());
  // A trial landing under "wav", made before the request so that a bad --out is refused before any
  // speech is generated. The path is worked out again below, once the answer's type is known.
  if (auto tried = landing("audio/vo", args.Get("out"), "wav"); !tried) return Fail(tried.error());
  auto json = marshalPlain(jsval::Object(
      {{"model", rc.Model.ID}, {"input", *said}, {"voice", *voice}, {"response_format", "wav"}}));
  if (!json) return Fail(json.error());
  auto raw = rc.Gateway->CallRaw(ctx, "POST", "audio/speech", "application/json", std::move(*json));
  if (!raw) return Fail(mapHomeErr(raw.error()));
  if (raw->Bytes.empty()) return Fail(failed(Sprintf("%s answered without audio.", kProduct)));
  // The extension follows the answer's content type, with wav as the fallback, so "hi" can land as
  // hi.mp3 although wav was asked for.
  std::string ext = extOf(raw->ContentType, "wav");
  auto path = landing("audio/vo", args.Get("out"), ext);
  if (!path) return Fail(path.error());
  // Another kind, or a header that tells no length: Land measures the landed file.
  double dur = ext == "wav" ? wavSeconds(raw->Bytes).value_or(0) : 0;
  RunResult r;
  r.Files.push_back({.Path = *path, .Bytes = std::move(raw->Bytes)});
  r.Rows.push_back({.Src = *path, .Text = *said, .Dur = dur});
  // An unknown length is 0 in the row but null in the receipt.
  r.Receipt =
      jsval::Object({{"src", *path}, {"dur", dur > 0 ? V::NewNumber(dur) : V::NewNull()}, {"voice", *voice}});
  return r;
}

// Walks the RIFF chunks after the 12-byte file header until it meets the data chunk, then divides
// its length by the byte rate. The fmt chunk must come before the data, otherwise the rate is
// still 0 and there is no answer.
std::optional<double> wavSeconds(std::string_view b) {
  if (b.size() < 44 || !b.starts_with("RIFF")) return std::nullopt;
  std::uint32_t byteRate = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::string_view id = b.substr(at, 4);
    std::uint32_t size = le32(b, at + 4);
    // The byte rate lies 16 bytes into the chunk: 8 of id and size, 2 of format, 2 of channels and
    // 4 of sample rate.
    if (id == "fmt " && b.size() - at >= 20) byteRate = le32(b, at + 16);
    if (id == "data") {
      if (byteRate == 0) return std::nullopt;
      std::size_t length = b.size() - at - 8;
      // A declared size of 0, or one past the end as streamed files carry, gives way to the bytes
      // present: 24000 of them at 48000 a second are 0.5 s.
      if (size != 0 && size < length) length = size;
      return round3(static_cast<double>(length) / byteRate);
    }
    // Chunks are padded to an even length, so a 3-byte chunk takes 8 + 3 + 1 = 12 bytes. Without
    // the pad the next id would be read one byte off.
    at += 8 + static_cast<std::size_t>(size) + (size % 2);
  }
  return std::nullopt;
}

Result<RunResult> runASR(const Context& ctx, const jsval::Value& args, const RunContext& rc) {
  auto src = needed(args, "src");
  if (!src) return Fail(src.error());
  auto bytes = speechToSend(ctx, *src, rc);
  if (!bytes) return Fail(bytes.error());
  if (auto no = speechTooLarge(*src, bytes->size())) return Fail(*no);
  std::string name = speechName(*src, *bytes);
  // verbose_json with word granularity asks for the duration and timed words that `recognised`
  // reads.
  auto form = multipartForm({{"model", rc.Model.ID}}, name, mimeOfAudio(name), *bytes,
                            {{"response_format", "verbose_json"}, {"timestamp_granularities[]", "word"}});
  bytes->clear();
  auto raw = rc.Gateway->CallRaw(ctx, "POST", "audio/transcriptions", form.ContentType, std::move(form.Body));
  if (!raw) return Fail(mapHomeErr(raw.error()));
  auto row = recognised(*src, raw->Bytes);
  if (!row) return Fail(row.error());
  RunResult r;
  // Taken from the row before the next line moves it away.
  r.Receipt = jsval::Object({{"text", row->Text}});
  r.Rows.push_back(std::move(*row));
  return r;
}

// The bytes outrank the extension: talk.MP3 holding Ogg data is announced as talk.ogg. When they
// show nothing, the source's own extension is used in lowercase, and with none of those either the
// name ends in a bare dot.
std::string speechName(std::string_view src, std::string_view bytes) {
  std::string kind(sniffAudio(bytes));
  std::string_view own = extOfSrc(src);
  if (kind.empty()) kind = AsciiLower(own);
  std::string_view base = src;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (auto slash = base.find_last_of('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  // `own` keeps its case, so that ".MP3" is matched and cut as it is written.
  if (!own.empty() && base.ends_with("." + std::string(own))) base.remove_suffix(own.size() + 1);
  return std::string(base) + "." + kind;
}

std::string mimeOfAudio(std::string_view name) {
  auto dot = name.find_last_of('.');
  std::string ext = dot == std::string_view::npos ? "" : AsciiLower(name.substr(dot + 1));
  if (ext == "ogg") return "audio/ogg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a" || ext == "mp4") return "audio/mp4";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "flac") return "audio/flac";
  if (ext == "webm") return "audio/webm";
  return "application/octet-stream";
}

Multipart multipartForm(const std::vector<std::pair<std::string, std::string>>& before,
                        std::string_view fileName, std::string_view fileType, std::string_view bytes,
                        const std::vector<std::pair<std::string, std::string>>& after) {
  // Random, so that the speech bytes are most unlikely to contain the line that ends their part.
  std::string boundary = RandomHex(16);
  Multipart m{.ContentType = "multipart/form-data; boundary=" + boundary};
  auto field = [&](const std::string& name, const std::string& value) {
    m.Body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
              "\r\n";
  };
  for (const auto& [k, v] : before) field(k, v);
  std::string quoted;
  // Quotes and backslashes get a backslash before them; a CR LF pair becomes "__", which keeps the
  // name on its header line.
  for (char c : fileName) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '_' : c;
  }
  m.Body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + quoted +
            "\"\r\nContent-Type: " + std::string(fileType) + "\r\n\r\n";
  m.Body.append(bytes);
  // This line break belongs to the boundary that follows and is not part of the file.
  m.Body += "\r\n";
  for (const auto& [k, v] : after) field(k, v);
  m.Body += "--" + boundary + "--\r\n";
  return m;
}

}  // namespace fw::gen
