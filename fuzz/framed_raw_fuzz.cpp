// Walks a fuzzed framed raw message text file: every frame is taken apart,
// every result is one of the reader's, offsets only grow and never pass
// the end of the input, and a parsed message text fits the decoder.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "interactive/framed_raw.h"
#include "interactive/raw_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::istringstream in(file);
  qv::TFramedRawReader reader(in, 0);
  std::string body;
  std::uint64_t last = 0;
  for (int guard = 0;; ++guard) {
    if (guard > static_cast<int>(size) + 1) std::abort();  // no progress
    const auto r = reader.Next(body);
    if (reader.Offset() < last || reader.Offset() > size) std::abort();
    last = reader.Offset();
    if (r == qv::TFramedRawReader::TResult::End || r == qv::TFramedRawReader::TResult::ReadFailed) {
      break;
    }
    if (r != qv::TFramedRawReader::TResult::Frame) continue;
    if (body.size() > qv::kMaxRawFrame || body.empty() || body.back() != 0x03) std::abort();
    qv::TFramedMessage m;
    if (qv::ParseFramedMessage(body, m) == qv::TFrameFault::None) {
      if (m.Text.size() > qv::kMaxRawMessageText) std::abort();
      qv::TStamp t = 0;
      qv::RawMessageStamp(2026, 11, m.Day, m.Hour, m.Minute, t);
      for (int type = 0; type <= 5; ++type) qv::MessageTypeAccepts(type, m.Text, type % 2 == 0);
      qv::TRawGrid grid;
      grid.Show(m.Text);
      grid.Click(grid.RowCount() - 1, grid.ColumnCount() + 3, "B1");
    }
  }
  // The file name scan on the same bytes.
  qv::TRawFileDate date;
  qv::ScanRawFileDate(file.substr(0, 64), date);
  return 0;
}
