#pragma once
// The broker publisher: hears every published item change (an item
// observer of the database), keeps it in a bounded queue and hands it, as
// a topic and a payload, to the broker connection, which runs on a thread
// of its own.  The writer never waits for the broker: a change costs one
// copy of its bytes into the queue; topics and payloads are made on the
// connection's thread.  The publisher also words the connection's status
// lines, which the main thread collects, and counts what it did.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/utc_time.h"
#include "items/item_observer.h"
#include "publish/mqtt/change_queue.h"
#include "publish/mqtt/mqtt_settings.h"

namespace qv {

class IStatusSink;

// One message for the broker.
struct TMqttMessage {
  std::string Topic;
  std::string Payload;
};

struct TMqttCounters {
  bool Enabled = false;
  bool Connected = false;
  std::size_t Queued = 0;    // waiting in the queue
  std::size_t InFlight = 0;  // handed to the broker, not yet acknowledged
  std::uint64_t Dropped = 0;
  std::uint64_t Sent = 0;  // acknowledged by the broker (QoS 0: written out)
};

// What `qvctl mqtt status` shows: the counters and the settings in use.
struct TMqttState {
  TMqttCounters Counters;
  std::string Broker;  // "host:port"; empty while publishing is off
  std::string TopicPrefix;
  int QoS = 0;
  bool Retain = false;
  bool AllowWrites = false;
  std::size_t QueueLimit = 0;
  // The last error status line (Error 820-825), empty when none came.
  std::string LastError;
};

class TMqttPublisher;

// The connection to the broker (the platform's client).  Start and Stop
// are called on the main thread; the connection calls the publisher's
// connection-side functions from its own thread.
class IMqttConnection {
 public:
  virtual ~IMqttConnection() = default;
  // Connects with `settings` in the background, replacing an earlier
  // connection; the broker's answers and changes go to `publisher`.
  virtual void Start(const TMqttSettings& settings, TMqttPublisher& publisher) = 0;
  // Closes the connection and ends its thread.
  virtual void Stop() = 0;
  // Changes are waiting in an empty pipeline (any thread).
  virtual void Wake() = 0;
};

class TMqttPublisher : public IItemObserver {
 public:
  TMqttPublisher(IMqttConnection& connection, TLocalToUtc localToUtc);
  ~TMqttPublisher() override;
  TMqttPublisher(const TMqttPublisher&) = delete;
  TMqttPublisher& operator=(const TMqttPublisher&) = delete;

  // Main thread: takes new settings (at start and at every refresh).  A
  // new broker, client or TLS setting restarts the connection; a new queue
  // bound applies at once; an empty broker stops publishing and empties
  // the queue.  `problems` (from ReadMqttSettings) become status lines.
  void Configure(const TMqttSettings& settings, const std::vector<std::string>& problems = {});
  // Main thread: stops the connection (changes still queued stay counted
  // as queued).
  void Stop();
  const TMqttSettings& Settings() const { return settings_; }

  // The writer's side: queues the change when publishing is on.
  void ItemPublished(std::string_view key, std::string_view value, double timeStamp) override;
  // A batch's changes: queued under one lock, with one wake-up at most.
  void ItemsPublished(std::span<const TPublishedItem> changes) override;

  // Where broker writes go when "MQTT,AllowWrites" is on: stores the value
  // and publishes the change, as a poke does; false when refused.  Called
  // on the connection's thread.
  using TWriteTarget = std::function<bool(const std::string& key, const std::string& value)>;
  void SetWriteTarget(TWriteTarget target);

  // Status lines for the main thread, oldest first; `notify` (may be
  // empty) is called on any thread when a line is waiting.
  std::vector<std::string> TakeStatusLines();
  bool StatusWaiting() const { return statusWaiting_.load(std::memory_order_relaxed); }
  void SetStatusNotify(std::function<void()> notify);
  // Adds the waiting status lines to `sink` (main thread).
  void DeliverStatus(IStatusSink& sink);
  // A status line for changes dropped and not yet reported.  Drops are
  // reported when the queue next runs empty, when the connection breaks
  // and when it is back, so an outage's line counts that outage's drops.
  void ReportDrops();

  TMqttCounters Counters() const;
  // The counters with the settings in use and the last error (main thread).
  TMqttState State() const;
  // Waits up to `ms` milliseconds until nothing is queued or in flight
  // while connected; true when all was sent.
  bool WaitSent(int ms);

  // The connection's side (its own thread).
  // The next change as a message (its buffers are reused); false when the
  // queue is empty.  Changes leave the queue a block at a time and count
  // as queued until they are handed over here.
  bool NextMessage(TMqttMessage& message);
  // The broker took (QoS 0: the connection wrote out) `count` messages.
  void MessagesSent(std::size_t count = 1);
  // Messages handed over that the connection lost (QoS 0 at a break).
  void MessagesLost(std::size_t count);
  void ConnectionUp();
  // A connection attempt failed; one status line per outage.
  void ConnectionFailed(const std::string& why);
  void ConnectionLost(const std::string& why);
  // A message on a write topic.
  void MessageArrived(const std::string& topic, const std::string& payload);
  // The subscription for broker writes ("" when writes are off).
  std::string WriteSubscription() const;

 private:
  void AddStatus(std::string line);
  std::size_t QueuedLocked() const;

  IMqttConnection& connection_;
  TMqttSettings settings_;  // main thread's copy
  bool started_ = false;

  mutable std::mutex mutex_;  // guards what the connection's thread reads
  std::string prefix_;
  std::string address_;
  bool allowWrites_ = false;
  TWriteTarget writeTarget_;
  std::function<void()> statusNotify_;
  std::vector<std::string> status_;
  std::string lastError_;
  std::condition_variable sentChanged_;
  bool connected_ = false;
  bool outageReported_ = false;
  std::size_t inFlight_ = 0;
  std::uint64_t sent_ = 0;

  std::atomic<bool> enabled_{false};
  std::atomic<bool> statusWaiting_{false};
  TChangeQueue queue_;
  TChangeBatch batch_;  // taken from the queue, not yet handed over (guarded by mutex_)

  std::string topicPrefix_;  // the prefix in use (connection thread only)
  TUtcConverter utc_;        // connection thread only
};

}  // namespace qv
