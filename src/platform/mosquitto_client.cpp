/*
 * Runs the broker connection on a thread of its own. Start resets the state, creates the
 * libmosquitto handle with its callbacks and starts Run. Run repeats Connect, Serve and a growing
 * pause until Stop. Serve polls the socket and an eventfd, hands queued messages over through
 * SendWaiting, and drives the library's read, write and housekeeping steps. The callbacks run
 * inside those loop calls on the same thread, updating counters that Serve reports to the
 * publisher. Wake, called from other threads, touches only idle_ and the eventfd.
 */
#include "platform/mosquitto_client.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qv {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Messages the broker has not acknowledged for this long after a
// reconnection are taken as lost, so that the queue moves on.
constexpr std::int64_t kStallMs = 30000;

}  // namespace

TMosquittoClient::TMosquittoClient() {
  static std::once_flag once;
  // The library is initialised once per process, however many clients are made.
  std::call_once(once, [] { mosquitto_lib_init(); });
  // If the eventfd cannot be made, wakeFd_ stays negative: Wake does nothing and poll ignores that
  // entry.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TMosquittoClient::~TMosquittoClient() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TMosquittoClient::Start(const TMqttSettings& settings, TMqttPublisher& publisher) {
  // Starting again first joins the previous thread and destroys its handle.
  Stop();
  settings_ = settings;
  publisher_ = &publisher;
  stop_.store(false);
  up_ = false;
  refused_ = 0;
  inFlight_ = 0;
  acked_ = 0;
  held_ = false;
  handle_ =
      mosquitto_new(settings.ClientId.empty() ? nullptr : settings.ClientId.c_str(), true, this);
  if (handle_ == nullptr) {
    publisher.ConnectionFailed("the client cannot be created (client id \"" + settings.ClientId +
                               "\")");
    return;
  }
  mosquitto_connect_callback_set(handle_, &OnConnect);
  mosquitto_publish_callback_set(handle_, &OnPublish);
  mosquitto_message_callback_set(handle_, &OnMessage);
  // The window is kept here (SendWaiting).  The library's own limit stays
  // off: with one set, it walks its list of unacknowledged messages up to
  // that limit at every acknowledgement.
  mosquitto_max_inflight_messages_set(handle_, 0);
  // Publishing only queues; Serve writes the queued packets out.
  mosquitto_threaded_set(handle_, true);
  if (!settings.UserName.empty()) {
    // A password is passed only when PasswordFile is set; otherwise only the user name is sent.
    mosquitto_username_pw_set(handle_, settings.UserName.c_str(),
                              settings.PasswordFile.empty() ? nullptr : settings.Password.c_str());
  }
  if (settings.Tls()) {
    const int rc =
        mosquitto_tls_set(handle_, settings.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      publisher.ConnectionFailed("the CA file " + settings.CaFile + " cannot be read");
      mosquitto_destroy(handle_);
      handle_ = nullptr;
      return;
    }
  }
  thread_ = std::thread([this] { Run(); });
}

void TMosquittoClient::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard guard(pauseMutex_);
      // Setting stop_ under pauseMutex_ means a Pause checking its predicate cannot miss the
      // notify that follows.
      stop_.store(true);
    }
    pauseWake_.notify_all();
    // Forcing idle_ true makes Wake's exchange succeed and write the eventfd, ending the thread's
    // poll early.
    idle_.store(true);
    Wake();
    thread_.join();
  }
  if (handle_ != nullptr) {
    mosquitto_destroy(handle_);
    handle_ = nullptr;
  }
}

void TMosquittoClient::Wake() {
  // Clearing idle_ means only the first Wake while idle writes; later ones return at once.
  if (wakeFd_ < 0 || !idle_.exchange(false)) return;
  const std::uint64_t one = 1;
  const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  (void)written;  // a full counter already wakes the thread
}

void TMosquittoClient::Pause(int seconds) {
  std::unique_lock lock(pauseMutex_);
  pauseWake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop_.load(); });
}

std::string TMosquittoClient::Reason(int rc, int savedErrno) const {
  switch (rc) {
    case MOSQ_ERR_EAI:
      return "unknown host " + settings_.Broker;
    case MOSQ_ERR_ERRNO:
      return std::strerror(savedErrno);
    case MOSQ_ERR_TLS:
      return "the TLS handshake failed (check the CA file " + settings_.CaFile + ")";
    case MOSQ_ERR_CONN_LOST:
      return "the connection broke";
    default:
      return mosquitto_strerror(rc);
  }
}

void TMosquittoClient::Run() {
  // Below the decoding thread: when both want the processor, decoding goes
  // first and the queue takes up the difference.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
  // With a ReconnectDelay of 5, pauses grow 5, 10, 20, 40, 60, 60. They return to 5 only after a
  // connection the broker had accepted.
  int delay = settings_.ReconnectDelay;
  while (!stop_.load()) {
    if (Connect()) {
      Serve();
      if (stop_.load()) break;
      if (up_) delay = settings_.ReconnectDelay;  // it worked for a while
      up_ = false;
    }
    Pause(delay);
    delay = std::min(delay * 2, kMaxReconnectDelay);
  }
  // On stop, a disconnect packet is queued and written once while the socket is still open.
  if (mosquitto_socket(handle_) >= 0) {
    mosquitto_disconnect(handle_);
    mosquitto_loop_write(handle_, 1);
  }
}

bool TMosquittoClient::Connect() {
  refused_ = 0;
  // errno is cleared so savedErrno reflects this attempt alone.
  errno = 0;
  const int rc =
      mosquitto_connect(handle_, settings_.Broker.c_str(), settings_.Port, kKeepAliveSeconds);
  const int savedErrno = errno;
  if (rc == MOSQ_ERR_SUCCESS) return true;
  publisher_->ConnectionFailed(Reason(rc, savedErrno));
  return false;
}

void TMosquittoClient::Serve() {
  while (!stop_.load()) {
    const int sock = mosquitto_socket(handle_);
    if (sock < 0) break;
    bool more = false;
    if (up_) {
      // Messages are handed over only after the broker has accepted the connection.
      more = SendWaiting();
      // The batch just handed over goes out at once, before the wait; a
      // failure shows again below, where it is handled.
      if (mosquitto_want_write(handle_)) mosquitto_loop_write(handle_, 1);
      ReportAcks();
      // Written out (QoS 0) the window is open again: no waiting then.
      more = more && inFlight_ < kWindow;
    }
    pollfd fds[2] = {
        {sock, static_cast<short>(POLLIN | (mosquitto_want_write(handle_) ? POLLOUT : 0)), 0},
        {wakeFd_, POLLIN, 0}};
    // No wait while messages are waiting. Otherwise up to one second, so loop_misc still runs
    // keep-alives when nothing happens.
    const int ready = ::poll(fds, 2, more ? 0 : 1000);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // Draining the counter keeps the eventfd from staying readable and spinning the poll.
      const ssize_t got = ::read(wakeFd_, &count, sizeof count);
      (void)got;
    }
    int rc = MOSQ_ERR_SUCCESS;
    errno = 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(handle_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle_)) {
      rc = mosquitto_loop_write(handle_, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(handle_);
    const int savedErrno = errno;
    ReportAcks();
    if (refused_ != 0) {
      publisher_->ConnectionFailed(std::string("the broker refused the connection: ") +
                                   mosquitto_connack_string(refused_));
      mosquitto_disconnect(handle_);
      return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      const std::string why =
          Reason(rc == MOSQ_ERR_ERRNO && savedErrno == 0 ? MOSQ_ERR_CONN_LOST : rc, savedErrno);
      // A connection that had been accepted is reported as lost; one that never was is reported as
      // failed.
      if (up_) {
        publisher_->ConnectionLost(why);
      } else {
        publisher_->ConnectionFailed(why);
      }
      if (settings_.QoS == 0 && inFlight_ > 0) {
        // Messages of QoS 0 not yet written out go with the connection.
        publisher_->MessagesLost(static_cast<std::size_t>(inFlight_));
        inFlight_ = 0;
      }
      return;
    }
    // If nothing is acknowledged for 30 s while messages are in flight, they are counted lost and
    // the window reopens.
    if (up_ && inFlight_ > 0 && NowMs() - lastAckMs_ > kStallMs) {
      publisher_->MessagesLost(static_cast<std::size_t>(inFlight_));
      inFlight_ = 0;
    }
  }
}

bool TMosquittoClient::SendWaiting() {
  while (inFlight_ < kWindow) {
    if (!held_) {
      if (!publisher_->NextMessage(message_)) {
        // Idle from here; a change that came meanwhile is taken at once.
        idle_.store(true);
        if (!publisher_->NextMessage(message_)) return false;
        idle_.store(false);
      }
      held_ = true;
    }
    int mid = 0;
    const int rc = mosquitto_publish(handle_, &mid, message_.Topic.c_str(),
                                     static_cast<int>(message_.Payload.size()),
                                     message_.Payload.data(), settings_.QoS, settings_.Retain);
    // On these errors held_ stays true, so the same message is published again on a later pass.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NOMEM)
      return false;  // later
    held_ = false;
    if (rc != MOSQ_ERR_SUCCESS) {
      // The broker would never take this one (too big, a bad topic).
      publisher_->MessagesLost(1);
      continue;
    }
    // The stall clock starts when the window goes from empty to one message.
    if (inFlight_ == 0) lastAckMs_ = NowMs();
    ++inFlight_;
  }
  return true;
}

void TMosquittoClient::ReportAcks() {
  if (acked_ == 0) return;
  publisher_->MessagesSent(static_cast<std::size_t>(acked_));
  acked_ = 0;
}

void TMosquittoClient::OnConnect(mosquitto* m, void* self, int rc) {
  auto* client = static_cast<TMosquittoClient*>(self);
  if (rc != 0) {
    // The refusal is only recorded here; Serve reports it after the loop call and disconnects.
    client->refused_ = rc;
    return;
  }
  client->up_ = true;
  client->lastAckMs_ = NowMs();
  const std::string subscription = client->publisher_->WriteSubscription();
  // The publisher's write topic, if any, is subscribed at QoS 1 on every connection.
  if (!subscription.empty()) mosquitto_subscribe(m, nullptr, subscription.c_str(), 1);
  client->publisher_->ConnectionUp();
}

void TMosquittoClient::OnPublish(mosquitto* /*m*/, void* self, int /*mid*/) {
  auto* client = static_cast<TMosquittoClient*>(self);
  // Guarded because inFlight_ may already have been zeroed by a stall or a QoS 0 loss while
  // acknowledgements still arrive.
  if (client->inFlight_ > 0) --client->inFlight_;
  client->lastAckMs_ = NowMs();
  ++client->acked_;
}

void TMosquittoClient::OnMessage(mosquitto* /*m*/, void* self, const mosquitto_message* message) {
  auto* client = static_cast<TMosquittoClient*>(self);
  if (message == nullptr || message->topic == nullptr) return;
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  client->publisher_->MessageArrived(message->topic, payload);
}

std::string MachineHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the final zero, so even a truncated name stays
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

TMqttDefaults MqttDefaults(const std::string& program) {
  TMqttDefaults d;
  d.HostName = MachineHostName();
  // For program "qv", host "box" and process 1234, the id is "qv-box-1234".
  d.ClientId = program + "-" + d.HostName + "-" + std::to_string(::getpid());
  return d;
}

}  // namespace qv
