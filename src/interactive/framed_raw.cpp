/*
 * Parses raw message file names and frames, and walks the file's bytes frame by frame.
 * TFramedRawReader reads the stream in 64 KiB blocks of its own and finds each SOH with memchr. It
 * then takes a frame byte by byte up to the ETX, tracking the absolute offset so that a stopped
 * walk can resume. ParseFramedMessage splits a returned body into header lines and text.
 * MessageTypeAccepts tests one character of a text against a message type.
 */
#include "interactive/framed_raw.h"

#include <cstring>

#include <charconv>

#include "base/stamp.h"

namespace qv {

namespace {

constexpr char kSoh = 0x01;
constexpr char kEtx = 0x03;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, which RawMessageStamp checks first; 2000 is leap (29), 1900 is not
  // (28).
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The next line of `body` from `pos`: up to an LF (consumed) or the end,
// without its trailing CR and LF characters.
std::string_view NextLine(std::string_view body, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t end = body.find('\n', start);
  if (end == std::string_view::npos) {
    end = body.size();
    pos = end;
  } else {
    pos = end + 1;
  }
  std::string_view line = body.substr(start, end - start);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool ParseInt32(std::string_view text, std::int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

bool RawMessageStamp(int year, int month, int day, int hour, int minute, TStamp& stamp) {
  if (year < 0 || (year >= 100 && year < 1985)) return false;
  // Two-digit years 85 to 99 mean 19xx and 0 to 84 mean 20xx; fullYear only serves the day check,
  // so February 96 gets 29 days.
  const int fullYear = year >= 100 ? year : (year >= 85 ? 1900 + year : 2000 + year);
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(fullYear, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  // A stamp below 0 is refused as well.
  return EncodeStampChecked(year, month, day, hour, minute, 0, stamp) && stamp >= 0;
}

bool ScanRawFileDate(std::string_view fileName, TRawFileDate& date) {
  std::uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0;
  std::string rest;
  if (!ScanText(fileName, "%4w%2w%2w%2w%2w%p", {&y, &mo, &d, &h, &mi, &rest})) return false;
  TStamp stamp = 0;
  // The stamp is only a range check; the date keeps the scanned fields.
  if (!RawMessageStamp(y, mo, d, h, mi, stamp)) return false;
  date = TRawFileDate{y, mo, d, h, mi};
  return true;
}

TFrameFault ParseFramedMessage(std::string_view body, TFramedMessage& out) {
  std::size_t pos = 0;
  std::string_view lines[4];
  // Each of the four header lines must be present and non-empty, or the frame is MissingLine.
  for (std::string_view& line : lines) {
    if (pos >= body.size()) return TFrameFault::MissingLine;
    line = NextLine(body, pos);
    if (line.empty()) return TFrameFault::MissingLine;
  }
  TFramedMessage m;
  m.Line1.assign(lines[0]);
  if (!ParseInt32(lines[1], m.Line2)) return TFrameFault::BadLine2;
  // The scan's own result is not checked; the "SR" and time checks that follow decide.
  ScanText(lines[2], "%s %s %s", {&m.Word1, &m.Word2, &m.Word3});
  if (m.Word1.find("SR") == std::string::npos) return TFrameFault::NotSR;
  std::int32_t day = 0, hour = 0, minute = 0;
  if (!ScanText(m.Word3, "%2i%2i%2i", {&day, &hour, &minute})) return TFrameFault::BadTime;
  // The day is checked only against 31 here, since the frame carries no month.
  if (day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
    return TFrameFault::BadTime;
  }
  m.Day = day;
  m.Hour = hour;
  m.Minute = minute;
  m.SatID.assign(lines[3]);
  m.Text.assign(body.substr(pos));
  const std::size_t trailer = m.Text.find("\r\r\n\x03");
  if (trailer != std::string::npos) m.Text.erase(trailer, 4);
  // The length is checked after the trailer is removed, so the four trailer bytes do not count.
  if (m.Text.size() > kMaxRawMessageText) return TFrameFault::TextTooLong;
  out = std::move(m);
  return TFrameFault::None;
}

bool TFramedRawReader::Fill() {
  // A refill happens only once the buffer is used up; a zero gcount means end or failure.
  if (pos_ < len_) return true;
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  len_ = static_cast<std::size_t>(in_.gcount());
  pos_ = 0;
  return len_ > 0;
}

int TFramedRawReader::Peek() {
  if (!Fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_]);
}

void TFramedRawReader::Advance(std::size_t n) {
  pos_ += n;
  offset_ += n;
  // nextProgress_ starts at 0, so the first Advance calls the hook, and then again each
  // progressEvery_ bytes from there. A false answer only sets stopped_, which Next acts on.
  if (progress_ && offset_ >= nextProgress_) {
    nextProgress_ = offset_ + progressEvery_;
    if (!progress_(offset_)) stopped_ = true;
  }
}

int TFramedRawReader::Get() {
  const int c = Peek();
  if (c >= 0) Advance(1);
  return c;
}

TFramedRawReader::TResult TFramedRawReader::Next(std::string& body) {
  body.clear();
  if (stopped_) {
    // Asked to stop while the last frame was read: the walk goes on with
    // the SOH that ended it, else after it.
    if (!stopReported_) resumeOffset_ = pendingSoh_ ? offset_ - 1 : offset_;
    stopReported_ = true;
    return TResult::Stopped;
  }
  if (!pendingSoh_) {
    // Up to and including the next SOH, a buffer at a time.
    while (true) {
      if (!Fill()) return in_.bad() ? TResult::ReadFailed : TResult::End;
      const char* from = buffer_.data() + pos_;
      const auto* soh = static_cast<const char*>(std::memchr(from, kSoh, len_ - pos_));
      // The SOH itself is taken too, so offset_ - 1 is its offset when the frame begins.
      Advance(soh != nullptr ? static_cast<std::size_t>(soh - from) + 1 : len_ - pos_);
      if (soh != nullptr) break;
      if (stopped_) {
        resumeOffset_ = offset_;
        stopReported_ = true;
        return TResult::Stopped;
      }
    }
  }
  pendingSoh_ = false;
  frameOffset_ = offset_ - 1;
  bool tooLong = false;
  while (true) {
    // A frame is read in one go up to its ETX.
    const int c = Peek();
    if (c < 0) {
      if (in_.bad()) return TResult::ReadFailed;
      return tooLong ? TResult::TooLong : TResult::Cut;
    }
    if (c == kSoh) {
      // The next frame begins before this one ended: it is left for the
      // next call.
      Get();
      pendingSoh_ = true;
      return tooLong ? TResult::TooLong : TResult::Cut;
    }
    Get();
    if (stopped_) {
      // The frame is read again from its SOH by the next walk.
      resumeOffset_ = frameOffset_;
      stopReported_ = true;
      body.clear();
      return TResult::Stopped;
    }
    if (!tooLong) {
      // Once the body holds kMaxRawFrame bytes, the next byte drops it, and bytes are consumed
      // without being kept until the ETX, so the walk stays aligned on frames.
      if (body.size() >= kMaxRawFrame) {
        tooLong = true;
        body.clear();
      } else {
        body.push_back(static_cast<char>(c));
      }
    }
    if (c == kEtx) return tooLong ? TResult::TooLong : TResult::Frame;
  }
}

bool MessageTypeAccepts(int messageType, std::string_view text, bool baud300) {
  const std::size_t shift = baud300 ? 1 : 0;
  auto at = [&](std::size_t i) -> int {
    // With baud300, type 0 checks text[2] for '1'; a position past the text gives -1, which fails
    // every check.
    return i + shift < text.size() ? static_cast<unsigned char>(text[i + shift]) : -1;
  };
  switch (messageType) {
    case 0:
      return at(1) == '1';
    case 1:
      return at(0) == ':';
    case 2:
      return at(0) >= '0' && at(0) <= '9';
    case 3:
    case 4:
    case 5:
      // Types 3 to 5 accept any text, even an empty one.
      return true;
    default:
      return false;
  }
}

}  // namespace qv
