// The web page's settings as the setup server gives them, and what a
// Refresh Params does with the page's listener.
#include "publish/web/web_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/scripted_setup_server.h"

namespace qv {
namespace {

// Each row runs ReadWebSettings against a fresh scripted server and checks Port, Refused,
// LoginToRead and the whole problem list. Surrounding blanks are trimmed (" 8080 " gives 8080).
// "0" and "ERROR" leave the page off without complaint. "80a" and "65536" refuse, and the
// message's ending depends on whether a page was already being served.
TEST(WebSettings, ReadsTheKeysAndRefusesBadPortsAndHalfATlsPair) {
  struct TCase {
    std::map<std::string, std::string> parameters;
    bool serving;
    int port;
    bool refused;
    bool loginToRead;
    // An empty problem means the row expects no problem at all; the check below tests only its
    // first character to tell the two cases apart.
    const char* problem;  // "": none
  };
  // A certificate without a key refuses and reports "Web,Key" with an empty value. An unreadable
  // LoginToRead such as "perhaps" is reported upper-cased, yet still leaves LoginToRead true.
  const TCase cases[] = {
      {{}, false, 0, false, false, ""},
      {{{"Web,Port", " 8080 "}}, false, 8080, false, false, ""},
      {{{"Web,Port", "0"}}, false, 0, false, false, ""},
      {{{"Web,Port", "ERROR"}}, false, 0, false, false, ""},
      {{{"Web,Port", "80a"}},
       false,
       0,
       true,
       false,
       "Error 830: Web setting \"Web,Port\" has the bad value \"80a\"; the web page stays off"},
      {{{"Web,Port", "65536"}},
       true,
       0,
       true,
       false,
       "Error 830: Web setting \"Web,Port\" has the bad value \"65536\"; the web page is served "
       "as it was"},
      {{{"Web,Port", "8080"}, {"Web,Certificate", "/etc/quovelle/web.pem"}},
       false,
       0,
       true,
       false,
       "Error 830: Web setting \"Web,Key\" has the bad value \"\"; TLS needs both a certificate "
       "and a key; the web page stays off"},
      {{{"Web,Port", "8080"}, {"Web,LoginToRead", "yes"}}, false, 8080, false, true, ""},
      {{{"Web,Port", "8080"}, {"Web,LoginToRead", "perhaps"}},
       false,
       8080,
       false,
       true,
       "Error 830: Web setting \"Web,LoginToRead\" has the bad value \"PERHAPS\"; reading needs "
       "a log-in"},
  };
  for (const TCase& c : cases) {
    TScriptedSetupServer server;
    server.Parameters = c.parameters;
    std::vector<std::string> problems;
    const TWebSettings s = ReadWebSettings(server, problems, c.serving);
    // The label is the first value in key order, not in the order the row lists them. Because
    // "Web,Certificate" and "Web,LoginToRead" sort before "Web,Port", the TLS row is labelled with
    // the certificate path and the log-in rows with "yes" or "perhaps".
    const std::string where = c.parameters.empty() ? "none" : c.parameters.begin()->second;
    EXPECT_EQ(s.Port, c.port) << where;
    EXPECT_EQ(s.Refused, c.refused) << where;
    EXPECT_EQ(s.LoginToRead, c.loginToRead) << where;
    // The whole vector is compared, so a row passes only with no problem or exactly the one
    // expected line.
    EXPECT_EQ(problems,
              *c.problem == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.problem})
        << where;
  }
}

// PlanWebRefresh maps the settings being served, the next settings and a files-changed flag to
// Keep, Start, Stop or Restart.
TEST(WebSettings, ARefreshStartsStopsOrRestartsTheListenerOnlyWhenItsAddressChanged) {
  TWebSettings off;
  TWebSettings on;
  on.Port = 8080;
  TWebSettings otherPort = on;
  otherPort.Port = 8081;
  TWebSettings everywhere = on;
  everywhere.Listen = "0.0.0.0";
  TWebSettings tls = on;
  tls.CertificateFile = "/etc/quovelle/web.pem";
  tls.KeyFile = "/etc/quovelle/web.key";
  TWebSettings otherKey = tls;
  otherKey.KeyFile = "/etc/quovelle/new.key";
  TWebSettings loginToRead = on;
  loginToRead.LoginToRead = true;
  // A refused result keeps Port at 0, yet the rows expect Keep, not Stop, whether serving or off.
  TWebSettings refused;
  refused.Refused = true;

  using C = TWebListenerChange;
  // The two settings members are references to the locals above, which live until the end of the
  // test.
  struct TCase {
    const char* what;
    const TWebSettings& serving;
    const TWebSettings& next;
    // When the file names stay the same, this flag restarts a TLS listener but is ignored for a
    // plain one, as the two rows near the end show.
    bool filesChanged;
    C change;
  };
  // Changing only LoginToRead keeps the listener. A different port, address, TLS state or key path
  // restarts it.
  const TCase cases[] = {
      {"off stays off", off, off, false, C::Keep},
      {"switched on", off, on, false, C::Start},
      {"port emptied", on, off, false, C::Stop},
      {"nothing changed", on, on, false, C::Keep},
      {"LoginToRead only", on, loginToRead, false, C::Keep},
      {"another port", on, otherPort, false, C::Restart},
      {"another address", on, everywhere, false, C::Restart},
      {"TLS on", on, tls, false, C::Restart},
      {"TLS off", tls, on, false, C::Restart},
      {"another key", tls, otherKey, false, C::Restart},
      {"certificate renewed in place", tls, tls, true, C::Restart},
      {"plain page, files irrelevant", on, on, true, C::Keep},
      {"a bad value while serving", on, refused, false, C::Keep},
      {"a bad value while off", off, refused, false, C::Keep},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PlanWebRefresh(c.serving, c.next, c.filesChanged), c.change) << c.what;
  }
}

}  // namespace
}  // namespace qv
