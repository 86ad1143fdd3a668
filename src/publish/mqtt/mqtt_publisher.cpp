/*
 * Carries item changes from the writer's thread to the connection's thread, and status lines back
 * to the main thread. Writers push into queue_ without taking mutex_. The connection's thread
 * pulls changes with NextMessage, which moves a block into batch_ and counts each change in flight
 * until MessagesSent or MessagesLost takes it off, waking WaitSent through sentChanged_. mutex_
 * guards what both threads share: the prefix, the address, the write flag, the counters, the
 * status lines and batch_. The connection is started only by Configure and stopped by Configure or
 * Stop.
 */
#include "publish/mqtt/mqtt_publisher.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "base/clock.h"
#include "base/status_sink.h"
#include "publish/mqtt/mqtt_status.h"
#include "publish/mqtt/mqtt_topics.h"

namespace qv {

namespace {

// Whether two settings need a new connection.
bool SameConnection(const TMqttSettings& a, const TMqttSettings& b) {
  // Every field but QueueLimit and PasswordFile is compared, so a new queue bound never restarts
  // the connection, and a new password file path restarts it only when the password read from it
  // differs.
  return a.Broker == b.Broker && a.Port == b.Port && a.ClientId == b.ClientId &&
         a.UserName == b.UserName && a.Password == b.Password && a.CaFile == b.CaFile &&
         a.QoS == b.QoS && a.Retain == b.Retain && a.AllowWrites == b.AllowWrites &&
         a.TopicPrefix == b.TopicPrefix && a.ReconnectDelay == b.ReconnectDelay;
}

}  // namespace

TMqttPublisher::TMqttPublisher(IMqttConnection& connection, TLocalToUtc localToUtc)
    : connection_(connection),
      queue_(TMqttSettings::kDefaultQueueLimit),
      utc_(std::move(localToUtc)) {}

TMqttPublisher::~TMqttPublisher() {
  Stop();
}

void TMqttPublisher::Configure(const TMqttSettings& settings,
                               const std::vector<std::string>& problems) {
  for (const std::string& line : problems) AddStatus(line);
  // A publisher not started yet always takes the restart path; an empty broker leaves started_
  // false, so the next Configure restarts again.
  const bool restart = !started_ || !SameConnection(settings, settings_);
  // The bound is set before the early return, so it applies on every refresh, restart or not.
  queue_.SetLimit(settings.QueueLimit);
  // Publishing on: the queue's memory is made now, not while decoding.
  if (settings.Enabled()) queue_.Reserve(true);
  if (!restart) {
    settings_ = settings;
    return;
  }
  if (started_) connection_.Stop();
  started_ = false;
  settings_ = settings;
  {
    // The connection's thread reads these under mutex_; inFlight_ is zeroed since the old
    // connection was stopped above.
    std::lock_guard guard(mutex_);
    prefix_ = settings.TopicPrefix;
    address_ = settings.Address();
    allowWrites_ = settings.AllowWrites;
    connected_ = false;
    outageReported_ = false;
    inFlight_ = 0;
  }
  if (!settings.Enabled()) {
    enabled_.store(false);
    // Publishing off empties the queue without counting drops and frees the spare blocks; batch_
    // is replaced under mutex_ because NextMessage reads it there.
    queue_.Clear();
    queue_.Reserve(false);
    std::lock_guard guard(mutex_);
    batch_ = TChangeBatch();
    return;
  }
  enabled_.store(true);
  AddStatus(MqttStatus::Publishing(settings.Address(), settings.TopicPrefix));
  started_ = true;
  connection_.Start(settings_, *this);
}

void TMqttPublisher::Stop() {
  if (!started_) return;
  connection_.Stop();
  started_ = false;
  enabled_.store(false);
  std::lock_guard guard(mutex_);
  connected_ = false;
  sentChanged_.notify_all();
}

void TMqttPublisher::ItemPublished(std::string_view key, std::string_view value, double timeStamp) {
  // Push returns true only when the queue was empty before, so Wake is called only when a change
  // lands in an empty queue.
  if (!enabled_.load(std::memory_order_relaxed)) return;
  if (queue_.Push(key, value, timeStamp)) connection_.Wake();
}

void TMqttPublisher::ItemsPublished(std::span<const TPublishedItem> changes) {
  if (!enabled_.load(std::memory_order_relaxed)) return;
  if (queue_.Push(changes)) connection_.Wake();
}

void TMqttPublisher::SetWriteTarget(TWriteTarget target) {
  std::lock_guard guard(mutex_);
  writeTarget_ = std::move(target);
}

void TMqttPublisher::AddStatus(std::string line) {
  std::function<void()> notify;
  {
    std::lock_guard guard(mutex_);
    // Lines starting "Error " are also kept as lastError_ for State. The callback is copied under
    // the lock and called outside it, so it may call TakeStatusLines without deadlocking on
    // mutex_.
    if (line.rfind("Error ", 0) == 0) lastError_ = line;
    status_.push_back(std::move(line));
    statusWaiting_.store(true, std::memory_order_relaxed);
    notify = statusNotify_;
  }
  if (notify) notify();
}

std::vector<std::string> TMqttPublisher::TakeStatusLines() {
  std::lock_guard guard(mutex_);
  statusWaiting_.store(false, std::memory_order_relaxed);
  return std::exchange(status_, {});
}

void TMqttPublisher::SetStatusNotify(std::function<void()> notify) {
  std::lock_guard guard(mutex_);
  statusNotify_ = std::move(notify);
}

void TMqttPublisher::DeliverStatus(IStatusSink& sink) {
  // The relaxed flag is checked without the lock, so a poll with nothing waiting costs no lock.
  if (!StatusWaiting()) return;
  for (const std::string& line : TakeStatusLines()) sink.AddStatusMessage(line);
}

void TMqttPublisher::ReportDrops() {
  // One line covers all drops since the last call; nothing is added when there are none.
  if (const std::uint64_t fresh = queue_.TakeUnreportedDrops(); fresh > 0) {
    AddStatus(MqttStatus::Dropped(fresh, queue_.Limit()));
  }
}

TMqttCounters TMqttPublisher::Counters() const {
  TMqttCounters c;
  c.Enabled = enabled_.load();
  c.Dropped = queue_.Dropped();
  // enabled_ and Dropped are read before mutex_ is held, so the counters are not one single
  // snapshot.
  std::lock_guard guard(mutex_);
  c.Queued = QueuedLocked();
  c.Connected = connected_;
  c.InFlight = inFlight_;
  c.Sent = sent_;
  return c;
}

TMqttState TMqttPublisher::State() const {
  TMqttState state;
  state.Counters = Counters();
  // While publishing is off the broker fields keep their defaults, so Broker stays empty.
  if (settings_.Enabled()) {
    state.Broker = settings_.Address();
    state.TopicPrefix = settings_.TopicPrefix;
    state.QoS = settings_.QoS;
    state.Retain = settings_.Retain;
    state.AllowWrites = settings_.AllowWrites;
  }
  state.QueueLimit = queue_.Limit();
  std::lock_guard guard(mutex_);
  state.LastError = lastError_;
  return state;
}

bool TMqttPublisher::WaitSent(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  // Loops because a notify may come while work is still pending; on timeout the condition is
  // checked once more.
  for (;;) {
    if (inFlight_ == 0 && QueuedLocked() == 0) return true;
    if (sentChanged_.wait_until(lock, until) == std::cv_status::timeout) {
      return inFlight_ == 0 && QueuedLocked() == 0;
    }
  }
}

std::size_t TMqttPublisher::QueuedLocked() const {
  // Changes in batch_ not yet handed over still count as queued, so a block taken from queue_ does
  // not vanish from Queued.
  return queue_.Size() + batch_.Left();
}

bool TMqttPublisher::NextMessage(TMqttMessage& message) {
  TItemChange change;
  {
    // Taken and counted in flight at once, so that WaitSent never sees
    // the change in neither place.  The change's texts stay in batch_'s
    // block, which only this thread replaces.
    std::unique_lock lock(mutex_);
    // When batch_ is spent, TakeBatch swaps in the oldest block; only when both give nothing does
    // the queue count as empty.
    if (!batch_.Next(change) && !(queue_.TakeBatch(batch_) && batch_.Next(change))) {
      lock.unlock();
      ReportDrops();  // the queue has caught up: say what a burst cost
      return false;
    }
    ++inFlight_;
    // topicPrefix_ is refreshed under the lock, so topics can be built after unlocking.
    if (prefix_ != topicPrefix_) topicPrefix_ = prefix_;
  }
  ItemTopicInto(message.Topic, topicPrefix_, change.Key);
  ItemPayloadInto(message.Payload, change.Key, change.Value, utc_.UtcMs(change.TimeStamp));
  return true;
}

void TMqttPublisher::MessagesSent(std::size_t count) {
  std::lock_guard guard(mutex_);
  // Clamped at zero: a count larger than inFlight_, for example after Configure zeroed it, leaves
  // 0 instead of wrapping, while sent_ still adds the full count.
  inFlight_ -= std::min(inFlight_, count);
  sent_ += count;
  sentChanged_.notify_all();
}

void TMqttPublisher::MessagesLost(std::size_t count) {
  std::lock_guard guard(mutex_);
  inFlight_ -= std::min(inFlight_, count);
  sentChanged_.notify_all();
}

void TMqttPublisher::ConnectionUp() {
  std::string address;
  {
    std::lock_guard guard(mutex_);
    // Clearing outageReported_ lets the next failure or loss write a line again.
    connected_ = true;
    outageReported_ = false;
    address = address_;
    sentChanged_.notify_all();
  }
  std::size_t queued = 0;
  {
    std::lock_guard guard(mutex_);
    queued = QueuedLocked();
  }
  AddStatus(MqttStatus::Connected(address, queued));
  ReportDrops();
}

void TMqttPublisher::ConnectionFailed(const std::string& why) {
  std::string address;
  {
    std::lock_guard guard(mutex_);
    connected_ = false;
    // connected_ is cleared on every failed attempt, but only the first of an outage writes a
    // status line.
    if (outageReported_) return;
    outageReported_ = true;
    address = address_;
    sentChanged_.notify_all();
  }
  AddStatus(MqttStatus::CannotConnect(address, why));
}

void TMqttPublisher::ConnectionLost(const std::string& why) {
  std::string address;
  {
    std::lock_guard guard(mutex_);
    const bool wasUp = connected_;
    connected_ = false;
    sentChanged_.notify_all();
    // Only a connection that was up and not yet reported gives a line; the drops line comes before
    // the loss line.
    if (!wasUp || outageReported_) return;
    outageReported_ = true;
    address = address_;
  }
  ReportDrops();  // those of the connection that ended
  AddStatus(MqttStatus::ConnectionLost(address, why));
}

std::string TMqttPublisher::WriteSubscription() const {
  std::lock_guard guard(mutex_);
  if (!allowWrites_) return {};
  // For example, prefix "quovelle/host" gives "quovelle/host/+/+" followed by kWriteSuffix; an
  // empty prefix gives "+/+" and the suffix.
  return (prefix_.empty() ? std::string() : prefix_ + "/") + "+/+" + std::string(kWriteSuffix);
}

void TMqttPublisher::MessageArrived(const std::string& topic, const std::string& payload) {
  std::string prefix;
  TWriteTarget target;
  {
    // Prefix and target are copied under the lock, so the target runs without mutex_ held and a
    // concurrent Configure cannot change them mid-call.
    std::lock_guard guard(mutex_);
    if (!allowWrites_) return;
    prefix = prefix_;
    target = writeTarget_;
  }
  const auto key = KeyOfWriteTopic(prefix, topic);
  if (!key) return;  // not a write topic of ours
  std::string why;
  const auto value = ValueOfWritePayload(payload, why);
  if (!value) {
    AddStatus(MqttStatus::WriteRefused(topic, why));
    return;
  }
  // No target set is refused the same way as a target returning false.
  if (!target || !target(*key, *value)) {
    AddStatus(MqttStatus::WriteRefused(topic, "the item cannot be written"));
  }
}

}  // namespace qv
