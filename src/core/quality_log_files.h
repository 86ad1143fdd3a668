#pragma once
// The quality log files the file loop appends to: kept open while a raw
// file is read (one per message date, a few at most), each line added with
// a single write to a file opened for appending, so a line is never half
// in the file when the process is killed.  A file whose last line lacks its
// line end (a crash of the machine in the middle of a write) has that part
// line cut off when the file is opened: the message it belonged to is
// logged again, as its raw record is read again.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class IStatusSink;

class TQualityLogFiles {
 public:
  // At most this many files are open at once; the one used longest ago
  // is closed for a new one.
  static constexpr std::size_t kMaxOpenFiles = 4;
  // A line longer than this takes more than one write.
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  // Failures go to `status` (not owned).
  explicit TQualityLogFiles(IStatusSink& status);
  ~TQualityLogFiles();
  TQualityLogFiles(const TQualityLogFiles&) = delete;
  TQualityLogFiles& operator=(const TQualityLogFiles&) = delete;

  // Appends `line` (its line end included) to the file `path`, creating
  // the file and its directory when missing.  A file that cannot be opened
  // or written is reported once ("ERROR: Unable to write quality log file
  // " + path) and not tried again until CloseAll(); false then.
  bool Append(const std::string& path, std::string_view line);

  // Closes every file and forgets the failures reported.
  void CloseAll();

  std::size_t OpenFiles() const { return files_.size(); }

 private:
  struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  struct TOpenFile {
    std::string Path;
    std::unique_ptr<std::FILE, TFileCloser> File;
    std::unique_ptr<char[]> Buffer;
    std::uint64_t LastUse = 0;
  };

  TOpenFile* Open(const std::string& path, std::string& why);
  void Fail(const std::string& path, const std::string& why);

  IStatusSink& status_;
  std::vector<TOpenFile> files_;
  std::set<std::string> failed_;
  std::uint64_t uses_ = 0;
};

}  // namespace qv
