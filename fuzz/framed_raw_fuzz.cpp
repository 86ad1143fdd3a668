// Walks a fuzzed framed raw message text file: every frame is taken apart,
// every result is one of the reader's, offsets only grow and never pass
// the end of the input, and a parsed message text fits the decoder.  A
// walk stopped by its progress hook and started again where the reader
// says finds the same frames as a walk that was never stopped.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
  // Stopped after a few progress calls and walked on from the resume offset.
  if (size >= 2) {
    using R = qv::TFramedRawReader::TResult;
    const auto walk = [](qv::TFramedRawReader& r, std::vector<std::pair<R, std::string>>& out) {
      std::string b;
      for (R result; (result = r.Next(b)) != R::End && result != R::ReadFailed;) {
        if (result == R::Stopped) return true;
        out.emplace_back(result, b);
      }
      return false;
    };
    std::vector<std::pair<R, std::string>> whole, parts;
    std::istringstream all(file);
    qv::TFramedRawReader plain(all, 0);
    walk(plain, whole);
    std::istringstream first(file);
    qv::TFramedRawReader stopped(first, 0);
    int calls = 0;
    const int stopAfter = data[1] % 8;
    stopped.SetProgress([&calls, stopAfter](std::uint64_t) { return calls++ < stopAfter; },
                        1 + data[0] % 16);
    if (walk(stopped, parts)) {
      if (stopped.ResumeOffset() > stopped.Offset()) std::abort();
      std::istringstream rest(file.substr(stopped.ResumeOffset()));
      qv::TFramedRawReader again(rest, stopped.ResumeOffset());
      walk(again, parts);
    }
    // A frame cut short by the next SOH is reported once either way.
    if (parts != whole) std::abort();
  }
  // The file name scan on the same bytes.
  qv::TRawFileDate date;
  qv::ScanRawFileDate(file.substr(0, 64), date);
  return 0;
}
