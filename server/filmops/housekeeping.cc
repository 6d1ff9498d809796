/*
 * Keeps track lists, clip ids and fades consistent while operations change a film. An operation
 * collects the ids in use, picks a free one, finds or inserts the target track and sorts it after
 * adding a clip. Two passes over the whole film then remove empty tracks and shrink fades that no
 * longer fit. Values act as shared handles, so writes to a track or clip obtained here reach the
 * caller's film.
 */
#include <cmath>

#include "filmdoc/markup.h"
#include "filmdoc/typed.h"
#include "filmops/internal.h"
#include "filmops/semantics_internal.h"
#include "jsval/convert.h"

namespace fw::filmops {

namespace {

// Plain ranges instead of isalpha, so the locale has no say and bytes of non-ASCII letters are
// rejected.
bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiWord(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// The first of base-2, base-3, ... that is not in use.
std::string counted(const std::string& base, const std::unordered_set<std::string>& used) {
  // Counts from 2 because the bare base stands for the first. The loop ends because the set of
  // used ids is finite.
  for (std::int64_t n = 2;; n++) {
    std::string id = base + "-" + std::to_string(n);
    if (!used.count(id)) return id;
  }
}

void setFadePair(const Value& clip, double in, double out) {
  setField(clip, str("fade"), Value::NewArray({num(in), num(out)}));
}

}  // namespace

bool clipIdPattern(std::string_view s) {
  // The empty check comes first because s[0] and substr(1) need a character. "a" and "a-1" pass;
  // "" and "1a" do not.
  if (s.empty() || !asciiAlpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!asciiWord(c) && c != '-') return false;
  return true;
}

jsval::Array usedIds(const Value& film) {
  jsval::Array out;
  Value tracks = film.Get("tracks");
  for (const Value& track : tracks.Items()) {
    Value clips = clipsOf(track);
    // A clip without an id still adds an entry, undefined, so the list has one item per clip;
    // stringIds filters such items out.
    for (const Value& clip : clips.Items()) out.push_back(clip.Get("id"));
  }
  return out;
}

bool includes(const jsval::Array& list, const Value& v) {
  bool nan = v.Kind() == jsval::kNumber && std::isnan(v.Num());
  for (const Value& item : list) {
    if (strictEq(item, v)) return true;
    if (nan && item.Kind() == jsval::kNumber && std::isnan(item.Num())) return true;
  }
  return false;
}

std::unordered_set<std::string> stringIds(const jsval::Array& list) {
  std::unordered_set<std::string> out;
  for (const Value& item : list)
    if (item.Kind() == jsval::kString) out.insert(item.Str());
  return out;
}

std::string clipIDFor(const Value& src, const jsval::Array& used) {
  if (!nullish(src) && src.Kind() != jsval::kString) typeError("src.split is not a function");
  return filmdoc::ClipIDFor(src.Str(), stringIds(used));
}

// For id "c1" the base is "c1-b"; if that is in use, the result is "c1-b-2". A missing, empty or
// malformed id starts from "clip" and then goes on to "clip-2".
std::string mintClipID(const jsval::Array& used, const Value& id) {
  std::string base = "clip";
  if (truthy(id)) {
    std::string text = jsStr(id);
    if (clipIdPattern(text)) base = text + "-b";
  }
  auto ids = stringIds(used);
  return ids.count(base) ? counted(base, ids) : base;
}

std::int64_t targetTrack(const Value& film, const Value& track, const Value& newTrackAt) {
  Value tracks = film.Get("tracks");
  auto count = static_cast<double>(tracks.Len());
  if (!nullish(newTrackAt)) {
    // Checked before the splice, so a refused place leaves the track list untouched. A place equal
    // to the count is allowed and adds the track at the end.
    if (!isInteger(newTrackAt) || newTrackAt.Num() < 0 || newTrackAt.Num() > count) {
      throwEdit(kInvalid, "no place %s for a new track", jsStr(newTrackAt));
    }
    auto at = static_cast<std::int64_t>(newTrackAt.Num());
    // Later tracks move up by one, so indexes read before this call may be stale; use the returned
    // one.
    tracks.Splice(at, 0, {emptyTrack()});
    return at;
  }
  if (isInteger(track) && track.Num() >= 0 && track.Num() < count) {
    auto at = static_cast<std::int64_t>(track.Num());
    // A null entry within range counts as no track and falls through to the conflict.
    if (truthy(tracks.Index(at))) return at;
  }
  throwEdit(kConflict, "no track %s", jsStr(track));
}

Value emptyTrack() {
  Value t = Value::NewObject();
  t.Set("clips", Value::NewArray());
  return t;
}

Value newTrack(const Value& clip) {
  Value t = Value::NewObject();
  t.Set("clips", Value::NewArray({clip}));
  return t;
}

std::string studioKind(const Value& clip) {
  std::string kind = filmdoc::KindOf(clip);
  if (kind == "page") return "mg";
  if (kind == "sound") return "audio";
  return "video";
}

std::string trackKind(const Value& track) {
  // The first clip sets the kind and one that differs makes it "video". An empty track answers
  // "video" too, so a caller that cares has to check the length itself, as placeByKind does.
  Value list = clipsOf(track);
  const auto& clips = list.Items();
  if (clips.empty()) return "video";
  std::string kind = studioKind(clips[0]);
  for (const Value& c : clips)
    if (studioKind(c) != kind) return "video";
  return kind;
}

void sortTrack(const Value& track) {
  Value clips = clipsOf(track);
  struct Keyed {
    double key;
    Value clip;
  };
  std::vector<Keyed> list;
  for (const Value& c : clips.Items()) {
    Value at = c.Get("at");
    list.push_back({nullish(at) ? 0 : jsval::ToNumber(at), c});
  }
  // Binary insertion, as the browser sorts short lists: stable, and it never misbehaves on keys
  // that are not numbers (they compare neither before nor after anything).
  for (std::size_t i = 1; i < list.size(); i++) {
    Keyed pivot = list[i];
    std::size_t left = 0, right = i;
    while (left < right) {
      std::size_t mid = left + ((right - left) >> 1);
      // For keys 0, 5 and pivot 2: 2-5 is below 0, so right becomes 1; 2-0 is not, so left becomes
      // 1, and the result is 0, 2, 5. Equal keys go right, which places a newly appended clip
      // after those with the same start. A NaN difference also goes right.
      if (pivot.key - list[mid].key < 0) {
        right = mid;
      } else {
        left = mid + 1;
      }
    }
    for (std::size_t j = i; j > left; j--) list[j] = std::move(list[j - 1]);
    list[left] = std::move(pivot);
  }
  jsval::Array sorted;
  sorted.reserve(list.size());
  for (auto& k : list) sorted.push_back(std::move(k.clip));
  // Written back into the same array, so whoever holds the track's clips sees the new order.
  clips.SetItems(sorted);
}

Value cloneClip(const Value& clip) {
  Value copy = jsval::Clone(clip);
  // Without its id the copy cannot pass for the original; opInsert then gives it a new one.
  if (copy.Kind() == jsval::kObject) copy.Delete("id");
  return copy;
}

void splitFades(const Value& first, const Value& second) {
  // Read once before either write, since the first write replaces the fade-out that the second
  // half needs. A fade of [0.5,0.25] becomes [0.5,0] and [0,0.25].
  filmdoc::Fade f = filmdoc::ClipFade(first);
  if (!f.Has) return;
  setFadePair(first, f.In, 0);
  setFadePair(second, 0, f.Out);
}

void dropEmptyTracks(const Value& film) {
  jsval::Array kept;
  Value tracks = film.Get("tracks");
  for (const Value& track : tracks.Items()) {
    if (clipsOf(track).Len() > 0) kept.push_back(track);
  }
  // Sets a new array instead of splicing, so a handle to the old track list still shows the empty
  // tracks.
  film.Set("tracks", Value::NewArray(std::move(kept)));
}

void fitFades(const Value& film) {
  Value tracks = film.Get("tracks");
  for (const Value& track : tracks.Items()) {
    Value clips = clipsOf(track);
    for (const Value& clip : clips.Items()) {
      filmdoc::Fade f = filmdoc::ClipFade(clip);
      Value time = clip.Get("time");
      if (!f.Has || time.Kind() != jsval::kArray || time.Len() != 2) continue;
      // Time is in source seconds, so dividing by the speed gives the length on the film: [0,2] at
      // speed 2 lasts 1.
      double length = (jsval::ToNumber(time.Index(1)) - jsval::ToNumber(time.Index(0))) / filmdoc::ClipSpeed(clip);
      // The tolerance keeps rounding noise from counting as overlong: 0.1+0.2 slightly exceeds 0.3
      // in doubles. Written as a negated test, it also skips a NaN length.
      if (!(f.In + f.Out > length + 1e-9)) continue;
      // With length 1 and fades 1 and 2, k is 1/3 and the pair becomes 0.333 and 0.666. A negative
      // length counts as 0, which gives fades of 0.
      double k = jsMax(0, length) / (f.In + f.Out);
      // Down to whole milliseconds, never up, so that the two sides together never pass the length.
      setFadePair(clip, std::floor(f.In * k * 1000) / 1000, std::floor(k * f.Out * 1000) / 1000);
    }
  }
}

}  // namespace fw::filmops
