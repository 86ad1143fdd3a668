#pragma once
// Position files: how far a raw file has been decoded.  Beside every raw
// file the decoder keeps a file of exactly ten bytes, no line end: the byte
// offset at which the next record begins, in decimal, right-justified and
// padded with spaces on the left ("      1234").  The offset counts the raw
// file's preamble.  The next decode run of the raw file starts there.
#include <cstdint>
#include <string>

namespace qv {

// A position file holds this many bytes.
inline constexpr std::size_t kPositionFileSize = 10;

// The position file that belongs to a raw file: the raw file's extension
// replaced by ".POS" (a name without extension gets ".POS" appended).  A
// raw file whose own extension is ".POS" (in any case) gets ".POS"
// appended instead, so that its position never overwrites the raw file.
std::string PositionFileNameOf(const std::string& rawFileName);

// The ten bytes that store `offset`; an offset of more than ten digits
// keeps its first ten characters.
std::string PositionText(std::int64_t offset);

// The offset that the ten bytes of a position file hold: decimal digits
// after any leading spaces, with an optional sign.  False for a text of
// another length or for anything that is not a whole number.
bool ParsePositionText(const std::string& text, std::int64_t& offset);

// One scheduled raw file and its position file.
class TFileDesc {
 public:
  // `IgnorePOS` is false; the scheduler sets it right after.
  explicit TFileDesc(std::string fileName);

  // When set, the position file is deleted before the raw file is read, so
  // the whole file is decoded again.
  bool IgnorePOS = false;
  const std::string FileName;     // the raw file's path as it was scheduled
  const std::string PosFileName;  // the position file's path

  // The offset where reading of the raw file starts: true with the stored
  // offset, or false with 0 (start of the file) when there is no position
  // file, when IgnorePOS is set (the position file is then deleted), or
  // when it cannot be read or does not hold a number.  A position file
  // that can only be read, not written, is still read.
  bool ReadPosition(std::int64_t& offset) const;

  // Stores `offset`, replacing the position file atomically (a crash leaves
  // the old position or the new one).  False, silently, on failure.
  bool WritePosition(std::int64_t offset) const;
};

}  // namespace qv
