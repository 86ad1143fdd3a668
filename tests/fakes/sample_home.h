#pragma once
// A home directory made from the samples, for tests that run the decoder
// on them: the setup store (with its auto decode path made absolute, so no
// working directory matters), the rating tables and the raw file of
// 2026-11-02 in HOME/raw.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv {

// Replaces the first `from` in a text file by `to`; false when it is not
// there.
inline bool ReplaceInFile(const std::filesystem::path& file, const std::string& from,
                          const std::string& to) {
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  const auto at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  return true;
}

// Makes `home` afresh from the samples in `sourceDir` (the project's root).
inline void MakeSampleHome(const std::filesystem::path& home, const std::string& sourceDir) {
  namespace fs = std::filesystem;
  fs::remove_all(home);
  fs::create_directories(home / "raw");
  fs::copy(sourceDir + "/samples/tables", home / "tables");
  fs::copy_file(sourceDir + "/samples/setup.json", home / "setup.json");
  fs::copy_file(sourceDir + "/samples/raw/20261102.RAW", home / "raw/20261102.RAW");
  ReplaceInFile(home / "setup.json", "\"AutoDecodePath\": \"raw/*.RAW\"",
                "\"AutoDecodePath\": \"" + (home / "raw/*.RAW").string() + "\"");
}

}  // namespace qv
