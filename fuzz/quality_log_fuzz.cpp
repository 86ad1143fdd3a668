/*
 * Reads fuzzed text line by line through the line reader, parses each line as a quality log line
 * and adds the parsed ones to per-station statistics. It then checks every station's length fields
 * against their bounds and aborts on any mismatch.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/crlf_line_reader.h"
#include "tools/quality_log.h"
#include "tools/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  qv::TCrLfLineReader lines(in, 0, 7);
  qv::TQualityStats stats;
  qv::TQualityLine parsed;
  const qv::TQualitySelection all(false, {"a", "ST1"});
  std::string line;
  while (lines.ReadLine(line)) {
    // Lines that fail to parse are skipped. Each parsed line is passed to the selection, whose
    // answer is thrown away, and is then counted.
    if (qv::ParseQualityLine(line, parsed)) {
      (void)all.Selected(parsed);
      stats.Accumulate(parsed);
    }
  }
  for (const qv::TStationStats& s : stats.Stations()) {
    // (A line may repeat items, so clean messages may outnumber received ones.)
    if (s.LenMin > 0 || s.LenMax < 0 || s.LenLast < s.LenMin || s.LenLast > s.LenMax) {
      std::abort();
    }
  }
  return 0;
}
