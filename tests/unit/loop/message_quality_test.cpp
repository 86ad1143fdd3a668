/*
 * Tests the functions that turn fields of a DCP message header into the values reported for it.
 * These are the message time, taken from days since the 1958 epoch and milliseconds of the day,
 * plus signal strength, frequency error, a one-character failure code, channel number and
 * modulation class. Each test is a table of inputs and expected outputs, with boundaries, NaN,
 * infinities and values that overflow.
 */
#include "rawinput/message_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/stamp.h"

namespace qv {
namespace {

// Days from 1958-01-01 to 2024-01-01.
constexpr std::uint16_t kDays2024 = 24106;

TEST(MessageTime, FromThe1958EpochWithMillisecondsDropped) {
  struct Case {
    std::uint16_t days;
    std::int32_t ms;
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {kDays2024, (10 * 3600 + 20 * 60 + 30) * 1000 + 500, 2024, 1, 1, 10, 20, 30},
      {kDays2024, 999, 2024, 1, 1, 0, 0, 0},
      {kDays2024, 86400 * 1000 - 1, 2024, 1, 1, 23, 59, 59},
      {kDays2024, 86400 * 1000, 2024, 1, 2, 0, 0, 0},  // milliseconds carry into the next day
      {kDays2024, -1000, 2023, 12, 31, 23, 59, 59},    // and count back
      {9862, 0, 1985, 1, 1, 0, 0, 0},                  // first day with a date
      {9862 + 365 + 31 + 28, 3723000, 1986, 3, 1, 1, 2, 3},
  };
  for (const Case& c : cases) {
    const TStamp t = MessageTimeOf(c.days, c.ms);
    int y, mo, d, h, mi, s;
    DecodeStamp(t, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}))
        << c.days << " days " << c.ms << " ms";
    // The stamp equals EncodeStamp of the same date and time, so the two conversions agree.
    EXPECT_EQ(t, EncodeStamp(c.y, c.mo, c.d, c.h, c.mi, c.s));
  }
}

TEST(MessageTime, BeforeNineteenEightyFiveKeepsOnlyTheTimeOfDay) {
  struct Case {
    std::uint16_t days;
    std::int32_t ms;
    TStamp stamp;
  };
  const Case cases[] = {
      {0, 0, 0},  // 1958-01-01 00:00:00.000
      {0, (1 * 3600 + 2 * 60 + 3) * 1000 + 999, 3723},
      {9861, 12 * 3600 * 1000, 12 * 3600},  // 1984-12-31 noon: stamp day 0, still 1984
      {5000, 5 * 1000, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageTimeOf(c.days, c.ms), c.stamp) << c.days;
}

TEST(MessageTime, TakesTheHeaderFields) {
  TDCP_Hdr_Structure h;
  h.FrameSyncTimeDate = kDays2024;
  h.FrameSyncTimeMSDay = (10 * 3600 + 20 * 60 + 30) * 1000 + 500;
  EXPECT_EQ(MessageTimeOf(h), EncodeStamp(2024, 1, 1, 10, 20, 30));
  // StampText gives the date with four-digit year, then the time to the second.
  EXPECT_EQ(StampText(MessageTimeOf(h)), "01/01/2024 10:20:30");
}

TEST(SignalStrength, CarrierLevelPlus75TruncatedTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float carrier;
    std::int32_t strength;
  };
  const Case cases[] = {
      {42.5F, 117},
      {-33.0F, 42},
      {-75.5F, 0},
      {-76.5F, -1},
      {-75.0F, 0},
      {0.99F, 75},
      {-0.99F, 74},
      {std::nanf(""), 0},
      {inf, std::numeric_limits<std::int32_t>::max()},
      {-inf, std::numeric_limits<std::int32_t>::min()},
      {1e30F, std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(SignalStrengthOf(c.carrier), c.strength) << c.carrier;
}

TEST(FrequencyError, AbsoluteQuotientInSinglePrecision) {
  struct Case {
    std::int32_t offset;
    std::int32_t error;
  };
  const Case cases[] = {
      {-12600, 252},
      {-99, 1},  // 1.98 loses its fraction
      {25, 0},
      {49, 0},
      {50, 1},
      {0, 0},
      // 1048575.98 has no single-precision neighbour below 1048576.
      {52428799, 1048576},
      {-52428799, 1048576},
      {std::numeric_limits<std::int32_t>::min(), 42949672},
  };
  for (const Case& c : cases) EXPECT_EQ(FrequencyErrorOf(c.offset), c.error) << c.offset;
}

TEST(FailureCode, GoodOnlyWithoutErrorsAndWithTheRightFlags) {
  struct Case {
    std::uint8_t frameSync, address, eot, flags;
    bool trailer;
    char code;
  };
  const Case cases[] = {
      {0, 0, 0, 0x6F, true, 'G'}, {0, 0, 0, 0x60, true, 'G'},  {0, 0, 0, 0x7F, true, 'G'},
      {0, 0, 0, 0xE0, true, '?'}, {0, 0, 0, 0x40, true, '?'},  {0, 0, 0, 0x20, true, '?'},
      {0, 0, 0, 0x00, true, '?'}, {1, 0, 0, 0x6F, true, '?'},  {0, 1, 0, 0x6F, true, '?'},
      {0, 0, 1, 0x6F, true, '?'}, {0, 0, 0, 0x6F, false, '?'}, {255, 255, 255, 0xFF, false, '?'},
  };
  for (const Case& c : cases) {
    TDCP_Hdr_Structure h;
    h.FrameSyncErr = c.frameSync;
    h.AddressErrs = c.address;
    h.EOTErrs = c.eot;
    h.BooleanFlags = c.flags;
    h.TrailerValid = c.trailer;
    EXPECT_EQ(FailureCodeOf(h), c.code) << int(c.frameSync) << ' ' << int(c.address) << ' '
                                        << int(c.eot) << ' ' << int(c.flags) << ' ' << c.trailer;
  }
}

TEST(Channel, FifteenHundredHertzApartFromChannelOne) {
  struct Case {
    std::uint32_t freq;
    std::optional<std::uint32_t> channel;
  };
  const Case cases[] = {
      {402101500, 1u},
      {402100750, 1u},
      {402102249, 1u},
      {402102250, 2u},
      {402100749, std::nullopt},
      {0, std::nullopt},
      {402101500 + 56 * 1500, 57u},
      {0xFFFFFFFFu, (0xFFFFFFFFu - 402100750u) / 1500u + 1u},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelOf(c.freq), c.channel) << c.freq;
}

TEST(Modulation, ClassesByLevel) {
  struct Case {
    float level;
    const char* modulation;
  };
  // Above 70 is "H", 50 to 70 inclusive is "N", and below 50 is "L". NaN fails both comparisons
  // and gives "L".
  const Case cases[] = {{70.5F, "H"},  {70.0F, "N"}, {50.0F, "N"},
                        {49.99F, "L"}, {-3.0F, "L"}, {std::nanf(""), "L"}};
  for (const Case& c : cases) EXPECT_EQ(ModulationOf(c.level), c.modulation) << c.level;
}

}  // namespace
}  // namespace qv
