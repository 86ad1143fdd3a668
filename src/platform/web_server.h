#pragma once
// The decoder's web page on the network: an HTTP/1.1 front on QTcpServer
// (TLS through QSslSocket when a certificate is configured) that serves
// the page's files from the program's resources and hands /api/ requests
// to the web model, and a WebSocket endpoint "/ws" for the live updates.
// Everything runs on the main thread's event loop.  Requests are read
// within fixed bounds; a browser that does not read its updates is
// dropped, never waited for.
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "publish/web/web_settings.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace qv {

class IClock;
class IItemObserver;
class IRegistry;
class ISetupServer;
class TMainController;
class TWebLive;
class TWebModel;

class TWebServer : public QObject {
 public:
  // Open connections and WebSocket clients at most; bytes a WebSocket
  // client may leave unread before it is dropped; idle time of an HTTP
  // connection.
  static constexpr int kMaxConnections = 256;
  static constexpr int kMaxWebSockets = 256;
  static constexpr std::int64_t kMaxUnsentBytes = 1024 * 1024;
  static constexpr int kIdleTimeoutMs = 30000;

  TWebServer(TWebModel& model, TWebLive& live, std::function<void(const std::string&)> log);
  ~TWebServer() override;
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Listens as the settings say (port 0 there means a free port: tests).
  // False with `error` when the address cannot be bound or the TLS files
  // cannot be read.
  bool Listen(const TWebSettings& settings, std::string& error);
  void Close();
  std::uint16_t Port() const;
  int Connections() const { return static_cast<int>(connections_.size()); }
  int WebSocketClients() const { return static_cast<int>(sockets_.size()); }
  // Sends the live updates now (the flush timer does it every 250 ms).
  void FlushLive();

 private:
  struct TConnection;
  void Accept();
  void Read(QTcpSocket* socket);
  void Drop(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, const std::string& bytes, bool keepAlive);
  void AcceptWebSocket();
  void DropWebSocket(std::uint64_t id);
  void Sweep();

  TWebModel& model_;
  TWebLive& live_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<QWebSocketServer> webSockets_;
  std::map<QTcpSocket*, std::unique_ptr<TConnection>> connections_;
  std::map<std::uint64_t, QWebSocket*> sockets_;
  std::uint64_t nextId_ = 1;
  QTimer flush_;
  QTimer sweep_;
  bool secure_ = false;
};

// The web page attached to the running decoder: reads its settings from
// the setup server and, when a port is set, serves the page; every
// Refresh Params reads them again (RefreshParams).  Status lines
// (listening, switched off, errors) go to the status box.
class TDecoderWebPage {
 public:
  TDecoderWebPage(TMainController& controller, ISetupServer& setup, IRegistry& registry,
                  const IClock& clock);
  ~TDecoderWebPage();
  TDecoderWebPage(const TDecoderWebPage&) = delete;
  TDecoderWebPage& operator=(const TDecoderWebPage&) = delete;
  bool Serving() const;
  TWebServer* Server();
  // Applies changed "Web,..." settings: a new port, address, certificate
  // or key (or rewritten TLS files) serves the page anew there, an emptied
  // port switches it off, LoginToRead applies in place.  A refused value
  // leaves the page as it was; an address that cannot be served leaves it
  // where it was served before, when it still can be.
  void RefreshParams();

 private:
  struct TParts;
  bool StartServing(const TWebSettings& settings, bool announce = true);
  void StopServing();
  void Attach();
  void Detach();
  bool TlsFilesChanged() const;
  std::unique_ptr<TParts> parts_;
};

// The web page of the running decoder (serving when the setup asks for it).
std::unique_ptr<TDecoderWebPage> AttachWebServer(TMainController& controller, ISetupServer& setup,
                                                 IRegistry& registry, const IClock& clock);

}  // namespace qv
