// The auto decode path list comes from the setup, the client check reads
// the process file system: a specification, a mask match and a listing line
// must hold for any bytes.  The input is a specification, a NUL, then a
// file name (or a maps line and command line).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_mask.h"
#include "platform/client_programs.h"
#include "platform/directory_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view spec = input.substr(0, split);
  const std::string_view name =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const qv::TFileMask mask = qv::FileMaskOf(spec);
  if (mask.Pattern.empty() || mask.Directory.size() > spec.size()) __builtin_trap();
  if (!mask.Directory.empty() && mask.Directory.back() != '/') __builtin_trap();
  if (mask.Pattern.find('/') != std::string::npos) __builtin_trap();
  // A name always matches itself and "*".
  if (!qv::MaskMatches(name, name) || !qv::MaskMatches(name, "*")) __builtin_trap();
  qv::MaskMatches(name, mask.Pattern);

  const std::string_view module = qv::MappedModuleName(spec);
  if (module.find('/') != std::string_view::npos) __builtin_trap();
  qv::MapsHoldModule(input, name);
  if (qv::FirstArgumentName(name).find('/') != std::string_view::npos) __builtin_trap();
  return 0;
}
