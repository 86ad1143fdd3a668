#pragma once
// Reads a text file line by line where only a CR LF ends a line (a LF
// without a CR before it, or a CR alone, is part of the line), from any
// byte offset and with a read buffer of any size.  Offset() is always the
// exact byte after the last byte handed out.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace qv {

class TCrLfLineReader {
 public:
  explicit TCrLfLineReader(std::istream& in, std::uint64_t offset = 0,
                           std::size_t bufferSize = 256 * 1024);
  // Reads the next line with its CR LF (the last line of a file may have
  // none) into `line`.  False at the end of the file or when a read failed
  // (Failed() tells which); `line` then holds what was read of an
  // unfinished line.
  bool ReadLine(std::string& line);
  std::uint64_t Offset() const { return offset_; }
  bool Failed() const { return failed_; }
  // True when every byte of the file has been handed out.
  bool AtEnd();

 private:
  bool Fill();

  std::istream& in_;
  std::string buffer_;
  std::size_t begin_ = 0;  // first byte of buffer_ not yet handed out
  std::size_t end_ = 0;    // one past the last valid byte of buffer_
  std::uint64_t offset_;
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace qv
