/*
 * Serves the decoder's web page. TWebServer accepts TCP connections, wrapped in TLS when
 * configured, and parses HTTP requests from a per-connection buffer. It answers them from built-in
 * resources or the web model, and hands a first-request /ws handshake to a QWebSocketServer whose
 * clients get TWebLive's queued messages on a flush timer. A sweep timer closes idle HTTP
 * connections. TDecoderWebPage owns the model, the live feed and the server, starts and stops
 * serving from the setup's settings, and while serving chains itself into the item observer, the
 * status views and the file loop's callbacks, undoing this on stop.
 */
#include "platform/web_server.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/main_controller.h"
#include "items/database.h"
#include "publish/com/com_decoder.h"
#include "publish/web/decoder_web_source.h"
#include "publish/web/http_request.h"
#include "publish/web/web_live.h"
#include "publish/web/web_model.h"

namespace qv {

namespace {

// A listener that wraps every connection in TLS when a certificate is set.
class TWebTcpServer : public QTcpServer {
 public:
  // Nothing here clears secure_, but Listen builds a fresh server on every call, so a plain
  // listener never inherits TLS.
  void SetTls(const QSslConfiguration& configuration) {
    tls_ = configuration;
    secure_ = true;
  }

 protected:
  // The socket is queued before the handshake starts, so Accept sees it at once and the handshake
  // finishes on the event loop.
  void incomingConnection(qintptr descriptor) override {
    if (!secure_) {
      QTcpServer::incomingConnection(descriptor);
      return;
    }
    auto* socket = new QSslSocket(this);
    // If the descriptor cannot be adopted, the socket is deleted and nothing is queued.
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setSslConfiguration(tls_);
    addPendingConnection(socket);
    socket->startServerEncryption();
  }

 private:
  QSslConfiguration tls_;
  bool secure_ = false;
};

// Maps a URL path to the Qt resource served for it and its Content-Type.
struct TStaticFile {
  const char* Path;
  const char* Resource;
  const char* Type;
};

// Paths are compared exactly; "/" and "/index.html" serve the same resource.
constexpr TStaticFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/items.html", ":/web/items.html", "text/html; charset=utf-8"},
    {"/stations.html", ":/web/stations.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
};

// The static file of a path, or nullopt.
std::optional<THttpResponse> StaticFile(const THttpRequest& request) {
  for (const TStaticFile& file : kFiles) {
    // The path decides first: a listed path with another method gets 405 instead of falling
    // through to the model.
    if (request.Path != file.Path) continue;
    if (request.Method != "GET" && request.Method != "HEAD") {
      return THttpResponse::Error(405, "Method not allowed");
    }
    QFile f(QString::fromLatin1(file.Resource));
    // A listed page whose resource cannot be opened is answered with 500.
    if (!f.open(QIODevice::ReadOnly)) return THttpResponse::Error(500, "Page missing");
    THttpResponse r;
    r.ContentType = file.Type;
    r.Body = f.readAll().toStdString();
    return r;
  }
  return std::nullopt;
}

// For HEAD, the bytes are cut just after the blank line that ends the headers. The headers stay as
// written for the full body, and no body is sent. With no parsed request (null), the whole
// response goes out.
std::string ResponseBytes(const THttpRequest* request, const THttpResponse& response,
                          bool keepAlive) {
  std::string bytes = WriteHttpResponse(response, keepAlive);
  if (request != nullptr && request->Method == "HEAD") {
    bytes.resize(bytes.find("\r\n\r\n") + 4);
  }
  return bytes;
}

std::int64_t NowMs() {
  // Uses the steady clock, so idle timing ignores changes to the wall clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// State of one HTTP connection. Buffer holds the received bytes not yet consumed by a complete
// request. LastUseMs is the time of the last read, which Sweep compares against kIdleTimeoutMs.
struct TWebServer::TConnection {
  std::string Buffer;
  bool First = true;     // no request answered yet (a WebSocket may follow)
  bool Waiting = false;  // an answer is delayed; nothing more is read
  std::int64_t LastUseMs = 0;
};

TWebServer::TWebServer(TWebModel& model, TWebLive& live,
                       std::function<void(const std::string&)> log)
    : model_(model), live_(live), log_(std::move(log)) {
  // Both timers run only between a successful Listen and Close.
  flush_.setInterval(TWebLive::kFlushIntervalMs);
  QObject::connect(&flush_, &QTimer::timeout, this, [this] { FlushLive(); });
  sweep_.setInterval(1000);
  QObject::connect(&sweep_, &QTimer::timeout, this, [this] { Sweep(); });
}

TWebServer::~TWebServer() {
  Close();
}

bool TWebServer::Listen(const TWebSettings& settings, std::string& error) {
  // Whatever was open is closed first, so a failed Listen leaves nothing listening. Every failure
  // returns before server_ is set, and the half-built server is freed with the local pointer.
  Close();
  auto server = std::make_unique<TWebTcpServer>();
  if (settings.Tls()) {
    QFile certFile(QString::fromStdString(settings.CertificateFile));
    QFile keyFile(QString::fromStdString(settings.KeyFile));
    if (!certFile.open(QIODevice::ReadOnly)) {
      error = "cannot read the certificate " + settings.CertificateFile;
      return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
      error = "cannot read the key " + settings.KeyFile;
      return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    // The key is tried as RSA first, then as EC.
    QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
      // readAll left the position at the end, so it is rewound before the second parse.
      keyFile.seek(0);
      key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    }
    if (chain.isEmpty() || key.isNull()) {
      error = "the certificate or key is not PEM (" + settings.CertificateFile + ", " +
              settings.KeyFile + ")";
      return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Clients are not asked for certificates.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->SetTls(tls);
    secure_ = true;
  } else {
    secure_ = false;
  }
  QHostAddress address;
  // Only a literal IP address is accepted; host names are refused.
  if (!address.setAddress(QString::fromStdString(settings.Listen))) {
    error = "\"" + settings.Listen + "\" is not an IP address";
    return false;
  }
  if (!server->listen(address, static_cast<quint16>(settings.Port))) {
    error = server->errorString().toStdString();
    return false;
  }
  // Limits how many accepted connections may queue before Accept takes them; Accept drains the
  // whole queue on each newConnection.
  server->setMaxPendingConnections(64);
  QObject::connect(server.get(), &QTcpServer::newConnection, this, [this] { Accept(); });
  server_ = std::move(server);
  // The WebSocket server does no TLS itself. Under TLS, the socket handed to it is the already
  // encrypted QSslSocket.
  webSockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("vididada"),
                                                   QWebSocketServer::NonSecureMode);
  QObject::connect(webSockets_.get(), &QWebSocketServer::newConnection, this,
                   [this] { AcceptWebSocket(); });
  // The model is told whether the page is served over TLS.
  model_.SetSecureCookies(secure_);
  flush_.start();
  sweep_.start();
  return true;
}

void TWebServer::Close() {
  // The timers stop first, so no flush or sweep runs on half-cleared maps.
  flush_.stop();
  sweep_.stop();
  for (auto& [id, socket] : sockets_) {
    live_.RemoveClient(id);
    // Signals are cut before abort, so a disconnected signal raised by abort cannot call Drop or
    // DropWebSocket while these maps are iterated. deleteLater is used because Close may run
    // inside a handler of one of these sockets.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  sockets_.clear();
  for (auto& [socket, connection] : connections_) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  connections_.clear();
  webSockets_.reset();
  if (server_) server_->close();
  server_.reset();
}

std::uint16_t TWebServer::Port() const {
  // Returns 0 when not listening. After listening on port 0, it returns the port actually bound.
  return server_ ? server_->serverPort() : 0;
}

void TWebServer::Accept() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    // Only HTTP connections count against kMaxConnections. A socket over the cap is aborted right
    // away.
    if (static_cast<int>(connections_.size()) >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto connection = std::make_unique<TConnection>();
    connection->LastUseMs = NowMs();
    connections_[socket] = std::move(connection);
    // The first request is read inside a transaction, so a WebSocket
    // handshake can be given back to the socket for the WebSocket server.
    socket->startTransaction();
    // The lambdas hold the raw pointer. Drop and Answer cut these connections before the socket
    // goes, so they never fire on a freed socket.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
    // Bytes already waiting would not raise a new readyRead, so they are read now.
    if (socket->bytesAvailable() > 0) Read(socket);
  }
}

void TWebServer::Drop(QTcpSocket* socket) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  // Erasing destroys the TConnection. The socket is only scheduled for deletion because Drop often
  // runs from its own disconnected signal.
  connections_.erase(it);
  socket->disconnect(this);
  socket->deleteLater();
}

void TWebServer::Answer(QTcpSocket* socket, const std::string& bytes, bool keepAlive) {
  // write only queues the bytes. Without keep-alive, the connection leaves the map at once, so
  // later reads are ignored. The socket deletes itself only once disconnected, and
  // disconnectFromHost waits for the queued bytes first.
  socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (!keepAlive) {
    const auto it = connections_.find(socket);
    if (it != connections_.end()) {
      connections_.erase(it);
      socket->disconnect(this);
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromHost();
    }
  }
}

void TWebServer::Read(QTcpSocket* socket) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  TConnection& c = *it->second;
  // While an answer is delayed, new bytes stay in the socket. The delayed answer calls Read again
  // to pick them up.
  if (c.Waiting) return;
  c.LastUseMs = NowMs();
  const QByteArray bytes = socket->readAll();
  c.Buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // Handles pipelined requests one at a time. The map check comes first because a closing Answer
  // erases the connection, and c must not be touched after that.
  while (connections_.count(socket) != 0 && !c.Waiting) {
    THttpRequest request;
    std::size_t consumed = 0;
    const THttpParse result = ParseHttpRequest(c.Buffer, request, consumed);
    // More bytes are needed; the buffer is kept as it is.
    if (result == THttpParse::Incomplete) return;
    // A malformed first request ends the transaction, so nothing is kept for a rollback.
    if (socket->isTransactionStarted() && result != THttpParse::Complete) {
      socket->commitTransaction();
    }
    if (result != THttpParse::Complete) {
      // TooLarge gives 431 "Request too large", Unsupported gives 501, and any other failure gives
      // 400; the last two both say "Bad request". The connection is then closed.
      const int status = result == THttpParse::TooLarge      ? 431
                         : result == THttpParse::Unsupported ? 501
                                                             : 400;
      const THttpResponse refused =
          THttpResponse::Error(status, status == 431 ? "Request too large" : "Bad request");
      Answer(socket, ResponseBytes(nullptr, refused, false), false);
      return;
    }
    if (request.WantsWebSocket()) {
      // A handshake is taken only as the first request and while the transaction is open, because
      // only then can its raw bytes go back to the socket. Otherwise the answer is 404 and the
      // connection is closed.
      if (!c.First || request.Path != "/ws" || !socket->isTransactionStarted()) {
        if (socket->isTransactionStarted()) socket->commitTransaction();
        Answer(socket, ResponseBytes(&request, THttpResponse::Error(404, "Not found"), false),
               false);
        return;
      }
      // The second MayRead call tells which check refused. If reading is allowed, the WebSocket
      // cap was hit (503); otherwise login is needed (401).
      if (!model_.MayRead(request) || static_cast<int>(sockets_.size()) >= kMaxWebSockets) {
        socket->commitTransaction();
        const bool full = model_.MayRead(request);
        Answer(socket,
               ResponseBytes(&request,
                             full ? THttpResponse::Error(503, "Too many live pages")
                                  : THttpResponse::Error(401, "Log in to read this page"),
                             false),
               false);
        return;
      }
      // Give the handshake back and let the WebSocket server take over.
      socket->rollbackTransaction();
      connections_.erase(socket);
      socket->disconnect(this);
      webSockets_->handleConnection(socket);
      // The rolled-back bytes already sit in the socket, and no new data may arrive, so readyRead
      // is raised by hand to make the WebSocket server read them.
      Q_EMIT socket->readyRead();
      return;
    }
    // After the first complete ordinary request the transaction ends, and no later request on this
    // connection can become a WebSocket.
    if (socket->isTransactionStarted()) socket->commitTransaction();
    c.First = false;
    // Only this request's bytes are removed; a pipelined follower stays buffered.
    c.Buffer.erase(0, consumed);
    const bool keepAlive = request.KeepAlive();
    // Static files come first, then the model, then 404.
    std::optional<THttpResponse> response = StaticFile(request);
    if (!response) response = model_.Handle(request);
    if (!response) response = THttpResponse::Error(404, "Not found");
    const std::string out = ResponseBytes(&request, *response, keepAlive);
    if (response->DelayMs > 0) {
      // The answer is built now and sent after DelayMs. Waiting stops further reads and keeps
      // Sweep from closing the connection in the meantime.
      c.Waiting = true;
      QPointer<QTcpSocket> guard(socket);
      QTimer::singleShot(response->DelayMs, this, [this, guard, out, keepAlive] {
        // The QPointer catches a deleted socket, and the map lookup catches one dropped while
        // waiting.
        if (guard.isNull()) return;
        const auto again = connections_.find(guard.data());
        if (again == connections_.end()) return;
        again->second->Waiting = false;
        Answer(guard.data(), out, keepAlive);
        // Picks up the requests buffered or arrived during the delay, which Read left alone while
        // Waiting.
        if (keepAlive && connections_.count(guard.data()) != 0) Read(guard.data());
      });
      return;
    }
    Answer(socket, out, keepAlive);
    // Only a keep-alive connection goes on to the next buffered request.
    if (!keepAlive) return;
  }
}

void TWebServer::AcceptWebSocket() {
  while (webSockets_ && webSockets_->hasPendingConnections()) {
    QWebSocket* socket = webSockets_->nextPendingConnection();
    if (socket == nullptr) continue;
    // Ids count up from 1 and are never reused, so a late signal for a dropped client finds no
    // entry.
    const std::uint64_t id = nextId_++;
    // With this as parent, the socket is deleted with the server at the latest.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(TWebLive::kMaxClientMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(TWebLive::kMaxClientMessageBytes);
    sockets_[id] = socket;
    live_.AddClient(id);
    QObject::connect(
        socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
          const QByteArray utf8 = text.toUtf8();
          // A message that ClientMessage refuses drops the client.
          if (!live_.ClientMessage(
                  id, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
            DropWebSocket(id);
          }
        });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, id](const QByteArray&) { DropWebSocket(id); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, id] { DropWebSocket(id); });
  }
}

void TWebServer::DropWebSocket(std::uint64_t id) {
  const auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  QWebSocket* socket = it->second;
  // The entry is erased and signals are cut before abort, so the disconnected signal that abort
  // may raise finds nothing to drop again.
  sockets_.erase(it);
  live_.RemoveClient(id);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void TWebServer::FlushLive() {
  // Messages for ids no longer open are skipped.
  for (auto& [id, message] : live_.Flush()) {
    const auto it = sockets_.find(id);
    if (it == sockets_.end()) continue;
    // A page that does not read is dropped, not waited for.
    if (it->second->bytesToWrite() > kMaxUnsentBytes) {
      DropWebSocket(id);
      continue;
    }
    it->second->sendTextMessage(
        QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
  }
}

void TWebServer::Sweep() {
  const std::int64_t now = NowMs();
  std::vector<QTcpSocket*> idle;
  // Idle sockets are collected first, because Drop erases from connections_ and would break this
  // loop's iterator. Waiting connections are never swept. A connection last read at 0 ms is
  // dropped by a sweep at 30001 ms.
  for (auto& [socket, connection] : connections_) {
    if (!connection->Waiting && now - connection->LastUseMs > kIdleTimeoutMs) {
      idle.push_back(socket);
    }
  }
  for (QTcpSocket* socket : idle) {
    socket->abort();
    // Drop does nothing if it already ran from the disconnected signal that abort can raise.
    Drop(socket);
  }
}

// ---- The page attached to the decoder -----------------------------------

namespace {

// Hands every change to the page and then to the observer that was there
// before (the broker publisher).
class TChainedObserver : public IItemObserver {
 public:
  // next may be null; the page is told first, then the previous observer.
  TChainedObserver(IItemObserver* next, TWebLive& live) : next_(next), live_(live) {}
  void ItemPublished(std::string_view key, std::string_view value, double timeStamp) override {
    live_.ItemPublished(key, value, timeStamp);
    if (next_ != nullptr) next_->ItemPublished(key, value, timeStamp);
  }
  void ItemsPublished(std::span<const TPublishedItem> changes) override {
    live_.ItemsPublished(changes);
    if (next_ != nullptr) next_->ItemsPublished(changes);
  }
  // Detach uses this to put the previous observer back.
  IItemObserver* Next() const { return next_; }

 private:
  IItemObserver* next_;
  TWebLive& live_;
};

}  // namespace

// When the certificate and the key were last written (empty without TLS
// or when a file cannot be looked at).
static std::vector<std::filesystem::file_time_type> TlsFileTimes(const TWebSettings& settings) {
  std::vector<std::filesystem::file_time_type> times;
  if (!settings.Tls()) return times;
  for (const std::string& file : {settings.CertificateFile, settings.KeyFile}) {
    std::error_code ec;
    // With an error code, a file that cannot be looked at still adds an entry, so there are two
    // entries whenever TLS is on.
    times.push_back(std::filesystem::last_write_time(file, ec));
  }
  return times;
}

// Members are built in declaration order, and that order is needed: Actions uses Com, Model uses
// Source, Actions and Accounts, and Live uses Model.
struct TDecoderWebPage::TParts {
  TMainController& Controller;
  ISetupServer& Setup;
  TControllerWebSource Source;
  TDriverComDecoder Com;
  TDriverWebActions Actions;
  TRegistryWebAccounts Accounts;
  TWebModel Model;
  TWebLive Live;
  std::unique_ptr<TChainedObserver> Observer;
  std::unique_ptr<TWebServer> Server;
  TWebSettings Serving;  // what the page is served with (Port 0: off)
  std::vector<std::filesystem::file_time_type> TlsFiles;
  bool Attached = false;
  // The file loop's reports as they were before the page chained itself in.
  std::function<void(const std::string&)> ShowFile;
  std::function<void(const TFileProgress&)> Progress;

  // Model work deferred through the seam runs later on the event loop, via a zero-delay single
  // shot.
  TParts(TMainController& controller, ISetupServer& setup, IRegistry& registry, const IClock& clock)
      : Controller(controller),
        Setup(setup),
        Source(controller, clock),
        Com(controller.Driver(), {}),
        Actions(Com, controller.Driver()),
        Accounts(registry),
        Model(TWebModelSeams{
            Source, Actions, Accounts, clock,
            [](std::function<void()> work) { QTimer::singleShot(0, std::move(work)); },
            [&controller](const std::string& line) {
              controller.Status().AddStatusMessage(line);
            }}),
        Live(Model) {}
};

TDecoderWebPage::TDecoderWebPage(TMainController& controller, ISetupServer& setup,
                                 IRegistry& registry, const IClock& clock)
    : parts_(std::make_unique<TParts>(controller, setup, registry, clock)) {
  std::vector<std::string> problems;
  const TWebSettings settings = ReadWebSettings(setup, problems);
  for (const std::string& problem : problems) controller.Status().AddStatusMessage(problem);
  // LoginToRead is applied before serving starts, so the first request already sees it.
  parts_->Model.SetLoginToRead(settings.LoginToRead);
  if (settings.Enabled()) StartServing(settings);
}

TDecoderWebPage::~TDecoderWebPage() {
  StopServing();
}

void TDecoderWebPage::RefreshParams() {
  std::vector<std::string> problems;
  // The problems found are reported, and LoginToRead is applied before any listener change.
  const TWebSettings next = ReadWebSettings(parts_->Setup, problems, Serving());
  IStatusSink& status = parts_->Controller.Status();
  for (const std::string& problem : problems) status.AddStatusMessage(problem);
  parts_->Model.SetLoginToRead(next.LoginToRead);
  parts_->Serving.LoginToRead = next.LoginToRead;
  // previous is copied after the update, so it carries the new LoginToRead.
  const TWebSettings previous = parts_->Serving;
  switch (PlanWebRefresh(previous, next, TlsFilesChanged())) {
    case TWebListenerChange::Keep:
      return;
    case TWebListenerChange::Start:
      StartServing(next);
      return;
    case TWebListenerChange::Stop:
      StopServing();
      status.AddStatusMessage("Web page at " + previous.Address() + " switched off");
      return;
    case TWebListenerChange::Restart:
      // A failed start has already stopped serving. The old settings are then tried without
      // announcing; if both fail, the page stays off and only the first error is shown.
      if (StartServing(next)) return;
      // The page goes on where it was served, when it still can.
      if (StartServing(previous, false)) {
        status.AddStatusMessage("Web page still served at " + previous.Address());
      }
      return;
  }
}

bool TDecoderWebPage::StartServing(const TWebSettings& settings, bool announce) {
  TParts& p = *parts_;
  TMainController& controller = p.Controller;
  // The server object is made once and reused; Listen closes its old listener first.
  if (!p.Server) {
    p.Server = std::make_unique<TWebServer>(
        p.Model, p.Live,
        [&controller](const std::string& line) { controller.Status().AddStatusMessage(line); });
  }
  std::string error;
  if (!p.Server->Listen(settings, error)) {
    // Any failure leaves the page fully off and detached.
    StopServing();
    if (announce) {
      controller.Status().AddStatusMessage("Error 831: Web page " + settings.Address() +
                                           " cannot be served: " + error);
    }
    return false;
  }
  // Serving and the TLS file times are recorded only after a successful listen. Attach does
  // nothing if already attached.
  p.Serving = settings;
  p.TlsFiles = TlsFileTimes(settings);
  Attach();
  if (announce) controller.Status().AddStatusMessage("Web page served at " + settings.Address());
  return true;
}

void TDecoderWebPage::StopServing() {
  TParts& p = *parts_;
  if (p.Server) p.Server->Close();
  p.Server.reset();
  // Port 0 marks the page as off.
  p.Serving.Port = 0;
  Detach();
}

// The page learns of item changes, status lines and the file loop's
// progress while it is served, and only then.
void TDecoderWebPage::Attach() {
  TParts& p = *parts_;
  if (p.Attached) return;
  p.Attached = true;
  TMainController& controller = p.Controller;
  TQVDataBase& database = controller.Session().Database();
  // The current observer becomes next, so it still receives every change.
  p.Observer = std::make_unique<TChainedObserver>(database.ItemObserver(), p.Live);
  database.SetItemObserver(p.Observer.get());
  controller.Status().AddView(&p.Live);
  // The file-loop hooks are set only if the decoder exists. The previous callbacks are kept and
  // called after the page's source.
  if (controller.Session().DecoderCreated()) {
    TFileLoop& loop = controller.Session().Loop();
    p.ShowFile = loop.ShowCurrentFile;
    // These lambdas capture this; Detach, reached from the destructor through StopServing, puts
    // the old callbacks back.
    loop.ShowCurrentFile = [this](const std::string& path) {
      parts_->Source.FileStarted(path);
      if (parts_->ShowFile) parts_->ShowFile(path);
    };
    p.Progress = loop.Progress;
    loop.Progress = [this](const TFileProgress& progress) {
      parts_->Source.FileProgress(progress.Position, progress.Size, progress.Records);
      if (parts_->Progress) parts_->Progress(progress);
    };
  }
}

void TDecoderWebPage::Detach() {
  TParts& p = *parts_;
  if (!p.Attached) return;
  p.Attached = false;
  TMainController& controller = p.Controller;
  controller.Status().RemoveView(&p.Live);
  TQVDataBase& database = controller.Session().Database();
  // The previous observer comes back only if the page's observer is still the one set.
  if (database.ItemObserver() == p.Observer.get()) {
    database.SetItemObserver(p.Observer->Next());
  }
  if (controller.Session().DecoderCreated()) {
    TFileLoop& loop = controller.Session().Loop();
    // The saved callbacks go back even if they were empty.
    loop.ShowCurrentFile = p.ShowFile;
    loop.Progress = p.Progress;
  }
}

bool TDecoderWebPage::TlsFilesChanged() const {
  // This is true only under TLS, when a write time differs from those taken at the last successful
  // start.
  return parts_->Serving.Tls() && TlsFileTimes(parts_->Serving) != parts_->TlsFiles;
}

bool TDecoderWebPage::Serving() const {
  // Serving means a server object exists; it is reset whenever a start fails or serving stops.
  return parts_->Server != nullptr;
}

TWebServer* TDecoderWebPage::Server() {
  return parts_->Server.get();
}

std::unique_ptr<TDecoderWebPage> AttachWebServer(TMainController& controller, ISetupServer& setup,
                                                 IRegistry& registry, const IClock& clock) {
  // Whether the page is served follows the settings read in the constructor.
  return std::make_unique<TDecoderWebPage>(controller, setup, registry, clock);
}

}  // namespace qv
