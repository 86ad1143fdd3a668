/*
 * Specializes TDecoder for the interactive tool: DecodeStation runs the held scheme, and the
 * schemes it links on to, over one message and turns any failure into a stop note. The
 * ValueDecoded and TextDecoded overrides pass each result to the base class and append a row to
 * the attached TDecodedRows. HeldScheme and SetScheme keep a separate editable copy of the scheme
 * for the form.
 */
#include "interactive/manual_decoder.h"

#include <exception>
#include <utility>

#include "base/event_pump.h"
#include "base/stamp.h"

namespace qv {

TManualDecoder::TManualDecoder(ISetupServer& setup, const TGeneralSetup& general,
                               IEventPump& events, TTables* tables)
    : TDecoder(setup, general, events, tables) {}

void TManualDecoder::DecodeStation(const std::string& topic, const std::string& station,
                                   TStamp messageTime, std::uint16_t length,
                                   std::string_view data) {
  // Events are pumped during a decode, so a call made from a window event returns at once instead
  // of resetting the running decode's state.
  if (decoding_) return;
  decoding_ = true;
  stopNote_.clear();
  topic_ = topic;
  station_ = station;
  data_.assign(data);
  length_ = length;
  messageTime_ = messageTime;
  valueTime_ = messageTime;
  decodedCount_ = 0;
  problemCount_ = 0;
  currentValue_ = 0;
  previousValue_ = 0;
  position_ = 0;
  bitOffset_ = 0;
  status_ = dsGoodData;

  // A scheme whose AMOUNT is 0 decodes nothing.
  if (scheme_->AMOUNT != 0) {
    // Whatever scheme the loop leaves in scheme_ is replaced by this one afterwards, so the
    // decoder ends holding the scheme the decode started with.
    const std::shared_ptr<const TSensorDecodeSetup> held = scheme_;
    try {
      int schemes = 0;
      while (true) {
        RunScheme();
        previousValue_ = currentValue_;
        Events().ProcessPendingEvents();
        if (NextScheme()) break;
        // A chain whose NextScheme never reports the end stops after kMaxSchemesPerSensor schemes,
        // with a note.
        if (++schemes >= kMaxSchemesPerSensor) {
          stopNote_ =
              FormatText("The links of the scheme go on beyond %i schemes; decoding stopped",
                         {kMaxSchemesPerSensor});
          break;
        }
      }
    } catch (const std::exception& e) {
      // Every failure becomes the stop note and none is rethrown, so decoding_ is always cleared
      // below.
      stopNote_ = e.what();
      if (stopNote_.empty()) stopNote_ = "unexpected failure";
    } catch (...) {
      stopNote_ = "unexpected failure";
    }
    scheme_ = held;
  }
  decoding_ = false;
}

TSensorDecodeSetup& TManualDecoder::HeldScheme() {
  // The first time scheme_ points elsewhere, it is copied into a new editable object, so form
  // edits never change a scheme object installed from outside.
  if (scheme_.get() != editable_.get()) {
    editable_ = std::make_shared<TSensorDecodeSetup>(*scheme_);
    scheme_ = editable_;
  }
  return *editable_;
}

void TManualDecoder::SetScheme(const TSensorDecodeSetup& scheme) {
  // Always a fresh copy, so pointers to the previous scheme keep its old values.
  editable_ = std::make_shared<TSensorDecodeSetup>(scheme);
  scheme_ = editable_;
}

void TManualDecoder::AppendRow(std::string value, TStamp valueTime) {
  if (!rows_) return;
  const int p = position_;
  const int blockLength = static_cast<int>(scheme_->BLOCK_ID.size());
  // e is 1 when the scheme has no BLOCK_ID.
  const int e = scheme_->BLOCK_ID.empty() ? 1 : 0;
  // Rows are numbered from 1, by the count already in the view.
  const int n = static_cast<int>(rows_->Rows().size()) + 1;
  TDecodedRows::TRow row;
  row[1] = std::move(value);
  row[2] = StampText(valueTime);
  switch (MessageType) {
    case 1:
      row[0] = scheme_->BLOCK_ID;
      row[3] = "1";
      row[4] = std::to_string(p + e);
      break;
    // With BLOCK_ID "AB", position 10 and e 0, types 0 and 2 give 8, or 7 at 300 Baud; the default
    // branch gives 9, or 7 at 300 Baud.
    case 0:
    case 2:
      row[0] = BatteryOnly ? std::string("Bat") : std::to_string(n);
      row[3] = std::to_string(Baud300 ? p - blockLength - 1 + e : p - blockLength + e);
      break;
    default:
      row[0] = BatteryOnly ? std::string("Bat") : std::to_string(n);
      row[3] = std::to_string(Baud300 ? p - blockLength - 1 : p - blockLength + 1);
      break;
  }
  rows_->Append(std::move(row));
}

void TManualDecoder::ValueDecoded(TStamp valueTime, const std::string& station,
                                  const std::string& sensor, double value, int rightDigits,
                                  TDecodeStatus status) {
  TDecoder::ValueDecoded(valueTime, station, sensor, value, rightDigits, status);
  std::string text;
  // Only good data gets a value; other statuses append a row with an empty value column.
  if (status == dsGoodData) {
    // Battery values are shown scaled by kBatteryScale and offset by kBatteryBase, while the base
    // class got the unscaled value.
    const double shown = BatteryOnly ? value * kBatteryScale + kBatteryBase : value;
    text = FormatText("%1.*x", {rightDigits, shown});
  }
  if (rows_) rows_->SetResizable(false);
  AppendRow(std::move(text), valueTime);
}

void TManualDecoder::TextDecoded(TStamp valueTime, const std::string& station,
                                 const std::string& sensor, const std::string& text) {
  TDecoder::TextDecoded(valueTime, station, sensor, text);
  if (rows_) rows_->SetResizable(true);
  AppendRow(text, valueTime);
}

}  // namespace qv
