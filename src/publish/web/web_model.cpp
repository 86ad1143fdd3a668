/*
 * Answers the pages' JSON API. Handle routes each /api/ path, checks its method, Origin, session
 * and CSRF token, and builds the reply from the data source seams. A log-in checks the password
 * through TRegistryWebAccounts with a log-in state of its own. A successful log-in then opens a
 * TWebSessions entry: these are bounded in number, expire when idle, are keyed by a random cookie
 * token and each carry a separate CSRF token. An action maps its path name to a window command,
 * posts it or sets a switch, and reports a status line. Status, item rows and stations are written
 * as JSON text.
 */
#include "publish/web/web_model.h"

#include <algorithm>
#include <random>

#include "base/json.h"
#include "base/registry.h"
#include "items/database.h"
#include "users/encrypt.h"
#include "users/user_session.h"

namespace qv {

namespace {

// ASCII only: bytes outside A-Z, UTF-8 bytes included, are compared exactly as they stand.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // An empty filter matches every key, so /api/items without a filter lists all rows.
  if (part.empty()) return true;
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                              [](char a, char b) { return Lower(a) == Lower(b); });
  return it != text.end();
}

std::string TimeText(double time) {
  // A zero time means never written, and it gives empty text rather than a stamp.
  if (time == 0) return {};
  return StampText(StampFromDateTime(time));
}

std::size_t SizeParameter(const std::string& text, std::size_t fallback, std::size_t high) {
  // At most nine digits keeps n below 10^9, so the multiply cannot overflow. Empty, longer or
  // non-digit text gives the fallback. Example: "25" with high 10 gives 10, and "2x" gives the
  // fallback.
  if (text.empty() || text.size() > 9) return fallback;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return std::min(n, high);
}

// Constant-time comparison of two tokens.
bool SameToken(std::string_view a, std::string_view b) {
  // Different lengths return at once. Equal lengths are compared over every byte by ORing the
  // XORs, so the time taken does not depend on where the tokens first differ. An empty token never
  // matches, so a missing header cannot equal an empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

struct TActionRule {
  const char* Name;     // the path's last part
  const char* Caption;  // the window's command
};

// Action looks up the path name here, and Caption goes into the status line it writes.
constexpr TActionRule kActions[] = {
    {"decode-now", "Decode Now"},
    {"pause", "Pause Decoding"},
    {"ignore-pos", "Ignore POS"},
    {"decode-all", "Decode All"},
};

}  // namespace

// ---- Accounts -----------------------------------------------------------

bool TRegistryWebAccounts::AccountsExist() {
  try {
    // Any exception while reading the registry counts as no accounts.
    return registry_.KeyExists(kUsersKey) && !registry_.SubKeyNames(kUsersKey).empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<TAccessFlags> TRegistryWebAccounts::Authenticate(const std::string& user,
                                                               const std::string& password) {
  // A state of the page's own: the window's log-in is not touched.
  TLoginState state;
  TEncrypt encrypt(registry_, state);
  // The flags are read back from the state that TEncrypt filled in, and only on success.
  if (!encrypt.Authenticate(user, password)) return std::nullopt;
  return state.AccessFlags;
}

// ---- Sessions -----------------------------------------------------------

std::string RandomWebToken() {
  static std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Eight 32-bit words, each written as eight hex digits starting with the lowest nibble, give a
  // 64-character token.
  for (int i = 0; i < 8; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      token += kHex[word & 15u];
      word >>= 4;
    }
  }
  return token;
}

TWebSessions::TWebSessions(const IClock& clock, std::function<std::string()> randomToken)
    : clock_(clock), randomToken_(std::move(randomToken)) {}

std::string TWebSessions::Create(const std::string& user, TAccessFlags flags) {
  // At the cap, the session used least recently is dropped to make room, found by a linear scan.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.LastUseMs < oldest->second.LastUseMs) oldest = it;
    }
    sessions_.erase(oldest);
  }
  std::string token = randomToken_();
  while (token.empty() || sessions_.count(token) != 0) token = randomToken_() + token;
  // The CSRF token is a second, separate draw, and LastUseMs starts at creation.
  sessions_[token] = TWebSession{user, flags, randomToken_(), clock_.MonotonicMs()};
  return token;
}

TWebSession* TWebSessions::Find(const std::string& token) {
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const std::int64_t now = clock_.MonotonicMs();
  // Idle expiry: a session unused for kLoginTimeoutMs or longer is removed when it is looked up,
  // and each successful lookup moves its expiry forward.
  if (now - it->second.LastUseMs >= kLoginTimeoutMs) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.LastUseMs = now;
  return &it->second;
}

void TWebSessions::Remove(const std::string& token) {
  sessions_.erase(token);
}

// ---- The model ----------------------------------------------------------

const std::vector<std::string>& WebStationQualityItems() {
  static const std::vector<std::string> items = {
      "$SATID",         "$CHANNEL",      "$SIGNAL_STRENGTH", "$FREQUENCY_ERROR",
      "$MODULATION",    "$DATA_QUALITY", "$FAILURE_CODE",    "$ORIGINAL_LENGTH",
      "$ACTUAL_LENGTH", "$PARITY",       "$DECODETYPE",      "$POLLSTATUS"};
  return items;
}

TWebModel::TWebModel(TWebModelSeams seams)
    : seams_(std::move(seams)), sessions_(seams_.Clock, seams_.RandomToken) {}

TWebSession* TWebModel::SessionOf(const THttpRequest& request) {
  // A request without the session cookie has no session, and no lookup is made.
  const std::string token = CookieValue(request.Header("cookie"), kWebSessionCookie);
  if (token.empty()) return nullptr;
  return sessions_.Find(token);
}

bool TWebModel::MayRead(const THttpRequest& request) {
  // With loginToRead_ off every request may read; otherwise a live session is needed, and checking
  // it also refreshes that session.
  return !loginToRead_ || SessionOf(request) != nullptr;
}

std::string TWebModel::CookieHeader(const std::string& token, bool clear) const {
  std::string cookie =
      std::string(kWebSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (secureCookies_) cookie += "; Secure";
  // Max-Age=0 with an empty token is how Logout makes the browser drop the cookie.
  if (clear) cookie += "; Max-Age=0";
  return cookie;
}

namespace {

// A request a page of another site made: its Origin names another host
// than the one it was sent to.  Browsers send Origin with every POST.
bool CrossSite(const THttpRequest& request) {
  // A request without Origin counts as same-site.
  if (!request.HasHeader("origin")) return false;
  const std::string origin = request.Header("origin");
  const std::size_t scheme = origin.find("://");
  return scheme == std::string::npos || origin.substr(scheme + 3) != request.Header("host");
}

}  // namespace

std::optional<THttpResponse> TWebModel::Handle(const THttpRequest& request) {
  const std::string& path = request.Path;
  // Paths outside /api/ get no response here, which leaves them to the caller.
  if (path.rfind("/api/", 0) != 0) return std::nullopt;
  const bool get = request.Method == "GET" || request.Method == "HEAD";
  const bool post = request.Method == "POST";
  // The check runs before routing, so any POST from another site is refused, log-in included.
  if (post && CrossSite(request)) return THttpResponse::Error(403, "Cross-site request refused");

  if (path == "/api/session") {
    if (!get) return THttpResponse::Error(405, "Method not allowed");
    return SessionInfo(request);
  }
  if (path == "/api/login") {
    if (!post) return THttpResponse::Error(405, "Method not allowed");
    return Login(request);
  }
  if (path == "/api/logout") {
    if (!post) return THttpResponse::Error(405, "Method not allowed");
    return Logout(request);
  }
  if (path.rfind("/api/action/", 0) == 0) {
    if (!post) return THttpResponse::Error(405, "Method not allowed");
    // 12 is the length of "/api/action/", which leaves only the action name, e.g. "pause".
    return Action(request, path.substr(12));
  }

  const bool status = path == "/api/status";
  const bool items = path == "/api/items";
  const bool stations = path == "/api/stations";
  if (!status && !items && !stations) return THttpResponse::Error(404, "Not found");
  if (!get) return THttpResponse::Error(405, "Method not allowed");
  // Session information stays readable without a session; only the data paths below go through
  // MayRead.
  if (!MayRead(request)) return THttpResponse::Error(401, "Log in to read this page");
  if (status) return THttpResponse::Json(200, StatusJson(true));
  if (stations) return THttpResponse::Json(200, StationsJson());
  return THttpResponse::Json(
      200, ItemsJson(QueryValue(request.Query, "filter"),
                     SizeParameter(QueryValue(request.Query, "offset"), 0, SIZE_MAX / 2),
                     SizeParameter(QueryValue(request.Query, "limit"), kWebDefaultItemRows,
                                   kWebMaxItemRows)));
}

THttpResponse TWebModel::SessionInfo(const THttpRequest& request) {
  TJsonValue out = TJsonValue::Object();
  TWebSession* session = SessionOf(request);
  // Without a session, user, access and csrf are JSON null, so the page can tell it is logged out.
  out.Set("user", session ? TJsonValue(session->User) : TJsonValue());
  out.Set("access", session ? TJsonValue(AccessLevelName(session->Flags)) : TJsonValue());
  out.Set("csrf", session ? TJsonValue(session->Csrf) : TJsonValue());
  out.Set("accounts", seams_.Accounts.AccountsExist());
  out.Set("loginToRead", loginToRead_);
  return THttpResponse::Json(200, WriteJson(out));
}

THttpResponse TWebModel::Login(const THttpRequest& request) {
  TJsonValue body;
  TJsonError error;
  if (!ParseJson(request.Body, body, error) || !body.IsObject()) {
    return THttpResponse::Error(400, "The log-in needs {\"user\":...,\"password\":...}");
  }
  const TJsonValue* user = body.Find("user");
  const TJsonValue* password = body.Find("password");
  if (user == nullptr || password == nullptr || !user->IsString() || !password->IsString()) {
    return THttpResponse::Error(400, "The log-in needs {\"user\":...,\"password\":...}");
  }
  const std::optional<TAccessFlags> flags =
      seams_.Accounts.Authenticate(user->AsString(), password->AsString());
  if (!flags) {
    THttpResponse refused = THttpResponse::Error(401, kLoginFailedText);
    // The refusal is sent only after kWebLoginFailDelayMs, which slows repeated guesses.
    refused.DelayMs = kWebLoginFailDelayMs;
    return refused;
  }
  // A log-in replaces the browser's earlier session.
  const std::string old = CookieValue(request.Header("cookie"), kWebSessionCookie);
  // Remove is called even for an expired or unknown token.
  if (!old.empty()) sessions_.Remove(old);
  const std::string token = sessions_.Create(user->AsString(), *flags);
  // Find right after Create returns the new session and sets its LastUseMs again.
  TWebSession* session = sessions_.Find(token);
  TJsonValue out = TJsonValue::Object();
  out.Set("user", session->User);
  out.Set("access", AccessLevelName(session->Flags));
  out.Set("csrf", session->Csrf);
  THttpResponse r = THttpResponse::Json(200, WriteJson(out));
  // The CSRF token goes back in the body; the page must send it in kWebCsrfHeader with each action
  // or log-out.
  r.Headers.emplace_back("Set-Cookie", CookieHeader(token, false));
  return r;
}

THttpResponse TWebModel::Logout(const THttpRequest& request) {
  const std::string token = CookieValue(request.Header("cookie"), kWebSessionCookie);
  // Find also removes a session that has been idle too long, so a stale cookie gets 401 here.
  TWebSession* session = token.empty() ? nullptr : sessions_.Find(token);
  if (session == nullptr) return THttpResponse::Error(401, "Not logged in");
  if (!SameToken(request.Header(kWebCsrfHeader), session->Csrf)) {
    return THttpResponse::Error(403, "Bad or missing CSRF token");
  }
  sessions_.Remove(token);
  THttpResponse r = THttpResponse::Json(200, "{}");
  // The empty token with Max-Age=0 clears the browser's cookie once the server-side session is
  // gone.
  r.Headers.emplace_back("Set-Cookie", CookieHeader("", true));
  return r;
}

THttpResponse TWebModel::Action(const THttpRequest& request, const std::string& name) {
  const TActionRule* rule = nullptr;
  for (const TActionRule& r : kActions) {
    // There is no break, but the names are distinct, so at most one rule matches.
    if (name == r.Name) rule = &r;
  }
  if (rule == nullptr) return THttpResponse::Error(404, "No such action");
  TWebSession* session = SessionOf(request);
  if (session == nullptr) return THttpResponse::Error(401, "Log in first");
  if (!SameToken(request.Header(kWebCsrfHeader), session->Csrf)) {
    return THttpResponse::Error(403, "Bad or missing CSRF token");
  }
  // The window's commands all need the operator check.
  if ((session->Flags & afNone) != 0) return THttpResponse::Error(403, kPrivilegeRefusedText);

  // A switch may be set ({"on":true}) or toggled (no body).
  std::optional<bool> on;
  // An empty body toggles the switch, and so does an object without "on".
  if (!request.Body.empty()) {
    TJsonValue body;
    TJsonError error;
    if (!ParseJson(request.Body, body, error) || !body.IsObject()) {
      return THttpResponse::Error(400, "The action's body must be a JSON object");
    }
    if (const TJsonValue* v = body.Find("on")) {
      if (!v->IsBool()) return THttpResponse::Error(400, "\"on\" must be true or false");
      on = v->AsBool();
    }
  }
  // A toggle works from the status read here: with Paused false and no body, pause sets it to
  // true.
  const TWebStatus state = seams_.Source.Status();
  const std::string who = session->User;
  std::string line = "Web page: " + std::string(rule->Caption);
  if (name == "decode-now") {
    // Decode Now is handed to seams_.Post to run later; the switches below are set directly.
    seams_.Post([this] { seams_.Actions.DecodeNow(); });
  } else if (name == "pause") {
    const bool value = on.value_or(!state.Paused);
    seams_.Actions.SetPaused(value);
    line += value ? " on" : " off";
  } else if (name == "ignore-pos") {
    const bool value = on.value_or(!state.IgnorePOS);
    seams_.Actions.SetIgnorePos(value);
    line += value ? " on" : " off";
  } else {
    const bool value = on.value_or(!state.DecodeAll);
    seams_.Actions.SetDecodeAll(value);
    line += value ? " on" : " off";
  }
  // For example "Web page: Pause Decoding on by " followed by the user name. It goes to
  // seams_.Status when that is set and is also returned.
  line += " by " + who;
  if (seams_.Status) seams_.Status(line);
  TJsonValue out = TJsonValue::Object();
  out.Set("status", line);
  return THttpResponse::Json(200, WriteJson(out));
}

// ---- Page data ----------------------------------------------------------

std::string TWebModel::ItemRowJson(std::string_view name, std::string_view value, double time) {
  // Built by hand, with AppendJsonString escaping each string; the time is sent as text and is
  // empty when zero.
  std::string out = "{\"name\":";
  AppendJsonString(out, name);
  out += ",\"value\":";
  AppendJsonString(out, value);
  out += ",\"time\":";
  AppendJsonString(out, TimeText(time));
  out += "}";
  return out;
}

std::string TWebModel::StatusStateJson() {
  // Flush compares this text with the previous one to decide whether to send the state again.
  const TWebStatus s = seams_.Source.Status();
  TJsonValue out = TJsonValue::Object();
  out.Set("nextDecodeTime", s.NextDecodeTime);
  out.Set("currentFile", s.CurrentFile);
  out.Set("position", static_cast<std::int64_t>(s.Position));
  out.Set("size", static_cast<std::int64_t>(s.Size));
  out.Set("records", static_cast<std::int64_t>(s.Records));
  out.Set("paused", s.Paused);
  out.Set("ignorePos", s.IgnorePOS);
  out.Set("decodeAll", s.DecodeAll);
  out.Set("decodeRunActive", s.DecodeRunActive);
  out.Set("setupServer", s.SetupServerConnected ? "connected" : "not connected");
  out.Set("clients", s.ClientsRunning ? "running" : "not running");
  out.Set("user", s.User);
  out.Set("detail", s.Detail);
  return WriteJson(out);
}

std::string TWebModel::StatusJson(bool withLines) {
  std::string out = StatusStateJson();
  if (!withLines) return out;
  // Relies on WriteJson ending the object with '}', so {...,"detail":"x"} becomes
  // {...,"detail":"x","lines":[...]}.
  out.pop_back();  // the closing brace
  out += ",\"lines\":[";
  bool first = true;
  for (const std::string& line : seams_.Source.StatusLines()) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, line);
  }
  out += "]}";
  return out;
}

std::string TWebModel::ItemsJson(const std::string& filter, std::size_t offset, std::size_t limit) {
  TQVDataBase& database = seams_.Source.Database();
  // total counts every key, templates included; matched counts the keys whose name contains the
  // filter.
  const std::vector<std::string> keys = database.Keys();
  std::string rows;
  std::size_t matched = 0;
  for (const std::string& key : keys) {
    if (!ContainsNoCase(key, filter)) continue;
    const std::size_t index = matched++;
    // Only matches whose index falls in [offset, offset + limit) become rows; offset 20 and limit
    // 10 give matches 20 to 29.
    if (index < offset || index - offset >= limit) continue;
    const std::optional<TItemState> state = database.ItemState(key);
    if (!state || state->IsTemplate) {
      // A match inside the window whose item is gone or is a template gives its index back, so the
      // next match takes its place; matches outside the window are counted without this check.
      --matched;
      continue;
    }
    if (!rows.empty()) rows += ',';
    rows += ItemRowJson(state->Key, state->Value, state->TimeStamp);
  }
  return "{\"total\":" + std::to_string(keys.size()) + ",\"matched\":" + std::to_string(matched) +
         ",\"offset\":" + std::to_string(offset) + ",\"items\":[" + rows + "]}";
}

std::string TWebModel::StationsJson() {
  TQVDataBase& database = seams_.Source.Database();
  // An interval of zero or less turns the overdue check off.
  const std::int32_t interval = seams_.Source.DecodeInterval();
  const TStamp now = seams_.Source.Now();
  TJsonValue stations = TJsonValue::Array();
  for (const std::string& station : seams_.Source.Stations()) {
    TJsonValue row = TJsonValue::Object();
    row.Set("name", station);
    // The last message: the newest time of the station's quality items,
    // which every message of the station writes.
    double last = 0;
    TJsonValue quality = TJsonValue::Object();
    for (const std::string& name : WebStationQualityItems()) {
      std::string value;
      double time = 0;
      const std::string key = station + "." + name;
      // Only a look: reading must not create the item.
      if (database.ItemExists(key) && database.GetValueAndTime(key, value, time)) {
        // An item created at start and never written has no message.
        if (!value.empty()) last = std::max(last, time);
        quality.Set(name, value);
      } else {
        // A missing item is null in quality, while an existing empty value stays an empty string.
        quality.Set(name, TJsonValue());
      }
    }
    // The message time as the decoder wrote it (the quality items keep
    // theirs in ".$LASTUPDATE"), and when the decoder took the message.
    std::string messageTime;
    const std::string messageKey = station + ".$SATID.$LASTUPDATE";
    // The $LASTUPDATE text is read only when some quality item holds a message, so a station
    // without one gets an empty lastMessage.
    if (last != 0 && database.ItemExists(messageKey)) database.GetValue(messageKey, messageTime);
    row.Set("lastMessage", messageTime);
    row.Set("lastDecoded", TimeText(last));
    // Overdue: no message taken in two decode intervals (one missed run is
    // allowed for a late transmission).
    bool overdue = false;
    if (interval > 0) {
      // A station with no message yet is overdue. Otherwise now minus the last message's stamp
      // must exceed twice the interval: with interval 600 the station is overdue past 1200.
      overdue =
          last == 0 || static_cast<std::int64_t>(now) - StampFromDateTime(last) > 2LL * interval;
    }
    row.Set("overdue", overdue);
    row.Set("quality", std::move(quality));
    stations.Items().push_back(std::move(row));
  }
  TJsonValue out = TJsonValue::Object();
  out.Set("interval", static_cast<std::int64_t>(interval));
  out.Set("now", StampText(now));
  out.Set("stations", std::move(stations));
  return WriteJson(out);
}

}  // namespace qv
