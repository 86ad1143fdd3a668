/*
 * Writes a file by putting the whole content into a uniquely named temporary beside the target and
 * then renaming it over the target. WriteTemporaryBeside and CommitTemporary expose the two steps
 * separately, and WriteFileAtomically runs them in order. On any failure the temporary is removed,
 * and when an error string is given, a message is stored in it.
 */
#include "base/atomic_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace qv {
namespace {

// The name is the path plus a random salt, fixed once per process and reduced below 100000, plus
// an atomic counter. Calls within one process therefore get distinct names until the counter
// wraps.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return path + ".tmp" + std::to_string(salt % 100000) + "." + std::to_string(counter++);
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

namespace {

std::string WriteTemporary(const std::string& path, std::string_view content,
                           const std::filesystem::perms* mode, std::string* error) {
  const std::string temporary = TemporaryName(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      SetError(error, "cannot create " + temporary);
      return {};
    }
    if (mode != nullptr) {
      std::error_code ec;
      // The permissions are replaced on the newly created file before any content is written into
      // it.
      std::filesystem::permissions(temporary, *mode, std::filesystem::perm_options::replace, ec);
      if (ec) {
        out.close();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        SetError(error, "cannot set the mode of " + temporary + ": " + ec.message());
        return {};
      }
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing before the stream check makes a buffered write failure show up here instead of only
    // at close.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      SetError(error, "cannot write " + temporary);
      return {};
    }
  }
  // An empty string signals failure, so callers test for emptiness.
  return temporary;
}

}  // namespace

std::string WriteTemporaryBeside(const std::string& path, std::string_view content,
                                 std::string* error) {
  return WriteTemporary(path, content, nullptr, error);
}

std::string WriteTemporaryBeside(const std::string& path, std::string_view content,
                                 std::filesystem::perms mode, std::string* error) {
  return WriteTemporary(path, content, &mode, error);
}

bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  std::error_code ec;
  // If the rename fails, the temporary is deleted so that no stray file remains beside the target.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    SetError(error, "cannot rename " + temporary + " to " + path + ": " + ec.message());
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
  const std::string temporary = WriteTemporaryBeside(path, content, error);
  return !temporary.empty() && CommitTemporary(temporary, path, error);
}

bool WriteFileAtomically(const std::string& path, std::string_view content,
                         std::filesystem::perms mode, std::string* error) {
  const std::string temporary = WriteTemporaryBeside(path, content, mode, error);
  return !temporary.empty() && CommitTemporary(temporary, path, error);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only a bad stream counts as failure. Reaching end of file sets eof and fail, which is expected
  // here, and an empty file yields true with empty content.
  return !in.bad();
}

}  // namespace qv
