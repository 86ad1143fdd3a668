#pragma once
// The framed raw message text file that the interactive decoding tool
// searches: a byte stream of messages, each framed by SOH (0x01) and ETX
// (0x03).  Inside a frame, four header lines end with CR LF:
//   1  not interpreted
//   2  a decimal integer
//   3  three words; the first holds "SR", the third begins with the day,
//      hour and minute of the message as two digits each
//   4  the platform's SatID, 8 characters
// and the message text follows up to and including the ETX, with the first
// CR CR LF ETX removed.  The file's name begins with the date and time the
// file was started, "yyyymmddhhmm"; the message time takes its year and
// month from there and its day, hour and minute from line 3.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace qv {

// The longest message text handed to the decoder (its length is 16 bits).
inline constexpr std::size_t kMaxRawMessageText = 65535;
// The longest frame kept in memory: the text plus room for the header lines.
inline constexpr std::size_t kMaxRawFrame = kMaxRawMessageText + 4096;

// The date and time of a raw message text file, from its name.
struct TRawFileDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
};

// Scans a file name (without directory) with "%4w%2w%2w%2w%2w%p".  False
// when the scan fails or a field lies outside its range (month 1-12, day
// within the month, hour 0-23, minute 0-59, a year that a stamp can hold).
bool ScanRawFileDate(std::string_view fileName, TRawFileDate& date);

// The message time of a date and the day, hour and minute of a message;
// false when they do not make a valid date-time of the stamp range.
bool RawMessageStamp(int year, int month, int day, int hour, int minute, TStamp& stamp);

// One message of the file, taken apart.
struct TFramedMessage {
  std::string Line1;
  std::int32_t Line2 = 0;
  std::string Word1;  // line 3, first word (holds "SR")
  std::string Word2;
  std::string Word3;  // the rest of line 3
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  std::string SatID;  // line 4
  std::string Text;   // the message text
};

// Why a frame did not give a message.
enum class TFrameFault {
  None,
  MissingLine,  // a header line is missing or empty
  BadLine2,     // line 2 is not a decimal integer
  NotSR,        // line 3's first word lacks "SR"
  BadTime,      // line 3's day, hour or minute is missing or out of range
  TextTooLong,  // the text does not fit the decoder's 16-bit length
};

// Takes a frame apart: `body` runs from the byte after the SOH up to and
// including the ETX (or to where the frame was cut).  Never reads past it.
TFrameFault ParseFramedMessage(std::string_view body, TFramedMessage& out);

// Walks the frames of a stream from a byte offset.  It reads the stream
// ahead in blocks of its own, so the stream's position says nothing; the
// reader's offsets do.
class TFramedRawReader {
 public:
  enum class TResult {
    Frame,       // `body` holds a whole frame (SOH excluded, ETX included)
    Cut,         // a frame without ETX before the end of the file or the next SOH: skipped
    TooLong,     // a frame longer than kMaxRawFrame: skipped up to its ETX
    End,         // no further SOH
    ReadFailed,  // the stream failed
    Stopped      // the progress hook asked to stop
  };

  // How often, in bytes read, the progress hook is called.
  static constexpr std::uint64_t kProgressBytes = 64 * 1024;
  // Called with the byte offset reached about every kProgressBytes bytes;
  // returning false stops the walk (Next answers Stopped).
  using TProgress = std::function<bool(std::uint64_t offset)>;

  // `in` is positioned at byte `offset` of the file by the caller.
  TFramedRawReader(std::istream& in, std::uint64_t offset) : in_(in), offset_(offset) {}

  TResult Next(std::string& body);
  // The byte offset just after what was read.
  std::uint64_t Offset() const { return offset_; }
  // The byte offset of the SOH of the frame returned last.
  std::uint64_t FrameOffset() const { return frameOffset_; }
  void SetProgress(TProgress progress, std::uint64_t everyBytes = kProgressBytes) {
    progress_ = std::move(progress);
    progressEvery_ = everyBytes == 0 ? 1 : everyBytes;
  }
  // After Stopped: where a later walk goes on without losing a frame (the
  // SOH of the frame that was being read, else the offset reached).
  std::uint64_t ResumeOffset() const { return resumeOffset_; }

 private:
  // The reader keeps its own buffer of the stream.
  bool Fill();
  // The next byte without taking it, or -1 at the end or on failure.
  int Peek();
  // Takes n bytes of the buffer (calling the progress hook when due).
  void Advance(std::size_t n);
  // The next byte, or -1 at the end or on failure.
  int Get();

  std::istream& in_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_;
  std::uint64_t frameOffset_ = 0;
  bool pendingSoh_ = false;  // an SOH that ended the previous frame
  TProgress progress_;
  std::uint64_t progressEvery_ = kProgressBytes;
  std::uint64_t nextProgress_ = 0;
  bool stopped_ = false;
  bool stopReported_ = false;
  std::uint64_t resumeOffset_ = 0;
};

// Whether a message text passes the search's check of a message type
// (0 to 5); `baud300` shifts the checked character by one.
bool MessageTypeAccepts(int messageType, std::string_view text, bool baud300);

}  // namespace qv
