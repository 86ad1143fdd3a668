/*
 * Splits a stream into lines ended by CR LF, read through a fixed buffer, and counts in offset_
 * the bytes consumed. Fill refills the buffer and treats a short read as end of input. ReadLine
 * finds each LF and accepts it only after a CR, so a lone LF stays inside the line, and the CR LF
 * is kept.
 */
#include "tools/crlf_line_reader.h"

#include <algorithm>
#include <cstring>

namespace qv {

TCrLfLineReader::TCrLfLineReader(std::istream& in, std::uint64_t offset, std::size_t bufferSize)
    : in_(in), buffer_(std::max<std::size_t>(bufferSize, 1), '\0'), offset_(offset) {
  if (offset > 0) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) failed_ = true;
  }
}

bool TCrLfLineReader::Fill() {
  if (eof_ || failed_) return false;
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    failed_ = true;
    return false;
  }
  if (got < buffer_.size()) eof_ = true;
  begin_ = 0;
  end_ = got;
  return got > 0;
}

bool TCrLfLineReader::AtEnd() {
  if (begin_ < end_) return false;
  return !Fill() && !failed_;
}

bool TCrLfLineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    // At end of input, an unterminated last line is still returned.
    if (begin_ == end_ && !Fill()) return !line.empty() && !failed_;
    const char* base = buffer_.data();
    std::size_t from = begin_;
    while (from < end_) {
      const void* hit = std::memchr(base + from, '\n', end_ - from);
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      // An LF that is the first unread byte can follow a CR that ended the previous buffer and is
      // already in line.
      const bool afterCr =
          at > begin_ ? base[at - 1] == '\r' : (!line.empty() && line.back() == '\r');
      if (afterCr) {
        line.append(base + begin_, at + 1 - begin_);
        offset_ += at + 1 - begin_;
        begin_ = at + 1;
        return true;
      }
      from = at + 1;
    }
    line.append(base + begin_, end_ - begin_);
    offset_ += end_ - begin_;
    begin_ = end_;
  }
}

}  // namespace qv
