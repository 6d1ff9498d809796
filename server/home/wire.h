// What every account call shares: the JSON exchange with the service (answers read up to 1 MiB,
// numbers kept as the text they were written with), the envelope tests and the reason of a failure.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::home {

inline constexpr std::size_t kAnswerCap = 1048576;

// A decoded answer: the value (undefined when the text is not JSON) and the text every number of it
// was written with, by its place.
struct Decoded {
  jsval::Value V;
  std::map<std::string, std::string> numbers;
  // The text of the number at the member path from the top ("" when that is no number).
  std::string numberText(std::initializer_list<std::string_view> path) const;
};

struct Got {
  int Status = 0;
  Decoded Body;
};

}  // namespace fw::home
