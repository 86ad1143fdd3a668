// Builds the Auto Decode schemes of a fuzzed message and decodes each with
// the manual decoder: every run ends, with no more rows than values asked
// for.  The first byte picks the message type (0 to 5), the entry and the
// 300/1200 Baud option; the rest is the message.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/event_pump.h"
#include "interactive/auto_decode.h"
#include "interactive/manual_decoder.h"
#include "setup/null_setup_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int type = data[0] % 6;
  const auto entry = static_cast<qv::TSensorEntry>((data[0] / 6) % 3);
  const bool baud300 = (data[0] & 0x80) != 0;
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);

  // Every call of the setup server fails: linked schemes end the chain.
  static qv::TNullSetupServer setup;
  static qv::TGeneralSetup general;
  static qv::NullEventPump pump;
  qv::TManualDecoder decoder(setup, general, pump);
  qv::TDecodedRows rows;
  rows.Open("All", type == 1);
  decoder.SetRows(&rows);
  decoder.MessageType = type;
  decoder.Baud300 = baud300;
  decoder.BatteryOnly = entry == qv::TSensorEntry::Battery;
  decoder.SetSensorRecord(qv::DefaultToolSensor());
  const qv::TSensorDecodeSetup loaded =
      qv::DefaultToolScheme("ST", type, baud300, decoder.BatteryOnly, message);
  const auto schemes = qv::AutoDecodeSchemes(entry, type, baud300, loaded, message);
  if (type > 2 && !schemes.empty()) std::abort();
  std::size_t asked = 0;
  for (const auto& s : schemes) {
    decoder.SetScheme(s);
    decoder.DecodeStation(s.TOPIC, "ST", 700000000,
                          static_cast<std::uint16_t>(std::min<std::size_t>(message.size(), 65535)),
                          message);
    asked += s.AMOUNT > 0 ? static_cast<std::size_t>(s.AMOUNT) : 0;
    if (decoder.HeldScheme().BLOCK_ID != s.BLOCK_ID) std::abort();  // decoded on a copy
  }
  if (rows.Rows().size() > asked) std::abort();
  return 0;
}
