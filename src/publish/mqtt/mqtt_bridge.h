#pragma once
// The broker publisher fitted to a program: it hears the item database's
// change notification, reads its settings from the setup server (at start
// and on every Refresh Params), stores broker writes into the database as
// a poke does, and passes its status lines to the status sink on the
// thread that calls DeliverStatus (the main thread).
#include <memory>

#include "publish/mqtt/mqtt_publisher.h"

namespace qv {

class ISetupServer;
class IStatusSink;
class TQVDataBase;

class TMqttBridge {
 public:
  // Reads the settings and starts publishing when a broker is set.  None
  // of the references is owned; all must outlive the bridge.
  TMqttBridge(TQVDataBase& database, ISetupServer& setup, IStatusSink& status,
              IMqttConnection& connection, TMqttDefaults defaults, TLocalToUtc localToUtc);
  // Detaches from the database and closes the connection.
  ~TMqttBridge();
  TMqttBridge(const TMqttBridge&) = delete;
  TMqttBridge& operator=(const TMqttBridge&) = delete;

  // Reads the settings again and applies what changed.
  void RefreshParams();
  // Adds the publisher's waiting status lines to the status sink.
  void DeliverStatus();
  // Waits up to `ms` milliseconds for queued changes to reach the broker
  // (only while connected), reports drops not yet reported and delivers
  // the status lines; true when nothing is left to send.
  bool Finish(int ms);

  TMqttPublisher& Publisher() { return publisher_; }

 private:
  TQVDataBase& database_;
  ISetupServer& setup_;
  IStatusSink& status_;
  TMqttDefaults defaults_;
  TMqttPublisher publisher_;
};

}  // namespace qv
