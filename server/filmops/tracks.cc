/*
 * Carries out the operations that set a track's flag, move a track within the list and resize the
 * stage. Each one checks its input completely before its first change, so an operation that throws
 * leaves the film as it was. Tracks are changed in place, while the stage is replaced.
 */
#include "filmops/internal.h"
#include "filmops/semantics_internal.h"

namespace fw::filmops {

namespace {

constexpr std::string_view kTrackFlags[] = {"locked", "hidden", "muted"};
constexpr double kMaxStage = 8192;

bool stageSide(const Value& v) { return isInteger(v) && v.Num() > 0 && v.Num() <= kMaxStage; }

}  // namespace

void opTrack(const Value&, const Value& op, const Value& tracks) {
  Value name = op.Get("field");
  bool known = false;
  for (auto f : kTrackFlags) known = known || isText(name, f);
  if (!known) throwEdit(kInvalid, "a track has no \"%s\"", jsStr(name));
  Value track = elementAt(tracks, op.Get("track")).value;
  if (!truthy(track)) throwEdit(kConflict, "no track %s", jsStr(op.Get("track")));
  // A cleared flag is no member at all, never false.
  if (truthy(op.Get("value"))) {
    // The operation may carry any truthy value; what is stored is the boolean true.
    track.Set(name.Str(), Value::NewBool(true));
  } else {
    track.Delete(name.Str());
  }
}

void opReorder(const Value&, const Value& op, const Value& tracks) {
  Element from = elementAt(tracks, op.Get("from"));
  Value to = op.Get("to");
  if (!truthy(from.value) || !isInteger(to) || to.Num() < 0 ||
      to.Num() >= static_cast<double>(tracks.Len())) {
    throwEdit(kConflict, "no such tracks to reorder");
  }
  // The target counts places after the removal: moving A from 0 to 2 in A B C leaves B C, then
  // gives B C A. It was checked against the full length, so after the removal it is at most the
  // end of the list.
  tracks.Splice(from.index, 1, {});
  tracks.Splice(static_cast<std::int64_t>(to.Num()), 0, {from.value});
}

void opStage(const Value& film, const Value& op, const Value&) {
  Value w = op.Get("w"), h = op.Get("h");
  if (!stageSide(w) || !stageSide(h)) throwEdit(kInvalid, "a stage is whole pixels, up to 8192");
  // A new stage object: whoever still holds the old one keeps seeing the old size.
  Value stage = spread(film.Get("stage"));
  stage.Set("w", w);
  stage.Set("h", h);
  film.Set("stage", stage);
}

}  // namespace fw::filmops
