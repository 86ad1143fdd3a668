#pragma once
// The web page's settings: parameter keys of the section "Web", read
// through the setup server at start and at every refresh.  No port switches
// the page off (the default); with a port it listens on loopback unless an
// address is given.
#include <string>
#include <vector>

namespace qv {

class ISetupServer;

struct TWebSettings {
  static constexpr const char* kDefaultListen = "127.0.0.1";

  int Port = 0;  // 0: off
  std::string Listen = kDefaultListen;
  std::string CertificateFile;  // TLS when both files are set
  std::string KeyFile;
  bool LoginToRead = false;  // reading needs a log-in too
  // A bad port or half a TLS pair: the page cannot be served as these
  // settings say (Port is then 0).
  bool Refused = false;

  bool Enabled() const { return Port != 0; }
  bool Tls() const { return !CertificateFile.empty() && !KeyFile.empty(); }
  // "http://127.0.0.1:8080/", for status lines.
  std::string Address() const;
  friend bool operator==(const TWebSettings&, const TWebSettings&) = default;
};

inline constexpr const char* kWebPortKey = "Web,Port";
inline constexpr const char* kWebListenKey = "Web,Listen";
inline constexpr const char* kWebCertificateKey = "Web,Certificate";
inline constexpr const char* kWebKeyKey = "Web,Key";
inline constexpr const char* kWebLoginToReadKey = "Web,LoginToRead";

// Reads the settings.  A key the server does not know, or a failed call,
// takes the default; a bad value refuses the settings (port, TLS pair) or
// takes the default (LoginToRead: reading needs a log-in), and adds a
// status message ("Error 830: ...") to `problems`.  `serving`: a page is
// being served, which a refused setting leaves as it is (the message says
// so); otherwise the page stays off.
TWebSettings ReadWebSettings(ISetupServer& server, std::vector<std::string>& problems,
                             bool serving = false);

// What a Refresh Params does with the page's listener.
enum class TWebListenerChange {
  Keep,     // as it is (LoginToRead alone may change, in place)
  Start,    // the page was off and is switched on
  Restart,  // another address, port, certificate or key (or their files changed)
  Stop,     // the port was emptied
};
// `serving`: the settings the page runs with (Port 0: off); `next`: those
// read now; `filesChanged`: the TLS files were rewritten since the page
// started.  Refused settings leave the listener as it is.
TWebListenerChange PlanWebRefresh(const TWebSettings& serving, const TWebSettings& next,
                                  bool filesChanged);

}  // namespace qv
