#include <vector>

#include "filmops/internal.h"
#include "filmops/semantics_internal.h"

namespace fw::filmops {

namespace {

constexpr std::string_view kFlags[] = {"locked", "hidden", "muted"};

enum class EditPhase { kPlain, kFlag, kTrack, kOrder };

EditPhase phaseOf(const Value& prop) {
  for (auto f : kFlags)
    if (isText(prop, f)) return EditPhase::kFlag;
  if (isText(prop, "track")) return EditPhase::kTrack;
  if (isText(prop, "trackOrder")) return EditPhase::kOrder;
  return EditPhase::kPlain;
}

struct Edit {
  Value edit;
  Value prop;
  EditPhase phase;
};

struct MoveStep {
  Value clip;
  Value from;
  Value to;      // undefined for a move to a new track
  Value before;  // the track a new track goes in front of; undefined for the bottom
  bool insert = false;
};

// Tracks that must be put back in time order, each once, in the order they were first touched.
class Touched {
 public:
  void add(const Value& track) {
    for (const Value& t : list_)
      if (strictEq(t, track)) return;
    list_.push_back(track);
  }
  void sortAll() const {
    for (const Value& t : list_) sortTrack(t);
  }

 private:
  std::vector<Value> list_;
};

void applyPlain(const Value& film, const Value& tracks, const Edit& e, Touched& touched) {
  ClipPos pos = find(film, e.edit.Get("clip"));
  setField(pos.clip, e.prop, snapTime(e.prop, e.edit.Get("value")));
  if (isText(e.prop, "at")) touched.add(tracks.Index(pos.track));
}

void applyFlag(const Value& film, const Value& tracks, const Edit& e) {
  ClipPos pos = find(film, e.edit.Get("clip"));
  Value track = tracks.Index(pos.track);
  Value value = e.edit.Get("value");
  // Only the boolean true sets a flag; a cleared flag is no member at all.
  if (value.Kind() == jsval::kBoolean && value.Bool()) {
    track.Set(e.prop.Str(), Value::NewBool(true));
  } else {
    track.Delete(e.prop.Str());
  }
}

void collectMove(const Value& film, const Value& tracks, const Edit& e, std::vector<MoveStep>& moves) {
  ClipPos pos = find(film, e.edit.Get("clip"));
  Value value = e.edit.Get("value");
  Value insertAt;
  if (value.Kind() == jsval::kObject && value.Get("insert").Kind() == jsval::kNumber)
    insertAt = value.Get("insert");
  bool byIndex = value.Kind() == jsval::kNumber;
  if (insertAt.IsUndefined() && !byIndex) {
    throwEdit(kInvalid, "track has to be the index of a track, or { insert: index } for a new one");
  }
  Value from = tracks.Index(pos.track);
  if (!insertAt.IsUndefined()) {
    Value before = elementAt(tracks, insertAt).value;
    moves.push_back({pos.clip, from, Value(), truthy(before) ? before : Value(), true});
    return;
  }
  if (value.Num() == static_cast<double>(pos.track)) return;
  Value to = elementAt(tracks, value).value;
  if (!truthy(to)) throwEdit(kConflict, "no track %s", jsStr(value));
  moves.push_back({pos.clip, from, to, Value(), false});
}

void reorderTracks(const Value& tracks, const Edit& e) {
  Value value = e.edit.Get("value");
  Value v = value.Kind() == jsval::kObject ? value : Value();
  Value from = v.Get("from"), to = v.Get("to");
  if (!isInteger(from) || !isInteger(to)) throwEdit(kInvalid, "trackOrder has to be { from, to }");
  Element track = elementAt(tracks, from);
  if (track.index < 0) throwEdit(kConflict, "no track %s", jsStr(from));
  if (from.Num() == to.Num()) return;
  tracks.Splice(track.index, 1, {});
  double place = jsMax(0, jsMin(static_cast<double>(tracks.Len()), to.Num()));
  tracks.Splice(static_cast<std::int64_t>(place), 0, {track.value});
}

}  // namespace

// The batch runs in phases over all its edits, not edit by edit, so that edits of one batch that
// touch the same clips or tracks give the same film in the editor and here.
void opProps(const Value& film, const Value& op, const Value& tracks) {
  Value list = op.Get("edits");
  if (list.Kind() != jsval::kArray || list.Len() == 0) throwEdit(kInvalid, "props needs edits");

  std::vector<Edit> edits;
  for (const Value& edit : iterate(list)) {
    Value prop = field(edit, "prop");
    edits.push_back({edit, prop, phaseOf(prop)});
  }

  Touched touched;
  for (const Edit& e : edits)
    if (e.phase == EditPhase::kPlain) applyPlain(film, tracks, e, touched);

  // Flags go to the track that holds the clip before any move of the batch.
  for (const Edit& e : edits)
    if (e.phase == EditPhase::kFlag) applyFlag(film, tracks, e);

  // Moves are collected first and name their tracks as objects: every index of the batch counts the
  // tracks as they stood before the first move.
  std::vector<MoveStep> moves;
  for (const Edit& e : edits)
    if (e.phase == EditPhase::kTrack) collectMove(film, tracks, e, moves);

  for (const MoveStep& m : moves) {
    Value clips = clipsOf(m.from);
    std::int64_t at = indexOf(clips, m.clip);
    if (at >= 0) clips.Splice(at, 1, {});
  }
  for (const MoveStep& m : moves) {
    if (m.to.IsUndefined()) continue;
    clipsOf(m.to).Append(m.clip);
    touched.add(m.to);
  }
  for (const MoveStep& m : moves) {
    if (!m.insert) continue;
    std::int64_t place = m.before.IsUndefined() ? -1 : indexOf(tracks, m.before);
    if (place < 0) place = static_cast<std::int64_t>(tracks.Len());
    tracks.Splice(place, 0, {newTrack(m.clip)});
  }
  touched.sortAll();

  for (const Edit& e : edits)
    if (e.phase == EditPhase::kOrder) reorderTracks(tracks, e);
}

}  // namespace fw::filmops
