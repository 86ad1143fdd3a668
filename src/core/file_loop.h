#pragma once
// The file loop: reads one raw file from where its position file says,
// record by record, finds each message's station, stores the message's
// quality as the station's "$" items, decodes its data and writes the
// position back when it stops.  Between records it lets the user interface
// run, so a pause or a close request stops the file at the next record
// boundary with its position kept.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/quality_log_files.h"
#include "decoding/decoder.h"
#include "rawinput/dcp_header.h"
#include "rawinput/position_file.h"
#include "setup/setup_records.h"

namespace qv {

class IEventPump;
class ISetupServer;
class IStatusSink;
class RawFileReader;
class TROREdivizr;

// The decode driver's switches that the file loop reads.
struct TDriverFlags {
  bool Paused = false;   // the Pause Decoding switch
  bool Closing = false;  // a close was requested; stays set
  bool Idle = true;      // false exactly while a raw file is read
};

// How far the current file is, for a progress display.
struct TFileProgress {
  const std::string& Path;
  std::int64_t Position;  // byte offset of the next record
  std::int64_t Size;      // file size when it was opened
  std::uint64_t Records;  // records read from this file so far
};

// What the loop has done since it was made.
struct TFileLoopCounts {
  std::uint64_t Records = 0;   // records read
  std::uint64_t Messages = 0;  // messages of a known station handed to the decoder
  std::uint64_t Failures = 0;  // records whose handling raised an error
};

class TFileLoop {
 public:
  // Progress is reported every this many records.
  static constexpr std::uint64_t kProgressStep = 1000;

  // None of the arguments is owned; all must outlive the loop.  `general`
  // is the process-wide general setup (its Decode All switch is read at
  // every message).
  TFileLoop(ISetupServer& setup, const TGeneralSetup& general, TROREdivizr& decoder,
            IStatusSink& status, IEventPump& events, TDriverFlags& flags);

  // A record cut short at the end of a file is read as it stands once the
  // file has not changed for this long, or for the decode interval when
  // that is longer; until then it waits for a later run.
  static constexpr std::int32_t kMinSettleSeconds = 60;

  // The decoder setup (not owned), read at every file: the quality log
  // (StoreQuality, QualityPath, QualityFile) and the decode interval.
  // Without it no quality log is written and the default interval holds.
  void SetDecoderSetup(const TDecoderSetup& decoder) { decoderSetup_ = &decoder; }

  // Reads one raw file.  True when the file was read to its end (or was
  // already there); false when it could not be opened or reading stopped
  // for a pause or a close.  With StoreQuality on, every record read adds
  // its line to the quality log of its message date (rawinput/quality_log.h).
  bool ProcessFile(const TFileDesc& file);

  // One message: its time and quality become the station's "$" items, the
  // status line names it, and the decoder decodes its data.  A SatID
  // without a station is skipped silently.
  void HandleMessage(TDCP_Hdr_Structure header, const std::string& dataText);

  // Shows the file being decoded ("" when none).
  std::function<void(const std::string& path)> ShowCurrentFile;
  // Told every kProgressStep records and once at the end of a file.
  std::function<void(const TFileProgress& progress)> Progress;
  // Asked before the position file moves past records this call has read:
  // true lets the position be written.  False keeps the position where it
  // was, so the next run reads those records again (none set: true).
  std::function<bool()> BeforePositionWrite;

  const TFileLoopCounts& Counts() const { return counts_; }

  // Forgets the setup server's answers kept per SatID, so that the next
  // message asks again (a refresh or a setup change: the setup may have
  // moved without the server's version).
  void DropSetupAnswers() {
    answers_.clear();
    answerIndex_.clear();
    current_ = nullptr;
  }

 private:
  // HandleMessage for a message whose SatID was looked up already:
  // `station` is the look-up's answer.
  void HandleMessage(TDCP_Hdr_Structure header, const std::string& dataText,
                     const std::string& station);
  // The next record: a whole one, or the one cut short at the end (which
  // is reported).  False when nothing could be read.
  bool ReadNext(RawFileReader& reader, TDCP_Hdr_Structure& header, std::string& dataText);
  // True when the file has not changed for the settle time.
  bool FileSettled(const std::string& path) const;
  // Appends the record's quality log line.
  void LogQuality(const TDCP_Hdr_Structure& header, const std::string& dataText);
  // StationForSatID, asked once per SatID while the setup server's
  // version stays the same (never for a server without a version).
  std::string StationOf(const std::string& satId);
  // Has the decoder fetch the station's record, through the decoder's
  // state of the station kept with the SatID's answer (when it is kept).
  void FetchStationRecord(const std::string& station);
  // CheckSiteType for the station of the SatID that StationOf answered
  // last, asked again only when the setup moved since its answer needed
  // nothing.
  void CheckSite(const std::string& station);

  ISetupServer& setup_;
  const TGeneralSetup& general_;
  TROREdivizr& decoder_;
  IStatusSink& status_;
  IEventPump& events_;
  TDriverFlags& flags_;
  TFileLoopCounts counts_;
  const TDecoderSetup* decoderSetup_ = nullptr;
  TQualityLogFiles qualityFiles_;
  bool storeQuality_ = false;
  // The quality log file of the last message date seen, and the line.
  bool qualityDayValid_ = false;
  TStamp qualityDay_ = 0;
  std::string qualityPath_;
  std::string qualityLine_;
  // The setup server's answers kept per SatID, with the setup version
  // they belong to (bounded like the decoder's plans): the SatID's
  // station and, once its site type needed nothing, the station checked.
  // Beside them, for every version, the decoder's state of the station
  // the SatID's messages were last decoded under.
  struct TKeptAnswer {
    std::string SatID;
    std::uint64_t Hash = 0;  // of the SatID
    std::uint64_t Version = 0;
    TDecoder::TStationHandle State;  // null until a message needs it
    std::string Answer;
    std::uint64_t SiteVersion = 0;  // 0: not checked at this version
    std::string SiteStation;
  };
  static constexpr std::size_t kMaxKeptAnswers = 65536;
  // The kept answer of a SatID (null when there is none), and a new one.
  TKeptAnswer* FindAnswer(const std::string& satId, std::uint64_t hash);
  TKeptAnswer& AddAnswer(const std::string& satId, std::uint64_t hash);
  // The answers in the order they came, found through an index in open
  // addressing (linear probing, at most half the slots in use) that holds
  // an answer's place + 1 (0: an empty slot): a message's look-up reads
  // one slot and one answer.
  std::vector<TKeptAnswer> answers_;
  std::vector<std::uint32_t> answerIndex_;
  // The entry of the message being handled (null when its answer is not kept).
  TKeptAnswer* current_ = nullptr;
};

}  // namespace qv
