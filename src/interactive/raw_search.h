#pragma once
// The search of the interactive decoding tool: the next message of one
// SatID in a framed raw message text file, from where the last search
// stopped.  A frame that is cut short, too long for the decoder or whose
// header cannot be read is skipped; the first two are reported.
#include <cstdint>
#include <functional>
#include <string>

#include "base/format.h"
#include "base/status_sink.h"
#include "interactive/framed_raw.h"

namespace qv {

// A message the search accepted.
struct TFoundMessage {
  TFramedMessage Frame;
  TStamp Time = 0;
  std::uint64_t Offset = 0;  // byte offset of its SOH
  TRawFileDate Date;         // year and month of the file; day, hour, minute of the message
};

enum class TSearchResult {
  Found,
  NotFound,     // "No raw messages found"; the next search starts at the top
  NoMoreData,   // the search started at the end of the file
  FileMissing,  // path + " does not exist"
  BadFileName,  // "Filename does not contain date time format - yyyymmddhhmm."
  OpenFailed,   // "Error 100: Unable to open file " + path
  Stopped,      // the progress hook stopped it; the next search goes on from there
};

class TRawSearch {
 public:
  // Byte offset at which the next search starts; 0 = the top of the file.
  std::uint64_t ResumeOffset = 0;
  // Called while the file is read, about every 64 KiB, with the bytes
  // read so far and the file's size; returning false stops the search.
  std::function<bool(std::uint64_t done, std::uint64_t size)> Progress;

  // Finds the next message whose SatID equals `satId` (ignoring case) and
  // whose text passes the check of `messageType`.  Skipped frames are
  // reported to `status` when it is given.
  TSearchResult Find(const std::string& path, const std::string& satId, int messageType,
                     bool baud300, TFoundMessage& found, IStatusSink* status = nullptr);
};

// The texts the tool shows for a search result ("" for Found).
std::string SearchResultText(TSearchResult result, const std::string& path);

}  // namespace qv
