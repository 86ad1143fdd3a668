#pragma once
// The DCP text file: a text file of received messages, each a 37-character
// receiver header followed by the message data.  Lines end only at a CR LF
// (a LF without a CR before it is data); a line shorter than 37 characters
// is skipped; a line that begins with ":" holds a whole escaped record; any
// other line begins a plain record whose data goes on over the following
// lines until the header's message length is reached.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "tools/crlf_line_reader.h"

namespace qv {

inline constexpr std::size_t kDcpHeaderLength = 37;

// Reads the records of a DCP text file from a byte offset, with a read
// buffer of any size; Offset() is always the exact byte after the last
// byte consumed (the CR LF of a record's last line included).
class TDcpTextReader {
 public:
  enum class TRead { Record, End, Failed };

  explicit TDcpTextReader(std::istream& in, std::uint64_t offset = 0,
                          std::size_t bufferSize = 256 * 1024)
      : lines_(in, offset, bufferSize) {}
  // The next record: its text without the final CR LF.  End when the file
  // holds no further record, Failed when a read failed before a record
  // began (a read failure inside a record's continuation lines ends that
  // record silently).
  TRead Next(std::string& record);
  std::uint64_t Offset() const { return lines_.Offset(); }
  // True when every byte of the file has been consumed.
  bool AtEnd() { return lines_.AtEnd(); }

 private:
  TCrLfLineReader lines_;
  std::string line_;
  std::string more_;
};

// The header's message length field (positions 33-37, ending early at a
// comma) as an unsigned decimal: every character a digit.  Nothing when
// the field is empty or holds anything else.
std::optional<std::uint32_t> DcpLengthValue(std::string_view field);
// The message length field of a record or line.
std::optional<std::uint32_t> DcpHeaderLength(std::string_view text);
// The search key of a record: its first 8 characters, ending early at a
// comma or a line end.
std::string_view DcpSatIDField(std::string_view record);

// The fields of one record, as the station summary reads and shows them.
struct TDcpMessage {
  std::string SatID;
  int Year = 0;  // two-digit year as read
  int DayOfYear = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  bool TimeValid = false;    // SatID and the five time fields were read
  bool HeaderValid = false;  // the remaining header fields were read
  TStamp TransmitTime = 0;
  char FailureCode = 0;
  std::string SignalStrength;
  std::string FreqOffsetText;
  char Modulation = 0;
  char DataQuality = 0;
  std::string Channel;
  char Spacecraft = 0;
  std::string UplinkCarrier;
  std::string LengthText;
  std::optional<std::uint32_t> Length;  // the message length field, when it reads
  std::string Data;                     // the message data
  int Parity = 0;                       // "$" characters in the data
  bool Eot = false;                     // counts as an end of transmission
  bool BufferEmpty = false;

  // What the window shows for the fields.
  std::string MessageLengthText() const;  // L - 4, 0 below 4, "***" unread
  int FreqOffset() const;                 // 50 Hz steps times 50, signed
  int ModulationValue() const;            // 71 H, 49 L, 60 N, else 0
};

// The full year of a two-digit year: the latest year with those two last
// digits that is not later than the year after `currentYear` (a message of
// the first hours of January read where it is still 31 December belongs to
// the coming year).
int FullYearOfTwoDigits(int twoDigitYear, int currentYear);

// Reads a record's header fields and data.  `currentYear` dates the
// two-digit year; `gmtOffset` (hours GMT is ahead of local time) turns the
// header's UTC time into the local stamp.
TDcpMessage ReadDcpMessage(std::string_view record, int currentYear, int gmtOffset);

// The length that the window shows as "Actual Length": the record's length
// beyond its header, 0 when the record is shorter than a header.
std::uint32_t DcpActualLength(std::string_view record);

}  // namespace qv
