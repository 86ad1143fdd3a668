/*
 * Wraps TDecoder so a test can see what it reported. Each value, text and problem notification
 * first runs the base handler, then Note appends one line to Notes and the event's stamp to Times
 * at the same index. RunScheme and EndStation only count their calls before the base runs. A test
 * drives the decoder and then compares Notes, Times and the two counters with expected values.
 */
#pragma once
// A decoder that writes every notification down as a short line, for the
// decoder tests.
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "decoding/decoder.h"

namespace qv::test {

class TRecordingDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;

  // "V station.sensor value/digits sN", "T station.sensor 'text'",
  // "OV ...", "OT ...", "P station.sensor @position sN".
  std::vector<std::string> Notes;
  // Parallel to Notes: Note pushes to both, so Times[i] is the stamp of Notes[i].
  std::vector<TStamp> Times;
  int EndStations = 0;
  int Schemes = 0;

  void ValueDecoded(TStamp t, const std::string& station, const std::string& sensor, double value,
                    int digits, TDecodeStatus status) override {
    // The base handler runs first so its work still happens; the note is added only after it
    // returns.
    TDecoder::ValueDecoded(t, station, sensor, value, digits, status);
    Note("V", t, station, sensor, Num(value) + FormatText("/%i s%i", {digits, int(status)}));
  }
  void OtherValueDecoded(TStamp t, const std::string& station, const std::string& sensor,
                         double value, int digits, TDecodeStatus status) override {
    TDecoder::OtherValueDecoded(t, station, sensor, value, digits, status);
    Note("OV", t, station, sensor, Num(value) + FormatText("/%i s%i", {digits, int(status)}));
  }
  void TextDecoded(TStamp t, const std::string& station, const std::string& sensor,
                   const std::string& text) override {
    TDecoder::TextDecoded(t, station, sensor, text);
    Note("T", t, station, sensor, "'" + text + "'");
  }
  void OtherTextDecoded(TStamp t, const std::string& station, const std::string& sensor,
                        const std::string& text) override {
    TDecoder::OtherTextDecoded(t, station, sensor, text);
    Note("OT", t, station, sensor, "'" + text + "'");
  }
  void DecodeProblem(TStamp t, const std::string& station, const std::string& sensor,
                     std::uint16_t position, TDecodeStatus status) override {
    TDecoder::DecodeProblem(t, station, sensor, position, status);
    // The position is widened to int for formatting, so a problem at position 7 with status value
    // 2 notes "@7 s2".
    Note("P", t, station, sensor, FormatText("@%i s%i", {int(position), int(status)}));
  }
  void RunScheme() override {
    ++Schemes;
    TDecoder::RunScheme();
  }
  void EndStation() override {
    ++EndStations;
    TDecoder::EndStation();
  }

 private:
  // Default float notation with 12 significant digits: 12.5 gives "12.5" and 1.0/3 gives
  // "0.333333333333", so short values compare as plain text.
  static std::string Num(double v) {
    std::ostringstream out;
    out << std::setprecision(12) << v;
    return out.str();
  }
  void Note(const char* kind, TStamp t, const std::string& station, const std::string& sensor,
            const std::string& rest) {
    // For example, a value 12.5 with 1 digit and status value 0 for station S1, sensor TEMP
    // becomes "V S1.TEMP 12.5/1 s0".
    Notes.push_back(std::string(kind) + " " + station + "." + sensor + " " + rest);
    Times.push_back(t);
  }
};

}  // namespace qv::test
