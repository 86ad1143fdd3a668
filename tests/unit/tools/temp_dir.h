/*
 * Gives each test its own empty directory under the system temp path, named from the run's random
 * seed, the suite and the test, and removes it with its contents on destruction; Write replaces a
 * file there and returns its path.
 */
#pragma once
// A fresh directory per test, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv {

class TTempDir {
 public:
  TTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_tools_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            info->test_suite_name() + "_" + info->name());
    // Clears anything left by an earlier run with the same seed and name before creating it.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << content;
    return Path(name);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace qv
