/*
 * Keeps the position file beside a raw file, which holds as fixed-width text the byte offset
 * reached. PositionFileNameOf derives its name, and PositionText and ParsePositionText convert the
 * offset to and from that text. TFileDesc fixes the .POS name at construction. WritePosition
 * replaces the file through WriteFileAtomically, and ReadPosition parses it back or deletes it
 * when IgnorePOS is set.
 */
#include "rawinput/position_file.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/atomic_file.h"

namespace qv {
namespace {

bool IsPosExtension(const std::string& name, std::size_t dot) {
  static constexpr char kPos[] = ".POS";
  // `dot` is a valid index, so the subtraction cannot wrap; exactly four characters must follow
  // from the dot.
  if (name.size() - dot != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[dot + i])) != kPos[i]) return false;
  }
  return true;
}

}  // namespace

std::string PositionFileNameOf(const std::string& rawFileName) {
  const std::size_t slash = rawFileName.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = rawFileName.find_last_of('.');
  // The suffix is appended when there is no dot, when the last dot lies in a directory name, or
  // when the name already ends in .POS. "run.1/RAW" gives "run.1/RAW.POS", "x.POS" gives
  // "x.POS.POS", and "a.dat" gives "a.POS".
  if (dot == std::string::npos || dot < nameStart || IsPosExtension(rawFileName, dot)) {
    return rawFileName + ".POS";
  }
  return rawFileName.substr(0, dot) + ".POS";
}

std::string PositionText(std::int64_t offset) {
  char buffer[32];
  // The offset is right-aligned in ten columns: 1234 gives six spaces then "1234".
  const int n = std::snprintf(buffer, sizeof buffer, "%10lld", static_cast<long long>(offset));
  return std::string(
      buffer, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), kPositionFileSize) : 0);
}

bool ParsePositionText(const std::string& text, std::int64_t& offset) {
  offset = 0;
  // Only text of exactly the written size is accepted, so a short or cut-off file fails here.
  // Leading spaces are skipped. A '+' is stripped by hand because from_chars rejects it, but "+-5"
  // is refused.
  if (text.size() != kPositionFileSize) return false;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '-') return false;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // Text that is all spaces leaves nothing to parse and fails here, as does trailing text.
  if (ec != std::errc() || end != last) return false;
  offset = value;
  return true;
}

TFileDesc::TFileDesc(std::string fileName)
    : FileName(std::move(fileName)), PosFileName(PositionFileNameOf(FileName)) {}

bool TFileDesc::ReadPosition(std::int64_t& offset) const {
  offset = 0;
  std::error_code ec;
  if (!std::filesystem::exists(PosFileName, ec)) return false;
  // With IgnorePOS an existing position file is deleted and the caller starts from offset 0;
  // removal errors stay in `ec`.
  if (IgnorePOS) {
    std::filesystem::remove(PosFileName, ec);
    return false;
  }
  std::ifstream in(PosFileName, std::ios::binary);
  if (!in) return false;
  std::string text(kPositionFileSize, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file shrinks the text, which then fails the size test in ParsePositionText.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParsePositionText(text, offset);
}

bool TFileDesc::WritePosition(std::int64_t offset) const {
  return WriteFileAtomically(PosFileName, PositionText(offset));
}

}  // namespace qv
