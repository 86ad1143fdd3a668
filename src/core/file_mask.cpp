#include "core/file_mask.h"

namespace qv {

std::string DirectoryPartOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

TFileMask FileMaskOf(std::string_view specification) {
  TFileMask mask;
  mask.Directory = DirectoryPartOf(specification);
  const std::string_view name = specification.substr(mask.Directory.size());
  mask.Pattern = name.empty() ? std::string_view("*") : name;
  // The extension begins at the name's last '.'; a name without one gets
  // the raw files' extension.
  if (name.find('.') == std::string_view::npos) mask.Pattern += kDefaultRawExtension;
  return mask;
}

}  // namespace qv
