#include "tools/dcp_text.h"

#include <algorithm>

#include "base/stamp.h"
#include "base/text_utils.h"

namespace qv {
namespace {

constexpr bool IsEndOfField(char c) {
  return c == ',' || c == '\r' || c == '\n' || c == '\0';
}

// The header field that begins at the 1-based `position` and holds at most
// `width` characters, ending early at a comma or a line end.
std::string_view HeaderField(std::string_view text, std::size_t position, std::size_t width) {
  if (position - 1 >= text.size()) return {};
  std::string_view rest = text.substr(position - 1, width);
  std::size_t n = 0;
  while (n < rest.size() && !IsEndOfField(rest[n])) ++n;
  return rest.substr(0, n);
}

bool EndsWithCrLf(std::string_view s) {
  return s.size() >= 2 && s[s.size() - 2] == '\r' && s.back() == '\n';
}

}  // namespace

TDcpTextReader::TRead TDcpTextReader::Next(std::string& record) {
  for (;;) {
    if (!lines_.ReadLine(line_)) return lines_.Failed() ? TRead::Failed : TRead::End;
    if (line_.size() < kDcpHeaderLength) continue;
    if (line_.front() == ':') {
      record = UnescapeText(std::string_view(line_).substr(1));
    } else {
      const std::uint32_t length = DcpHeaderLength(line_).value_or(0);
      const std::size_t wanted = length > 4 ? length - 4 : 0;
      record = line_;
      if (wanted > line_.size() - kDcpHeaderLength) {
        std::size_t continuation = line_.size() - kDcpHeaderLength;
        if (continuation == 2 && EndsWithCrLf(line_)) continuation = 0;
        // A read failure here ends the record; the next Next() reports it.
        while (wanted > continuation && lines_.ReadLine(more_)) {
          record += more_;
          continuation += more_.size();
        }
      }
    }
    if (EndsWithCrLf(record)) record.resize(record.size() - 2);
    return TRead::Record;
  }
}

std::optional<std::uint32_t> DcpLengthValue(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::optional<std::uint32_t> DcpHeaderLength(std::string_view text) {
  return DcpLengthValue(HeaderField(text, 33, 5));
}

std::string_view DcpSatIDField(std::string_view record) {
  return HeaderField(record, 1, 8);
}

int FullYearOfTwoDigits(int twoDigitYear, int currentYear) {
  // The year with these last two digits in the hundred years that end
  // with the year after the current one.
  const int last = currentYear + 1;
  return last - ((last - twoDigitYear) % 100 + 100) % 100;
}

TDcpMessage ReadDcpMessage(std::string_view record, int currentYear, int gmtOffset) {
  TDcpMessage m;
  // Positions 1-19: SatID (8), year (2), day of year (3), hour, minute and
  // second (2 each).
  std::uint16_t f[5] = {};
  int position = 1;
  m.TimeValid = ScanTextAt(record, position, "%8p%2w%3w%2w%2w%2w",
                           {&m.SatID, &f[0], &f[1], &f[2], &f[3], &f[4]});
  m.Year = f[0];
  m.DayOfYear = f[1];
  m.Hour = f[2];
  m.Minute = f[3];
  m.Second = f[4];
  if (m.TimeValid) {
    const int year = FullYearOfTwoDigits(m.Year, currentYear);
    const std::int64_t days =
        DaysFromCivil(year, 1, 1) - DaysFromCivil(1984, 12, 31) + m.DayOfYear - 1;
    const std::int64_t stamp =
        days * 86400 + (std::int64_t{m.Hour} - gmtOffset) * 3600 + m.Minute * 60 + m.Second;
    if (stamp >= INT32_MIN && stamp <= INT32_MAX) {
      m.TransmitTime = static_cast<TStamp>(stamp);
    } else {
      m.TimeValid = false;
    }
  }
  // Positions 20-37: failure code (1), signal strength (2), frequency
  // offset (2), modulation index (1), data quality (1), channel (3),
  // spacecraft (1), uplink carrier (2), message length (5); then the data.
  unsigned char failure = 0, modulation = 0, quality = 0, spacecraft = 0;
  m.HeaderValid = ScanTextAt(record, position, "%c%2p%2p%c%c%3p%c%2p%5p%s",
                             {&failure, &m.SignalStrength, &m.FreqOffsetText, &modulation, &quality,
                              &m.Channel, &spacecraft, &m.UplinkCarrier, &m.LengthText, &m.Data}) &&
                  record.size() >= kDcpHeaderLength;
  m.FailureCode = static_cast<char>(failure);
  m.Modulation = static_cast<char>(modulation);
  m.DataQuality = static_cast<char>(quality);
  m.Spacecraft = static_cast<char>(spacecraft);
  m.Parity = static_cast<int>(std::count(m.Data.begin(), m.Data.end(), '$'));
  m.Length = DcpLengthValue(m.LengthText);
  if (m.Length) {
    // The data's character at position L - 4 (counted from 1), when there is one.
    const std::uint32_t at = *m.Length;
    const bool spaceThere = at > 4 && at - 4 <= m.Data.size() && m.Data[at - 5] == ' ';
    m.Eot = spaceThere || m.FailureCode != 'S';
  }
  m.BufferEmpty = m.Data.find("DATA BUFFER EMPTY") != std::string::npos;
  return m;
}

std::string TDcpMessage::MessageLengthText() const {
  if (!Length) return "***";
  return std::to_string(*Length < 4 ? 0 : *Length - 4);
}

int TDcpMessage::FreqOffset() const {
  if (FreqOffsetText.size() < 2) return 0;
  const char c = FreqOffsetText[1];
  const int steps = c > '9' ? 10 : c - '0';
  return (FreqOffsetText[0] == '-' ? -steps : steps) * 50;
}

int TDcpMessage::ModulationValue() const {
  switch (Modulation) {
    case 'H':
      return 71;
    case 'L':
      return 49;
    case 'N':
      return 60;
    default:
      return 0;
  }
}

std::uint32_t DcpActualLength(std::string_view record) {
  return record.size() > kDcpHeaderLength
             ? static_cast<std::uint32_t>(record.size() - kDcpHeaderLength)
             : 0;
}

}  // namespace qv
