// The parameter dialog fed with fuzzed answers of the setup server (the
// channel list) and fuzzed texts typed into its controls: channel edits,
// validation and write-back never crash, and what was written is what the
// list holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "setup/null_setup_server.h"
#include "tools/decoder_params.h"

namespace {

class TMapServer : public qv::TNullSetupServer {
 public:
  std::optional<std::string> GetParameter(const std::string& key) override {
    if (key == "-CHANNEL,*") return ChannelList;
    const auto it = Parameters.find(key);
    return it == Parameters.end() ? std::string(qv::kNoParameter) : it->second;
  }
  bool SetParameter(const std::string& key, const std::string& value) override {
    Parameters[key] = value;
    return true;
  }
  bool RemoveEntry(const std::string& section, const std::string& name) override {
    Parameters.erase(section + "," + name);
    Parameters.erase("Channel," + name);
    return true;
  }
  bool SetDecoderSetup(const qv::Variant&) override { return true; }
  bool SetGeneralSetup(const qv::Variant&) override { return true; }
  std::string ChannelList;
  std::map<std::string, std::string> Parameters;
};

// Folders with an "x" are missing; those with a "z" cannot be created.
class TFuzzDirectories : public qv::IDirectories {
 public:
  bool Exists(const std::string& dir) override { return dir.find('x') == std::string::npos; }
  bool Create(const std::string& dir) override { return dir.find('z') == std::string::npos; }
};

// Yes to a question of even length, No otherwise.
class TFuzzDialogs : public qv::NullDialogs {
 public:
  qv::TDialogAnswer MessageBox(qv::TDialogKind, const std::string& text, qv::TDialogButtons,
                               const std::string&) override {
    return text.size() % 2 == 0 ? qv::TDialogAnswer::Yes : qv::TDialogAnswer::No;
  }
};

std::int32_t Bias() {
  return -19800;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 11) {
    const std::size_t end = text.find('\n', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(11);

  TMapServer server;
  server.ChannelList = parts[0];
  TFuzzDirectories dirs;
  TFuzzDialogs dialogs;
  qv::FakeClock clock;
  qv::TDecoderParms parms(qv::TDecoderParmsSeams{server, dialogs, dirs, clock, &Bias});
  qv::TDecoderSetup decoder;
  decoder.AutoDecodePath = parts[1];
  qv::TGeneralSetup general;
  general.DecodeToLocalTime = parts[2].size() % 2 == 1;
  parms.Show(decoder, general, true, true);

  qv::TDecoderParmsControls& c = parms.Controls();
  c.AutoPath = parts[1];
  c.AutoFile = parts[2];
  c.BaseTime = parts[3];
  c.AutoInterval = parts[4];
  c.GMTOffset = parts[5];
  c.TablePath = parts[6];
  c.QualityPath = parts[7];
  // Each operation letter clicks one button.
  for (char op : parts[10]) {
    c.ChannelEdit = parts[8];
    c.Topic = parts[9];
    switch (op % 6) {
      case 0:
        parms.AddChannel();
        break;
      case 1:
        parms.UpdateChannel();
        break;
      case 2:
        parms.DeleteChannel();
        break;
      case 3:
        parms.SelectChannel(static_cast<unsigned char>(op) % 4);
        break;
      case 4:
        parms.SetCustomGMT(!c.CustomGMT);
        break;
      default:
        parms.SetGMTToLocal(!c.GMTToLocal);
        break;
    }
    if (c.GMTOffsetEnabled != c.CustomGMT || (c.CustomGMT && c.GMTToLocal)) std::abort();
  }
  for (const qv::TChannelEntry& e : c.Channels) (void)qv::ChannelLine(e);

  qv::TDecoderSetup outDecoder;
  qv::TGeneralSetup outGeneral;
  if (parms.Ok(outDecoder, outGeneral)) {
    if (outDecoder.DecodeInterval <= 0) std::abort();
    // Every listed channel holds its format now (the last line of a
    // channel that Update made appear twice wins).
    std::map<std::string, std::string> listed;
    for (const qv::TChannelEntry& e : c.Channels) listed[e.Channel] = e.Format;
    for (const auto& [channel, format] : listed) {
      const auto it = server.Parameters.find("Channel," + channel);
      if (it == server.Parameters.end()) std::abort();
      if (!format.empty() && it->second != format) std::abort();
    }
  }
  return 0;
}
