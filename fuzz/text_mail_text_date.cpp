// ParseMailDate on any bytes: the result must be 0 for an empty text and
// otherwise a finite date of the years 1000 to 9999 that it can read, moved
// by at most the zone offsets: a few days for a numeric zone, plus an hour
// for every "DST" (at most one per four bytes).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/mail_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double date = ParseMailDate(text);
  if (text.empty()) {
    if (date != 0) std::abort();
    return 0;
  }
  // 1000-01-01 and 9999-12-31 as date-time values, widened by the zones.
  const double margin = 5 + static_cast<double>(size) / 4 / 24;
  if (!std::isfinite(date) || date < -328716 - margin || date > 2958465 + margin) std::abort();
  {
    const double t = TimeOfDayFromText(text);
    if (t != -1 && (t < 0 || t >= 1)) std::abort();
    const int m = MonthFromName(text);
    if (m < 0 || m > 12) std::abort();
  }
  return 0;
}
