// The inner steps behind agent's public headers, shared by its sources and its tests.
#pragma once

#include <string>

#include "agent/calls.h"
#include "agent/changes.h"
#include "agent/compact.h"
#include "agent/manager.h"
#include "agent/prompt.h"
#include "agent/shell.h"
#include "agent/store.h"
#include "agent/stream.h"
#include "agent/turn.h"

namespace fw::agent {

// The kind a tool_call update shows: "read", "edit", "execute", "fetch", "think" or "other".
std::string_view toolKind(std::string_view name);
// The title shown for a call: "shell: <command>" or "<name> <path>" when given, else the name;
// white space folded to single blanks, trimmed, at most 120 characters.
std::string toolTitle(std::string_view name, const jsval::Value& args);

// The lines, each with its line feed; a last line without one is kept as it is.
std::vector<std::string> splitLines(std::string_view text);
// The line feeds, plus one for a last line without one.
int lineCount(std::string_view text);
// A longest-common-subsequence edit script; nothing when the lines are too many, the table too
// large or the deadline passed (checked every 64 rows; Clock::time_point::max() for none).
std::optional<std::vector<EditOp>> editScript(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b, Clock::time_point deadline);
// The script's unified-diff hunks with `context` lines around each change.
std::vector<Hunk> hunksOf(const std::vector<EditOp>& script, int context);
// The removed and added line counts of the block where the texts differ, without a diff.
std::pair<int, int> countsByText(std::string_view a, std::string_view b);

// What a message weighs in the estimate: the bytes of its JSON once every picture's URL is emptied,
// and how many pictures it carries.
MsgSize msgSize(const Message& m);

// Whether summarising the older part is worth a model call.
bool worthCompacting(const std::vector<Message>& older);
// The content as plain text: "[image]" for each picture and each non-empty text, by line feeds.
std::string contentText(const MessageContent& c);
// The first `n` code points of `s` and "…[truncated]" when it has more.
std::string cutRunes(std::string_view s, std::size_t n);

// `n` random characters of 0-9a-z from the system's cryptographic source.
std::string randBase36(int n);

// The first `limit` bytes of a regular file (not through a link), less a character the limit
// split; "" for anything else or a failure to read.
std::string readCapped(const std::filesystem::path& path, std::size_t limit);

// The end of `bytes`: at most `lines` lines and `maxBytes` bytes (begun after a line feed when
// one lies in the kept bytes, else at a whole UTF-8 character), and how many bytes were cut.
std::pair<std::string, std::size_t> tail(std::string_view bytes, std::size_t lines, std::size_t maxBytes);

// The limit a command runs with: 120 s for 0 or less, at most 1,800 s.
std::chrono::milliseconds shellLimit(std::chrono::milliseconds asked);
// The limit a shell call's `timeout` (seconds) asks for: 0 unless it is a positive number, and
// none past the 1,800 s cap, however large the number.
std::chrono::milliseconds shellTimeout(const jsval::Value* timeout);
// The command's search path: the tools folder, then the engine's own (the tools folder alone when
// the engine's is empty).
std::string shellSearchPath(std::string_view enginePath, const std::filesystem::path& toolsDir);

// An id's file-name form: every ":" becomes "-".
std::string fileName(std::string_view id);

// The messages with every tool call of an assistant message answered: a "Cancelled." tool message
// after the answers kept, for each call that has none.
std::vector<Message> repairToolResults(const std::vector<Message>& msgs);
// Cuts the file back to just after its last line feed (to nothing without one); a missing or empty
// file, or one ending in a line feed, is left alone.
Status trimTornTail(const std::filesystem::path& path);
// The milliseconds of a turn record's turn.createdAt: a number, a numeric text or an RFC 3339 time;
// null is 0; missing or unreadable is the smallest 64-bit number.
long long turnCreatedAt(const jsval::Value& record);

// The next line of the stream into `line` (its room kept from line to line), without its trailing
// carriage returns and line feeds; false at the end of the stream. Errors: ErrLineTooLong, or the
// reader's.
Result<bool> readLine(BufReader& in, std::string& line);

// DecodeStream with the scan of common text frames on or off (every frame then parsed in full);
// both must decode alike, which the tests hold them to.
Decoded decodeStream(Reader& body, const DeltaFn& onDelta, bool scanTextFrames);

// A picture part of a message: its stored copy's project-relative path, or its data URL when it
// has none (`stored` empty).
Part imagePart(std::string_view stored, const Image& img);

}  // namespace fw::agent
