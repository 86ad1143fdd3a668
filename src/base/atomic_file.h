#pragma once
// Replacing a kept file safely: the new content goes to a temporary file in
// the same directory, which is renamed over the old one only when it is
// complete, so a crash leaves either the old file or the new one, never a
// half-written or missing file.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Writes `content` to `path` atomically.  Returns false (and leaves any old
// file untouched) when the temporary file cannot be written or renamed; the
// reason is put into `error` when given.
bool WriteFileAtomically(const std::string& path, std::string_view content,
                         std::string* error = nullptr);

// The same, with the new file's permission bits set to `mode` before any
// content is written (for files that hold secrets).
bool WriteFileAtomically(const std::string& path, std::string_view content,
                         std::filesystem::perms mode, std::string* error = nullptr);

// Writes `content` to a fresh temporary file beside `path` and returns its
// name ("" on failure).  With CommitTemporary() callers that must replace
// several files in a fixed order write them all first, then rename.
std::string WriteTemporaryBeside(const std::string& path, std::string_view content,
                                 std::string* error = nullptr);
std::string WriteTemporaryBeside(const std::string& path, std::string_view content,
                                 std::filesystem::perms mode, std::string* error = nullptr);
bool CommitTemporary(const std::string& temporary, const std::string& path,
                     std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace qv
