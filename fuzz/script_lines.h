#pragma once
// The call scripts the dispatcher fuzz targets read: one call per line,
// "CMETHOD REST", where the first byte C picks one of four clients and REST
// (after the first space) holds the call's parameters.  Empty lines are
// skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fuzz {

struct TScriptLine {
  std::uint64_t Client = 0;
  std::string Method;
  std::string_view Rest;
};

// Takes the next call off `input` into `line`; false when none is left.
inline bool NextScriptLine(std::string_view& input, TScriptLine& line) {
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    std::string_view text = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
    if (text.empty()) continue;
    line.Client = static_cast<std::uint8_t>(text[0]) % 4;
    text.remove_prefix(1);
    const std::size_t space = text.find(' ');
    line.Method.assign(text.substr(0, space));
    line.Rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    return true;
  }
  return false;
}

}  // namespace qv::fuzz
