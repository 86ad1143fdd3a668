#include "core/quality_log_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/status_sink.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Cuts a last line that has no line end off the file (nothing happens to
// an empty file or one that ends in LF).  False when the file cannot be
// read or cut.
bool CutPartLine(const std::string& path, std::string& why) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return true;  // a new file
  if (ec) {
    why = ec.message();
    return false;
  }
  if (size == 0) return true;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  // Back from the end, a block at a time, to the last LF.
  constexpr std::uintmax_t kBlock = 4096;
  char block[kBlock];
  std::uintmax_t end = size;
  std::uintmax_t keep = 0;
  bool found = false;
  while (end > 0 && !found) {
    const std::uintmax_t begin = end > kBlock ? end - kBlock : 0;
    const auto n = static_cast<std::size_t>(end - begin);
    if (std::fseek(f.get(), static_cast<long>(begin), SEEK_SET) != 0 ||
        std::fread(block, 1, n, f.get()) != n) {
      why = "cannot read the end of the file";
      return false;
    }
    if (begin + n == size && block[n - 1] == '\n') return true;  // whole lines only
    for (std::size_t i = n; i > 0; --i) {
      if (block[i - 1] == '\n') {
        keep = begin + i;
        found = true;
        break;
      }
    }
    end = begin;
  }
  f.reset();
  fs::resize_file(path, keep, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  return true;
}

}  // namespace

TQualityLogFiles::TQualityLogFiles(IStatusSink& status) : status_(status) {}

TQualityLogFiles::~TQualityLogFiles() = default;

void TQualityLogFiles::CloseAll() {
  files_.clear();
  failed_.clear();
}

void TQualityLogFiles::Fail(const std::string& path, const std::string& why) {
  if (!failed_.insert(path).second) return;
  status_.AddStatusMessage("ERROR: Unable to write quality log file " + path +
                           (why.empty() ? std::string() : ": " + why));
}

TQualityLogFiles::TOpenFile* TQualityLogFiles::Open(const std::string& path, std::string& why) {
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (!CutPartLine(path, why)) return nullptr;
  TOpenFile file;
  file.Path = path;
  file.File.reset(std::fopen(path.c_str(), "ab"));
  if (!file.File) {
    why = std::strerror(errno);
    return nullptr;
  }
  // Every line goes into the empty buffer and out with one write.
  file.Buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(file.File.get(), file.Buffer.get(), _IOFBF, kBufferSize);
  if (files_.size() >= kMaxOpenFiles) {
    files_.erase(std::min_element(
        files_.begin(), files_.end(),
        [](const TOpenFile& a, const TOpenFile& b) { return a.LastUse < b.LastUse; }));
  }
  files_.push_back(std::move(file));
  return &files_.back();
}

bool TQualityLogFiles::Append(const std::string& path, std::string_view line) {
  TOpenFile* file = nullptr;
  for (TOpenFile& f : files_) {
    if (f.Path == path) file = &f;
  }
  std::string why;
  if (file == nullptr) {
    if (!failed_.empty() && failed_.count(path) != 0) return false;
    file = Open(path, why);
    if (file == nullptr) {
      Fail(path, why);
      return false;
    }
  }
  file->LastUse = ++uses_;
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file->File.get()) == line.size() &&
                       std::fflush(file->File.get()) == 0;
  if (written) return true;
  why = errno != 0 ? std::strerror(errno) : "write failed";
  // Closed: the next open cuts off what this write may have left.
  files_.erase(files_.begin() + (file - files_.data()));
  Fail(path, why);
  return false;
}

}  // namespace qv
