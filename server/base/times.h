// Times as text: the RFC 3339 date-times every file of the system writes ("2026-01-02T03:04:05.678Z")
// and every reader of such a file accepts, in one grammar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// What a reading accepts beyond RFC 3339's date-time.
struct TimeForms {
  // Also what a person types: a date alone ("2025-03-07", midnight UTC) and a date-time without
  // seconds or without a zone ("2025-03-07T09:05", "2025-03-07T09:05:03.5"), on the machine's clock.
  bool Typed = false;
  // A space for the "T", which RFC 3339 leaves to the writer and reader to agree on.
  bool Space = false;
};

// The milliseconds since 1970 of an RFC 3339 date-time, "YYYY-MM-DDTHH:MM:SS" with an optional
// fraction of any length (cut to the millisecond) and a zone "Z" or "±hh:mm" (hours to 23); "t" may
// stand for the "T", "z" for the "Z", and the seconds may be a leap second's 60. None for any other
// text, or a field out of its range.
std::optional<std::int64_t> ParseRFC3339(std::string_view text, const TimeForms& forms = {});

// The UTC date-time of milliseconds since 1970 as every file of the system writes it,
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; a time before 1970 counts back from it ("1969-12-31T23:59:59.999Z").
std::string FormatRFC3339(std::int64_t ms);

}  // namespace fw
