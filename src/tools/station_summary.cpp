#include "tools/station_summary.h"

#include <filesystem>
#include <fstream>

#include "base/text_utils.h"

namespace qv {
namespace {

constexpr std::uint64_t kProgressStep = 4 << 20;

}  // namespace

TStationSummary::TStationSummary(TToolCaches& caches, IDialogs& dialogs, const IClock& clock,
                                 IStationSummaryView& view, int gmtOffset)
    : caches_(caches), dialogs_(dialogs), clock_(clock), view_(view), gmtOffset_(gmtOffset) {}

void TStationSummary::Say(TDialogKind kind, const std::string& text) {
  dialogs_.MessageBox(kind, text, TDialogButtons::Ok, kStationSummaryCaption);
}

void TStationSummary::Reset() {
  searchId_.clear();
  counters_ = {};
  resumeOffset_ = 0;
  resumeFile_.clear();
  resumeId_.clear();
}

std::vector<std::string> TStationSummary::ChooseSource(TSummaryIdSource source,
                                                       const std::string& customText) {
  switch (source) {
    case TSummaryIdSource::Stations: {
      std::vector<std::string> list = caches_.StationNames();
      if (!list.empty()) SelectEntry(source, list.front());
      return list;
    }
    case TSummaryIdSource::SatIDs: {
      std::vector<std::string> list = caches_.SatIDs();
      if (!list.empty()) searchId_ = list.front();
      return list;
    }
    case TSummaryIdSource::Custom:
      searchId_ = customText;
      return {};
  }
  return {};
}

void TStationSummary::SelectEntry(TSummaryIdSource source, const std::string& entry) {
  if (source == TSummaryIdSource::SatIDs) {
    searchId_ = entry;
    return;
  }
  if (source != TSummaryIdSource::Stations) return;
  if (auto id = caches_.SatIDOf(entry)) {
    searchId_ = *id;
  } else {
    dialogs_.MessageBox(TDialogKind::Warning, "Error 429: No Satellite ID configured for " + entry,
                        TDialogButtons::Ok, kStationSummaryCaption);
  }
}

bool TStationSummary::LeaveCustomID(const std::string& text) {
  if (text.size() == 8) {
    searchId_ = text;
    return true;
  }
  Say(TDialogKind::Error, "Error 433: Satellite ID must be 8 characters in length");
  return false;
}

void TStationSummary::GetResults(const std::string& file) {
  if (searchId_.empty()) {
    Say(TDialogKind::Information, "Please select/highlight a Station/Sat ID");
    return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    Say(TDialogKind::Error, file + " does not exist");
    return;
  }
  showCounters_ = true;
  counters_ = {};
  resumeOffset_ = 0;
  firstMatchPending_ = true;
  stopAfterMatch_ = false;
  ScanRawFile(file);
}

void TStationSummary::NextMessage(const std::string& file) {
  showCounters_ = false;
  firstMatchPending_ = true;
  stopAfterMatch_ = true;
  ScanRawFile(file);
}

void TStationSummary::ScanRawFile(const std::string& file) {
  // An offset belongs to the file and the ID it was found for.
  if (file != resumeFile_ || !SameTextIgnoringCase(searchId_, resumeId_)) resumeOffset_ = 0;
  resumeFile_ = file;
  resumeId_ = searchId_;
  currentYear_ = clock_.LocalNow().Year;

  // The file is only read.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Say(TDialogKind::Error, "Error 100: Unable to open file " + file);
    return;
  }
  std::uint64_t size = 0;
  if (Progress) {
    std::error_code ec;
    size = std::filesystem::file_size(file, ec);
  }
  TDcpTextReader reader(in, resumeOffset_, BufferSize);
  if (reader.AtEnd()) {
    Say(TDialogKind::Information, "No more data to read in file " + file);
    resumeOffset_ = 0;
    return;
  }
  std::string record;
  std::uint64_t nextProgress = reader.Offset() + kProgressStep;
  for (;;) {
    const auto read = reader.Next(record);
    if (read == TDcpTextReader::TRead::Failed) {
      Say(TDialogKind::Error, "Error 101: Unable to read file " + file);
      return;
    }
    if (read == TDcpTextReader::TRead::End) break;
    if (Progress && reader.Offset() >= nextProgress) {
      Progress(reader.Offset(), size);
      nextProgress = reader.Offset() + kProgressStep;
    }
    if (!SameTextIgnoringCase(DcpSatIDField(record), searchId_)) continue;
    ProcessMatch(record);
    if (firstMatchPending_) {
      resumeOffset_ = reader.Offset();
      firstMatchPending_ = false;
    }
    if (stopAfterMatch_) return;
  }
  if (Progress) Progress(reader.Offset(), size);
  if (counters_.TotalMessages == 0) Say(TDialogKind::Information, "No messages found");
}

void TStationSummary::ProcessMatch(std::string_view record) {
  ++counters_.TotalMessages;
  TDcpMessage m = ReadDcpMessage(record, currentYear_, gmtOffset_);
  auto warn = [&](const char* text) {
    dialogs_.MessageBox(TDialogKind::Warning, text + std::string(record), TDialogButtons::Ok,
                        kStationSummaryCaption);
    ++counters_.BadMessages;
  };
  if (!m.TimeValid) {
    warn("Error 430: Invalid date/time in message - ");
    m.TransmitTime = 0;
  }
  if (!m.HeaderValid) warn("Error 431: Errors in header for - ");
  if (m.Parity == 0) {
    ++counters_.GoodMessages;
  } else {
    ++counters_.BadMessages;
  }
  if (!m.Length) {
    warn("Error 432: Errors in message data length - ");
  } else if (m.Eot) {
    ++counters_.TotalEOTs;
  }
  if (firstMatchPending_) view_.ShowMessage(m, record);
  if (showCounters_) view_.ShowCounters(counters_);
  view_.MessageProcessed(m, record);
}

}  // namespace qv
