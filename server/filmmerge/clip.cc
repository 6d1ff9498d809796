/*
 * Merges one clip three ways, from the base, our film and the write, into a clip that the film
 * check can read. mergeClip first combines the sides member by member, and if the mixture does not
 * read, repair replaces members until it does. The caller's kept set and doubts are updated along
 * the way: kept gains units where our value won over the write's, and settle drops those that end
 * up equal to the write after all.
 */
#include "filmdoc/check.h"
#include "filmmerge/index_internal.h"
#include "filmmerge/rules.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

// Tests the clip alone in a film of one track, so a failure comes from the clip or the stage and
// not from its neighbours.
bool fits(const Value& stage, const Value& clip) {
  Value film = Value::NewObject();
  // The check reads the stage without changing it, so it is shared; the clip is a copy it may fill.
  if (!stage.IsUndefined()) film.Set("stage", stage);
  Value track = Value::NewObject();
  track.Set("clips", Value::NewArray({jsval::Clone(clip)}));
  film.Set("tracks", Value::NewArray({track}));
  return !filmdoc::ReadFilm(film).doc.IsUndefined();
}

namespace {

// Sets a member to a copy of the value, or removes it for undefined.
void setMember(const Value& clip, const std::string& k, const Value& v) {
  if (v.IsUndefined())
    clip.Delete(k);
  else
    clip.Set(k, jsval::Clone(v));
}

struct ClipMerge {
  std::string_view id;
  const Value& base;
  const Value& ours;
  const Value& write;
  const Value& stage;
  StrSet& kept;
  DoubtSet& doubts;

  std::string field(std::string_view k) const { return unitKey({"field", id, k}); }

  // Step 2: member by member.
  Value members() {
    Value merged = Value::NewObject();
    merged.Set("id", Value::NewString(std::string(id)));
    for (const std::string& k : keysOf({&ours, &write, &base})) {
      if (k == "id") continue;
      Value v;
      Value o = ours.Get(k), w = write.Get(k);
      // One record is enough to merge key by key, so changes to x on one side and y on the other
      // can both survive.
      if ((k == "box" || k == "attrs") && (isRecord(o) || isRecord(w))) {
        v = mergeKeys(base.Get(k), unitKey({k, id}), kept, o, w, doubts);
      } else if (k == "overrides") {
        v = mergeOverrides(id, base.Get(k), kept, o, w, doubts);
      } else {
        const std::string unit = field(k);
        // Defaults are filled in for the comparison only, so a member left out equals one that
        // spells out its default. The raw value is what gets stored.
        Value wd = orDefault(w, k);
        Pick p = pickWith(
            orDefault(base.Get(k), k), has(doubts, unit), [&] { return doubts.owns(unit); }, orDefault(o, k),
            wd);
        if (p.fromOurs && !Alike(p.chosen, wd)) kept.add(unit);
        v = p.fromOurs ? o : w;
      }
      if (!v.IsUndefined()) merged.Set(k, jsval::Clone(v));
    }
    return merged;
  }

  // Whether the person owns a unit that member k gives on any side.
  bool ownsMember(const std::string& k) const {
    // One member can give several units, so a clip with just that member is built for each side
    // and every resulting key is asked. The base is included so that a member removed since still
    // counts.
    for (const Value* side : {&base, &write, &ours}) {
      Value c = Value::NewObject();
      c.Set("id", Value::NewString(std::string(id)));
      c.Set(k, side->Get(k));
      Units u;
      clipUnits(c, u);
      for (const Units::Entry& e : u.Entries())
        if (doubts.owns(e.key)) return true;
    }
    return false;
  }

  // Step 5: the kept units of the clip that the result now agrees with the write on are no longer kept.
  Value settle(Value v) {
    Units uv, uw;
    clipUnits(v, uv);
    clipUnits(write, uw);
    const std::string clipKey = unitKey({"clip", ""});
    // Walks a copy because erase changes the list being read.
    for (const std::string& key : std::vector<std::string>(kept.list())) {
      bool ok = false;
      // Keys of other clips and keys of a whole clip are left as they are.
      if (clipOf(key, &ok) != id || !ok || key.starts_with(clipKey)) continue;
      std::vector<std::string_view> parts = KeyParts(key);
      bool agrees;
      if (parts[0] == "field") {
        std::string k(parts.size() > 2 ? parts[2] : std::string_view());
        agrees = Alike(orDefault(v.Get(k), k), orDefault(write.Get(k), k));
      } else {
        agrees = Alike(uv.Get(key), uw.Get(key));
      }
      if (agrees) {
        kept.erase(key);
        doubts.forced.erase(key);
      }
    }
    return v;
  }

  // Step 4: repairs of a combination that does not read.
  Value repair(const Value& merged) {
    // First pass: members nobody owns go over to the write's value one at a time. The changes add
    // up, and the first clip that reads is returned.
    for (const std::string& k : keysOf({&merged, &write})) {
      if (k == "id" || Alike(merged.Get(k), write.Get(k)) || ownsMember(k)) continue;
      setMember(merged, k, write.Get(k));
      if (fits(stage, merged)) return settle(merged);
    }
    // Second pass: the names come from the merged clip and ours together, so a member that ours
    // lacks is visited too and gets removed.
    Value names = spread(merged);
    forEachMember(ours, [&](const std::string& k, const Value& v) { names.Set(k, v); });
    for (const std::string& k : names.Keys()) {
      if (k == "id" || Alike(merged.Get(k), ours.Get(k))) continue;
      setMember(merged, k, ours.Get(k));
      kept.add(field(k));
      // Forced along with kept, though settle takes the unit out of both if it equals the write's.
      doubts.forced.add(field(k));
      if (fits(stage, merged)) return settle(merged);
    }
    kept.add(unitKey({"clip", id}));
    // Neither pass gave a readable clip, so one side is taken whole: the write if it reads,
    // otherwise ours.
    return settle(jsval::Clone(fits(stage, write) ? write : ours));
  }
};

}  // namespace

Value mergeClip(std::string_view id, const Value& base, StrSet& kept, const Value& ours, const Value& write,
                const Value& stage, DoubtSet& doubts) {
  ClipMerge m{id, base, ours, write, stage, kept, doubts};
  Value merged = m.members();
  // A result equal to one side is no mixture, so it is returned without the read check.
  if (Alike(merged, ours) || Alike(merged, write) || fits(stage, merged)) return merged;
  return m.repair(merged);
}

}  // namespace fw::filmmerge
