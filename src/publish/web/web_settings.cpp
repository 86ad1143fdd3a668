/*
 * Reads the "Web" section's parameters through the setup server into a TWebSettings and checks the
 * port, the TLS pair and LoginToRead, adding an "Error 830" message to `problems` for each bad
 * value. PlanWebRefresh then compares the settings being served with freshly read ones and picks
 * whether the listener is kept, started, restarted or stopped. Address formats the settings for
 * status lines.
 */
#include "publish/web/web_settings.h"

#include <charconv>
#include <optional>

#include "base/text_utils.h"
#include "setup/setup_server.h"

namespace qv {

namespace {

// The trimmed value of a key; empty when the server has none.
std::string Parameter(ISetupServer& server, const char* key) {
  // A missing value and the kNoParameter marker both give the empty text, which ReadWebSettings
  // treats as "take the default".
  const std::optional<std::string> value = server.GetParameter(key);
  if (!value || *value == kNoParameter) return {};
  return TrimText(*value);
}

std::string BadValue(const char* key, const std::string& value, const std::string& used) {
  return "Error 830: Web setting \"" + std::string(key) + "\" has the bad value \"" + value +
         "\"; " + used;
}

}  // namespace

std::string TWebSettings::Address() const {
  const bool v6 = Listen.find(':') != std::string::npos;
  return std::string(Tls() ? "https://" : "http://") + (v6 ? "[" + Listen + "]" : Listen) + ":" +
         std::to_string(Port) + "/";
}

TWebSettings ReadWebSettings(ISetupServer& server, std::vector<std::string>& problems,
                             bool serving) {
  // Only the tail of each refusal message depends on whether a page runs now.
  const char* const refused =
      serving ? "the web page is served as it was" : "the web page stays off";
  TWebSettings s;
  const std::string port = Parameter(server, kWebPortKey);
  if (!port.empty()) {
    int n = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // The end check rejects trailing text such as "80x", and from_chars takes no '+' sign. A value
    // of "0" is accepted and leaves the page off; "70000" is refused.
    if (ec != std::errc() || end != port.data() + port.size() || n < 0 || n > 65535) {
      problems.push_back(BadValue(kWebPortKey, port, refused));
      s.Refused = true;
    } else {
      s.Port = n;
    }
  }
  const std::string listen = Parameter(server, kWebListenKey);
  if (!listen.empty()) s.Listen = listen;
  s.CertificateFile = Parameter(server, kWebCertificateKey);
  s.KeyFile = Parameter(server, kWebKeyKey);
  // Exactly one of the two files is set. Port is cleared even after a valid port was read, so
  // Enabled() is false for a half TLS pair.
  if (s.CertificateFile.empty() != s.KeyFile.empty()) {
    problems.push_back(BadValue(s.KeyFile.empty() ? kWebKeyKey : kWebCertificateKey, "",
                                "TLS needs both a certificate and a key; " + std::string(refused)));
    s.Port = 0;
    s.Refused = true;
  }
  std::string read = Parameter(server, kWebLoginToReadKey);
  // ASCII upper-casing, so "yes", "Yes" and "YES" all match.
  for (char& c : read) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (read == "TRUE" || read == "YES" || read == "1" || read == "ON") {
    s.LoginToRead = true;
  } else if (!read.empty() && read != "FALSE" && read != "NO" && read != "0" && read != "OFF") {
    // When in doubt, reading needs a log-in.
    s.LoginToRead = true;
    // The message quotes the upper-cased text, not the value as written.
    problems.push_back(BadValue(kWebLoginToReadKey, read, "reading needs a log-in"));
  }
  return s;
}

TWebListenerChange PlanWebRefresh(const TWebSettings& serving, const TWebSettings& next,
                                  bool filesChanged) {
  // This test comes first because refused settings carry Port 0, which the tests below would read
  // as Stop.
  if (next.Refused) return TWebListenerChange::Keep;
  if (!serving.Enabled()) {
    return next.Enabled() ? TWebListenerChange::Start : TWebListenerChange::Keep;
  }
  if (!next.Enabled()) return TWebListenerChange::Stop;
  // LoginToRead is left out: it changes in place under Keep.
  const bool same = serving.Port == next.Port && serving.Listen == next.Listen &&
                    serving.CertificateFile == next.CertificateFile &&
                    serving.KeyFile == next.KeyFile;
  // Rewritten files matter only under TLS. Plain HTTP at the same address with `filesChanged` set
  // gives Keep.
  return same && !(filesChanged && next.Tls()) ? TWebListenerChange::Keep
                                               : TWebListenerChange::Restart;
}

}  // namespace qv
