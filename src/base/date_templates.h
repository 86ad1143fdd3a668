#pragma once
// The six date/time templates of the formatting engine, built from the date
// and time separators (private to src/base).  Month, day, year; hours,
// minutes, seconds.
#include <string>

namespace qv {

struct TDateTimeTemplates {
  std::string TimePadded;      // "%02w:%02w:%02w"   formats %t and the time of %j
  std::string DatePadded;      // "%02w/%02w/%04w"   formats %d and the date of %j
  std::string DateTimePadded;  // date padded + " " + time padded, formats %j
  std::string TimePlain;       // "%w:%w:%w"         scans %t
  std::string DatePlain;       // "%w/%w/%w"         scans %d
  std::string DateTimePlain;   // date plain + " " + time plain, scans %j
  char DateSeparator = '/';    // the separators the templates were built from
  char TimeSeparator = ':';
};

// Built on first use from the configured separators; read-only afterwards.
const TDateTimeTemplates& DateTimeTemplates();

}  // namespace qv
