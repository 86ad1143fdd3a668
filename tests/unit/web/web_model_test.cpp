// The web page's answers on fakes: routes, page data, log-in sessions and
// the actions with their privilege and CSRF tests.
#include "publish/web/web_model.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "fakes/web_fakes.h"
#include "users/user_session.h"

namespace qv {
namespace {

// Builds a request directly, without ParseHttpRequest. Path is the target up to '?' and is not
// percent-decoded; Query is the text after it.
THttpRequest Request(const std::string& method, const std::string& target,
                     const std::string& body = "",
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
  THttpRequest r;
  r.Method = method;
  r.Target = target;
  const auto q = target.find('?');
  r.Path = target.substr(0, q);
  // Without '?', substr(0, npos) leaves the whole target as Path and Query stays empty.
  if (q != std::string::npos) r.Query = target.substr(q + 1);
  r.Version = "HTTP/1.1";
  r.Headers = std::move(headers);
  r.Body = body;
  return r;
}

TJsonValue Json(const std::string& text) {
  TJsonValue v;
  TJsonError e;
  EXPECT_TRUE(ParseJson(text, v, e)) << text;
  return v;
}

class WebModelTest : public ::testing::Test, protected WebModelFixture {
 protected:
  // ALICE holds full rights and BOB none. CAROL is full only for kDecoderSlot, and the action
  // tests show that this is enough to act.
  void SetUp() override {
    Accounts.Accounts["ALICE"] = {"secret", afFull};
    Accounts.Accounts["BOB"] = {"pw", afNone};
    Accounts.Accounts["CAROL"] = {"pw", SlotFullFlag(kDecoderSlot)};
  }
  // Logs in; the cookie header and the CSRF token.
  std::pair<std::string, std::string> LogIn(const std::string& user, const std::string& password) {
    // The body is built by joining strings with no escaping, so the name and password must not
    // contain quotes or backslashes.
    const auto r = Model.Handle(Request(
        "POST", "/api/login", "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}"));
    EXPECT_TRUE(r && r->Status == 200);
    std::string cookie;
    for (const auto& [name, value] : r->Headers) {
      // Only the part before the first ';' is kept, dropping Path and the other attributes, so the
      // text can be sent back as a request's cookie header. If there are several Set-Cookie
      // headers, the last one wins.
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
    }
    return {cookie, Json(r->Body).Find("csrf")->AsString()};
  }
};

TEST_F(WebModelTest, RoutesAnswerTheirMethodsAndLeaveOtherPathsToTheServer) {
  struct Case {
    const char* Method;
    const char* Path;
    // A status of 0 marks a path the model must decline, so that Handle returns no value and the
    // server serves it.
    int Status;  // 0: not the model's
  } cases[] = {
      {"GET", "/api/status", 200},
      {"HEAD", "/api/status", 200},
      {"GET", "/api/items", 200},
      {"GET", "/api/stations", 200},
      {"GET", "/api/session", 200},
      {"POST", "/api/status", 405},
      {"GET", "/api/login", 405},
      {"GET", "/api/action/decode-now", 405},
      {"POST", "/api/action/format", 404},
      {"GET", "/api/nothing", 404},
      {"GET", "/api", 0},
      {"GET", "/index.html", 0},
      {"DELETE", "/api/items", 405},
  };
  // "/api" and "/index.html" are left to the server, while any unknown path under "/api/" gets
  // 404. A known action asked for with GET is 405, while an unknown action is 404 even with POST.
  for (const Case& c : cases) {
    const auto r = Model.Handle(Request(c.Method, c.Path));
    if (c.Status == 0) {
      EXPECT_FALSE(r.has_value()) << c.Path;
    } else {
      ASSERT_TRUE(r.has_value()) << c.Path;
      EXPECT_EQ(r->Status, c.Status) << c.Method << " " << c.Path;
    }
  }
}

TEST_F(WebModelTest, StatusShowsTheStateAndTheBoxNewestFirst) {
  Source.State.NextDecodeTime = "11/02/2026 13:00:00";
  Source.State.CurrentFile = "/raw/a.RAW";
  Source.State.Paused = true;
  Source.State.SetupServerConnected = true;
  // The doubled backslash is a single '\' in the string.
  Source.State.User = "NONE\\FULL";
  Source.Lines = {"newest.", "older."};
  // The Handle(…)->Body chain assumes the route answers, as the routing test shows it does.
  const TJsonValue s = Json(Model.Handle(Request("GET", "/api/status"))->Body);
  EXPECT_EQ(s.Find("nextDecodeTime")->AsString(), "11/02/2026 13:00:00");
  EXPECT_EQ(s.Find("currentFile")->AsString(), "/raw/a.RAW");
  EXPECT_TRUE(s.Find("paused")->AsBool());
  EXPECT_FALSE(s.Find("ignorePos")->AsBool());
  // The boolean SetupServerConnected is reported as the text "connected".
  EXPECT_EQ(s.Find("setupServer")->AsString(), "connected");
  EXPECT_EQ(s.Find("user")->AsString(), "NONE\\FULL");
  ASSERT_EQ(s.Find("lines")->Items().size(), 2u);
  // Lines come out in the order Source keeps them, newest first.
  EXPECT_EQ(s.Find("lines")->Items()[0].AsString(), "newest.");
}

TEST_F(WebModelTest, ItemsAreFilteredByNameIgnoringCaseAndPaged) {
  TQVDataBase& db = Source.Database();
  for (const char* key : {"RIVER1.WL", "RIVER1.$SATID", "LAKE2.WL", "river9.TEMP", "$TIMETAG"}) {
    // Each row's value is "v-" plus its own name, so the check inside the loop can pair every
    // value with its name.
    db.PutValue(key, std::string("v-") + key);
  }
  struct Case {
    std::string Query;
    std::size_t Matched;
    std::vector<std::string> Names;
  } cases[] = {
      {"", 5, {"$TIMETAG", "LAKE2.WL", "RIVER1.$SATID", "RIVER1.WL", "river9.TEMP"}},
      {"filter=river", 3, {"RIVER1.$SATID", "RIVER1.WL", "river9.TEMP"}},
      {"filter=.wl", 2, {"LAKE2.WL", "RIVER1.WL"}},
      {"filter=river&limit=1&offset=1", 3, {"RIVER1.WL"}},
      {"filter=%24SATID", 1, {"RIVER1.$SATID"}},
      {"filter=nothing", 0, {}},
      {"limit=x", 5, {"$TIMETAG", "LAKE2.WL", "RIVER1.$SATID", "RIVER1.WL", "river9.TEMP"}},
  };
  for (const Case& c : cases) {
    const TJsonValue r = Json(Model.Handle(Request("GET", "/api/items?" + c.Query))->Body);
    EXPECT_EQ(r.Find("matched")->AsReal(), static_cast<double>(c.Matched)) << c.Query;
    std::vector<std::string> names;
    for (const TJsonValue& item : r.Find("items")->Items()) {
      names.push_back(item.Find("name")->AsString());
      EXPECT_EQ(item.Find("value")->AsString(), "v-" + names.back());
    }
    // The database orders its keys itself; compare as sets.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.Names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.Query;
  }
}

TEST_F(WebModelTest, StationsShowQualityAndAreOverdueAfterTwoDecodeIntervals) {
  Source.StationNames = {"FRESH", "LATE", "NEVER", "CREATED"};
  TQVDataBase& db = Source.Database();
  db.PutValue("LATE.$SIGNAL_STRENGTH", "41");
  db.AddItem("CREATED.$SATID");  // created at start, no message yet
  // Clock.Advance adds to the time already passed, and the cases below add more, so the cases
  // build on each other. Here LATE's value is already one hour and one second old when FRESH's
  // values are written.
  Clock.Advance(3600LL * 1000 + 1000);
  db.PutValue("FRESH.$SIGNAL_STRENGTH", "47");
  db.PutValue("FRESH.$FAILURE_CODE", "G");
  db.PutValue("FRESH.$SATID.$LASTUPDATE", "11/02/2026 08:00:12");
  struct Case {
    std::int32_t Interval;
    std::int64_t LaterMs;
    std::map<std::string, bool> Overdue;
  } cases[] = {
      {3600, 0, {{"FRESH", false}, {"LATE", false}, {"NEVER", true}, {"CREATED", true}}},
      {3600, 3600LL * 1000, {{"FRESH", false}, {"LATE", true}, {"NEVER", true}, {"CREATED", true}}},
      {0, 0, {{"FRESH", false}, {"LATE", false}, {"NEVER", false}, {"CREATED", false}}},
  };
  for (const Case& c : cases) {
    Source.Interval = c.Interval;
    Clock.Advance(c.LaterMs);
    const TJsonValue r = Json(Model.Handle(Request("GET", "/api/stations"))->Body);
    ASSERT_EQ(r.Find("stations")->Items().size(), 4u);
    for (const TJsonValue& s : r.Find("stations")->Items()) {
      const std::string name = s.Find("name")->AsString();
      EXPECT_EQ(s.Find("overdue")->AsBool(), c.Overdue.at(name)) << name << " " << c.Interval;
    }
    // Stations come back in StationNames order, so index 0 is FRESH and index 3 is CREATED.
    const TJsonValue& fresh = r.Find("stations")->Items()[0];
    EXPECT_EQ(fresh.Find("quality")->Find("$SIGNAL_STRENGTH")->AsString(), "47");
    EXPECT_EQ(fresh.Find("quality")->Find("$FAILURE_CODE")->AsString(), "G");
    // A quality field the station never received is present as null, not left out.
    EXPECT_TRUE(fresh.Find("quality")->Find("$DATA_QUALITY")->IsNull());
    // lastMessage is the text stored in FRESH.$SATID.$LASTUPDATE.
    EXPECT_EQ(fresh.Find("lastMessage")->AsString(), "11/02/2026 08:00:12");
    EXPECT_FALSE(fresh.Find("lastDecoded")->AsString().empty());
    EXPECT_EQ(r.Find("stations")->Items()[3].Find("lastDecoded")->AsString(), "");
    EXPECT_EQ(r.Find("stations")->Items()[3].Find("lastMessage")->AsString(), "");
  }
}

TEST_F(WebModelTest, LogInRefusesWrongPasswordsWithTheFailureTextAfterADelay) {
  struct Case {
    std::string Body;
    int Status;
  } cases[] = {
      {R"({"user":"ALICE","password":"wrong"})", 401},
      {R"({"user":"alice","password":"secret"})", 401},  // names keep their case
      {R"({"user":"NOBODY","password":""})", 401},
      {R"({"user":"ALICE"})", 400},
      {R"({"user":1,"password":"secret"})", 400},
      {"not json", 400},
  };
  for (const Case& c : cases) {
    const auto r = Model.Handle(Request("POST", "/api/login", c.Body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, c.Status) << c.Body;
    // No failure sets a cookie, whatever its kind.
    EXPECT_TRUE(r->Headers.empty()) << c.Body;
    if (c.Status == 401) {
      // All 401 answers carry the same text, so the answer does not tell an unknown name from a
      // wrong password. Only 401 answers carry the delay.
      EXPECT_EQ(Json(r->Body).Find("error")->AsString(), kLoginFailedText);
      EXPECT_EQ(r->DelayMs, kWebLoginFailDelayMs);
    }
  }
  // No failed attempt leaves a session behind.
  EXPECT_EQ(Model.Sessions().Count(), 0u);
}

TEST_F(WebModelTest, LogInSetsAStrictHttpOnlyCookieAndTheSessionEndsAfterTenIdleMinutes) {
  const auto r =
      Model.Handle(Request("POST", "/api/login", R"({"user":"ALICE","password":"secret"})"));
  ASSERT_EQ(r->Status, 200);
  // The one header is the session cookie, marked HttpOnly and SameSite=Strict.
  ASSERT_EQ(r->Headers.size(), 1u);
  EXPECT_EQ(r->Headers[0].second, "qvsession=token1; Path=/; HttpOnly; SameSite=Strict");
  const TJsonValue body = Json(r->Body);
  EXPECT_EQ(body.Find("user")->AsString(), "ALICE");
  EXPECT_EQ(body.Find("access")->AsString(), "FULL");
  // The fixture's tokens arrive in order: the first becomes the session cookie and the second the
  // CSRF token, which the page reads from the body.
  EXPECT_EQ(body.Find("csrf")->AsString(), "token2");

  const auto session = [&] {
    return Json(
        Model.Handle(Request("GET", "/api/session", "", {{"cookie", "qvsession=token1"}}))->Body);
  };
  EXPECT_EQ(session().Find("user")->AsString(), "ALICE");
  // One millisecond before the timeout the session still answers, and that request restarts its
  // idle time.
  Clock.Advance(kLoginTimeoutMs - 1);
  EXPECT_EQ(session().Find("user")->AsString(), "ALICE");  // the request restarts the count
  // A full kLoginTimeoutMs after the last use, the session has ended, although the time since
  // log-in is already more than that. The session route then reports user as null.
  Clock.Advance(kLoginTimeoutMs);
  EXPECT_TRUE(session().Find("user")->IsNull());
}

// The cases fix the order of the checks. A forged cookie gives 401 even with a real token, so the
// session comes first. A token from another session counts as wrong, so tokens belong to their
// session. Even a full right is refused when the Origin differs from the Host or is "null".
TEST_F(WebModelTest, ActionsNeedASessionTheCsrfTokenAndTheOperatorRight) {
  const auto [alice, aliceCsrf] = LogIn("ALICE", "secret");
  const auto [bob, bobCsrf] = LogIn("BOB", "pw");
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    int Status;
    std::string Error;
  } cases[] = {
      {"no session", {}, 401, "Log in first"},
      {"unknown session",
       {{"cookie", "qvsession=forged"}, {"x-csrf-token", aliceCsrf}},
       401,
       "Log in first"},
      {"no token", {{"cookie", alice}}, 403, "Bad or missing CSRF token"},
      {"wrong token",
       {{"cookie", alice}, {"x-csrf-token", bobCsrf}},
       403,
       "Bad or missing CSRF token"},
      {"no rights", {{"cookie", bob}, {"x-csrf-token", bobCsrf}}, 403, kPrivilegeRefusedText},
      {"another site's page",
       {{"cookie", alice},
        {"x-csrf-token", aliceCsrf},
        {"host", "decoder:8080"},
        {"origin", "http://evil.example"}},
       403,
       "Cross-site request refused"},
      {"a bad origin",
       {{"cookie", alice}, {"x-csrf-token", aliceCsrf}, {"origin", "null"}},
       403,
       "Cross-site request refused"},
  };
  for (const Case& c : cases) {
    for (const char* action : {"decode-now", "pause", "ignore-pos", "decode-all"}) {
      const auto r =
          Model.Handle(Request("POST", std::string("/api/action/") + action, "", c.Headers));
      EXPECT_EQ(r->Status, c.Status) << c.Name << " " << action;
      EXPECT_EQ(Json(r->Body).Find("error")->AsString(), c.Error) << c.Name;
    }
  }
  // RunPosted runs any work the refused actions might have queued; none may have been queued, and
  // no status line written.
  RunPosted();
  EXPECT_TRUE(Actions.Done.empty());
  EXPECT_TRUE(StatusLines.empty());
}

TEST_F(WebModelTest, AllowedActionsActToggleOrSetAndNameTheUser) {
  const auto [carol, csrf] = LogIn("CAROL", "pw");
  // The page's own origin is welcome.
  const auto act = [&, cookie = carol, token = csrf](const std::string& action,
                                                     const std::string& body = "") {
    // The cookie and token are copied into the lambda by init-captures, because a lambda cannot
    // capture structured bindings directly before C++20.
    return Model.Handle(Request("POST", "/api/action/" + action, body,
                                {{"cookie", cookie},
                                 {"x-csrf-token", token},
                                 {"host", "127.0.0.1:8080"},
                                 {"origin", "http://127.0.0.1:8080"}}));
  };
  // The fakes' starting state decides what the toggles turn into: Paused true becomes "Paused
  // off", and DecodeAll false becomes "DecodeAll on".
  Source.State.Paused = true;
  Source.State.DecodeAll = false;
  EXPECT_EQ(act("decode-now")->Status, 200);
  // Decode Now is queued and runs only when RunPosted runs. The other actions below are recorded
  // at once, with no further RunPosted call.
  EXPECT_TRUE(Actions.Done.empty());  // the run starts after the answer
  RunPosted();
  EXPECT_EQ(act("pause")->Status, 200);
  EXPECT_EQ(act("decode-all")->Status, 200);
  EXPECT_EQ(act("ignore-pos", R"({"on":true})")->Status, 200);
  // ignore-pos sets its value from a boolean "on" field. A non-boolean field or a body that is not
  // an object gives 400, and nothing is recorded.
  EXPECT_EQ(act("ignore-pos", R"({"on":"yes"})")->Status, 400);
  EXPECT_EQ(act("ignore-pos", "[]")->Status, 400);
  EXPECT_EQ(Actions.Done,
            (std::vector<std::string>{"DecodeNow", "Paused off", "DecodeAll on", "IgnorePos on"}));
  ASSERT_EQ(StatusLines.size(), 4u);
  EXPECT_EQ(StatusLines[0], "Web page: Decode Now by CAROL");
  EXPECT_EQ(StatusLines[1], "Web page: Pause Decoding off by CAROL");
  // The status line written for an action also comes back in the answer's "status" field.
  EXPECT_EQ(Json(act("decode-all")->Body).Find("status")->AsString(),
            "Web page: Decode All on by CAROL");
}

TEST_F(WebModelTest, LogOffNeedsTheTokenAndEndsTheSession) {
  const auto [alice, csrf] = LogIn("ALICE", "secret");
  // Logging off without the CSRF token is refused, and the session survives.
  EXPECT_EQ(Model.Handle(Request("POST", "/api/logout", "", {{"cookie", alice}}))->Status, 403);
  const auto r =
      Model.Handle(Request("POST", "/api/logout", "", {{"cookie", alice}, {"x-csrf-token", csrf}}));
  EXPECT_EQ(r->Status, 200);
  // Max-Age=0 tells the browser to drop the cookie.
  EXPECT_NE(r->Headers.at(0).second.find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Model.Sessions().Count(), 0u);
  // The removed session's cookie and token are now unknown, so an action gets 401, not 403.
  EXPECT_EQ(Model
                .Handle(Request("POST", "/api/action/pause", "",
                                {{"cookie", alice}, {"x-csrf-token", csrf}}))
                ->Status,
            401);
}

TEST_F(WebModelTest, ReadingNeedsALogInOnlyWhenSwitchedOn) {
  // With login-to-read on, the data routes need a session.
  Model.SetLoginToRead(true);
  for (const char* path : {"/api/status", "/api/items", "/api/stations"}) {
    EXPECT_EQ(Model.Handle(Request("GET", path))->Status, 401) << path;
  }
  // The session route still answers without a session, so a page can learn that it must log in.
  EXPECT_EQ(Model.Handle(Request("GET", "/api/session"))->Status, 200);
  // MayRead makes the same decision for the live socket at /ws.
  EXPECT_FALSE(Model.MayRead(Request("GET", "/ws")));
  const auto [alice, csrf] = LogIn("ALICE", "secret");
  EXPECT_EQ(Model.Handle(Request("GET", "/api/status", "", {{"cookie", alice}}))->Status, 200);
  EXPECT_TRUE(Model.MayRead(Request("GET", "/ws", "", {{"cookie", alice}})));
}

TEST(WebSessions, ManySessionsDropTheOldestAndTokensAreLongHex) {
  FakeClock clock;
  TWebSessions sessions(clock, &RandomWebToken);
  std::string first;
  // The bound is inclusive, so this creates kMaxSessions + 1 sessions, one over the limit.
  for (std::size_t i = 0; i <= TWebSessions::kMaxSessions; ++i) {
    const std::string token = sessions.Create("U", afFull);
    if (i == 0) first = token;
    // Advancing the clock gives each session a different creation time, so the oldest one is
    // unambiguous.
    clock.Advance(1);
  }
  EXPECT_EQ(sessions.Count(), TWebSessions::kMaxSessions);
  // The first session is the one dropped, and the count stays at kMaxSessions.
  EXPECT_EQ(sessions.Find(first), nullptr);
  const std::string token = RandomWebToken();
  EXPECT_EQ(token.size(), 64u);
  // A token is 64 characters, all lowercase hex digits, and two calls give different tokens.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, RandomWebToken());
}

}  // namespace
}  // namespace qv
