/*
 * Does two separate jobs that share no state. SpeechOf picks an encoding by extension, has ffmpeg
 * write into a temporary folder and returns the bytes before the folder goes. TranslateLines gets
 * its prompts from translationAsk and its token limit from translationBudget, sends what
 * translationBody builds, and reads the answer through chatContent and translatedLines. The number
 * of lines asked ties an answer to its request: a differing count fails the whole translation.
 */
#include "gen/transcribe.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "ffmpeg/child.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"

namespace fw::gen {

namespace {

namespace fs = std::filesystem;
using V = jsval::Value;

constexpr std::string_view kNeedsFfmpeg =
    "Transcribing needs ffmpeg (macOS: brew install ffmpeg · Debian/Ubuntu: sudo apt install ffmpeg · "
    "Windows: "
    "winget install ffmpeg).";

struct Encoding {
  std::string_view Codec, Rate, Container;
};

// Any extension not named here, or none, falls to Opus in Matroska, so .mkv, .ogg and a bare name
// share the last line. An empty Rate, as for uncompressed WAV, makes SpeechOf leave out -b:a.
Encoding encodingOf(std::string_view ext) {
  if (ext == ".mp3") return {"libmp3lame", "32k", "mp3"};
  if (ext == ".mp4" || ext == ".mov" || ext == ".3gp" || ext == ".m4a" || ext == ".m4v")
    return {"aac", "32k", "mp4"};
  if (ext == ".wav") return {"pcm_s16le", "", "wav"};
  if (ext == ".webm") return {"libopus", "24k", "webm"};
  return {"libopus", "24k", "matroska"};
}

// The lower-cased extension with its dot, "" when the last dot has a folder separator after it.
std::string speechExt(std::string_view path) {
  // "talk.MOV" gives ".mov", while "/v1.2/talk" gives "" because a separator follows its last dot.
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return AsciiLower(path.substr(dot));
}

// The refusal of a failed ffmpeg run: its last error line, at most 160 characters.
Error noSoundTrack(const std::string& path, std::string_view err) {
  // Trimmed first, because a closing newline would leave nothing after the cut at the last one.
  err = ffmpeg::TrimSpace(err);
  if (auto nl = err.find_last_of('\n'); nl != std::string_view::npos) err = err.substr(nl + 1);
  return failed(
      Sprintf("Could not read a sound track from %s to transcribe it (%s). Check that the file has sound.",
              fs::path(path).filename().string(), firstCodePoints(ffmpeg::TrimSpace(err), 160)));
}

// A fresh temporary folder, removed with everything in it when this goes.
class TempFolder {
 public:
  static Result<TempFolder> Make(const fs::path& in) {
    std::string pattern =
        ((in.empty() ? fs::temp_directory_path() : in) / "frindlewick-speech-XXXXXX").string();
    // mkdtemp replaces the X's in pattern's own buffer, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data())) return Fail(Errorf("speech folder: %s", std::strerror(errno)));
    return TempFolder(pattern);
  }
  // The source is left with an empty path, so its destructor removes nothing and only the last
  // owner deletes the folder.
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

std::string systemPrompt(std::string_view language) {
  return Sprintf(
      "You translate video subtitles into the language with the code \"%s\".\n"
      "1. Answer with JSON only, no other text: an object with one key \"lines\" holding a list of texts, "
      "exactly as "
      "many as the lines given, the i-th being the translation of the i-th line.\n"
      "2. Never merge, split, drop or reorder lines: each line's meaning stays in its own line.\n"
      "3. Keep names as they are.\n"
      "4. Add no notes.\n"
      "5. Translate every line, even a short one.",
      language);
}

// The text of the first choice's message, "" when the answer holds none.
std::string chatContent(const std::string& answer) {
  auto v = jsval::Parse(answer);
  if (!v) return "";
  V content = v->Get("choices").Index(0).Get("message").Get("content");
  return content.Kind() == jsval::kString ? content.Str() : "";
}

jsval::Value translationBody(const std::string& model, const std::string& system, const std::string& user,
                             int budget) {
  auto message = [](std::string role, std::string content) {
    auto m = V::NewObject();
    m.Set("role", V::NewString(std::move(role)));
    m.Set("content", V::NewString(std::move(content)));
    return m;
  };
  // The parse is dereferenced unchecked, which is right only for JSON fixed in the code, like the
  // schema below.
  auto parse = [](std::string_view json) { return *jsval::Parse(json); };
  auto schema = V::NewObject();
  schema.Set("name", V::NewString("subtitles"));
  schema.Set("strict", V::NewBool(true));
  // The schema makes "lines" the one allowed key, holding strings, but does not fix how many;
  // translatedLines checks that.
  schema.Set("schema",
             parse(R"({"type":"object","properties":{"lines":{"type":"array","items":{"type":"string"}}},)"
                   R"("required":["lines"],"additionalProperties":false})"));
  auto format = V::NewObject();
  format.Set("type", V::NewString("json_schema"));
  format.Set("json_schema", schema);
  return jsval::Object({{"model", model},
                        {"messages", V::NewArray({message("system", system), message("user", user)})},
                        {"response_format", format},
                        {"max_tokens", budget}});
}

}  // namespace

Result<std::string> SpeechOf(const Context& ctx, const std::string& path, const SpeechTools& tools) {
  std::string ext = speechExt(path);
  Encoding enc = encodingOf(ext);
  // Looked up before the temporary folder is made, so a missing ffmpeg leaves nothing to remove.
  auto program = LookPath(tools.Ffmpeg);
  if (!program) return Fail(failed(std::string(kNeedsFfmpeg)));
  auto folder = TempFolder::Make(tools.TempDir);
  if (!folder) return Fail(folder.error());
  // The name does not decide the container, -f below does: speech.ogg holds Matroska too.
  fs::path out = folder->path() / ("speech" + (ext.empty() ? std::string(".mka") : ext));
  // -map 0:a:0 takes the first sound stream and makes ffmpeg fail when there is none, which ends
  // in noSoundTrack; -vn leaves the picture out.
  std::vector<std::string> argv = {program->string(),
                                   "-y",
                                   "-v",
                                   "error",
                                   "-i",
                                   path,
                                   "-vn",
                                   "-map",
                                   "0:a:0",
                                   "-ac",
                                   "1",
                                   "-ar",
                                   "16000",
                                   "-c:a",
                                   std::string(enc.Codec)};
  if (!enc.Rate.empty()) argv.insert(argv.end(), {"-b:a", std::string(enc.Rate)});
  argv.insert(argv.end(), {"-f", std::string(enc.Container), out.string()});
  auto run = ffmpeg::RunCtx(ctx, {.argv = std::move(argv), .out = Stdio::Null});
  // Checked before the run's own result, because a cancelled run could otherwise be reported as a
  // missing ffmpeg or a missing sound track.
  if (ctx.Done()) return Fail(ErrCancelled);
  if (!run) return Fail(failed(std::string(kNeedsFfmpeg)));
  if (run->code != 0) return Fail(noSoundTrack(path, run->err));
  // The bytes are in the result before folder's destructor deletes the file.
  return ReadFile(out);
}

Result<std::pair<std::string, std::string>> translationAsk(const std::vector<std::string>& lines,
                                                           std::string_view language) {
  std::string code = text(V::NewString(std::string(language)));
  if (code.empty()) return Fail(failed("translate needs a language."));
  if (lines.empty()) return Fail(failed("translate needs lines."));
  auto trimmed = V::NewArray();
  // A blank line stays in the list as "", which keeps the i-th text in step with the i-th line
  // asked.
  for (const auto& l : lines) trimmed.Append(V::NewString(text(V::NewString(l))));
  auto json = marshalPlain(jsval::Object({{"language", code}, {"lines", trimmed}}));
  if (!json) return Fail(json.error());
  return std::pair{systemPrompt(code), std::move(*json)};
}

// Counts bytes, not characters, plus one for each line, and allows two tokens for three bytes over
// a base of 256, held between 1024 and 16384. Nine lines of 999 bytes give n = 9000 and 9000 / 3 *
// 2 + 256 = 6256.
int translationBudget(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  return static_cast<int>(std::clamp<std::size_t>(n / 3 * 2 + 256, 1024, 16384));
}

Result<std::vector<std::string>> translatedLines(std::string_view answer, std::size_t asked) {
  std::string_view t = ffmpeg::TrimSpace(answer);
  // Takes off a Markdown code fence around the JSON, with or without the word json after it. When
  // only blanks follow, find gives npos and min turns that into an empty rest instead of an
  // out-of-range substr.
  if (t.starts_with("```")) {
    t.remove_prefix(3);
    if (t.starts_with("json")) t.remove_prefix(4);
    t = t.substr(std::min(t.size(), t.find_first_not_of(" \t\r\n\f\v")));
  }
  if (t.ends_with("```")) t = ffmpeg::TrimSpace(t.substr(0, t.size() - 3));
  auto v = jsval::Parse(t);
  if (!v || v->Kind() != jsval::kObject) return Fail(failed("The translation did not come back as JSON."));
  V lines = v->Get("lines");
  if (lines.IsUndefined() || lines.Kind() == jsval::kNull)
    return Fail(failed(Sprintf("The translation came back with no lines for %d.", asked), ErrWrongLineCount));
  std::size_t got = lines.Kind() == jsval::kArray ? lines.Len() : 0;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < got; i++) {
    V l = lines.Index(static_cast<std::int64_t>(i));
    // Stopping at the first element that is no string leaves out shorter than got, so ["a", 2] is
    // refused for two lines although both counts in the message are 2.
    if (l.Kind() != jsval::kString) break;
    out.push_back(text(l));
  }
  if (out.size() != got || got != asked)
    return Fail(
        failed(Sprintf("The translation came back with %d lines for %d.", got, asked), ErrWrongLineCount));
  return out;
}

Result<std::vector<std::string>> TranslateLines(const Context& ctx, const TranslationRequest& req) {
  auto ask = translationAsk(req.Lines, req.Language);
  if (!ask) return Fail(ask.error());
  auto body =
      marshalPlain(translationBody(req.Run.Model.ID, ask->first, ask->second, translationBudget(req.Lines)));
  if (!body) return Fail(body.error());
  auto raw = req.Run.Gateway->CallRaw(ctx, "POST", "chat/completions", "application/json", std::move(*body));
  if (!raw) return Fail(mapHomeErr(raw.error()));
  // An answer without a text content arrives as "" and so fails as not being JSON. The count is
  // that of req.Lines, since blank lines were sent too.
  return translatedLines(chatContent(raw->Bytes), req.Lines.size());
}

}  // namespace fw::gen
