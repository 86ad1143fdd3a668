// Stamps, day numbers and the time operations.
#include "base/stamp.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "base/clock.h"

namespace qv {
namespace {

// Date-time values count days from 1899-12-30 as a double, so stamp 0 lands on the day difference
// between the two epochs. For 2006-03-07 14:05:00 the stamp is 7736 days of 86400 s plus 50700 s,
// which is 668441100.
TEST(Stamp, EpochsAgreeWithTheCalendar) {
  // The stamp epoch is 1984-12-31; the calendar date-time epoch 1899-12-30.
  EXPECT_EQ(DateTimeFromStamp(0), DaysFromCivil(1984, 12, 31) - DaysFromCivil(1899, 12, 30));
  EXPECT_EQ(DateTimeFromStamp(0), DateTimeValue({1984, 12, 31, 0, 0, 0, 0}));
  EXPECT_EQ(StampFromDateTime(DateTimeValue({2006, 3, 7, 14, 5, 0, 0})), 668441100);
}

// DaysBeforeYear counts the days from 1985-01-01 to 1 January of the year, and 0 for earlier
// years. Two-digit years are windowed: 85–99 read as 1985–1999 and 0–84 as 2000–2084. So 99 gives
// 14 years plus 3 leap days, 5113, and 84 gives 99 years plus the 24 leap days of 1988–2080,
// 36159.
TEST(Stamp, DaysBeforeYear) {
  struct TCase {
    int year;
    std::int32_t days;
  };
  const TCase cases[] = {
      {1985, 0}, {1986, 365}, {1989, 1461}, {2000, 5478}, {2001, 5844}, {85, 0},       {99, 5113},
      {0, 5478}, {84, 36159}, {100, 0},     {1984, 0},    {-5, 0},      {2165, 65744},
  };
  for (const TCase& c : cases) EXPECT_EQ(DaysBeforeYear(c.year), c.days) << c.year;
}

// A day number is DaysBeforeYear plus the day of the year, with 1985-01-01 as 1 and all earlier
// dates as 0. For example, 1988-03-01 gives 1095 + 31 + 29 + 1 = 1156. Extra months carry on, so
// 1985-25-01 is 365 + 365 + 1 = 731.
TEST(Stamp, EncodeDayNumber) {
  struct TCase {
    int year, month, day;
    TDayNumber expected;
  };
  const TCase cases[] = {
      {1985, 1, 1, 1},     {0, 0, 0, 0},
      {1984, 12, 31, 0},                        // before 1985
      {85, 1, 1, 0},                            // two-digit years are before 1985 too
      {1985, 12, 31, 365}, {1988, 3, 1, 1156},  // leap year: February has 29 days
      {1988, 2, 29, 1155}, {2000, 3, 1, 5539},
      {1985, 13, 1, 366},                      // month 13 is January of the next year
      {1985, 14, 1, 397},                      // month 14 rolls over to February
      {1985, 25, 1, 731},                      // 25 - 12 = 13: January 1987
      {1985, 0, 5, 5},                         // month 0 counts no days
      {1985, 1, 0, 0},     {1985, 2, 30, 61},  // day beyond the month runs on
      {2164, 6, 5, 65535}, {2164, 6, 6, 0},    // 65536 wraps to 16 bits
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EncodeDayNumber(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
  // The checked form fails once the result no longer fits 16 bits. After the failing call, day
  // reads 0 rather than the 65535 of the call before.
  TDayNumber day = 0;
  EXPECT_TRUE(EncodeDayNumberChecked(2164, 6, 5, day));
  EXPECT_FALSE(EncodeDayNumberChecked(2164, 6, 6, day));
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(EncodeDayNumberChecked(1985, -7, 1, day));  // a negative month counts no days
}

// Every 16-bit day number must decode to a date that encodes back to the same number. Day 0 stands
// for every date before 1985, so only its year is checked.
TEST(Stamp, DayNumbersRoundTrip) {
  for (int d = 0; d <= 65535; ++d) {
    int y = 0, m = 0, dd = 0;
    DecodeDayNumber(static_cast<TDayNumber>(d), y, m, dd);
    if (d == 0) {
      EXPECT_EQ(y, 1984);
      continue;
    }
    ASSERT_EQ(EncodeDayNumber(y, m, dd), d) << y << "-" << m << "-" << dd;
  }
}

// A stamp is the day number times 86400 plus the seconds of the day. SplitSeconds does not wrap
// hours at 24, so 90061 s is 25 h 1 min 1 s.
TEST(Stamp, SecondsAndStamps) {
  EXPECT_EQ(SecondsOfDay(1, 2, 5), 3725);
  int h = 0, m = 0, s = 0;
  SplitSeconds(90061, h, m, s);
  EXPECT_EQ(h, 25);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(s, 1);

  EXPECT_EQ(EncodeStamp(1985, 1, 1, 0, 0, 0), 86400);
  EXPECT_EQ(EncodeStamp(2006, 3, 7, 14, 5, 0), 668441100);
  EXPECT_EQ(EncodeStamp(1980, 5, 5, 10, 0, 0), 36000);  // before 1985: time of day only

  int y = 0, mo = 0, d = 0;
  DecodeStamp(668441100, y, mo, d, h, m, s);
  EXPECT_EQ((std::vector<int>{y, mo, d, h, m, s}), (std::vector<int>{2006, 3, 7, 14, 5, 0}));
  DecodeStamp(-1, y, mo, d, h, m, s);
  EXPECT_EQ((std::vector<int>{y, mo, d, h, m, s}), (std::vector<int>{1984, 12, 30, 23, 59, 59}));

  TStamp stamp = 0;
  // The largest TStamp decodes to 2053-01-18 03:14:07, so one second later no longer fits and the
  // checked encoder fails.
  EXPECT_TRUE(EncodeStampChecked(2053, 1, 18, 3, 14, 7, stamp));
  EXPECT_EQ(stamp, std::numeric_limits<TStamp>::max());
  EXPECT_FALSE(EncodeStampChecked(2053, 1, 18, 3, 14, 8, stamp));
}

// The clock stands at .999 s and the stamp still ends at :00, so milliseconds are cut off, not
// rounded.
TEST(Stamp, NowStampDropsMilliseconds) {
  FakeClock clock({2006, 3, 7, 14, 5, 0, 999});
  EXPECT_EQ(NowStamp(clock), 668441100);
  clock.Advance(1);
  EXPECT_EQ(NowStamp(clock), 668441101);
}

// NextAligned gives the first time strictly after t on the grid offset + k * interval, or t itself
// for a zero interval. With interval 900 and offset 60 the grid is 60, 960, 1860, so 959 moves to
// 960 while 960 and 1000 move to 1860.
TEST(Stamp, NextAligned) {
  struct TCase {
    TStamp t;
    std::int32_t interval;
    TStamp offset;
    TStamp expected;
  };
  const TCase cases[] = {
      {1000, 0, 0, 1000},
      {0, 900, 0, 900},
      {899, 900, 0, 900},
      {900, 900, 0, 1800},
      {1000, 900, 60, 1860},
      {960, 900, 60, 1860},
      {959, 900, 60, 960},
      {std::numeric_limits<TStamp>::max() - 10, 3600, 0,
       static_cast<TStamp>((std::int64_t{std::numeric_limits<TStamp>::max()} / 3600 + 1) * 3600)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(NextAligned(c.t, c.interval, c.offset), c.expected) << c.t << " " << c.interval;
  }
}

// Conversion rounds to the nearest second, so 0.4999 s gives 0 and 0.5001 s gives 1. Values beyond
// the TStamp range clamp to its ends, and NaN gives 0.
TEST(Stamp, DateTimeValues) {
  struct TCase {
    double value;
    TStamp stamp;
  };
  const TCase cases[] = {
      {DateTimeFromStamp(0), 0},
      {DateTimeFromStamp(0) + 1.0, 86400},
      {DateTimeFromStamp(0) + 0.4999 / 86400, 0},
      {DateTimeFromStamp(0) + 0.5001 / 86400, 1},
      {DateTimeFromStamp(0) - 1.0, -86400},
      {1e12, std::numeric_limits<TStamp>::max()},
      {-1e12, std::numeric_limits<TStamp>::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(StampFromDateTime(c.value), c.stamp) << c.value;
  for (TStamp s : {0, 1, 86399, 668441100, std::numeric_limits<TStamp>::max()}) {
    EXPECT_EQ(StampFromDateTime(DateTimeFromStamp(s)), s);
  }
}

TEST(Stamp, StampText) {
  EXPECT_EQ(StampText(668441100), "03/07/2006 14:05:00");
}

// StampText, ScanText and FormatText all read these separators as shared state, so the default '/'
// and ':' are restored at the end. Scanning accepts fields without zero padding.
TEST(Stamp, ConfiguredSeparators) {
  SetDateTimeSeparators('.', '-');
  EXPECT_EQ(StampText(668441100), "03.07.2006 14-05-00");
  TStamp v = 0;
  EXPECT_TRUE(ScanText("3.7.2006 14-5-0", "%j", {&v}));
  EXPECT_EQ(v, 668441100);
  EXPECT_EQ(FormatText("%t|%d", {3725, 1}), "01-02-05|01.01.1985");
  // A "%" separator stays a literal.
  SetDateTimeSeparators('%', ':');
  EXPECT_EQ(StampText(86400), "01%01%1985 00:00:00");
  EXPECT_TRUE(ScanText("01%01%1985 00:00:01", "%j", {&v}));
  EXPECT_EQ(v, 86401);
  SetDateTimeSeparators('/', ':');
  EXPECT_EQ(StampText(86400), "01/01/1985 00:00:00");
}

// "%j" writes the date and time fields zero-padded between the configured
// separators, for every stamp from the lowest to the highest.
TEST(Stamp, StampTextAcrossTheWholeRange) {
  // The 64-bit counter lets the last step pass the TStamp maximum without overflowing.
  for (const auto& [date, time] : {std::pair{'/', ':'}, std::pair{'%', '.'}}) {
    SetDateTimeSeparators(date, time);
    for (std::int64_t s = std::numeric_limits<TStamp>::min();
         s <= std::numeric_limits<TStamp>::max(); s += 7654321) {
      const auto stamp = static_cast<TStamp>(s);
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
      DecodeStamp(stamp, y, mo, d, h, mi, sec);
      const std::string expected = FormatText("%02i%c%02i%c%04i %02i%c%02i%c%02i",
                                              {mo, date, d, date, y, h, time, mi, time, sec});
      ASSERT_EQ(StampText(stamp), expected) << s;
      ASSERT_EQ(FormatText("<%j>", {stamp}), "<" + expected + ">") << s;
    }
    EXPECT_EQ(StampText(std::numeric_limits<TStamp>::min()),
              FormatText("12%c12%c1916 20%c45%c52", {date, date, time, time}));
  }
  SetDateTimeSeparators('/', ':');
}

TEST(Stamp, FormatAndScanRoundTrip) {
  // The bound keeps s + 9999991 inside TStamp, and back starts at -1 so that a scan which writes
  // nothing is caught.
  for (TStamp s = 0; s < std::numeric_limits<TStamp>::max() - 9999999; s += 9999991) {
    TStamp back = -1;
    ASSERT_TRUE(ScanText(StampText(s), "%j", {&back})) << s;
    ASSERT_EQ(back, s);
  }
}

}  // namespace
}  // namespace qv
