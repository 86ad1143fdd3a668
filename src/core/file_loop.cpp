/*
 * Reads one raw file from its stored position, record by record, and decodes each message. For
 * each record it maps the SatID to a station, makes the decoder hold that station's record,
 * optionally appends a quality log line, and writes the status items before decoding the data.
 * SatID answers are kept in a vector with an open-addressing index and are reused while the setup
 * server's version is unchanged; each kept answer also caches the station handle and the last
 * confirmed site check. The position is written back only at the end, or on pause or close, and
 * only once BeforePositionWrite agrees.
 */
#include "core/file_loop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "base/event_pump.h"
#include "base/format.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "items/database.h"
#include "rawinput/message_quality.h"
#include "rawinput/quality_log.h"
#include "rawinput/raw_file_reader.h"
#include "setup/lookups.h"
#include "setup/setup_server.h"

namespace qv {
namespace {

// Turns a message time into a day number, which picks the quality log file.
constexpr TStamp kSecondsPerDay = 86400;

}  // namespace

TFileLoop::TFileLoop(ISetupServer& setup, const TGeneralSetup& general, TROREdivizr& decoder,
                     IStatusSink& status, IEventPump& events, TDriverFlags& flags)
    : setup_(setup),
      general_(general),
      decoder_(decoder),
      status_(status),
      events_(events),
      flags_(flags),
      qualityFiles_(status) {}

bool TFileLoop::ProcessFile(const TFileDesc& file) {
  // Queued events run first, so a pause that was already requested stops the file before it is
  // opened.
  events_.ProcessPendingEvents();
  if (flags_.Paused) return false;

  std::int64_t startOffset = 0;
  file.ReadPosition(startOffset);

  RawFileReader reader(status_);
  if (!reader.Open(file.FileName, startOffset)) return false;
  const std::string& path = file.FileName;
  // The quality log files stay open while this file is read.
  struct TCloseQualityLogs {
    TQualityLogFiles& Files;
    ~TCloseQualityLogs() { Files.CloseAll(); }
  } closeQualityLogs{qualityFiles_};
  // Both values are set again for each file, so the first logged message always builds the log
  // path anew.
  storeQuality_ = decoderSetup_ != nullptr && decoderSetup_->StoreQuality;
  qualityDayValid_ = false;

  // A record that is not whole at the end is read as it stands only once
  // the file has stopped growing; otherwise it waits for the next run.
  enum class TTail { kUnknown, kHeld, kTaken } tail = TTail::kUnknown;
  // Not at the end means more to read. At the end with no held bytes, or with a tail already held
  // back, means done. Otherwise the file's age is checked once: a settled file lets ReadNext take
  // the cut-short tail, and an unsettled one leaves it for the next run.
  const auto moreToRead = [&] {
    if (!reader.AtEnd()) return true;
    if (reader.HeldBytes() == 0 || tail == TTail::kHeld) return false;
    if (tail == TTail::kUnknown) {
      tail = FileSettled(path) ? TTail::kTaken : TTail::kHeld;
      if (tail == TTail::kHeld && status_.DetailLevel() >= dlMed) {
        status_.AddStatusMessage("Record at offset " + std::to_string(reader.Position()) + " of " +
                                 path + " is not complete yet; left for the next run");
      }
    }
    return tail == TTail::kTaken;
  };

  // An empty or held-back file counts as done. No position is written and no record is decoded.
  if (!moreToRead()) {
    if (tail != TTail::kHeld && status_.DetailLevel() >= dlMed) {
      status_.AddStatusMessage("No more data to process in file " + path);
    }
    reader.Close();
    return true;
  }

  std::error_code sizeError;
  const auto fileSize = std::filesystem::file_size(path, sizeError);
  // When the size cannot be read, progress reports 0 as the total.
  const std::int64_t size = sizeError ? 0 : static_cast<std::int64_t>(fileSize);
  std::uint64_t records = 0;
  std::uint64_t reported = 0;
  // Tells the progress once per record count.
  const auto report = [&] {
    // A report is skipped when the count has not changed, except while it is still 0. For example,
    // with records 200 and reported 200, nothing is sent, so the final report after a step report
    // is not sent twice.
    if (!Progress || (records == reported && reported != 0)) return;
    reported = records;
    Progress(TFileProgress{path, reader.Position(), size, records});
  };
  // The position moves on only once what the records gave is kept.
  const auto writePosition = [&](std::int64_t offset) {
    // Only a file that decoded at least one record asks the hook. With zero records, the position
    // is written without asking.
    if (records > 0 && BeforePositionWrite && !BeforePositionWrite()) return;
    file.WritePosition(offset);
  };

  if (ShowCurrentFile) ShowCurrentFile(path);
  if (status_.DetailLevel() >= dlMed) {
    status_.AddStatusMessage("Starting processing file  " + path);
  }

  TDCP_Hdr_Structure header;
  std::string dataText;
  while (moreToRead()) {
    // Checked before each record. The position saved is the reader's current offset, so the next
    // run resumes at the first unread record.
    if (flags_.Closing || flags_.Paused) {
      const std::int64_t offset = reader.Position();
      reader.Close();
      writePosition(offset);
      flags_.Idle = true;
      report();
      return false;
    }
    try {
      // A skipped cut-short record is not counted. The loop then asks moreToRead again, which now
      // sees no held bytes.
      if (!ReadNext(reader, header, dataText)) continue;
      ++records;
      ++counts_.Records;
      events_.ProcessPendingEvents();

      const std::string station = StationOf(header.SatIDText);
      // An unknown SatID keeps its own text as the station name for the status line and the record
      // fetch.
      header.StationName = station == kNoParameter ? header.SatIDText : station;
      // The decoder holds the station's record (its default record when the
      // station has none) from here on.
      FetchStationRecord(header.StationName);
      if (station != kNoParameter) decoder_.ExpectStation(station);

      if (status_.DetailLevel() >= dlMed) {
        status_.AddStatusMessage("Message from Station: " + header.StationName + " - " + dataText);
      }
      // The quality line is written even for unknown stations, which HandleMessage then ignores.
      if (storeQuality_) LogQuality(header, dataText);
      // The message is handled under the station just looked up.
      HandleMessage(header, dataText, station);
    } catch (...) {
      // One record's failure never stops the file.
      ++counts_.Failures;
    }
    // Report at each multiple of kProgressStep. A skipped record leaves records unchanged, and the
    // repeat is dropped by report's own test.
    if (records % kProgressStep == 0) report();
  }

  // After the last record, the position moves to the reader's offset, unless BeforePositionWrite
  // refuses.
  const std::int64_t offset = reader.Position();
  writePosition(offset);
  if (status_.DetailLevel() >= dlMed) {
    status_.AddStatusMessage("Completed processing of file " + path);
  }
  events_.ProcessPendingEvents();
  report();
  reader.Close();
  return true;
}

bool TFileLoop::ReadNext(RawFileReader& reader, TDCP_Hdr_Structure& header, std::string& dataText) {
  // Away from the end, a normal record is read. At the end, the held bytes form the tail that
  // moreToRead let through.
  if (!reader.AtEnd()) return reader.ReadRecord(header, dataText);
  // A record that stays cut short.
  const std::int64_t offset = reader.Position();
  const std::size_t held = reader.HeldBytes();
  const bool read = reader.ReadCutShort(header, dataText);
  std::string text = "WARNING: Record at offset " + std::to_string(offset) + " of " +
                     reader.Path() + " stays cut short (" + std::to_string(held) + " of ";
  if (read) {
    text += std::to_string(kDcpRecordLead + header.MessageLength) + " bytes); read as it stands";
  } else {
    text += std::to_string(kDcpHeaderSize) + " header bytes); skipped";
  }
  status_.AddStatusMessage(text);
  return read;
}

bool TFileLoop::FileSettled(const std::string& path) const {
  // The file must be unchanged for the decode interval, but never less than kMinSettleSeconds. For
  // example, an interval of 300 needs 300 s unless the minimum is larger.
  const std::int32_t interval =
      decoderSetup_ != nullptr ? decoderSetup_->DecodeInterval : TDecoderSetup{}.DecodeInterval;
  const auto settle = std::chrono::seconds(std::max<std::int32_t>(interval, kMinSettleSeconds));
  std::error_code error;
  const auto changed = std::filesystem::last_write_time(path, error);
  // An unreadable write time counts as not settled, so the tail is held.
  if (error) return false;
  return std::filesystem::file_time_type::clock::now() - changed >= settle;
}

void TFileLoop::LogQuality(const TDCP_Hdr_Structure& header, const std::string& dataText) {
  const TStamp time = MessageTimeOf(header);
  // This is floor division, so negative times fall on earlier days. For example, -1 gives 0/86400
  // - 1 = -1, and -86401 gives -86400/86400 - 1 = -2.
  const TStamp day = time >= 0 ? time / kSecondsPerDay : (time + 1) / kSecondsPerDay - 1;
  // The path is rebuilt only when the day changes. decoderSetup_ is set here, because
  // storeQuality_ requires it.
  if (!qualityDayValid_ || day != qualityDay_) {
    qualityPath_ = decoderSetup_->QualityPath;
    if (!qualityPath_.empty() && qualityPath_.back() != '/') qualityPath_ += '/';
    qualityPath_ += QualityLogFileName(decoderSetup_->QualityFile, time);
    qualityDay_ = day;
    qualityDayValid_ = true;
  }
  qualityLine_.clear();
  AppendQualityLogLine(qualityLine_, header, dataText, time);
  qualityFiles_.Append(qualityPath_, qualityLine_);
}

std::string TFileLoop::StationOf(const std::string& satId) {
  // Cleared first, so a lookup that keeps nothing leaves FetchStationRecord and CheckSite without
  // a kept answer.
  current_ = nullptr;
  const std::uint64_t version = setup_.SetupVersion();
  // Version 0 disables keeping: every message asks the setup server.
  if (version == 0) return StationForSatID(setup_, satId, general_.DecodeAll);
  const std::uint64_t hash = std::hash<std::string>{}(satId);
  TKeptAnswer* kept = FindAnswer(satId, hash);
  // An answer counts only for the setup version it came from, so a new version makes every kept
  // answer stale.
  if (kept != nullptr && kept->Version == version) {
    current_ = kept;
    return general_.DecodeAll ? satId : kept->Answer;  // StationForSatID
  }
  const std::optional<std::string> answer = SatIDAnswer(setup_, satId);
  // A failed call is asked again at the next message.
  if (answer) {
    // A stale entry is reused in place. Its site check is forgotten, since the answer may have
    // changed.
    if (kept == nullptr) kept = &AddAnswer(satId, hash);
    kept->Version = version;
    kept->Answer = *answer;
    kept->SiteVersion = 0;
    kept->SiteStation.clear();
    current_ = kept;
  }
  // A failed call keeps nothing, so current_ stays null.
  return StationForSatID(answer, satId, general_.DecodeAll);
}

TFileLoop::TKeptAnswer* TFileLoop::FindAnswer(const std::string& satId, std::uint64_t hash) {
  // Linear probing over a power-of-two table. Slot 0 means empty, and any other value n means
  // answers_[n - 1]. The search ends because at most half the slots are in use.
  if (answerIndex_.empty()) return nullptr;
  const std::size_t mask = answerIndex_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = answerIndex_[i];
    if (slot == 0) return nullptr;
    TKeptAnswer& kept = answers_[slot - 1];
    if (kept.Hash == hash && kept.SatID == satId) return &kept;
  }
}

TFileLoop::TKeptAnswer& TFileLoop::AddAnswer(const std::string& satId, std::uint64_t hash) {
  // At kMaxKeptAnswers, DropSetupAnswers runs before the new answer is added.
  if (answers_.size() >= kMaxKeptAnswers) DropSetupAnswers();
  const auto place = [this](std::uint64_t h, std::uint32_t slot) {
    const std::size_t mask = answerIndex_.size() - 1;
    std::size_t i = h & mask;
    while (answerIndex_[i] != 0) i = (i + 1) & mask;
    answerIndex_[i] = slot;
  };
  // At most half the slots in use: twice the slots, every entry placed again.
  if ((answers_.size() + 1) * 2 > answerIndex_.size()) {
    answerIndex_.assign(std::max<std::size_t>(64, answerIndex_.size() * 2), 0);
    for (std::size_t n = 0; n < answers_.size(); ++n) {
      place(answers_[n].Hash, static_cast<std::uint32_t>(n + 1));
    }
  }
  TKeptAnswer& kept = answers_.emplace_back();
  kept.SatID = satId;
  kept.Hash = hash;
  // The new entry's slot number is its index plus one.
  place(hash, static_cast<std::uint32_t>(answers_.size()));
  return kept;
}

void TFileLoop::FetchStationRecord(const std::string& station) {
  // Without a kept answer, the record is fetched by name. With one, the station handle is cached
  // and reused while its name matches.
  if (current_ == nullptr) {
    decoder_.FetchStationRecord(station);
    return;
  }
  TDecoder::TStationHandle& handle = current_->State;
  if (handle == nullptr || handle->Name() != station) handle = decoder_.StationHandle(station);
  decoder_.FetchStationRecord(handle);
}

void TFileLoop::CheckSite(const std::string& station) {
  const std::uint64_t version = setup_.SetupVersion();
  // CheckSiteType is skipped when it already passed for this version and station. A failed check
  // is remembered nowhere, so it is asked again at the next message.
  TKeptAnswer* kept = current_ != nullptr && current_->Version == version ? current_ : nullptr;
  if (kept != nullptr && kept->SiteVersion == version && kept->SiteStation == station) return;
  if (!CheckSiteType(setup_, station) || kept == nullptr) return;
  kept->SiteVersion = version;
  kept->SiteStation = station;
}

// Used by callers that have not looked the station up; it does the SatID lookup first.
void TFileLoop::HandleMessage(TDCP_Hdr_Structure header, const std::string& dataText) {
  const std::string station = StationOf(header.SatIDText);
  HandleMessage(std::move(header), dataText, station);
}

void TFileLoop::HandleMessage(TDCP_Hdr_Structure header, const std::string& dataText,
                              const std::string& station) {
  // The names of the status items, made once.
  static const std::string kSatId = "$SATID";
  static const std::string kSignalStrength = "$SIGNAL_STRENGTH";
  static const std::string kFrequencyError = "$FREQUENCY_ERROR";
  static const std::string kDataQuality = "$DATA_QUALITY";
  static const std::string kFailureCode = "$FAILURE_CODE";
  static const std::string kSpacecraft = "$GOES_SPACECRAFT";
  static const std::string kOriginalLength = "$ORIGINAL_LENGTH";
  static const std::string kActualLength = "$ACTUAL_LENGTH";
  static const std::string kChannel = "$CHANNEL";
  static const std::string kModulation = "$MODULATION";
  static const std::string kNormalQuality = "N";
  static const std::string kSpacecraftM = "M";

  const TStamp time = MessageTimeOf(header);
  // An unknown station gives no items and is not counted as a message.
  if (station == kNoParameter) return;
  ++counts_.Messages;
  // The message's item changes are told together when it is done (also
  // when it fails part way).
  const TItemBatch batch(decoder_.Database());

  CheckSite(station);

  // The first decode problem of the message quotes its data.
  decoder_.SetProblemData(dataText);
  decoder_.SetMessageType(kGoesTimedType);

  // The announced data length is the header's length minus kMinMessageLength, and 0 when the
  // header is shorter than that.
  const std::int32_t announced =
      header.MessageLength >= kMinMessageLength ? header.MessageLength - kMinMessageLength : 0;
  decoder_.TextDecoded(time, station, kSatId, header.SatIDText);
  decoder_.ValueDecoded(time, station, kSignalStrength, SignalStrengthOf(header.CarrierLevel), 0,
                        dsGoodData);
  decoder_.ValueDecoded(time, station, kFrequencyError, FrequencyErrorOf(header.FreqOffset), 0,
                        dsGoodData);
  decoder_.TextDecoded(time, station, kDataQuality, kNormalQuality);
  decoder_.TextDecoded(time, station, kFailureCode, std::string(1, FailureCodeOf(header)));
  decoder_.TextDecoded(time, station, kSpacecraft, kSpacecraftM);
  decoder_.ValueDecoded(time, station, kOriginalLength, announced, 0, dsGoodData);
  decoder_.ValueDecoded(time, station, kActualLength, static_cast<double>(dataText.size()), 0,
                        dsGoodData);
  // The receiver channel and the modulation class are current for every
  // message but stay out of the record, whose lists clients read field by
  // field; a frequency below channel 1 leaves the channel as it was.
  if (const auto channel = ChannelOf(header.ChannelFreq)) {
    decoder_.StatusItemDecoded(time, station, kChannel, std::to_string(*channel));
  }
  decoder_.StatusItemDecoded(time, station, kModulation, ModulationOf(header.ModLevel));

  // One status line per message names the message type, the station and the message time.
  status_.AddStatusMessage(
      FormatText("%p from %p on %p at %j", {kGoesTimedType, station, std::string_view(), time}));

  // The record built so far is ended before DecodeStation decodes this message's data.
  decoder_.EndStation();
  const auto length = static_cast<std::uint16_t>(announced);
  decoder_.DecodeStation(kGoesTimedType, station, time, length, dataText);
  // The batched item changes are flushed, then queued events run before the next record.
  decoder_.Database().FlushBatch();
  events_.ProcessPendingEvents();
}

}  // namespace qv
