#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/dcp_text.h"
#include "tools/station_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The records read with a tiny buffer and with a big one are the same,
  // offsets only grow and end at the file's end.
  std::istringstream small(text);
  std::istringstream big(text);
  qv::TDcpTextReader a(small, 0, 3);
  qv::TDcpTextReader b(big, 0, 1 << 16);
  std::string ra;
  std::string rb;
  std::uint64_t last = 0;
  for (;;) {
    const auto ka = a.Next(ra);
    const auto kb = b.Next(rb);
    if (ka != kb) std::abort();
    if (ka != qv::TDcpTextReader::TRead::Record) break;
    if (ra != rb || a.Offset() != b.Offset() || a.Offset() <= last || a.Offset() > size) {
      std::abort();
    }
    last = a.Offset();
    const qv::TDcpMessage m = qv::ReadDcpMessage(ra, 2026, 3);
    // The window's texts of the record.
    if (qv::SummaryFieldTexts(m, ra).size() != 12) std::abort();
    (void)qv::DcpActualLength(ra);
    (void)qv::DcpSatIDField(ra);
  }
  return 0;
}
