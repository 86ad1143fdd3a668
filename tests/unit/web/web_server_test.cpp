// The web page's server on loopback with a free port: pages and JSON,
// bad and oversized requests, a wrong password's delay, an action refused
// without a log-in, live item updates within a second, a page that never
// reads, and 50 live pages while items change 1,000 times a second.
#include "platform/web_server.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "fakes/web_fakes.h"
#include "publish/web/web_live.h"

namespace qv {
namespace {

// Qt sockets only make progress while events are processed, so this runs the event loop in slices
// of up to 10 ms until done() holds or ms pass. It returns done() once more at the end. Called
// with a predicate that is always false, it acts as a pause that keeps the sockets working.
bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

class WebServerTest : public ::testing::Test, protected WebModelFixture {
 protected:
  void SetUp() override {
    Accounts.Accounts["ALICE"] = {"secret", afFull};
    // Live observes the database, so PutValue calls reach the live pages.
    Source.Database().SetItemObserver(&Live);
    TWebSettings settings;
    // Port 0 asks the system for a free port; Server.Port() then reports the port actually bound.
    settings.Port = 0;  // a free port
    std::string error;
    ASSERT_TRUE(Server.Listen(settings, error)) << error;
    ASSERT_NE(Server.Port(), 0);
  }
  void TearDown() override {
    Server.Close();
    // The observer is detached because Source belongs to the base fixture and outlives the Live
    // member.
    Source.Database().SetItemObserver(nullptr);
  }

  // Sends `bytes` on a new connection and reads until the server closes
  // it (or `ms` pass).
  std::string Exchange(const std::string& bytes, int ms = 3000) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), Server.Port());
    EXPECT_TRUE(WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 2000));
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    std::string out;
    // The answer may arrive in several pieces, so each pass appends whatever has come in. The loop
    // stops once the server has closed the connection.
    WaitFor(
        [&] {
          out += socket.readAll().toStdString();
          return socket.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    // Picks up bytes that arrived together with the close.
    out += socket.readAll().toStdString();
    return out;
  }
  std::string Get(const std::string& path) {
    // Connection: close makes the server close after answering, so Exchange returns at once
    // instead of waiting its full time.
    return Exchange("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }
  std::unique_ptr<QWebSocket> OpenLive(std::vector<std::string>* received) {
    auto ws = std::make_unique<QWebSocket>();
    // received must outlive the socket, because the lambda appends to it from event processing.
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived,
                     [received](const QString& text) { received->push_back(text.toStdString()); });
    ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(Server.Port())));
    EXPECT_TRUE(WaitFor([&] { return ws->state() == QAbstractSocket::ConnectedState; }, 3000));
    return ws;
  }

  // Members are built in the order they are declared, so Live exists before Server takes it in its
  // constructor.
  TWebLive Live{Model};
  TWebServer Server{Model, Live, [](const std::string&) {}};
};

TEST_F(WebServerTest, ServesThePagesTheirFilesAndTheJsonAnd404Otherwise) {
  struct Case {
    const char* Path;
    const char* Status;
    const char* Contains;
  } cases[] = {
      {"/", "HTTP/1.1 200", "QV EUMETSAT Decode"},
      {"/items.html", "HTTP/1.1 200", "id=\"filter\""},
      {"/stations.html", "HTTP/1.1 200", "id=\"stations\""},
      {"/app.js", "HTTP/1.1 200", "text/javascript"},
      {"/style.css", "HTTP/1.1 200", "text/css"},
      {"/api/status", "HTTP/1.1 200", "\"nextDecodeTime\""},
      {"/nothing", "HTTP/1.1 404", "Not found"},
      {"/../etc/passwd", "HTTP/1.1 404", "Not found"},
      {"/ws", "HTTP/1.1 404", "Not found"},  // without the upgrade
  };
  // "/../etc/passwd" must not climb out of the page files, and a plain GET of /ws without the
  // upgrade is a 404. For the script and the style sheet, the expected text is their content type.
  for (const Case& c : cases) {
    const std::string answer = Get(c.Path);
    EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << c.Path << "\n" << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.Contains), std::string::npos) << c.Path;
  }
}

TEST_F(WebServerTest, KeepsAConnectionForSeveralRequestsAndAnswersHeadWithoutABody) {
  // Three requests are sent back to back on one connection. The first two keep it open by default,
  // and only the third asks to close.
  const std::string answer = Exchange(
      "GET /api/session HTTP/1.1\r\n\r\nHEAD /style.css HTTP/1.1\r\n\r\n"
      "GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::size_t count = 0;
  for (std::size_t at = answer.find("HTTP/1.1 200"); at != std::string::npos;
       at = answer.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << answer;
  // The test relies on "#login" appearing only in the style sheet's body, so finding it would mean
  // the HEAD answer carried a body.
  EXPECT_EQ(answer.find("#login"), std::string::npos);  // no style sheet body
}

TEST_F(WebServerTest, RefusesBadAndOversizedRequestsAndCloses) {
  struct Case {
    std::string Bytes;
    const char* Status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
      {"POST /api/login HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", "HTTP/1.1 431"},
      {"POST /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501"},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(c.Bytes);
    EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << answer.substr(0, 100);
  }
  // The server closes every refused connection, so none remain.
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(WebServerTest, AWrongPasswordIsAnsweredLateAndAnActionWithoutLogInDoesNothing) {
  QElapsedTimer timer;
  timer.start();
  const std::string body = R"({"user":"ALICE","password":"guess"})";
  const std::string answer =
      Exchange("POST /api/login HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  // 50 ms of slack allows for timer grain. The answer still carries the login failure text.
  EXPECT_GE(timer.elapsed(), kWebLoginFailDelayMs - 50);
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_NE(answer.find("Error 2: Invalid user/password settings."), std::string::npos);

  const std::string refused = Exchange(
      "POST /api/action/decode-now HTTP/1.1\r\nConnection: close\r\nX-CSRF-Token: x\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u);
  // Gives any work the refused action might have queued time to arrive before RunPosted, which
  // must find nothing.
  WaitFor([] { return false; }, 50);
  RunPosted();
  EXPECT_TRUE(Actions.Done.empty());
}

TEST_F(WebServerTest, AShownItemsChangeReachesThePageWithinASecond) {
  std::vector<std::string> received;
  auto ws = OpenLive(&received);
  ws->sendTextMessage(QStringLiteral(R"({"watch":"items","names":["RIVER1.WL"]})"));
  // Waits until the server has added the page as a live client.
  WaitFor([&] { return Live.ClientCount() == 1; }, 1000);
  WaitFor([] { return false; }, 50);  // the watch message is read
  QElapsedTimer timer;
  timer.start();
  Source.Database().PutValue("RIVER1.WL", "12.34");
  // No page watches LAKE2.WL, so its value must never reach the page.
  Source.Database().PutValue("LAKE2.WL", "hidden");
  ASSERT_TRUE(WaitFor([&] { return !received.empty(); }, 1000));
  // The first message must arrive within a second of the change, which at four flushes a second
  // leaves room.
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_NE(received[0].find("\"value\":\"12.34\""), std::string::npos) << received[0];
  EXPECT_EQ(received[0].find("hidden"), std::string::npos);
}

TEST_F(WebServerTest, APageThatSendsNonsenseOrNeverReadsIsDropped) {
  std::vector<std::string> received;
  auto bad = OpenLive(&received);
  bad->sendTextMessage(QStringLiteral("{\"watch\":\"everything\"}"));
  // A watch the server refuses makes it close the page's socket.
  EXPECT_TRUE(WaitFor([&] { return bad->state() == QAbstractSocket::UnconnectedState; }, 2000));

  // A raw client: the handshake and one watch frame, then it reads nothing.
  QTcpSocket raw;
  raw.connectToHost(QStringLiteral("127.0.0.1"), Server.Port());
  ASSERT_TRUE(WaitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }, 2000));
  raw.write(
      "GET /ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // Like a browser, it waits for the switch of protocols before it sends.
  std::string handshake;
  ASSERT_TRUE(WaitFor(
      [&] {
        handshake += raw.readAll().toStdString();
        return handshake.find("\r\n\r\n") != std::string::npos;
      },
      2000));
  EXPECT_EQ(handshake.rfind("HTTP/1.1 101", 0), 0u) << handshake;
  const QByteArray watch = R"({"watch":"items","names":["BIG"]})";
  QByteArray frame;
  // 0x81 marks a final text frame. The second byte sets the mask bit and holds the length in one
  // byte, which only works for payloads under 126 bytes; this watch is 33.
  frame.append(char(0x81));
  frame.append(char(0x80 | watch.size()));
  // Frames from a client must be masked, and a mask of zero bytes leaves the payload as it is.
  frame.append(QByteArray(4, '\0'));  // mask of zeros: the payload as it is
  frame.append(watch);
  raw.write(frame);
  // A one-byte read buffer stops the socket pulling data from the system, so what the server sends
  // backs up on its side.
  raw.setReadBufferSize(1);
  ASSERT_TRUE(WaitFor([&] { return Server.WebSocketClients() == 1; }, 2000));
  WaitFor([] { return false; }, 100);
  const std::string big(256 * 1024, 'x');
  // Each value differs by its suffix i, so every flush has a new 256 KiB value to send. The loop
  // stops as soon as the server drops the page, and after 400 changes at most.
  for (int i = 0; i < 400 && Server.WebSocketClients() == 1; ++i) {
    Source.Database().PutValue("BIG", big + std::to_string(i));
    Server.FlushLive();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(Server.WebSocketClients(), 0);
  // Dropping the page also removes it from Live.
  EXPECT_EQ(Live.ClientCount(), 0u);
}

TEST_F(WebServerTest, FiftyLivePagesGetCoalescedUpdatesWhileItemsChangeAThousandTimesASecond) {
  constexpr int kPages = 50;
  constexpr int kRows = 20;
  std::vector<std::vector<std::string>> received(kPages);
  std::vector<std::unique_ptr<QWebSocket>> pages;
  std::string names;
  // Builds "S.R0","S.R1",…,"S.R19" with a comma before every name but the first.
  for (int r = 0; r < kRows; ++r) names += (r ? ",\"S.R" : "\"S.R") + std::to_string(r) + "\"";
  for (int p = 0; p < kPages; ++p) {
    pages.push_back(OpenLive(&received[static_cast<std::size_t>(p)]));
    pages.back()->sendTextMessage(
        QString::fromStdString("{\"watch\":\"items\",\"names\":[" + names + "]}"));
  }
  ASSERT_TRUE(WaitFor([&] { return Live.ClientCount() == kPages; }, 3000));
  WaitFor([] { return false; }, 100);
  // Messages received while connecting are cleared, so the counts below cover only the run.
  for (auto& r : received) r.clear();

  // 2 s of 1,000 changes a second, ten every 10 ms.
  QElapsedTimer timer;
  timer.start();
  int changes = 0;
  while (timer.elapsed() < 2000) {
    // Publishing until changes equals the milliseconds passed gives about one change per
    // millisecond. changes % kRows cycles through the 20 rows.
    const int due = static_cast<int>(timer.elapsed());
    while (changes < due) {
      Source.Database().PutValue("S.R" + std::to_string(changes % kRows), std::to_string(changes));
      ++changes;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // 400 ms lets the last flush after the run reach every page.
  WaitFor([] { return false; }, 400);
  // SIZE_MAX starts fewest above any real count, so the first page sets it.
  std::size_t fewest = SIZE_MAX;
  std::size_t most = 0;
  for (const auto& r : received) {
    fewest = std::min(fewest, r.size());
    most = std::max(most, r.size());
  }
  // Four flushes a second: about eight messages each, never one per change.
  EXPECT_GE(fewest, 4u);
  EXPECT_LE(most, 12u);
  // Falls short of 2000 only when event processing held up the loop.
  EXPECT_GE(changes, 1900);
  // The newest value published is changes - 1, on row (changes - 1) % kRows. The last message to
  // page 0 must hold it, so coalescing lost no final value.
  EXPECT_NE(received[0].back().find("\"value\":\"" + std::to_string(changes - 1) + "\""),
            std::string::npos)
      << received[0].back().substr(0, 300);
  // A plain request is still answered under this load, and all 50 pages are still connected.
  EXPECT_EQ(Get("/api/session").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(Server.WebSocketClients(), kPages);
}

// TLS with a certificate made for the test: the page over https, its
// cookie marked Secure; unreadable files keep the page off with a reason.
TEST(WebServerTls, ServesOverTlsAndRefusesFilesItCannotRead) {
  namespace fs = std::filesystem;
  // The process id in the name keeps runs that happen at the same time from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("qv_web_tls_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
      " -out " + cert + " >/dev/null 2>&1";
  // The test is skipped when openssl cannot make the one-day self-signed certificate.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl to make a certificate";
  WebModelFixture f;
  f.Accounts.Accounts["ALICE"] = {"secret", afFull};
  TWebLive live(f.Model);
  TWebServer server(f.Model, live, [](const std::string&) {});
  TWebSettings settings;
  settings.CertificateFile = cert;
  settings.KeyFile = (dir / "missing.pem").string();
  std::string error;
  EXPECT_FALSE(server.Listen(settings, error));
  // The error names the key file that could not be read.
  EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;
  // A certificate file given as the key is refused too.
  settings.KeyFile = cert;  // a certificate is no key
  EXPECT_FALSE(server.Listen(settings, error));
  settings.KeyFile = key;
  ASSERT_TRUE(server.Listen(settings, error)) << error;

  QSslSocket socket;
  // VerifyNone is set because the certificate is self-signed.
  socket.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
  ASSERT_TRUE(WaitFor([&] { return socket.isEncrypted(); }, 5000))
      << socket.errorString().toStdString();
  const std::string body = R"({"user":"ALICE","password":"secret"})";
  const std::string request = "POST /api/login HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  socket.write(request.data(), static_cast<qint64>(request.size()));
  std::string answer;
  WaitFor(
      [&] {
        answer += socket.readAll().toStdString();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      3000);
  answer += socket.readAll().toStdString();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // Over TLS, the session cookie also carries Secure.
  EXPECT_NE(answer.find("HttpOnly; SameSite=Strict; Secure"), std::string::npos) << answer;

  // The live updates over TLS too.
  QWebSocket ws;
  // The self-signed certificate raises SSL errors, which the socket must ignore to connect.
  QObject::connect(&ws, &QWebSocket::sslErrors,
                   [&ws](const QList<QSslError>&) { ws.ignoreSslErrors(); });
  std::vector<std::string> received;
  QObject::connect(&ws, &QWebSocket::textMessageReceived,
                   [&received](const QString& text) { received.push_back(text.toStdString()); });
  ws.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(server.Port())));
  ASSERT_TRUE(WaitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 5000));
  ws.sendTextMessage(QStringLiteral(R"({"watch":"status"})"));
  // A status watch gets the current state at once, so a message arrives without any change.
  EXPECT_TRUE(WaitFor([&] { return !received.empty(); }, 2000));
  ws.close();
  server.Close();
  // The temporary files are removed only when no ASSERT above ended the test first.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
