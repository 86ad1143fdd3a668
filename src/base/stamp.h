#pragma once
// The system's time representation: TStamp, whole seconds since 1984-12-31
// 00:00:00 local wall-clock time (no time zone, no daylight saving), and
// TDayNumber, days since 1984-12-31.  Valid stamps lie between 0 and about
// 2053-01-19 (the end of the signed 32-bit range); day numbers reach 2164.
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/format.h"

namespace qv {

// Days from 1984-12-31 to 31 December of the year before `year`.  Years
// 0..99 are two-digit years: 85..99 mean 1985..1999 and 00..84 mean
// 2000..2084.  Other years before 1985 give 0.
std::int32_t DaysBeforeYear(int year);

// The day number of a date: 0 when all three are 0 or when year < 1985.
// Months above 13 roll over into the following years; month 13 is January
// of the next year.  Day numbers beyond 65535 wrap (16 bits).
TDayNumber EncodeDayNumber(int year, int month, int day);
// As EncodeDayNumber; false when the date lies beyond day 65535 (or before
// day 0), where the 16-bit day number would wrap.
bool EncodeDayNumberChecked(int year, int month, int day, TDayNumber& dayNumber);
// The date of a day number.
void DecodeDayNumber(TDayNumber dayNumber, int& year, int& month, int& day);

// h * 3600 + m * 60 + s.
std::int32_t SecondsOfDay(int hours, int minutes, int seconds);
// Hours (not limited to 24), minutes and seconds of a count of seconds.
void SplitSeconds(std::int32_t secs, int& hours, int& minutes, int& seconds);

// EncodeDayNumber * 86400 + SecondsOfDay; a date-time beyond the stamp
// range keeps the low 32 bits (EncodeStampChecked reports it).
TStamp EncodeStamp(int year, int month, int day, int hours, int minutes, int seconds);
// As EncodeStamp; false when the date-time does not fit in a stamp.
bool EncodeStampChecked(int year, int month, int day, int hours, int minutes, int seconds,
                        TStamp& stamp);
// The date and time of a stamp.  A stamp before 0 gives the date and time
// before 1984-12-31 that it stands for.
void DecodeStamp(TStamp stamp, int& year, int& month, int& day, int& hours, int& minutes,
                 int& seconds);

// The stamp of the local clock's current date and time (milliseconds dropped).
TStamp NowStamp(const IClock& clock);

// The first time strictly after `t` that lies on the grid offset + k * interval
// (for t at or after offset); `t` itself when interval is 0.
TStamp NextAligned(TStamp t, std::int32_t interval, TStamp offset);

// The stamp as "%j" text, for example "03/07/2006 14:05:00".
std::string StampText(TStamp stamp);

// A calendar date-time value (days since 1899-12-30 00:00, local) as a
// stamp, rounded to the nearest second and held within the stamp range
// (a not-a-number gives 0).
TStamp StampFromDateTime(double value);
// A stamp as a calendar date-time value.
double DateTimeFromStamp(TStamp stamp);

// The date and time separators of the six date/time templates ('/' and ':'
// unless configured).  Call at start-up, before any formatting or scanning
// runs; the templates are only read afterwards.
void SetDateTimeSeparators(char date, char time);

}  // namespace qv
