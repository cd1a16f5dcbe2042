#include "common/hms.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace sorafumi {

std::string hms(double seconds) {
  // 2^63 is the first double outside int64_t; anything at or past it would be undefined to
  // convert, and NaN has no sensible reading, so both become a bound (NaN becomes 0).
  constexpr double limit = 9223372036854775808.0;
  int64_t n = 0;
  if (std::isnan(seconds)) {
    n = 0;
  } else if (seconds >= limit) {
    n = std::numeric_limits<int64_t>::max();
  } else if (seconds <= -limit) {
    n = std::numeric_limits<int64_t>::min();
  } else {
    n = static_cast<int64_t>(seconds);
  }
  const int64_t h = n / 3600;
  const int64_t m = (n % 3600) / 60;
  const int64_t s = n % 60;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, h, m, s);
  return text;
}

}  // namespace sorafumi
