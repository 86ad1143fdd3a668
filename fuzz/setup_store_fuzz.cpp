// Any text loads as a setup store or fails with a message; a store that
// loads writes a text that loads to the same store, and answers questions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/setup_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto store = qv::TSetupStore::FromText(text, "", "/srv/qv/", 700000000, error);
  if (!store) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string written = store->ToText();
  auto again = qv::TSetupStore::FromText(written, "", "/srv/qv/", 700000000, error);
  if (!again || again->ToText() != written) std::abort();
  for (const char* key : {"SATID,1A", "-Demod,*", "Station:R,Sensors", "General,TablePath",
                          "Decoder,AutoDecodePath", "Channel,*"}) {
    if (!store->GetParameter(key)) std::abort();
  }
  store->SetParameter("Station:R,SatID", "2B");
  store->RemoveEntry("Demod", "A");
  return 0;
}
