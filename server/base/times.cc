#include "base/times.h"

#include <ctime>

#include "base/format.h"

namespace fw {

namespace {

// The n digits at `at` as a number, or -1 when they are not all there.
int digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds since 1970 of a time on the machine's own clock.
std::int64_t localSeconds(int y, int mo, int d, int h, int mi, int sec) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&tm));
}

// The fraction at `*at` after its '.', cut to milliseconds; false when the '.' has no digit after it.
bool fractionAt(std::string_view s, std::size_t* at, std::int64_t* ms) {
  *ms = 0;
  if (*at >= s.size() || s[*at] != '.') return true;
  std::size_t start = ++*at;
  int scale = 0;
  for (; *at < s.size() && s[*at] >= '0' && s[*at] <= '9'; ++*at)
    if (scale < 3) *ms = *ms * 10 + (s[*at] - '0'), scale++;
  if (*at == start) return false;
  for (; scale < 3; scale++) *ms *= 10;
  return true;
}

// The zone from `at` to the end in seconds east of UTC; none when it is not "Z" or "±hh:mm".
std::optional<std::int64_t> zoneOf(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  int h = digitsAt(zone, 1, 2), m = digitsAt(zone, 4, 2);
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(h * 3600 + m * 60);
}

}  // namespace

std::optional<std::int64_t> ParseRFC3339(std::string_view s, const TimeForms& forms) {
  int y = digitsAt(s, 0, 4), mo = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || s[4] != '-' || s[7] != '-') return std::nullopt;
  std::int64_t day = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  if (s.size() == 10 && forms.Typed) return day * 86400 * 1000;
  if (s.size() < 16 || (s[10] != 'T' && s[10] != 't' && !(s[10] == ' ' && forms.Space)) || s[13] != ':')
    return std::nullopt;
  int h = digitsAt(s, 11, 2), mi = digitsAt(s, 14, 2), sec = 0;
  if (h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  std::size_t at = 16;
  if (at < s.size() || !forms.Typed) {
    sec = digitsAt(s, 17, 2);
    if (s.size() < 19 || s[16] != ':' || sec < 0 || sec > 60) return std::nullopt;
    at = 19;
  }
  std::int64_t frac = 0;
  if (!fractionAt(s, &at, &frac)) return std::nullopt;
  if (at == s.size() && forms.Typed) return localSeconds(y, mo, d, h, mi, sec) * 1000 + frac;
  auto zone = zoneOf(s.substr(at));
  if (!zone) return std::nullopt;
  return (day * 86400 + h * 3600 + mi * 60 + sec - *zone) * 1000 + frac;
}

std::string FormatRFC3339(std::int64_t ms) {
  std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
}

}  // namespace fw
