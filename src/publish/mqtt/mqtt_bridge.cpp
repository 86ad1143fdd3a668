/*
 * Wires a TMqttPublisher into the program: broker writes go to the database's PutValue, settings
 * come from the setup server through ReadMqttSettings, and status lines reach the status sink
 * whenever DeliverStatus runs. The publisher becomes the database's item observer only after its
 * first Configure, and stops being one before it is stopped.
 */
#include "publish/mqtt/mqtt_bridge.h"

#include <chrono>
#include <thread>

#include "base/status_sink.h"
#include "items/database.h"
#include "setup/setup_server.h"

namespace qv {

TMqttBridge::TMqttBridge(TQVDataBase& database, ISetupServer& setup, IStatusSink& status,
                         IMqttConnection& connection, TMqttDefaults defaults,
                         TLocalToUtc localToUtc)
    : database_(database),
      setup_(setup),
      status_(status),
      defaults_(std::move(defaults)),
      publisher_(connection, std::move(localToUtc)) {
  publisher_.SetWriteTarget([this](const std::string& key, const std::string& value) {
    return database_.PutValue(key, value);
  });
  // Configure runs before the observer is attached, so enabled_ and the queue's bound are set
  // before any change reaches the publisher.
  RefreshParams();
  database_.SetItemObserver(&publisher_);
}

TMqttBridge::~TMqttBridge() {
  // Detaching first means no change is pushed while the connection shuts down.
  database_.SetItemObserver(nullptr);
  publisher_.Stop();
}

void TMqttBridge::RefreshParams() {
  std::vector<std::string> problems;
  const TMqttSettings settings = ReadMqttSettings(setup_, defaults_, problems);
  publisher_.Configure(settings, problems);
  DeliverStatus();
}

void TMqttBridge::DeliverStatus() {
  publisher_.DeliverStatus(status_);
}

bool TMqttBridge::Finish(int ms) {
  bool done = true;
  if (publisher_.Counters().Enabled) {
    // A broker still being dialled gets a moment to answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!publisher_.Counters().Connected && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // WaitSent gets whatever time the dialling left, clamped at zero. For example, ms 2000 with
    // 500 spent dialling leaves 1500. A broker still unconnected at the deadline makes done false
    // without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    done = publisher_.Counters().Connected &&
           publisher_.WaitSent(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    publisher_.ReportDrops();
  }
  DeliverStatus();
  return done;
}

}  // namespace qv
