#pragma once
// What the decoder sets up at start-up to decode raw files, without the
// window and the servers: the parameters from the setup server, the item
// database (topic "DATA", missing items created on demand), the EUMETSAT
// decoder, the saved items (when the decoder setup keeps them) and the
// start-up items; then raw files through the file loop, and the items
// saved again at the end.  The command-line decoder, the benchmarks and
// the integration tests run the whole road of a message through it.
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "core/file_loop.h"
#include "core/status_sink.h"
#include "items/database_impl.h"
#include "setup/setup_load.h"

namespace qv {

class ICloseRequester;
class IDdeLayer;
class IDialogs;
class IObjectTable;
class IProgressWindow;
class ISetupServer;
class TROREdivizr;
class TTables;
class TVIDidadaDatabase;

class TDecodeSession {
 public:
  // Room for this many items at start; the table grows by as many.
  static constexpr int kInitialItems = 1024;
  // The program's own identity towards automation clients.
  static constexpr const char* kAppID = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";

  // `home` (ending in "/") holds the item database file.  None of the
  // references is owned; all must outlive the session.
  TDecodeSession(ISetupServer& setup, IStatusSink& status, const IClock& clock, IEventPump& events,
                 std::string home);
  ~TDecodeSession();
  TDecodeSession(const TDecodeSession&) = delete;
  TDecodeSession& operator=(const TDecodeSession&) = delete;

  // Loads the parameters, creates the database and the decoder, reloads
  // the saved items when SaveItems is set and creates the start-up items.
  // False, with the reason in `error`, when the parameters cannot be
  // loaded; nothing is decoded then.
  bool Start(std::string& error);

  // What the item database publishes through: the DDE layer, the
  // automation objects' table and the further seams (the main thread for
  // other threads' advise data, the "Memory Problem" dialogs).  Set before
  // the database is created; each may be absent.  None is owned.
  void SetPublishers(IDdeLayer* dde, IObjectTable* objects, const TDatabaseSeams& seams);

  // The steps of Start one by one, for the program that loads the
  // parameters itself (through its setup-server connection).
  // Creates the database, the rating tables, the decoder and the file loop
  // on the records as they stand; once only.
  void CreateDecoder();
  // When SaveItems is set: reloads the saved item database.
  void LoadSavedItems();
  // The global, station status and sensor items of the loaded setup.
  void CreateItems();
  // Forgets the rating tables read so far, the setup records the decoder
  // keeps for the run and the file loop's SatID answers (a refresh or a
  // setup change reads them again, so every answer after it is the setup
  // server's new one).
  void ClearRatingTables();
  bool DecoderCreated() const { return decoder_ != nullptr; }
  // Where a full item table asks what to do ("Memory Problem") and whom
  // its Abort asks to close; set before CreateDecoder (none: the table
  // goes on inserting).
  void SetFullTableSeams(IDialogs* dialogs, ICloseRequester* closer) {
    fullTableDialogs_ = dialogs;
    fullTableCloser_ = closer;
  }

  // Decodes one raw file from its stored position (from its start, with
  // the position file deleted first, when `ignorePos` is set).  As
  // TFileLoop::ProcessFile.
  bool DecodeFile(const std::string& path, bool ignorePos);

  // Writes the pending record and, when SaveItems is set, saves the item
  // database.  False, with the reason in `error`, when the save failed.
  bool Finish(std::string& error, IProgressWindow* progress = nullptr);

  // The item database file of this home directory.
  std::string ItemFileName() const;

  // When SaveItems is set, the items are also saved before a raw file's
  // position moves past decoded records, so a killed decoder loses no
  // value whose message it will not read again.  False, with an "Error
  // 840" status line, when that save failed: the position then stays and
  // the records are decoded again by the next run.
  bool SaveBeforePosition();

  TProcessSetup& Setup() { return setup_; }
  TDriverFlags& Flags() { return flags_; }
  const TDriverFlags& Flags() const { return flags_; }
  // Valid after a successful Start.
  TVIDidadaDatabase& Database() { return *database_; }
  TROREdivizr& Decoder() { return *decoder_; }
  TFileLoop& Loop() { return *loop_; }

 private:
  ISetupServer& server_;
  IStatusSink& status_;
  const IClock& clock_;
  IEventPump& events_;
  std::string home_;
  IDialogs* fullTableDialogs_ = nullptr;
  ICloseRequester* fullTableCloser_ = nullptr;
  TProcessSetup setup_;
  TDriverFlags flags_;
  IDdeLayer* dde_ = nullptr;
  IObjectTable* objects_ = nullptr;
  TDatabaseSeams databaseSeams_;
  // The rating tables, read from the general setup's table directory.
  std::unique_ptr<TTables> tables_;
  std::unique_ptr<TVIDidadaDatabase> database_;
  std::unique_ptr<TROREdivizr> decoder_;
  std::unique_ptr<TFileLoop> loop_;
};

}  // namespace qv
