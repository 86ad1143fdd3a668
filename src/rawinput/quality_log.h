#pragma once
// The quality log: a text file per day with one line per received message,
// read by the performance report.  A line is the message time ("%j"), the
// word QUALITY and then item pairs, "station.$ITEM" followed by its value,
// all separated by commas and ended by CR LF:
//
//   11/01/2026 06:00:12,QUALITY,RIVER1.$CHANNEL,1,RIVER1.$SATID,1A2B3C4D,
//   RIVER1.$SIGNAL_STRENGTH,117,RIVER1.$FREQUENCY_ERROR,252,
//   RIVER1.$MODULATION,71,RIVER1.$DATA_QUALITY,N,RIVER1.$FAILURE_CODE,G,
//   RIVER1.$GOES_SPACECRAFT,M,RIVER1.$ORIGINAL_LENGTH,10,
//   RIVER1.$ACTUAL_LENGTH,10,RIVER1.$PARITY,0,RIVER1.$BUFFER_EMPTY,0
//
// (one line).  The channel comes first, as the report selects lines by the
// first item; the failure code and the announced length come before the
// actual length, which the report's length test needs.
#include <string>
#include <string_view>

#include "base/format.h"
#include "rawinput/dcp_header.h"

namespace qv {

// The text that marks a message whose platform had nothing to send.
inline constexpr std::string_view kBufferEmptyText = "DATA BUFFER EMPTY";

// Appends the quality log line of one message, CR LF included, to `out`.
// The station is `header.StationName` (the SatID text when the SatID has
// no station); `time` is the message time.  Values as the items have them,
// except $MODULATION, the receiver's modulation level itself (empty when
// it is not a number), $CHANNEL, 0 below channel 1, $PARITY, the number of
// parity-error marks "$" in the data, and $BUFFER_EMPTY, 1 when the data
// holds "DATA BUFFER EMPTY".  A comma, CR or LF in the station name is
// written as "_", so that the line stays one line of fields.
void AppendQualityLogLine(std::string& out, const TDCP_Hdr_Structure& header,
                          std::string_view dataText, TStamp time);

// The file name of the quality log of `time`'s date: `pattern` with "yyyy"
// replaced by the four-digit year, "yy" by the two-digit year, "mm" by the
// month and "dd" by the day, each of two digits (letters in either case):
// "QLyymmdd.Log" on 2 November 2026 gives "QL261102.Log".
std::string QualityLogFileName(std::string_view pattern, TStamp time);

}  // namespace qv
