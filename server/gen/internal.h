// The inner steps behind gen's public headers, shared by its sources and its tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "gen/catalog.h"
#include "gen/errors.h"
#include "gen/gen.h"
#include "gen/get.h"
#include "gen/landing.h"
#include "gen/receipts.h"
#include "gen/transcribe.h"
#include "gen/video.h"
#include "jsval/object.h"
#include "jsval/value.h"

namespace fw::gen {

// The provider verbs, in the order of the provider state and providers.json.
const std::vector<std::string>& providerVerbs();
// The verbs a catalog entry serves (capabilities first, else its category, else words of its id).
std::vector<std::string> verbsOf(const home::CatalogEntry& e);

// The listing text made from the account of `cfg` and the choices in its data folder, without a
// studio. Errors: the listing's for an unknown verb.
Result<std::string> localListing(const Context& ctx, const std::string& verb, const home::Config& cfg);

// A media request with the caller's members of a POST /api/get body filled: folder and verb as
// text (numbers and booleans printed), args when it is an object, via and model when texts, yes
// only when it is the boolean true. A body that is not a JSON object counts as {}.
MediaRequest requestFromBody(std::string_view body);

// A member as the routes read a text: a text unchanged, a number or boolean as printed, else "".
std::string printedMember(const jsval::Value& v);

// None for "allow", else the code 1 error that tells the agent why no video was made.
std::optional<Error> approved(Answer a);

// A project file's bytes for upload. Errors: code 2 "<path> is not a path inside the project", the
// read's own, code 1 "<path> is too large to send (<n> MB); use a smaller picture." over 48 MiB.
Result<std::string> readInput(const std::filesystem::path& root, const std::string& path);

// The verb whose models serve `verb`: "tts" for voice, the verb itself otherwise.
std::string kindOf(std::string_view verb);

// What the person is shown of a video prompt: whole up to 200 UTF-16 units, else its first 199
// with white space trimmed from the end and "…" after them.
std::string spendPrompt(std::string_view prompt);

// "assets/<folder>/<name>.<ending>", the name being the text of `out` less one trailing ending of 2
// to 4 ASCII letters or digits. Errors: code 1 "--out is a name (no folders, no extension), e.g.
// --out intro." when the name is empty, "." or "..", or holds a slash, backslash or control.
Result<std::string> landing(std::string_view folder, const jsval::Value& out, std::string_view ending);
// The project path a result at `rel` lands at: `rel` itself, or, where a folder on its way below
// assets/ leads outside the project (a link to an outside folder) or is not a folder, that folder
// renamed to the first of "name 2", "name 3" … that is free or a folder inside. Errors: code 1 when
// the project cannot be resolved, assets/ itself leads outside, or no such name is free.
Result<std::string> insideLanding(const std::filesystem::path& root, const std::string& rel);
// The ending of a content type (lower-cased, before any ";", trimmed), else `fallback`.
std::string extOf(std::string_view contentType, std::string_view fallback);
// The ending the leading bytes of a file show (png, jpg, webp, mp4, mov, webm, mp3, wav), "" when
// they show none of these.
std::string sniffExt(std::string_view head);

// Whether both the recording and its transcript exist in the project and the transcript was last
// modified no earlier than the recording.
bool transcriptIsCurrent(const std::filesystem::path& root, std::string_view src);
// Removes every temporary file the result names, ignoring errors.
void removeTemps(const RunResult& result);

// The compact JSON text of a value, objects in insertion order, "<", ">" and "&" as they are.
// Errors: a number that is not finite.
Result<std::string> marshalPlain(const jsval::Value& v);

// Whether a key names money (budget, balance, spent, plan, planName, price, prices, usd, cost,
// costUsd, charged).
bool isMoneyKey(std::string_view k);

// The printed receipt: the summary as JSON without money keys, indented by two spaces, numbers as
// the browser prints them, "<", ">" and "&" unescaped. Errors: a value that cannot be JSON.
Result<std::string> show(const Summary& s);

// The receipt of a run, after landing (its lengths are those measured on disk).
Summary receiptFor(const std::filesystem::path& root, std::string_view verb, const jsval::Value& args,
                   const RunResult& result);

// The receipt of a tts or asr request: src, dur, voiceId (tts) or text (asr), skip, note and the
// transcript beside src (or kNoTranscript).
jsval::Value speechReceipt(const std::filesystem::path& root, std::string_view verb, const std::string& src,
                           const jsval::Value& summary);

// The system prompt and the user message for the lines. Errors: the two "translate needs" ones.
Result<std::pair<std::string, std::string>> translationAsk(const std::vector<std::string>& lines,
                                                           std::string_view language);
// The token budget of the lines: (sum of their UTF-8 lengths plus one each) / 3 * 2 + 256, kept
// between 1024 and 16384.
int translationBudget(const std::vector<std::string>& lines);
// The lines of the model's answer (a code fence around it allowed). Errors: "The translation did not
// come back as JSON.", "... came back with no lines for <n>.", "... with <got> lines for <n>." (both
// ErrWrongLineCount).
Result<std::vector<std::string>> translatedLines(std::string_view answer, std::size_t asked);

// The runner of video. Errors: "--prompt is required.", the landing name's, pictureURI's,
// "Frindlewick did not take the request.", "Frindlewick could not make the video: <why>",
// "Frindlewick answered with something that is not a video task.", downloadVideo's, mapHomeErr's
// and the context's own.
Result<RunResult> runVideo(const Context& ctx, const jsval::Value& args, const RunContext& rc);

// The data address of a picture the request names (read through rc.Read, else from the project).
// Errors: "video has no way to read <path>.", code 2 "<path> is not a path inside the project.",
// "<path> could not be read (<why>).", "<path> is too large to send (<n> MB); use a smaller picture.".
Result<std::string> pictureURI(const std::string& path, const RunContext& rc);

// The finished video of task `id` streamed into <root>/.film/cache/gen/<safe id>.mp4, tried up to
// five times a poll interval apart while the failures pass. Errors: "The video could not be saved
// (<why>).", mapHomeErr's and the context's own; a failed attempt leaves no file.
Result<std::string> downloadVideo(const Context& ctx, const std::string& id,
                                  std::chrono::milliseconds interval, Gateway& gateway,
                                  const std::string& root);

// Whether a failed gateway call may be made again: not once the context ended; yes below HTTP or
// for a status of 500 and more; no for any other status.
bool videoTransient(const Context& ctx, const Error& e);

}  // namespace fw::gen
