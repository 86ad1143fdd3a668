#include "core/file_loop.h"

#include <filesystem>
#include <system_error>

#include "base/event_pump.h"
#include "base/format.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "rawinput/message_quality.h"
#include "rawinput/raw_file_reader.h"
#include "setup/lookups.h"
#include "setup/setup_server.h"

namespace qv {

TFileLoop::TFileLoop(ISetupServer& setup, const TGeneralSetup& general, TROREdivizr& decoder,
                     IStatusSink& status, IEventPump& events, TDriverFlags& flags)
    : setup_(setup),
      general_(general),
      decoder_(decoder),
      status_(status),
      events_(events),
      flags_(flags) {}

bool TFileLoop::ProcessFile(const TFileDesc& file) {
  events_.ProcessPendingEvents();
  if (flags_.Paused) return false;

  std::int64_t startOffset = 0;
  file.ReadPosition(startOffset);

  RawFileReader reader(status_);
  if (!reader.Open(file.FileName, startOffset)) return false;
  const std::string& path = file.FileName;

  if (reader.AtEnd()) {
    if (status_.DetailLevel() >= dlMed) {
      status_.AddStatusMessage("No more data to process in file " + path);
    }
    reader.Close();
    return true;
  }

  std::error_code sizeError;
  const auto fileSize = std::filesystem::file_size(path, sizeError);
  const std::int64_t size = sizeError ? 0 : static_cast<std::int64_t>(fileSize);
  std::uint64_t records = 0;
  std::uint64_t reported = 0;
  // Tells the progress once per record count.
  const auto report = [&] {
    if (!Progress || (records == reported && reported != 0)) return;
    reported = records;
    Progress(TFileProgress{path, reader.Position(), size, records});
  };

  if (ShowCurrentFile) ShowCurrentFile(path);
  if (status_.DetailLevel() >= dlMed) {
    status_.AddStatusMessage("Starting processing file  " + path);
  }

  TDCP_Hdr_Structure header;
  std::string dataText;
  while (!reader.AtEnd()) {
    if (flags_.Closing || flags_.Paused) {
      const std::int64_t offset = reader.Position();
      reader.Close();
      file.WritePosition(offset);
      flags_.Idle = true;
      report();
      return false;
    }
    try {
      if (!reader.ReadRecord(header, dataText)) continue;
      ++records;
      ++counts_.Records;
      events_.ProcessPendingEvents();

      const std::string station = StationForSatID(setup_, header.SatIDText, general_.DecodeAll);
      header.StationName = station == kNoParameter ? header.SatIDText : station;

      if (status_.DetailLevel() >= dlMed) {
        status_.AddStatusMessage("Message from Station: " + header.StationName + " - " + dataText);
      }
      HandleMessage(header, dataText);
    } catch (...) {
      // One record's failure never stops the file.
      ++counts_.Failures;
    }
    if (records % kProgressStep == 0) report();
  }

  const std::int64_t offset = reader.Position();
  file.WritePosition(offset);
  if (status_.DetailLevel() >= dlMed) {
    status_.AddStatusMessage("Completed processing of file " + path);
  }
  events_.ProcessPendingEvents();
  report();
  reader.Close();
  return true;
}

void TFileLoop::HandleMessage(TDCP_Hdr_Structure header, const std::string& dataText) {
  const TStamp time = MessageTimeOf(header);

  const std::string station = StationForSatID(setup_, header.SatIDText, general_.DecodeAll);
  if (station == kNoParameter) return;
  ++counts_.Messages;

  CheckSiteType(setup_, station);

  // The first decode problem of the message quotes its data.
  decoder_.SetProblemData(dataText);
  decoder_.SetMessageType(kGoesTimedType);

  const std::int32_t announced =
      header.MessageLength >= kMinMessageLength ? header.MessageLength - kMinMessageLength : 0;
  decoder_.TextDecoded(time, station, "$SATID", header.SatIDText);
  decoder_.ValueDecoded(time, station, "$SIGNAL_STRENGTH", SignalStrengthOf(header.CarrierLevel), 0,
                        dsGoodData);
  decoder_.ValueDecoded(time, station, "$FREQUENCY_ERROR", FrequencyErrorOf(header.FreqOffset), 0,
                        dsGoodData);
  decoder_.TextDecoded(time, station, "$DATA_QUALITY", "N");
  decoder_.TextDecoded(time, station, "$FAILURE_CODE", std::string(1, FailureCodeOf(header)));
  decoder_.TextDecoded(time, station, "$GOES_SPACECRAFT", "M");
  decoder_.ValueDecoded(time, station, "$ORIGINAL_LENGTH", announced, 0, dsGoodData);
  decoder_.ValueDecoded(time, station, "$ACTUAL_LENGTH", static_cast<double>(dataText.size()), 0,
                        dsGoodData);
  // The receiver channel and the modulation class, current for every
  // message; a frequency below channel 1 leaves the channel as it was.
  if (const auto channel = ChannelOf(header.ChannelFreq)) {
    decoder_.ValueDecoded(time, station, "$CHANNEL", static_cast<double>(*channel), 0, dsGoodData);
  }
  decoder_.TextDecoded(time, station, "$MODULATION", ModulationOf(header.ModLevel));

  status_.AddStatusMessage(
      FormatText("%p from %p on %p at %j", {kGoesTimedType, station, std::string_view(), time}));

  decoder_.EndStation();
  const auto length = static_cast<std::uint16_t>(announced);
  decoder_.DecodeStation(kGoesTimedType, station, time, length, dataText);
  events_.ProcessPendingEvents();
}

}  // namespace qv
