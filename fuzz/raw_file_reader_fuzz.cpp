// Reads a fuzzed raw file front to back, then the record cut short at its
// end: never a crash, never a read past the file, always progress.  The first input byte chooses
// the preamble (path with or without "L-000") and whether to start at a stored offset.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rawinput/raw_file_reader.h"

namespace {

class TCheckingSink : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override {
    if (text.empty()) std::abort();
  }
  int DetailLevel() const override { return qv::dlHigh; }
  bool Tracing() const override { return true; }
};

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + std::to_string(getpid()) +
         ".RAW";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string shortPath = TempPath("qv_fuzz_raw_");
  static const std::string longPath = TempPath("qv_fuzz_raw_L-000_");
  const std::string& path = (data[0] & 1) != 0 ? longPath : shortPath;
  std::int64_t start = (data[0] & 2) != 0 ? data[0] >> 2 : 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  static TCheckingSink sink;
  static qv::RawFileReader reader(sink);  // its read buffer is kept between runs
  if (reader.Open(path, start)) {
    qv::TDCP_Hdr_Structure header;
    std::string text;
    std::int64_t last = reader.Position();
    while (!reader.AtEnd()) {
      if (!reader.ReadRecord(header, text)) std::abort();  // AtEnd() promised a record
      if (reader.Position() <= last) std::abort();         // no progress
      if (reader.Position() > static_cast<std::int64_t>(size - 1)) std::abort();
      if (text.size() != header.MessageLength - 8u) std::abort();
      last = reader.Position();
    }
    // What is left is a record cut short: read as far as it goes, it ends
    // the file.
    const std::size_t held = reader.HeldBytes();
    const bool read = reader.ReadCutShort(header, text);
    if (read != (held >= qv::kDcpHeaderSize)) std::abort();
    if (read && (header.TrailerValid || text.size() + 8u > header.MessageLength)) std::abort();
    if (held > 0 && reader.Position() != static_cast<std::int64_t>(size - 1)) std::abort();
    if (!reader.AtEnd() || reader.HeldBytes() != 0) std::abort();
    reader.Close();
  }
  return 0;
}
