#include <cmath>

#include "filmdoc/markup.h"
#include "filmops/internal.h"
#include "filmops/semantics_internal.h"
#include "jsval/convert.h"

namespace fw::filmops {

namespace {

bool isZero(double x) { return x == 0; }

// A start of 0 is no member at all.
void setStart(const Value& clip, double at) {
  if (isZero(at)) {
    clip.Delete("at");
  } else {
    clip.Set("at", num(at));
  }
}

bool isObjectLike(const Value& v) { return v.Kind() == jsval::kObject || v.Kind() == jsval::kArray; }

Value trackAt(const Value& tracks, std::int64_t index) { return tracks.Index(index); }

// Where a new track of its own goes for a track given as { insert: index }: clamped into the list,
// and the top when the index is no number at all.
std::int64_t insertPlace(const Value& tracks, const Value& track) {
  double at = std::trunc(jsval::ToNumber(track.Get("insert")));
  at = jsMax(0, jsMin(static_cast<double>(tracks.Len()), at));
  return std::isnan(at) ? 0 : static_cast<std::int64_t>(at);
}

// Without a track named, a clip joins the lowest track that holds only clips of its own kind, at
// the end; a kind no track has yet gets a new track at the bottom.
void placeByKind(const Value& tracks, const Value& clip) {
  std::string kind = studioKind(clip);
  const jsval::Array list = tracks.Items();
  for (std::size_t i = list.size(); i-- > 0;) {
    Value clips = clipsOf(list[i]);
    if (clips.Len() > 0 && trackKind(list[i]) == kind) {
      clips.Append(clip);
      return;
    }
  }
  tracks.Append(newTrack(clip));
}

bool playable(const Value& clip) {
  if (!truthy(clip)) return false;
  Value src = clip.Get("src");
  return src.Kind() == jsval::kString && !filmdoc::ClipKind(src.Str()).empty();
}

void splitByTime(const Value& film, const Value& op, const Value& tracks) {
  ClipPos pos = find(film, op.Get("clip"));
  Value restTime = op.Get("restTime");
  jsval::Array marks = nullish(restTime) ? jsval::Array{} : iterate(restTime);
  Value low = marks.size() > 0 ? marks[0] : Value();
  Value high = marks.size() > 1 ? marks[1] : Value();
  Value at = op.Get("at");
  if (at.Kind() != jsval::kNumber || !(at.Num() > 0) || !jsGreater(high, low)) {
    throwEdit(kInvalid, "a split needs at and both halves' time");
  }
  Value clip = pos.clip;
  Value rest = jsval::Clone(clip);
  jsval::Array ids = usedIds(film);
  Value restId = op.Get("restId");
  if (truthy(restId) && !includes(ids, restId)) {
    rest.Set("id", restId);
  } else {
    rest.Set("id", str(clipIDFor(clip.Get("src"), ids)));
  }
  // The rest always names its start, 0 included: it begins where the cut was made.
  rest.Set("at", num(roundMs(at.Num())));
  rest.Set("time", restTime);
  clip.Set("time", op.Get("time"));
  splitFades(clip, rest);
  clipsOf(trackAt(tracks, pos.track)).Splice(pos.index + 1, 0, {rest});
}

void setHalf(const Value& half, const Value& members) {
  if (nullish(members)) return;
  for (auto& e : entries(members)) {
    Value name = str(e.key);
    setField(half, name, snapTime(name, e.val));
  }
}

void splitInHalves(const Value& film, const Value& op, const Value& tracks) {
  ClipPos pos = find(film, op.Get("clip"));
  Value left = jsval::Clone(pos.clip);
  Value right = jsval::Clone(pos.clip);
  jsval::Array ids = usedIds(film);
  Value rightId = op.Get("rightId");
  if (rightId.Kind() == jsval::kString && clipIdPattern(rightId.Str()) && !includes(ids, rightId)) {
    right.Set("id", rightId);
  } else {
    right.Set("id", str(mintClipID(ids, pos.clip.Get("id"))));
  }
  splitFades(left, right);
  setHalf(left, op.Get("left"));
  setHalf(right, op.Get("right"));
  clipsOf(trackAt(tracks, pos.track)).Splice(pos.index, 1, {left, right});
}

}  // namespace

void opInsert(const Value& film, const Value& op, const Value& tracks) {
  Value from = op.Get("from");
  Value clip = nullish(from) ? op.Get("clip") : cloneClip(find(film, from).clip);
  if (!playable(clip)) throwEdit(kInvalid, "an insert needs a clip with a src Studio can play");
  Value src = clip.Get("src");
  jsval::Array ids = usedIds(film);
  Value id = clip.Get("id");
  bool known = id.Kind() == jsval::kString && includes(ids, id);
  // The same insert sent again (a retry, or the editor's echo) must not add the clip twice.
  if (nullish(from) && known && strictEq(find(film, id).clip.Get("src"), src)) return;

  Value added = spread(clip);
  if (id.Kind() == jsval::kString && !id.Str().empty() && !known) {
    added.Set("id", id);
  } else {
    added.Set("id", str(filmdoc::ClipIDFor(src.Str(), stringIds(ids))));
  }
  if (op.Has("link")) setField(added, str("link"), op.Get("link"));
  Value at = op.Get("at");
  if (!nullish(at)) {
    if (at.Kind() != jsval::kNumber || !std::isfinite(at.Num())) throwEdit(kInvalid, "at has to be seconds");
    setStart(added, roundMs(at.Num()));
  }

  Value after = op.Get("after");
  Value track = op.Get("track");
  Value newTrackAt = op.Get("newTrack");
  if (!nullish(after)) {
    // Right after the named clip, whatever the starts say: the caller chose that place.
    ClipPos pos = find(film, after);
    clipsOf(trackAt(tracks, pos.track)).Splice(pos.index + 1, 0, {added});
  } else if (isObjectLike(track)) {
    tracks.Splice(insertPlace(tracks, track), 0, {newTrack(added)});
  } else if (nullish(track) && nullish(newTrackAt)) {
    placeByKind(tracks, added);
  } else {
    Value target = trackAt(tracks, targetTrack(film, track, newTrackAt));
    clipsOf(target).Append(added);
    sortTrack(target);
  }
}

void opMove(const Value& film, const Value& op, const Value& tracks) {
  ClipPos pos = find(film, op.Get("clip"));
  Value at = op.Get("at");
  if (at.Kind() != jsval::kNumber || !(at.Num() >= 0)) throwEdit(kInvalid, "a move needs at: seconds from 0");
  // Taken out first: a track left empty stays in place until the edit ends, so the indexes that the
  // move names still count it.
  clipsOf(trackAt(tracks, pos.track)).Splice(pos.index, 1, {});
  Value track = op.Get("track");
  Value newTrackAt = op.Get("newTrack");
  std::int64_t target =
      nullish(track) && nullish(newTrackAt) ? pos.track : targetTrack(film, track, newTrackAt);
  Value moved = spread(pos.clip);
  setStart(moved, roundMs(at.Num()));
  Value dest = trackAt(tracks, target);
  clipsOf(dest).Append(moved);
  sortTrack(dest);
}

void opRemove(const Value& film, const Value& op, const Value& tracks) {
  ClipPos pos = find(film, op.Get("clip"));
  clipsOf(trackAt(tracks, pos.track)).Splice(pos.index, 1, {});
}

void opSplit(const Value& film, const Value& op, const Value& tracks) {
  if (op.Has("left")) {
    splitInHalves(film, op, tracks);
  } else {
    splitByTime(film, op, tracks);
  }
}

}  // namespace fw::filmops
