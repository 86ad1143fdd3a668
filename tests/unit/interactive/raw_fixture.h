#pragma once
// Framed raw message texts and files for the interactive tool's tests.
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

// One frame: SOH, the four header lines, the text, CR CR LF ETX.
inline std::string Frame(const std::string& satId, const std::string& ddhhmm,
                         const std::string& text, const std::string& line3Word1 = "ASR01") {
  return std::string("\x01") + "HDR " + satId + "\r\n" + "42\r\n" + line3Word1 + " 057 " + ddhhmm +
         "00\r\n" + satId + "\r\n" + text + "\r\r\n\x03";
}

// A temporary directory removed with the object.
class TTempDir {
 public:
  TTempDir() {
    const auto base =
        std::filesystem::temp_directory_path() /
        ("qvtune-test-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
    std::filesystem::create_directories(base);
    path_ = base.string();
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::string path_;
};

}  // namespace qv::test
