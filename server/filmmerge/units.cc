/*
 * Cuts a film into keyed units and supplies the comparisons and key readers that work on them.
 * UnitsOf walks the film twice: first to gather the clip ids of each track for the order unit,
 * then to add the units of each clip through clipUnits, which hands override entries to
 * entryUnits. Keys are built by unitKey and taken apart again by KeyParts, clipOf and entryOf, so
 * they must agree on the separator and on the order of the parts. Values pass through Units
 * unchanged.
 */
#include "filmmerge/units.h"

#include <algorithm>
#include <cmath>

#include "base/digest.h"
#include "base/encode.h"
#include "base/utf16.h"
#include "filmmerge/units_internal.h"

namespace fw::filmmerge {

namespace {

// This order is also the order in which a clip's flag units enter the map.
const char* const kFlagNames[] = {"locked", "hidden", "muted"};

}  // namespace

std::string unitKey(std::initializer_list<std::string_view> parts) {
  std::string out;
  // A separate flag rather than a test for empty output, because a leading empty part must still
  // be followed by its separator.
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += kSep;
    out += p;
    first = false;
  }
  return out;
}

std::vector<std::string_view> KeyParts(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = key.find(kSep, from);
    if (at == std::string_view::npos) {
      // The rest after the last separator is a part even when empty, so a key ending in NUL yields
      // a final empty part and an empty key yields one empty part.
      out.push_back(key.substr(from));
      return out;
    }
    out.push_back(key.substr(from, at - from));
    from = at + 1;
  }
}

void Units::set(std::string key, Value v) {
  auto it = at_.find(key);
  if (it != at_.end()) {
    entries_[it->second].val = std::move(v);
    return;
  }
  entries_.push_back({std::move(key), std::move(v)});
  // The view must point at the stored key, so the entry is appended first; the argument has been
  // moved from by now.
  at_.emplace(std::string_view(entries_.back().key), entries_.size() - 1);
}

Value Units::Get(std::string_view key) const {
  const Value* v = Find(key);
  return v ? *v : Value();
}

const Value* Units::Find(std::string_view key) const {
  auto it = at_.find(key);
  return it == at_.end() ? nullptr : &entries_[it->second].val;
}

std::vector<std::string> Units::Keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

std::string HashOf(std::string_view data) { return Sha256Hex(data).substr(0, 24); }

bool Alike(const Value& a, const Value& b) {
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case jsval::kNumber: {
      double x = a.Num(), y = b.Num();
      // The tolerance grows with the larger magnitude but never falls below 1e-9: around 1000000
      // it is about 0.001, around 0 it is 1e-9. Because of it, likeness does not carry over: a may
      // be alike b and b alike c while a and c are apart.
      return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
    }
    case jsval::kArray: {
      if (a.SameRef(b)) return true;
      const jsval::Array& x = a.Items();
      const jsval::Array& y = b.Items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); i++)
        if (!Alike(x[i], y[i])) return false;
      return true;
    }
    case jsval::kObject: {
      if (a.SameRef(b)) return true;
      static const Value none;
      for (const jsval::Member& m : a.Members()) {
        const Value* o = b.Member(m.key);
        if (!Alike(m.val, o ? *o : none)) return false;
      }
      // The loop above has compared the members that a holds; what is left are members of b alone,
      // which may differ from a missing one only by being undefined.
      for (const jsval::Member& m : b.Members())
        if (!a.Has(m.key) && !m.val.IsUndefined()) return false;
      return true;
    }
    default:
      return jsval::StrictEqual(a, b);  // the other scalars: alike when equal
  }
}

bool jsLess(std::string_view a, std::string_view b) { return LessUTF16(a, b); }

void sortJS(std::vector<std::string>& list) { SortUTF16(list); }

Value defaultOf(std::string_view member) {
  if (member == "at") return Value::NewNumber(0);
  if (member == "speed" || member == "volume") return Value::NewNumber(1);
  return Value();
}

const jsval::Array& itemsOf(const Value& v) {
  // Static, so that the returned reference outlives the call.
  static const jsval::Array none;
  return v.Kind() == jsval::kArray ? v.Items() : none;
}

std::string ClipID(const Value& clip) { return std::string(clipIDView(clip)); }

std::string_view clipIDView(const Value& clip) {
  const Value* id = clip.Member("id");
  return id && id->Kind() == jsval::kString ? std::string_view(id->Str()) : std::string_view();
}

std::vector<std::string> clipIDs(const Value& track) {
  std::vector<std::string> out;
  for (const Value& c : clipsOf(track)) out.push_back(ClipID(c));
  return out;
}

namespace {

// Drops each id equal to leaveOut, not just one occurrence. Sorting makes the result depend on
// which clips share the track and not on their sequence, so rearranging clips within a track
// changes neither the order unit nor the track units.
Value sortedIDs(const std::vector<std::string>& ids, const std::string* leaveOut) {
  std::vector<std::string> list;
  list.reserve(ids.size());
  for (const std::string& id : ids)
    if (!leaveOut || id != *leaveOut) list.push_back(id);
  sortJS(list);
  jsval::Array items;
  items.reserve(list.size());
  for (std::string& id : list) items.push_back(Value::NewString(std::move(id)));
  return Value::NewArray(std::move(items));
}

}  // namespace

Units UnitsOf(const Value& film) {
  Units u;
  // Set even when the film has no stage, so the key is present with an undefined value.
  u.set("stage", film.Get("stage"));
  const jsval::Array& tracks = TracksOf(film);
  // Kept from the first pass because the order unit needs the ids of all tracks before the first
  // clip unit is added.
  std::vector<std::vector<std::string>> ids;
  ids.reserve(tracks.size());
  jsval::Array order;
  for (const Value& t : tracks) {
    ids.push_back(clipIDs(t));
    order.push_back(sortedIDs(ids.back(), nullptr));
  }
  u.set("order", Value::NewArray(std::move(order)));
  const Value yes = Value::NewBool(true);
  for (std::size_t ti = 0; ti < tracks.size(); ti++) {
    const Value& track = tracks[ti];
    const jsval::Array& clips = clipsOf(track);
    for (std::size_t ci = 0; ci < clips.size(); ci++) {
      const std::string& x = ids[ti][ci];
      // When an id occurs twice, the later clip overwrites units of the same key, which keep their
      // first position.
      u.set(unitKey({"clip", x}), yes);
      u.set(unitKey({"track", x}), sortedIDs(ids[ti], &x));
      for (const char* flag : kFlagNames)
        if (truthy(track.Get(flag))) u.set(unitKey({"flag", x, flag}), yes);
      clipUnits(clips[ci], u);
    }
  }
  return u;
}

// Splits box, attrs and overrides when they have the expected kind; otherwise they fall through to
// a plain field unit, so a null box becomes field, id, box. Members alike their default are
// skipped: an at of 1e-10 gives no unit, just as a missing at gives none, while a volume of 0
// does.
void clipUnits(const Value& clip, Units& into) {
  const std::string x = ClipID(clip);
  forEachMember(clip, [&](const std::string& k, const Value& v) {
    if (k == "id") return;
    if ((k == "box" || k == "attrs") && v.Kind() == jsval::kObject) {
      forEachMember(v, [&](const std::string& j, const Value& w) { into.set(unitKey({k, x, j}), w); });
    } else if (k == "overrides" && v.Kind() == jsval::kArray) {
      for (const Value& e : v.Items()) entryUnits(x, e, into);
    } else if (!Alike(v, defaultOf(k))) {
      into.set(unitKey({"field", x, k}), v);
    }
  });
}

// The name is computed first, so a bad entry throws before it adds anything, though units of
// earlier entries are already in the map. Array items are keyed by index. A falsy entry adds just
// its entry unit, and two entries of the same name share keys, the later value winning.
void entryUnits(std::string_view id, const Value& entry, Units& into) {
  const std::string name = entryName(entry);
  into.set(unitKey({"entry", id, name}), Value::NewBool(true));
  if (entry.Kind() == jsval::kArray) {
    const jsval::Array& items = entry.Items();
    for (std::size_t i = 0; i < items.size(); i++)
      into.set(unitKey({"prop", id, name, std::to_string(i)}), items[i]);
  }
  forEachMember(entry, [&](const std::string& k, const Value& v) {
    if (k == "style" && v.Kind() == jsval::kObject) {
      forEachMember(v, [&](const std::string& p, const Value& s) {
        into.set(unitKey({"style", id, name, p}), s);
      });
    } else {
      into.set(unitKey({"prop", id, name, k}), v);
    }
  });
}

std::string entryName(const Value& entry) {
  if (!truthy(entry)) return "";
  if (entry.Kind() == jsval::kArray) return "[null,null,null]";
  if (entry.Kind() != jsval::kObject)
    throw TypeError("Cannot use 'in' operator to search for 'at' in " + jsval::Stringify(entry));
  if (!entry.Has("at")) return "";
  // Missing parts become null explicitly, so {at:"#t", n:2} is named ["#t",2,null].
  auto orNull = [](const Value& v) { return v.IsUndefined() ? Value::NewNull() : v; };
  return jsval::Stringify(
      Value::NewArray({orNull(entry.Get("at")), orNull(entry.Get("n")), orNull(entry.Get("copy"))}));
}

std::string_view clipOf(std::string_view key, bool* ok) {
  std::size_t first = key.find(kSep);
  if (first == std::string_view::npos) {
    if (ok) *ok = false;
    return {};
  }
  if (ok) *ok = true;
  // For flag, c1, locked the separators are at 4 and 7, so the id is the two characters from 5.
  std::size_t second = key.find(kSep, first + 1);
  return second == std::string_view::npos ? key.substr(first + 1) : key.substr(first + 1, second - first - 1);
}

std::string entryOf(std::string_view key) {
  // The lengths are given because a view made from the bare literal would stop before the NUL, and
  // "prop" would then match longer kind names too.
  if (!key.starts_with(std::string_view("prop\0", 5)) && !key.starts_with(std::string_view("style\0", 6)))
    return "";
  // Split at most into three parts: the third keeps any NUL of the rest.
  std::size_t first = key.find(kSep);
  std::size_t second = key.find(kSep, first + 1);
  std::string_view id =
      key.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  // Stays empty when the key has no third part, which gives the same entry key as an entry named
  // by the empty text.
  std::string_view name;
  if (second != std::string_view::npos) {
    std::size_t third = key.find(kSep, second + 1);
    name =
        key.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
  }
  return unitKey({"entry", id, name});
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& s : list)
    if (!s.empty()) out.push_back(s);
  return out;
}

}  // namespace fw::filmmerge
