#pragma once
// The broker connection over libmosquitto.  The library runs on a thread
// of this client's own, which connects (the name look-up and the TLS
// handshake never run on the decoding thread), reads and writes the
// socket, hands the publisher's queued changes to the library while fewer
// than a window of them wait for the broker's acknowledgement, and after
// any failure retries with a delay that doubles up to a minute.
//
// The library is told that it is driven from outside (threaded mode), so a
// publish only queues the packet: the thread hands over as many changes as
// the window allows and then writes them out in one go, and it reports the
// broker's acknowledgements to the publisher once per read, not one by one.
//
// After a break, messages the broker had not yet acknowledged are sent
// again by the library first; only then are queued changes sent, so the
// changes of an item reach the broker in the order they were made.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/local_zone.h"
#include "publish/mqtt/mqtt_publisher.h"

struct mosquitto;
struct mosquitto_message;

namespace qv {

class TMosquittoClient : public IMqttConnection {
 public:
  // Messages handed to the library and not yet acknowledged, at most.
  static constexpr int kWindow = 128;
  static constexpr int kKeepAliveSeconds = 30;
  // The connection thread's nice value (the thread alone).
  static constexpr int kNice = 10;
  static constexpr int kMaxReconnectDelay = 60;

  TMosquittoClient();
  ~TMosquittoClient() override;
  TMosquittoClient(const TMosquittoClient&) = delete;
  TMosquittoClient& operator=(const TMosquittoClient&) = delete;

  void Start(const TMqttSettings& settings, TMqttPublisher& publisher) override;
  void Stop() override;
  void Wake() override;

 private:
  void Run();
  // Connects once; false (reported) when the attempt failed.
  bool Connect();
  // Serves one connection until it breaks or the client stops.
  void Serve();
  // Hands queued changes to the library while the window has room; true
  // when it stopped at a full window with changes still waiting.
  bool SendWaiting();
  // Passes the acknowledgements counted since the last call on.
  void ReportAcks();
  // Sleeps `seconds` unless the client stops first.
  void Pause(int seconds);
  std::string Reason(int rc, int savedErrno) const;

  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnPublish(mosquitto* m, void* self, int mid);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* message);

  TMqttSettings settings_;
  TMqttPublisher* publisher_ = nullptr;
  mosquitto* handle_ = nullptr;
  std::thread thread_;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  // Set while the thread waits with the queue empty: only then does a
  // new change need to wake it.
  std::atomic<bool> idle_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;

  // The client thread's state.
  bool up_ = false;   // the broker accepted the connection
  int refused_ = 0;   // the broker's refusal code, 0 when none
  int inFlight_ = 0;  // handed to the library, not acknowledged
  int acked_ = 0;     // acknowledged, not yet reported to the publisher
  std::int64_t lastAckMs_ = 0;
  TMqttMessage message_;  // the next message (its buffers are reused)
  bool held_ = false;     // message_ was taken from the queue, not yet handed over
};

// This machine's name ("localhost" when it has none).
std::string MachineHostName();
// The publisher's defaults on this machine: its name, and a client id
// made of `program`, the name and the process id.
TMqttDefaults MqttDefaults(const std::string& program);

}  // namespace qv
