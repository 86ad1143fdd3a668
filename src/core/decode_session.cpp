/*
 * Loads the setup parameters, then builds the item database, the rating tables, the decoder and
 * the file loop, reloads the saved items and creates the start-up items, in that order. DecodeFile
 * then hands single raw files to the file loop, and Finish ends the pending station and saves the
 * items. The publishers and the full-table seams are copied when the decoder is created, so
 * SetPublishers and SetFullTableSeams must come before CreateDecoder. The loop is hooked back to
 * SaveBeforePosition, so a failed item save keeps a file's position.
 */
#include "core/decode_session.h"

#include <filesystem>
#include <system_error>

#include "core/startup_items.h"
#include "decoding/eumetsat_decoder.h"
#include "decoding/rating_tables.h"
#include "items/database.h"
#include "setup/setup_server.h"

namespace qv {

TDecodeSession::TDecodeSession(ISetupServer& setup, IStatusSink& status, const IClock& clock,
                               IEventPump& events, std::string home)
    : server_(setup), status_(status), clock_(clock), events_(events), home_(std::move(home)) {}

TDecodeSession::~TDecodeSession() {
  // The decoder writes its pending record into the database on the way out.
  loop_.reset();
  // The objects are released in reverse order of use: the loop refers to the decoder, and the
  // decoder refers to the database and the tables, so each goes before what it uses.
  decoder_.reset();
  database_.reset();
  tables_.reset();
}

std::string TDecodeSession::ItemFileName() const {
  return home_ + kItemDatabaseFile;
}

bool TDecodeSession::Start(std::string& error) {
  if (!LoadSetup(server_, status_, clock_, events_, home_, setup_)) {
    error = "the setup parameters cannot be loaded";
    // The server's own reason, when it gives one, is added after a colon.
    const std::string why = server_.LastError();
    if (!why.empty()) error += ": " + why;
    return false;
  }
  CreateDecoder();
  LoadSavedItems();
  CreateItems();
  return true;
}

void TDecodeSession::SetPublishers(IDdeLayer* dde, IObjectTable* objects,
                                   const TDatabaseSeams& seams) {
  dde_ = dde;
  objects_ = objects;
  databaseSeams_ = seams;
}

void TDecodeSession::CreateDecoder() {
  // A second call changes nothing, so seams set after the first call are never used.
  if (decoder_) return;
  TDatabaseSeams seams = databaseSeams_;
  // The full-table seams, when set, override those given through SetPublishers.
  if (fullTableDialogs_ != nullptr) seams.Dialogs = fullTableDialogs_;
  if (fullTableCloser_ != nullptr) seams.CloseRequester = fullTableCloser_;
  database_ = std::make_unique<TVIDidadaDatabase>(kInitialItems, dde_, kInitialItems, clock_,
                                                  objects_, kAppID, seams);
  database_->SetTopic("DATA");
  database_->SetAutoCreate(true, "");
  // The path is read through setup_ each time the lambda is called, so it follows the records as
  // they stand at that call.
  tables_ = std::make_unique<TTables>([this] { return setup_.General.TablePath; });
  decoder_ = std::make_unique<TROREdivizr>(*database_, server_, setup_.General, status_, events_,
                                           tables_.get());
  loop_ = std::make_unique<TFileLoop>(server_, setup_.General, *decoder_, status_, events_, flags_);
  loop_->SetDecoderSetup(setup_.Decoder);
  // The file loop asks this before it moves a file's position, and skips the move when it returns
  // false.
  loop_->BeforePositionWrite = [this] { return SaveBeforePosition(); };
}

void TDecodeSession::LoadSavedItems() {
  // Needs CreateDecoder first, since database_ is dereferenced.
  if (setup_.Decoder.SaveItems) database_->LoadFromFile(ItemFileName());
}

void TDecodeSession::CreateItems() {
  CreateStartupItems(*database_, server_, setup_.General);
}

void TDecodeSession::ClearRatingTables() {
  if (tables_) tables_->ClearTables();
  if (decoder_) decoder_->DropSetupRecords();
  if (loop_) loop_->DropSetupAnswers();
}

bool TDecodeSession::DecodeFile(const std::string& path, bool ignorePos) {
  TFileDesc file(path);
  file.IgnorePOS = ignorePos;
  // Idle stays false while the loop reads the file, so observers of the flags see a decode in
  // progress.
  flags_.Idle = false;
  const bool done = loop_->ProcessFile(file);
  flags_.Idle = true;
  return done;
}

bool TDecodeSession::Finish(std::string& error, IProgressWindow* progress) {
  // Nothing was created, so there is nothing to write or save.
  if (!decoder_) return true;
  // The pending record is written whether or not the items are saved.
  decoder_->EndStation();
  if (!setup_.Decoder.SaveItems) return true;
  std::string why;
  if (!database_->SaveToFile(ItemFileName(), progress, &why)) {
    error = "the items cannot be saved to " + ItemFileName() + (why.empty() ? "" : ": " + why);
    return false;
  }
  return true;
}

bool TDecodeSession::SaveBeforePosition() {
  // Without SaveItems, no save is attempted, so the position is always allowed to move.
  if (!setup_.Decoder.SaveItems) return true;
  std::string why;
  if (database_->SaveToFile(ItemFileName(), nullptr, &why)) return true;
  status_.AddStatusMessage("Error 840: the items cannot be saved to " + ItemFileName() +
                           (why.empty() ? "" : ": " + why) +
                           "; the file's position is kept and its records are decoded again");
  return false;
}

}  // namespace qv
