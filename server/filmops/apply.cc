/*
 * Runs a list of edit operations on a film in place, all or nothing. ApplyOps clones the film,
 * sends each operation through a table of handlers by name, then tidies the tracks and fades; a
 * failed edit thrown on the way puts the old contents back and returns as an error. The handlers
 * share clipsOf and find for lookups, and AsEditError turns a returned error into an edit error
 * again.
 */
#include <utility>

#include "filmops/internal.h"
#include "filmops/semantics_internal.h"

namespace fw::filmops {

std::optional<EditError> AsEditError(const Error& err) {
  if (err.Is(ErrInvalid)) return EditError{kInvalid, err.text()};
  if (err.Is(ErrConflict)) return EditError{kConflict, err.text()};
  return std::nullopt;
}

namespace {

struct OpEntry {
  std::string_view name;
  OpFn fn;
};

// Compared in this order; the first equal name runs.
constexpr OpEntry kOps[] = {
    {"set", opSet},       {"move", opMove},   {"insert", opInsert},   {"remove", opRemove},
    {"split", opSplit},   {"track", opTrack}, {"reorder", opReorder}, {"props", opProps},
    {"fields", opFields}, {"stage", opStage},
};

// A failed edit puts the film back as it came, so that no holder of the value sees half an edit.
void restore(const Value& film, const Value& saved) {
  if (film.Kind() == jsval::kObject) {
    // The members are replaced inside the same value, so holders of the film see the old state
    // again. Deleting all of them first lets the saved insertion order come back as well.
    for (const std::string& k : film.Keys()) film.Delete(k);
    for (const auto& k : saved.InsertionKeys()) film.Set(k, saved.Get(k));
  } else if (film.Kind() == jsval::kArray) {
    film.SetItems(saved.Items());
  }
}

}  // namespace

Value clipsOf(const Value& track) {
  Value clips = track.Get("clips");
  if (clips.Kind() != jsval::kArray) typeError("a track's clips are not a list");
  return clips;
}

// Ids are compared strictly, so the number 1 does not find "1", and of duplicates the first in
// track order is taken. A missing clip is a conflict rather than an invalid edit, as the film may
// have changed since the edit was made.
ClipPos find(const Value& film, const Value& id) {
  Value tracks = film.Get("tracks");
  const auto& list = tracks.Items();
  for (std::size_t t = 0; t < list.size(); t++) {
    Value clips = clipsOf(list[t]);
    const auto& items = clips.Items();
    for (std::size_t c = 0; c < items.size(); c++) {
      if (strictEq(items[c].Get("id"), id)) {
        return {static_cast<std::int64_t>(t), static_cast<std::int64_t>(c), items[c]};
      }
    }
  }
  throwEdit(kConflict, "clip \"%s\" is not in %s any more", jsStr(id), kFilmFile);
}

void applyOp(const Value& film, const Value& op) {
  if (nullish(op)) typeError("Cannot read properties of " + jsStr(op) + " (reading 'op')");
  Value tracks = film.Get("tracks");
  Value name = op.Get("op");
  if (name.Kind() == jsval::kString) {
    for (const auto& e : kOps) {
      if (name.Str() != e.name) continue;
      e.fn(film, op, tracks);
      return;
    }
  }
  throwEdit(kInvalid, "unknown operation %s", jsStr(name));
}

Result<Value> ApplyOps(const Value& film, const Value& ops) {
  Value saved = jsval::Clone(film);
  auto fail = [&](Error err) -> Result<Value> {
    restore(film, saved);
    return std::unexpected(std::move(err));
  };
  try {
    if (ops.Kind() != jsval::kArray || ops.Len() == 0) {
      throwEdit(kInvalid, "an edit needs at least one operation");
    }
    // The list is read as it stands now: an operation never sees the list itself.
    jsval::Array list = ops.Items();
    for (const Value& op : list) applyOp(film, op);
    // This runs once after the last operation, not between operations, so the list is judged by
    // its end result.
    dropEmptyTracks(film);
    fitFades(film);
  } catch (EditFailure& e) {
    return fail(Error(std::move(e.message), e.kind == kConflict ? ErrConflict : ErrInvalid));
  } catch (TypeFailure& e) {
    return fail(Error("filmops: " + e.text, ErrTypeError));
  } catch (jsval::Misuse& e) {
    std::string text = e.what();
    if (!text.starts_with("jsval:")) throw;
    return fail(Error("filmops: " + text, ErrTypeError));
  }
  return film;
}

}  // namespace fw::filmops
