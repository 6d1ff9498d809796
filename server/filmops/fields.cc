/*
 * Writes the members of a clip. setField takes editing names such as start, gainDb, fade and link
 * and turns them into what the clip stores in time, volume, overrides and attrs, leaving out
 * members that would only hold a default. opSet and opFields write stored members directly and
 * convert nothing. Rounding of times is a separate step: setField stores at, start and end
 * unrounded, so snapTime has to run before it where milliseconds are wanted.
 */
#include <cmath>

#include "filmops/internal.h"
#include "filmops/semantics_internal.h"
#include "jsval/convert.h"

namespace fw::filmops {

namespace {

constexpr std::string_view kSetFields[] = {"at",     "time",  "box",       "size",
                                           "volume", "speed", "overrides", "src"};
constexpr std::string_view kTimeNames[] = {"at", "start", "end"};
// Members that belong to tracks or name the clip: the field setter never writes them.
constexpr std::string_view kNotWritten[] = {"track", "trackOrder", "locked", "hidden", "muted", "id"};

template <std::size_t N>
bool isOneOf(const Value& name, const std::string_view (&list)[N]) {
  for (auto s : list)
    if (isText(name, s)) return true;
  return false;
}

bool isNull(const Value& v) { return v.Kind() == jsval::kNull; }
bool isNumber(const Value& v, double n) { return v.Kind() == jsval::kNumber && v.Num() == n; }

// The stored time is [start] or [start, end]. A null start means 0 and a null end means open, so
// [2, 5] becomes [0, 5] with a null start and [2] with a null end.
void setTimeSide(const Value& clip, bool isStart, const Value& value) {
  Value time = clip.Get("time");
  const jsval::Array items = time.Kind() == jsval::kArray ? time.Items() : jsval::Array{};
  Value start = !items.empty() && !nullish(items[0]) ? items[0] : num(0);
  Value end = items.size() == 2 ? items[1] : Value();
  if (isStart) {
    start = isNull(value) ? num(0) : num(jsval::ToNumber(value));
  } else {
    end = isNull(value) ? Value() : num(jsval::ToNumber(value));
  }
  // Start 0 with no end says nothing, so the member goes. With an end the 0 has to stay, because
  // the end is read from the second place.
  if (!jsGreater(start, num(0)) && nullish(end)) {
    clip.Delete("time");
    return;
  }
  jsval::Array next{start};
  if (!nullish(end)) next.push_back(end);
  clip.Set("time", Value::NewArray(std::move(next)));
}

void setFade(const Value& clip, const Value& value) {
  // Entries with an at tweak something inside a page and stay; the clip's own entries go.
  jsval::Array kept;
  Value overrides = clip.Get("overrides");
  if (overrides.Kind() == jsval::kArray) {
    for (const Value& e : overrides.Items()) {
      bool pageEntry = (e.Kind() == jsval::kObject && !e.Get("at").IsUndefined()) ||
                       e.Kind() == jsval::kString || e.Kind() == jsval::kArray;
      if (pageEntry) kept.push_back(e);
    }
  }
  if (!isNull(value)) {
    // The check comes before the clip is touched, so a bad fade leaves its overrides as they were.
    if (!validFade(value)) throwEdit(kInvalid, "fade has to be [in, out]: seconds, 0 or more");
    double in = roundMs(value.Index(0).Num());
    double out = roundMs(value.Index(1).Num());
    // Tested after rounding: [0.0004, 0] becomes [0, 0] and removes the fade just as null does.
    if (in > 0 || out > 0) {
      Value own = Value::NewObject();
      own.Set("fade", Value::NewArray({num(in), num(out)}));
      kept.insert(kept.begin(), own);
    }
  }
  if (kept.empty()) {
    clip.Delete("overrides");
  } else {
    clip.Set("overrides", Value::NewArray(std::move(kept)));
  }
}

void setAttr(const Value& clip, std::string_view attr, const Value& value) {
  Value attrs = spread(clip.Get("attrs"));
  // Empty text and values that are not text remove the attribute, and attrs itself goes with its
  // last entry.
  if (value.Kind() == jsval::kString && !value.Str().empty()) {
    attrs.Set(attr, value);
  } else {
    attrs.Delete(attr);
  }
  if (attrs.Len() > 0) {
    clip.Set("attrs", attrs);
  } else {
    clip.Delete("attrs");
  }
}

}  // namespace

// Rounds seconds to whole milliseconds: 1.23456 gives 1235 / 1000, which is 1.235.
double roundMs(double x) { return jsval::Round(x * 1000) / 1000; }

bool validFade(const Value& v) {
  if (v.Kind() != jsval::kArray || v.Len() != 2) return false;
  for (const Value& item : v.Items()) {
    if (item.Kind() != jsval::kNumber || !std::isfinite(item.Num()) || item.Num() < 0) return false;
  }
  return true;
}

// Only numbers under a time name are rounded or refused; null and text pass through, so a null can
// still clear the field later.
Value snapTime(const Value& name, const Value& value) {
  if (value.Kind() != jsval::kNumber || !isOneOf(name, kTimeNames)) return value;
  if (!std::isfinite(value.Num())) throwEdit(kInvalid, "%s is not a finite number", jsStr(name));
  return num(roundMs(value.Num()));
}

void setField(const Value& clip, const Value& name, const Value& value) {
  if (isOneOf(name, kNotWritten)) return;
  // A null src is ignored too, so this setter cannot leave the clip without its source.
  if (isText(name, "src") && value.Kind() != jsval::kString) return;
  if (isText(name, "start") || isText(name, "end")) {
    setTimeSide(clip, isText(name, "start"), value);
  } else if (isText(name, "volume") || isText(name, "speed")) {
    if (isNull(value) || isNumber(value, 1)) {
      clip.Delete(name.Str());
    } else {
      clip.Set(name.Str(), value);
    }
  } else if (isText(name, "gainDb")) {
    if (isNull(value)) {
      clip.Delete("volume");
    } else if (value.Kind() == jsval::kNumber) {
      // Decibels become a factor with three decimals: -6 gives 0.501. A gain of 0 gives exactly 1,
      // the default, which is stored as no volume at all.
      double v = jsval::Round(std::pow(10.0, value.Num() / 20) * 1000) / 1000;
      if (v == 1) {
        clip.Delete("volume");
      } else {
        clip.Set("volume", num(v));
      }
    }
  } else if (isText(name, "at")) {
    if (isNull(value) || isNumber(value, 0)) {
      clip.Delete("at");
    } else {
      clip.Set("at", value);
    }
  } else if (isText(name, "fade")) {
    setFade(clip, value);
  } else if (isText(name, "link")) {
    setAttr(clip, "data-link", value);
  } else if (isText(name, "props")) {
    setAttr(clip, "data-props", value);
  } else if (isNull(value)) {
    clip.Delete(jsStr(name));
  } else {
    clip.Set(jsStr(name), value);
  }
}

// The name is checked before the clip is looked up, so an unknown field is invalid even when the
// clip is gone. Unlike setField, this stores an at of 0 or a volume of 1 as given.
void opSet(const Value& film, const Value& op, const Value&) {
  Value name = op.Get("field");
  if (!isOneOf(name, kSetFields)) throwEdit(kInvalid, "Studio does not set \"%s\" on a clip", jsStr(name));
  Value clip = find(film, op.Get("clip")).clip;
  Value value = op.Get("value");
  if (nullish(value)) {
    clip.Delete(name.Str());
  } else {
    clip.Set(name.Str(), value);
  }
}

void opFields(const Value& film, const Value& op, const Value&) {
  Value clip = find(film, op.Get("clip")).clip;
  Value fields = op.Get("fields");
  if (nullish(fields)) return;
  for (auto& e : entries(fields)) {
    // The id is skipped so that later operations can still find the clip by it.
    if (e.key == "id") continue;
    if (nullish(e.val)) {
      clip.Delete(e.key);
    } else {
      clip.Set(e.key, e.val);
    }
  }
}

}  // namespace fw::filmops
