#include "filmmerge/write.h"

#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

namespace {

// Gone kept clips that share their src and kind with a new clip of the write, and then every new clip:
// the clips left out of the first choice of the base, since they may be renames. The merge state's
// texts per id give both the kept ids and the text each was met with first.
std::unordered_set<std::string> renameCandidates(const WriteMerge& m, const Value& write,
                                                 const StrSet& writeIDs) {
  std::vector<std::string> fresh;
  std::unordered_set<std::string> kinds;
  for (const Value& t : TracksOf(write))
    for (const Value& c : clipsOf(t)) {
      std::string id = ClipID(c);
      if (m.had.count(id)) continue;
      fresh.push_back(id);
      kinds.insert(fileKind(c));
    }
  std::unordered_set<std::string> out;
  if (kinds.empty()) return out;
  for (const auto& [id, texts] : m.had)
    if (!writeIDs.has(id) && kinds.count(fileKind(parseKept(*texts.front())))) out.insert(id);
  if (!out.empty()) out.insert(fresh.begin(), fresh.end());
  return out;
}

// The write's renames: new id -> kept id, from the first tried version that gives any.
IdMap writeRenames(const MergeInput& in, const Value& write, const BaseChoice& choice, bool candidates) {
  std::optional<StrSet> known;  // the ids of the nearest version and of the oldest, made when needed
  StrSet added(in.Added);
  IdMap out;
  std::vector<int> tried = candidates ? choice.ties : std::vector<int>{choice.ties[0]};
  for (int t : tried) {
    const IdMap found = renamesOf(*in.Versions[t], write);
    for (const auto& [to, from] : found.pairs()) {
      if (!known) {
        known = keptIDSet(*in.Versions[choice.ties[0]]);
        const StrSet first = keptIDSet(*in.Versions[0]);
        for (const std::string& id : first.list()) known->add(id);
      }
      if (known->has(from) || !added.has(from)) out.set(to, from);
    }
    if (!out.empty()) break;
  }
  return out;
}

// The person's renames: base id -> ours' id.
IdMap personRenames(const WriteMerge& m, const Value& baseFilm, const StrSet& w1IDs, const StrSet& oursIDs) {
  IdMap out;
  const IdMap found = renamesOf(baseFilm, m.in->Ours);
  for (const auto& [oursID, baseID] : found.pairs())
    if (!w1IDs.has(oursID)) out.set(baseID, oursID);
  if (m.linked.empty()) return out;  // without recorded renames every clip's last name is its own
  const StrSet baseIDs = clipIDSet(baseFilm);
  for (const std::string& id : baseIDs.list()) {
    std::string name = lastID(m, id);
    if (name == id || !oursIDs.has(name) || oursIDs.has(id) || w1IDs.has(name)) continue;
    bool mapped = false;
    for (const auto& p : out.pairs())
      if (p.second == name) mapped = true;
    if (!mapped) out.set(id, name);
  }
  return out;
}

// Step 10: the doubted units under the person's ids, and the clips the write holds that ours lacks but
// that were once the person's.
StrSet doubtedUnits(const WriteMerge& m, const BaseChoice& choice, const IdMap& person, const Value& w3) {
  const MergeInput& in = *m.in;
  StrSet acked(choice.acked);
  StrSet doubted;
  for (const std::string& k : choice.doubts.list()) doubted.add(rekey(person, k));
  if (!in.HasMine) return doubted;
  for (const Value& t : TracksOf(w3))
    for (const Value& c : clipsOf(t)) {
      std::string id = ClipID(c);
      std::string key = unitKey({"clip", id});
      if (m.current.has(id) || acked.has(key)) continue;
      for (const std::string& k : asItWas(m, key))
        if (m.mine->has(k)) {
          doubted.add(key);
          break;
        }
    }
  return doubted;
}

std::vector<std::string> agreedUnits(const MergeInput& in, const Value& final) {
  std::vector<std::string> out;
  if (in.Notes.empty()) return out;
  StrSet ids = clipSetOf(in.Notes);
  Units before = partUnits(in.Write, ids), after = partUnits(final, ids);
  for (const std::string& k : in.Notes)
    if (Alike(before.Get(k), after.Get(k))) out.push_back(k);
  return out;
}

}  // namespace

MergeResult MergeWrite(const MergeInput& in) {
  if (in.Versions.empty()) throw TypeError("Cannot read properties of undefined (reading 'tracks')");
  WriteMerge m = newWriteMerge(in);
  const StrSet writeIDs = clipIDSet(in.Write);
  std::unordered_set<std::string> candidates = renameCandidates(m, in.Write, writeIDs);
  BaseChoice choice = baseFor(m, in.Write, &candidates);
  IdMap renames = writeRenames(in, in.Write, choice, !candidates.empty());
  if (!renames.empty() || !candidates.empty()) choice = baseFor(m, renamedFilm(in.Write, renames), nullptr);

  Value baseFilm = KeptValue(*in.Versions[choice.base]);
  Value w1 = renamedFilm(in.Write, renames);
  StrSet renamedIDs;
  if (!renames.empty()) renamedIDs = clipIDSet(w1);
  const StrSet& w1IDs = renames.empty() ? writeIDs : renamedIDs;
  const StrSet& oursIDs = m.current;
  IdMap person = personRenames(m, baseFilm, w1IDs, oursIDs);
  Value w2 = renamedFilm(w1, person);
  IdMap recorded;
  if (!m.linked.empty()) {  // without recorded renames every clip's last name is its own
    const StrSet w2IDs = clipIDSet(w2);
    for (const std::string& id : w2IDs.list()) {
      std::string name = lastID(m, id);
      if (name != id && oursIDs.has(name) && !w1IDs.has(name)) recorded.set(id, name);
    }
  }
  Value w3 = renamedFilm(w2, recorded);
  StrSet doubted = doubtedUnits(m, choice, person, w3);
  Value base2 = renamedFilm(baseFilm, person);
  // Only a write whose base is the film its writer made it from can be told apart from a copy of an
  // older film: otherwise every unit where its value did not stand is told.
  Merged3 merged = merge3(
      base2, doubted, [&m](std::string_view k) { return owns(m, k); }, in.Ours, w3, !choice.origin);

  IdMap back;
  for (const auto& [to, from] : renames.pairs()) {
    const std::string* cur = person.get(from);
    back.set(cur ? *cur : from, to);
  }
  MergeResult out;
  out.Value = renamedFilm(merged.film, back);
  for (const std::string& k : merged.kept) out.Kept.push_back(rekey(back, k));
  out.Base = choice.base;
  out.Note = choice.note;
  out.Renamed = back.pairs();
  out.Agreed = agreedUnits(in, out.Value);
  return out;
}

}  // namespace fw::filmmerge
