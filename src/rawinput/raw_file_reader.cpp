/*
 * Reads DCP records from a raw file through one block buffer. Open skips the preamble or seeks to
 * a kept offset. AtEnd fills the buffer, checks the MessageLength of the next record, passes an
 * impossible length to SkipDamaged and reports whether a whole record is held; ReadRecord and
 * ReadCutShort then decode it with TakeRecord and Advance past it. All of them share head_, len_
 * and pos_: pos_ is the file offset of buffer index head_.
 */
#include "rawinput/raw_file_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qv {
namespace {

std::uint16_t MessageLengthAt(const unsigned char* record) {
  // MessageLength sits at bytes 31 and 32 of the record, high byte first.
  return static_cast<std::uint16_t>((record[31] << 8) | record[32]);
}

bool LengthFits(std::uint16_t messageLength) {
  return messageLength >= kMinMessageLength && messageLength <= kMaxMessageLength;
}

}  // namespace

RawFileReader::RawFileReader(IStatusSink& sink) : sink_(sink) {}

RawFileReader::~RawFileReader() = default;

bool RawFileReader::Open(const std::string& path, std::int64_t startOffset) {
  Close();
  path_ = path;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) {
    sink_.AddStatusMessage("Error 100: Unable to open file " + path);
    return false;
  }
  // Our own buffer does the blocking; the stream's would only copy twice.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  // The buffer is allocated once and survives Close, so a later Open reuses it.
  if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
  if (startOffset > 0) {
    // A kept offset already includes the preamble, so nothing is skipped; the buffer stays empty
    // and the first Fill reads from this offset.
    if (std::fseek(file_.get(), static_cast<long>(startOffset), SEEK_SET) != 0) {
      sink_.AddStatusMessage("Error 101: Unable to read file " + path);
      Close();
      return false;
    }
    pos_ = startOffset;
    return true;
  }
  // A file shorter than its preamble fails with Error 101.
  std::size_t preamble = RawPreambleSize(path);
  if (Fill(preamble) < preamble) {
    sink_.AddStatusMessage("Error 101: Unable to read file " + path);
    Close();
    return false;
  }
  Advance(preamble);
  return true;
}

void RawFileReader::Close() {
  file_.reset();
  head_ = 0;
  len_ = 0;
  pos_ = 0;
}

std::size_t RawFileReader::Fill(std::size_t need) {
  std::size_t avail = len_ - head_;
  if (avail >= need || !file_) return avail;
  // Unread bytes move to the front before the read, so a record that crosses the block end becomes
  // contiguous and head_ can index it.
  if (head_ > 0) {
    std::memmove(buf_.get(), buf_.get() + head_, avail);
    head_ = 0;
    len_ = avail;
  }
  // `need` is at most one record, far below the block size.
  while (len_ < need) {
    std::size_t got = std::fread(buf_.get() + len_, 1, kBlockSize - len_, file_.get());
    if (got == 0) {
      // End of the file for now (or a read error): let a later call see what
      // the receiver appends meanwhile.
      std::clearerr(file_.get());
      break;
    }
    len_ += got;
  }
  // head_ is 0 whenever this line is reached, so len_ is the count of bytes held from the
  // position.
  return len_;
}

bool RawFileReader::AtEnd() {
  if (!file_) return true;
  for (;;) {
    // With fewer bytes than a record lead, the next record's length cannot be read yet.
    if (Fill(kDcpRecordLead) < kDcpRecordLead) return true;
    std::uint16_t length = MessageLengthAt(buf_.get() + head_);
    if (LengthFits(length)) {
      std::size_t size = kDcpRecordLead + length;
      return Fill(size) < size;  // a record not whole yet is left for the next run
    }
    // The loop then looks at the next record, so several damaged stretches are passed in one call.
    SkipDamaged(length);
  }
}

bool RawFileReader::ReadRecord(TDCP_Hdr_Structure& header, std::string& dataText) {
  if (AtEnd()) return false;
  const unsigned char* record = buf_.get() + head_;
  const std::uint16_t length = MessageLengthAt(record);
  const std::size_t size = kDcpRecordLead + length;
  // The trailer is the record's last kDcpTrailerSize bytes, and the data size is MessageLength
  // less kMinMessageLength: 18 gives 10.
  TakeRecord(length - kMinMessageLength, IsDcpTrailer(record + size - kDcpTrailerSize), header,
             dataText);
  Advance(size);
  return true;
}

bool RawFileReader::ReadCutShort(TDCP_Hdr_Structure& header, std::string& dataText) {
  if (!AtEnd()) return ReadRecord(header, dataText);
  const std::size_t held = HeldBytes();
  // Fewer bytes than a header leave nothing to decode, so they are passed over.
  if (held < kDcpHeaderSize) {
    Advance(held);
    return false;
  }
  // AtEnd() skipped any length outside the limits, so the data size holds.
  const std::size_t announced = MessageLengthAt(buf_.get() + head_) - kMinMessageLength;
  // Takes the smaller of the announced size and the bytes after the header: 10 announced with 4
  // present gives 4.
  TakeRecord(std::min(announced, held - kDcpHeaderSize), false, header, dataText);
  Advance(held);
  return true;
}

void RawFileReader::TakeRecord(std::size_t dataSize, bool trailerValid, TDCP_Hdr_Structure& header,
                               std::string& dataText) {
  const unsigned char* record = buf_.get() + head_;
  header = DecodeDcpHeader(record);
  header.TrailerValid = trailerValid;
  if (sink_.Tracing()) {
    for (const std::string& line : HeaderTraceLines(header)) sink_.AddStatusMessage(line);
  }
  dataText.resize(dataSize);
  const unsigned char* data = record + kDcpHeaderSize;
  // Each data byte keeps only its low seven bits, so 0xC1 becomes 0x41.
  for (std::size_t i = 0; i < dataSize; ++i) dataText[i] = static_cast<char>(data[i] & 0x7F);
}

void RawFileReader::SkipDamaged(std::uint16_t messageLength) {
  const std::int64_t start = pos_;
  bool found = false;
  // The search starts one byte past the damaged record's first byte, so it cannot stop at the same
  // place again.
  Advance(1);
  for (;;) {
    std::size_t avail = Fill(kDcpTrailerSize);
    if (avail < kDcpTrailerSize) {
      Advance(avail);  // no trailer up to the end of the file
      break;
    }
    const unsigned char* begin = buf_.get() + head_;
    const unsigned char* end = begin + avail;
    const unsigned char* hit = std::search(begin, end, kDcpTrailer.begin(), kDcpTrailer.end());
    if (hit != end) {
      // The position moves to the byte after the trailer, where the next record begins.
      Advance(static_cast<std::size_t>(hit - begin) + kDcpTrailerSize);
      found = true;
      break;
    }
    // Keep the last three bytes: they may begin a trailer that the next
    // block completes.
    Advance(avail - (kDcpTrailerSize - 1));
  }
  sink_.AddStatusMessage("ERROR: Damaged record in file " + path_ + " at offset " +
                         std::to_string(start) + ": message length " +
                         std::to_string(messageLength) + " is outside 8 to 2056; skipped " +
                         std::to_string(pos_ - start) + " bytes to " +
                         (found ? "the next record" : "the end of the file"));
}

}  // namespace qv
