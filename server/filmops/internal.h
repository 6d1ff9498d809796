// The pieces the edit operations share: raising refusals, finding clips, field writes and the track
// housekeeping that keeps a film consistent after an edit.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "base/format.h"
#include "filmops/filmops.h"
#include "filmops/semantics.h"

namespace fw::filmops {

// Raised from any depth of an operation; ApplyOps turns it into the edit's error.
struct EditFailure {
  ErrorKind kind;
  std::string message;
};

template <class... A>
[[noreturn]] void throwEdit(ErrorKind kind, std::string_view format, const A&... args) {
  throw EditFailure{kind, Sprintf(format, args...)};
}

// The film file that conflicts name.
inline constexpr std::string_view kFilmFile = "film.html";

void applyOp(const Value& film, const Value& op);

struct ClipPos {
  std::int64_t track = -1;
  std::int64_t index = -1;
  Value clip;
};
// The first clip whose id is strictly equal to id; a conflict when there is none.
ClipPos find(const Value& film, const Value& id);
// The track's clips array; a type error when it is not one.
Value clipsOf(const Value& track);

// One operation's branch: the film, the operation and the film's tracks as applyOp read them.
using OpFn = void (*)(const Value& film, const Value& op, const Value& tracks);
void opSet(const Value& film, const Value& op, const Value& tracks);
void opFields(const Value& film, const Value& op, const Value& tracks);
void opTrack(const Value& film, const Value& op, const Value& tracks);
void opReorder(const Value& film, const Value& op, const Value& tracks);
void opStage(const Value& film, const Value& op, const Value& tracks);
void opInsert(const Value& film, const Value& op, const Value& tracks);
void opMove(const Value& film, const Value& op, const Value& tracks);
void opRemove(const Value& film, const Value& op, const Value& tracks);
void opSplit(const Value& film, const Value& op, const Value& tracks);
void opProps(const Value& film, const Value& op, const Value& tracks);

// Writes one named field with the editor's rules (defaults left out, start and end folded into time,
// gain as volume, fade as the clip's own override entry, link and props as attributes).
void setField(const Value& clip, const Value& name, const Value& value);
// A time member's number rounded to whole milliseconds; a time that is not finite is refused.
Value snapTime(const Value& name, const Value& value);
bool validFade(const Value& v);
// Math.round(x * 1000) / 1000.
double roundMs(double x);

// Whether a text has the form of a clip id: an ASCII letter, then ASCII letters, digits, "_", "-".
bool clipIdPattern(std::string_view s);

jsval::Array usedIds(const Value& film);
bool includes(const jsval::Array& list, const Value& v);
std::unordered_set<std::string> stringIds(const jsval::Array& list);
std::string clipIDFor(const Value& src, const jsval::Array& used);
std::string mintClipID(const jsval::Array& used, const Value& id);
std::int64_t targetTrack(const Value& film, const Value& track, const Value& newTrack);
Value emptyTrack();
Value newTrack(const Value& clip);
std::string studioKind(const Value& clip);
std::string trackKind(const Value& track);
void sortTrack(const Value& track);
Value cloneClip(const Value& clip);
void splitFades(const Value& first, const Value& second);
void dropEmptyTracks(const Value& film);
void fitFades(const Value& film);

}  // namespace fw::filmops
