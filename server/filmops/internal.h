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

// Raises the operation's refusal of that kind with the message formatted as Sprintf does.
template <class... A>
[[noreturn]] void throwEdit(ErrorKind kind, std::string_view format, const A&... args) {
  throw EditFailure{kind, Sprintf(format, args...)};
}

// The film file that conflicts name.
inline constexpr std::string_view kFilmFile = "film.html";

// Applies one operation to the film in place by its "op" name; an operation that is null or
// undefined raises the browser's TypeError, an unknown name an invalid-edit refusal, and the branch
// raises its own.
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
// Whether the value is a fade pair: an array of two finite numbers, neither below 0.
bool validFade(const Value& v);
// Math.round(x * 1000) / 1000.
double roundMs(double x);

// Whether a text has the form of a clip id: an ASCII letter, then ASCII letters, digits, "_", "-".
bool clipIdPattern(std::string_view s);

// The id member of every clip, track after track, as the values they are; a track whose clips are
// not an array raises a type error.
jsval::Array usedIds(const Value& film);
// The browser's list.includes(v): strict equality, except that NaN finds NaN.
bool includes(const jsval::Array& list, const Value& v);
// The list's items that are texts.
std::unordered_set<std::string> stringIds(const jsval::Array& list);
// A new clip id for the src among the used ids' texts (filmdoc's ClipIDFor); a src that is neither
// a text nor nullish raises the browser's TypeError.
std::string clipIDFor(const Value& src, const jsval::Array& used);
// A new id for a copy of the clip of that id: "<id>-b" when the id has a clip id's form (else
// "clip"), then "-2", "-3"... until it is not in use.
std::string mintClipID(const jsval::Array& used, const Value& id);
// The index of the track a clip goes to: a new empty track inserted at newTrack when one is asked
// for (an invalid edit unless a whole number within 0 to the track count), else the existing track
// at `track` (a conflict when there is none).
std::int64_t targetTrack(const Value& film, const Value& track, const Value& newTrack);
// A track without clips: {clips: []}.
Value emptyTrack();
// A track holding only the clip: {clips: [clip]}.
Value newTrack(const Value& clip);
// The track kind the studio gives a clip: "mg" for a page, "audio" for a sound, "video" for
// anything else.
std::string studioKind(const Value& clip);
// The studio kind all the track's clips share; "video" for an empty track or one of mixed kinds.
std::string trackKind(const Value& track);
// Orders the track's clips by their at (nullish as 0) with the browser's stable insertion sort, in
// place.
void sortTrack(const Value& track);
// A deep copy of the clip without its id.
Value cloneClip(const Value& clip);
// Hands a split clip's fade to its two halves: the first keeps the fade-in, the second the
// fade-out; nothing for a clip without a fade.
void splitFades(const Value& first, const Value& second);
// Removes every track without clips from the film.
void dropEmptyTracks(const Value& film);
// Shrinks, in the same proportion, the fades of every clip whose fade-in and fade-out together
// outlast its length on the film, down to whole milliseconds so they never pass it.
void fitFades(const Value& film);

}  // namespace fw::filmops
