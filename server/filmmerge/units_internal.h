// The inner steps behind filmmerge's `units.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmmerge/units.h"

namespace fw::filmmerge {

// Whether a sorts before b in the browser's string order (UTF-16 code units), read from UTF-8 without
// converting; an invalid sequence reads as U+FFFD.
bool jsLess(std::string_view a, std::string_view b);

// The default of a clip member: 0 for at, 1 for speed and volume, undefined for every other member.
Value defaultOf(std::string_view member);

// The same as a view into the clip, valid while the clip keeps that id.
std::string_view clipIDView(const Value& clip);

// Calls fn(name, value) for each member of an object in the browser's key order; nothing for other
// kinds.
template <class Fn>
void forEachMember(const Value& obj, Fn&& fn);

// The ids of the track's clips, in clip order.
std::vector<std::string> clipIDs(const Value& track);
// Adds the clip's field, box, attrs, entry, prop and style units (not its clip, track and flag units).
// Throws TypeError as UnitsOf does.
void clipUnits(const Value& clip, Units& into);
// Adds one override entry's units under the clip id. Throws TypeError as entryName does.
void entryUnits(std::string_view id, const Value& entry, Units& into);
// The name of an override entry within its clip: "" for a falsy entry or one without at,
// "[null,null,null]" for an array, else the JSON of [at, n, copy]. Throws TypeError "Cannot use 'in'
// operator to search for 'at' in ..." for any other truthy value.
std::string entryName(const Value& entry);

// The second part of a key split at NUL into at most three parts; ok when there are at least two
// parts ("stage" and "order" give "" and false). The view points into the key.
std::string_view clipOf(std::string_view key, bool* ok = nullptr);
// For a "prop" or "style" key, the key "entry", id, name of its second and third parts; else "".
std::string entryOf(std::string_view key);
// A copy of the list without its empty texts.
std::vector<std::string> nonEmpty(const std::vector<std::string>& list);

template <class Fn>
void forEachMember(const Value& obj, Fn&& fn) {
  if (obj.Kind() != jsval::kObject) return;
  bool indexed = false;
  for (const jsval::Member& m : obj.Members())
    if (!m.key.empty() && m.key[0] >= '0' && m.key[0] <= '9' && jsval::IsArrayIndex(m.key)) {
      indexed = true;
      break;
    }
  if (!indexed) {
    for (const jsval::Member& m : obj.Members()) fn(m.key, m.val);
    return;
  }
  for (const std::string& k : obj.Keys()) fn(k, *obj.Member(k));
}

}  // namespace fw::filmmerge
