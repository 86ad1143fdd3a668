#pragma once
// The raw DCP record as the receiver writes it.  A raw file is a short
// preamble (2 bytes, or 92 when the file's path contains "L-000") followed by
// records back to back.  A record is a 37-byte receiver header, the message's
// data bytes and a 4-byte trailer; every multi-byte field is big-endian and
// the two reals are IEEE single precision.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Bytes of a record before the part that MessageLength counts: a record
// occupies kDcpRecordLead + MessageLength bytes.
inline constexpr std::size_t kDcpRecordLead = 33;
// The fixed receiver header, SatID included.
inline constexpr std::size_t kDcpHeaderSize = 37;
inline constexpr std::size_t kDcpTrailerSize = 4;
// The reader's limits: MessageLength counts the SatID, the data (at most 2048
// bytes) and the trailer.
inline constexpr std::uint16_t kMinMessageLength = 8;
inline constexpr std::uint16_t kMaxMessageLength = 2056;
// What a well-formed record ends with, in file order.
inline constexpr std::array<unsigned char, 4> kDcpTrailer{0x20, 0xBB, 0x53, 0xC6};
inline constexpr std::size_t kShortPreambleSize = 2;
inline constexpr std::size_t kLongPreambleSize = 92;

// The decoded receiver header of one record, in host byte order.
struct TDCP_Hdr_Structure {
  std::uint8_t SubSystemID = 0;
  std::uint8_t ModuleID = 0;
  std::uint8_t ReceiverID = 0;
  std::uint8_t ChannelType = 0;
  std::uint32_t ChannelFreq = 0;  // Hz
  std::int32_t FreqOffset = 0;
  float CarrierLevel = 0;
  float ModLevel = 0;
  std::uint8_t FrameSyncErr = 0;
  std::uint8_t AddressErrs = 0;
  std::uint8_t EOTErrs = 0;
  std::uint8_t BooleanFlags = 0;  // bits 5 and 6 set, bit 7 clear: a good reception
  std::uint8_t AbortReason = 0;
  std::uint16_t FrameSyncTimeDate = 0;  // days since 1958-01-01
  std::int32_t FrameSyncTimeMSDay = 0;  // milliseconds since that day's midnight
  std::uint16_t MessageLength = 0;      // SatID + data + trailer bytes
  std::uint32_t SatID = 0;
  std::string SatIDText;    // SatID in upper-case hex, at least 4 digits
  std::string StationName;  // filled in by the station lookup
  bool TrailerValid = false;
};

// Decodes the 37 header bytes at `bytes` (SatIDText set, StationName empty,
// TrailerValid false).
TDCP_Hdr_Structure DecodeDcpHeader(const unsigned char* bytes);
// Writes the seventeen fields of `header` as 37 big-endian bytes to `out`.
void EncodeDcpHeader(const TDCP_Hdr_Structure& header, unsigned char* out);

// A whole record: the header as given (MessageLength included, so damaged
// records can be made), the data bytes and the trailer bytes.
std::string EncodeDcpRecord(const TDCP_Hdr_Structure& header, std::string_view data,
                            const std::array<unsigned char, 4>& trailer = kDcpTrailer);

// SatID as upper-case hexadecimal with at least four digits: 0xFF gives
// "00FF", 0x0A1B2C3D gives "A1B2C3D".
std::string SatIDTextOf(std::uint32_t satId);

// The message text of the data bytes: one character per byte with bit 7
// cleared, nothing else filtered.
std::string DataTextOf(std::string_view dataBytes);

// True when the four bytes are the well-formed record trailer.
bool IsDcpTrailer(const unsigned char* bytes);

// Preamble size of a raw file scheduled under `path`.
std::size_t RawPreambleSize(std::string_view path);

// A real in the shortest general notation that reads back to the same
// value; whole numbers show like integers ("-1250", "45", "12.5", "1e+30").
std::string ShortestRealText(double value);
std::string ShortestRealText(float value);

// The seventeen lines of the header trace, in field order ("SubSystemID - 1",
// ..., "SatID - 1A2B3C4D").
std::vector<std::string> HeaderTraceLines(const TDCP_Hdr_Structure& header);

// The frame synchronisation time as a UTC date-time text
// "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds beyond one day carry into the
// next days; negative ones count back).
std::string FrameTimeText(std::uint16_t frameSyncTimeDate, std::int32_t frameSyncTimeMSDay);

}  // namespace qv
