#pragma once
// Reads the records of one raw DCP file, front to back, from a byte offset
// that a position file kept.  The file is only ever opened for reading.
//
// A record that is not yet whole in the file (the receiver is still writing
// it) is left alone: AtEnd() turns true, HeldBytes() tells how much of it
// is there and Position() stays at the record's first byte, so the next run
// reads it complete.  A record that stays cut short for good (the receiver
// stopped in the middle of it) is read as it stands with ReadCutShort(),
// once the caller has decided that it will not grow any more.  A record whose
// MessageLength is outside 8..2056 is reported once and skipped up to the
// next record trailer, so nothing after the damage is lost.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/status_sink.h"
#include "rawinput/dcp_header.h"

namespace qv {

class RawFileReader {
 public:
  // Reads go to the file in blocks of this size.
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

  // Errors and, while tracing is on, the header trace go to `sink`.
  explicit RawFileReader(IStatusSink& sink);
  RawFileReader(const RawFileReader&) = delete;
  RawFileReader& operator=(const RawFileReader&) = delete;
  ~RawFileReader();

  // Opens `path` for reading.  At start offset 0 the preamble is skipped;
  // above 0 reading starts at that offset.  False (after "Error 100" or
  // "Error 101" went to the sink) when the file cannot be opened or its
  // preamble cannot be read.
  bool Open(const std::string& path, std::int64_t startOffset);
  bool IsOpen() const { return file_ != nullptr; }
  // True when no whole record remains after the position (also when the
  // file is not open).  Damaged stretches before the next record are
  // skipped (and reported) here, so after a false answer ReadRecord()
  // always delivers a record.
  bool AtEnd();
  // Reads the next whole record; false, with nothing read, when none is
  // left (AtEnd() is then true).
  bool ReadRecord(TDCP_Hdr_Structure& header, std::string& dataText);
  // After AtEnd() answered true: the bytes after the position, which begin
  // a record that is not whole (0 at the very end of the file).
  std::size_t HeldBytes() const { return len_ - head_; }
  // Reads the record after the position as far as the file holds it (it
  // is read whole when it has become whole meanwhile): the header as it
  // stands, the data bytes that are there, the trailer not valid; the
  // position moves to the end of the file.  False, with only the position
  // moved, when fewer than the 37 header bytes are there: nothing names the
  // sender then.
  bool ReadCutShort(TDCP_Hdr_Structure& header, std::string& dataText);
  // Byte offset of the next unread byte from the start of the file.
  std::int64_t Position() const { return pos_; }
  void Close();
  const std::string& Path() const { return path_; }

 private:
  // Makes the `need` bytes from the position available in the buffer, as
  // far as the file has them; returns how many are available.
  std::size_t Fill(std::size_t need);
  void Advance(std::size_t n) {
    head_ += n;
    pos_ += static_cast<std::int64_t>(n);
  }
  // The record at the position, with `dataSize` data bytes there: the
  // header, the header trace and the data text.
  void TakeRecord(std::size_t dataSize, bool trailerValid, TDCP_Hdr_Structure& header,
                  std::string& dataText);
  // Skips a record whose length cannot be right, up to the byte after the
  // next trailer (or to the end of the file), and reports it.
  void SkipDamaged(std::uint16_t messageLength);

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  IStatusSink& sink_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  std::unique_ptr<unsigned char[]> buf_;  // kBlockSize bytes once open
  std::size_t head_ = 0;                  // buffer index of the position
  std::size_t len_ = 0;                   // valid bytes in the buffer
  std::int64_t pos_ = 0;
};

}  // namespace qv
