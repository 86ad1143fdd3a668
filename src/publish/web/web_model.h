#pragma once
// What the decoder's web page shows and does, without sockets: the JSON
// answers of the status, items and stations pages, the log-in sessions
// with their CSRF tokens, and the actions with the window's privilege
// tests.  The platform's server hands every request here and sends back
// what it answers; the static files are its own.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/stamp.h"
#include "publish/web/http_request.h"
#include "users/access_flags.h"

namespace qv {

class TQVDataBase;
class IRegistry;

// The state the status page shows beside the status box.
struct TWebStatus {
  std::string NextDecodeTime;  // "" when there is none
  std::string CurrentFile;     // "" when no file is read
  std::int64_t Position = 0;   // of the current file, bytes
  std::int64_t Size = 0;
  std::uint64_t Records = 0;
  bool Paused = false;
  bool IgnorePOS = false;
  bool DecodeAll = false;
  bool DecodeRunActive = false;
  bool SetupServerConnected = false;
  bool ClientsRunning = false;
  std::string User;    // the window's user panel ("NONE\FULL")
  std::string Detail;  // "Low", "Med", "High"
  friend bool operator==(const TWebStatus&, const TWebStatus&) = default;
};

// Where the pages' data come from (the running decoder, or a fake).
class IWebSource {
 public:
  virtual ~IWebSource() = default;
  virtual TWebStatus Status() = 0;
  // The status box, newest line first.
  virtual const std::deque<std::string>& StatusLines() = 0;
  virtual TQVDataBase& Database() = 0;
  // The general setup's stations, in their order.
  virtual std::vector<std::string> Stations() = 0;
  // The decode interval in seconds (0: decoding only on command).
  virtual std::int32_t DecodeInterval() = 0;
  virtual TStamp Now() = 0;
};

// What the page's actions do; each runs only after the page's own log-in
// and privilege test passed.
class IWebActions {
 public:
  virtual ~IWebActions() = default;
  virtual void DecodeNow() = 0;
  virtual void SetPaused(bool on) = 0;
  virtual void SetIgnorePos(bool on) = 0;
  virtual void SetDecodeAll(bool on) = 0;
};

// The user store as the page sees it.
class IWebAccounts {
 public:
  virtual ~IWebAccounts() = default;
  // At least one account exists (otherwise nobody can log in).
  virtual bool AccountsExist() = 0;
  // The flags of the account when the password is right.
  virtual std::optional<TAccessFlags> Authenticate(const std::string& user,
                                                   const std::string& password) = 0;
};

// The accounts of the registry's user store, checked as the log-in dialog
// checks them.
class TRegistryWebAccounts : public IWebAccounts {
 public:
  explicit TRegistryWebAccounts(IRegistry& registry) : registry_(registry) {}
  bool AccountsExist() override;
  std::optional<TAccessFlags> Authenticate(const std::string& user,
                                           const std::string& password) override;

 private:
  IRegistry& registry_;
};

// One log-in of a browser.
struct TWebSession {
  std::string User;
  TAccessFlags Flags = 0;
  std::string Csrf;
  std::int64_t LastUseMs = 0;
};

// The log-ins, by the session cookie's token.  A session ends after ten
// minutes without a request, like the window's automatic log-off; the
// oldest ones go when there are too many.
class TWebSessions {
 public:
  static constexpr std::size_t kMaxSessions = 256;
  // `randomToken` gives a fresh unguessable token (hex text).
  TWebSessions(const IClock& clock, std::function<std::string()> randomToken);
  // A new session; its token.
  std::string Create(const std::string& user, TAccessFlags flags);
  // The live session of the token (its idle time starts again), or null.
  TWebSession* Find(const std::string& token);
  void Remove(const std::string& token);
  std::size_t Count() const { return sessions_.size(); }

 private:
  const IClock& clock_;
  std::function<std::string()> randomToken_;
  std::map<std::string, TWebSession> sessions_;
};

// 64 hex digits from the system's random source.
std::string RandomWebToken();

inline constexpr char kWebSessionCookie[] = "qvsession";
inline constexpr char kWebCsrfHeader[] = "x-csrf-token";
// The wait before a failed log-in is answered.
inline constexpr int kWebLoginFailDelayMs = 1000;
inline constexpr std::size_t kWebMaxItemRows = 5000;
inline constexpr std::size_t kWebDefaultItemRows = 500;

// The station quality items the stations page shows, in this order.
const std::vector<std::string>& WebStationQualityItems();

struct TWebModelSeams {
  IWebSource& Source;
  IWebActions& Actions;
  IWebAccounts& Accounts;
  const IClock& Clock;
  // Runs `work` from the main loop after the current request is answered
  // (a decode run is long: the page gets its answer first).
  std::function<void(std::function<void()> work)> Post;
  // A status line (the sink of the status box).
  std::function<void(const std::string& line)> Status;
  std::function<std::string()> RandomToken = &RandomWebToken;
};

class TWebModel {
 public:
  explicit TWebModel(TWebModelSeams seams);

  // Reading needs a log-in too.
  void SetLoginToRead(bool on) { loginToRead_ = on; }
  bool LoginToRead() const { return loginToRead_; }
  // Cookies are marked Secure (the page is served over TLS).
  void SetSecureCookies(bool on) { secureCookies_ = on; }

  // The answer to one request below /api/; nullopt for a path that is not
  // the model's (the server's static files, or 404).
  std::optional<THttpResponse> Handle(const THttpRequest& request);
  // May this WebSocket handshake (its Cookie header) read?
  bool MayRead(const THttpRequest& request);

  // The JSON of the pages' data.
  std::string StatusJson(bool withLines);
  std::string StatusStateJson();  // the state without the lines
  std::string ItemsJson(const std::string& filter, std::size_t offset, std::size_t limit);
  std::string StationsJson();
  // One item as the pages show it: {"name":...,"value":...,"time":...}.
  static std::string ItemRowJson(std::string_view name, std::string_view value, double time);

  TWebSessions& Sessions() { return sessions_; }

 private:
  TWebSession* SessionOf(const THttpRequest& request);
  THttpResponse Login(const THttpRequest& request);
  THttpResponse Logout(const THttpRequest& request);
  THttpResponse SessionInfo(const THttpRequest& request);
  THttpResponse Action(const THttpRequest& request, const std::string& name);
  std::string CookieHeader(const std::string& token, bool clear) const;

  TWebModelSeams seams_;
  TWebSessions sessions_;
  bool loginToRead_ = false;
  bool secureCookies_ = false;
};

}  // namespace qv
