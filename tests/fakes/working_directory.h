#pragma once
// The process's working directory changed for a scope and put back at its
// end: tests that name files relative to it, as an operator often does,
// so that what they show (a field, a status line, a picture for the docs)
// holds no test folder.
#include <filesystem>

namespace qv {

class TWorkingDirectory {
 public:
  explicit TWorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TWorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace qv
