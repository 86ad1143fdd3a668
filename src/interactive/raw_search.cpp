/*
 * Searches a framed raw message file for the next frame of one SatID, going on from ResumeOffset.
 * Find checks the file and its dated name, seeks, and reads frames until one passes the SatID,
 * message-type and time checks. After each frame, ResumeOffset moves past it, so repeated calls
 * walk through the file. Reaching the end resets the offset to the top, while a stop by the
 * progress hook keeps it.
 */
#include "interactive/raw_search.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text_utils.h"

namespace qv {

namespace {

void Report(IStatusSink* status, const std::string& text) {
  if (status) status->AddStatusMessage(text);
}

}  // namespace

TSearchResult TRawSearch::Find(const std::string& path, const std::string& satId, int messageType,
                               bool baud300, TFoundMessage& found, IStatusSink* status) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return TSearchResult::FileMissing;
  // The file name must hold a date: its year and month, joined with the frame's day, hour and
  // minute, make each message's time.
  TRawFileDate date;
  if (!ScanRawFileDate(std::filesystem::path(path).filename().string(), date)) {
    return TSearchResult::BadFileName;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return TSearchResult::OpenFailed;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return TSearchResult::OpenFailed;
  // An offset at or past the end returns NoMoreData and rewinds to 0, so the next call starts at
  // the top.
  if (ResumeOffset >= size) {
    ResumeOffset = 0;
    return TSearchResult::NoMoreData;
  }
  if (ResumeOffset != 0) in.seekg(static_cast<std::streamoff>(ResumeOffset));
  if (!in) return TSearchResult::OpenFailed;

  TFramedRawReader reader(in, ResumeOffset);
  if (Progress) {
    // The wrapper passes the file size along, so Progress sees both counts.
    reader.SetProgress([this, size](std::uint64_t offset) { return Progress(offset, size); });
  }
  std::string body;
  TFramedMessage frame;
  bool accepted = false;
  while (!accepted) {
    const TFramedRawReader::TResult r = reader.Next(body);
    // A failed read ends the search the same way the end of the file does, giving NotFound.
    if (r == TFramedRawReader::TResult::End || r == TFramedRawReader::TResult::ReadFailed) break;
    if (r == TFramedRawReader::TResult::Stopped) {
      ResumeOffset = reader.ResumeOffset();
      return TSearchResult::Stopped;
    }
    if (r == TFramedRawReader::TResult::Cut) {
      Report(status, FormatText("The message at byte %p of %p has no ETX; skipped",
                                {std::to_string(reader.FrameOffset()), path}));
    } else if (r == TFramedRawReader::TResult::TooLong) {
      Report(status,
             FormatText("The message at byte %p of %p is longer than %i characters; skipped",
                        {std::to_string(reader.FrameOffset()), path,
                         static_cast<std::int32_t>(kMaxRawMessageText)}));
    } else if (ParseFramedMessage(body, frame) == TFrameFault::None && frame.SatID.size() == 8 &&
               SameTextIgnoringCase(frame.SatID, satId) &&
               MessageTypeAccepts(messageType, frame.Text, baud300)) {
      // A frame whose time cannot be formed is passed over without a report, and the search goes
      // on.
      TStamp time = 0;
      if (RawMessageStamp(date.Year, date.Month, frame.Day, frame.Hour, frame.Minute, time)) {
        found.Frame = std::move(frame);
        found.Time = time;
        found.Offset = reader.FrameOffset();
        found.Date = TRawFileDate{date.Year, date.Month, found.Frame.Day, found.Frame.Hour,
                                  found.Frame.Minute};
        accepted = true;
      }
    }
    // This is set after every frame, accepted or not, so the next search starts just after the
    // message found.
    ResumeOffset = reader.Offset();
  }
  if (!accepted) {
    ResumeOffset = 0;
    return TSearchResult::NotFound;
  }
  return TSearchResult::Found;
}

std::string SearchResultText(TSearchResult result, const std::string& path) {
  switch (result) {
    // Found and Stopped yield "", so nothing is shown for them.
    case TSearchResult::Found:
    case TSearchResult::Stopped:
      return {};
    case TSearchResult::NotFound:
      return "No raw messages found";
    case TSearchResult::NoMoreData:
      return "No more data to read in file " + path;
    case TSearchResult::FileMissing:
      return path + " does not exist";
    case TSearchResult::BadFileName:
      return "Filename does not contain date time format - yyyymmddhhmm.";
    case TSearchResult::OpenFailed:
      return "Error 100: Unable to open file " + path;
  }
  return {};
}

}  // namespace qv
