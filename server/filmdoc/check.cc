#include "filmdoc/check.h"

namespace fw::filmdoc {

FilmRead ReadFilm(const jsval::Value& film) {
  FilmRead r;
  r.doc = film;
  return r;
}

const std::vector<std::string>& clipFields(std::string_view) {
  static const std::vector<std::string> none;
  return none;
}

bool keptAttribute(std::string_view) { return false; }
bool keptTrackAttribute(std::string_view) { return false; }

}  // namespace fw::filmdoc
