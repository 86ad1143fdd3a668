// The publisher's state over the decoder's socket: the MqttStatus method
// on a real server, read back by a client of the wire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/rpc_harness.h"
#include "platform/mqtt_endpoint.h"
#include "platform/rpc_client.h"
#include "publish/mqtt/mqtt_state.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A connection that does nothing, so the publisher can be built and configured without any
// network.
class TIdleConnection : public IMqttConnection {
 public:
  void Start(const TMqttSettings& /*settings*/, TMqttPublisher& /*publisher*/) override {}
  void Stop() override {}
  void Wake() override {}
};

class MqttEndpointTest : public ::testing::Test {
 protected:
  // The socket path carries the process id, so test processes running at once use different paths.
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("qv_mqtt_ep_" + std::to_string(::getpid()) + ".sock"))
                .string();
    // The server runs on its own thread and listens on the path. MqttStatus is registered with a
    // callback that returns the publisher's state once a test sets withPublisher_, and a default
    // state before that.
    server_ = std::make_unique<TServerThread>([this](TRpcServer& server) {
      std::string error;
      ASSERT_TRUE(server.Listen(path_, error)) << error;
      RegisterMqttEndpoint(server,
                           [this] { return withPublisher_ ? publisher_.State() : TMqttState{}; });
    });
    std::string error;
    // If the client cannot connect, the test stops here and shows the error text.
    ASSERT_TRUE(client_.Connect(path_, 2000, error)) << error;
  }
  // The client disconnects before the server thread is destroyed.
  void TearDown() override {
    client_.Disconnect();
    server_.reset();
  }
  // Asks MqttStatus with an empty parameter array by default; a test passes other parameters to
  // check the refusal.
  TRpcOutcome Ask(TJsonValue params = TJsonValue::Array()) {
    return client_.Call("MqttStatus", params, 5000);
  }

  std::string path_;
  TIdleConnection connection_;
  TMqttPublisher publisher_{connection_, nullptr};
  bool withPublisher_ = false;
  std::unique_ptr<TServerThread> server_;
  TRpcClient client_;
};

// A default state decodes as off, with no broker and nothing sent, and its text says publishing is
// off.
TEST_F(MqttEndpointTest, ADecoderWithoutAPublisherSaysItIsOff) {
  const TRpcOutcome answer = Ask();
  ASSERT_FALSE(answer.Failed()) << answer.ErrorMessage;
  TMqttState state;
  ASSERT_TRUE(MqttStateFromJson(answer.Result, state)) << WriteJson(answer.Result);
  EXPECT_FALSE(state.Counters.Enabled);
  EXPECT_EQ(state.Broker, "");
  EXPECT_EQ(state.Counters.Sent, 0u);
  EXPECT_NE(MqttStateText(state).find("Publishing: off"), std::string::npos);
}

// A queue limit of 2 with three changes queued drops the oldest, leaving Queued 2 and Dropped 1.
// The broker and port are joined as broker.lan:1884.
TEST_F(MqttEndpointTest, TheStateCarriesTheCountersSettingsAndLastError) {
  TMqttSettings settings;
  settings.Broker = "broker.lan";
  settings.Port = 1884;
  settings.TopicPrefix = "site/1";
  settings.QoS = 2;
  settings.Retain = false;
  settings.QueueLimit = 2;
  publisher_.Configure(settings);
  for (const char* value : {"1", "2", "3"}) publisher_.ItemPublished("ST.WL", value, 46000.0);
  publisher_.ConnectionFailed("Connection refused");
  publisher_.ReportDrops();
  // From here on, the server's callback returns this publisher's state.
  withPublisher_ = true;

  const TRpcOutcome answer = Ask();
  ASSERT_FALSE(answer.Failed()) << answer.ErrorMessage;
  TMqttState state;
  ASSERT_TRUE(MqttStateFromJson(answer.Result, state)) << WriteJson(answer.Result);
  EXPECT_TRUE(state.Counters.Enabled);
  EXPECT_FALSE(state.Counters.Connected);
  EXPECT_EQ(state.Broker, "broker.lan:1884");
  EXPECT_EQ(state.TopicPrefix, "site/1");
  EXPECT_EQ(state.QoS, 2);
  EXPECT_FALSE(state.Retain);
  EXPECT_EQ(state.QueueLimit, 2u);
  EXPECT_EQ(state.Counters.Queued, 2u);
  EXPECT_EQ(state.Counters.Dropped, 1u);
  // The drop report came after the connection failure: it is the last one.
  EXPECT_EQ(state.LastError.rfind("Error 823: MQTT queue full (2 changes): 1 oldest", 0), 0u)
      << state.LastError;
  const std::string text = MqttStateText(state);
  for (const char* line : {"Publishing: on\n", "Broker: broker.lan:1884\n", "Connected: no\n",
                           "Queued: 2 of at most 2\n", "Dropped: 1\n", "Retain: no\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

TEST_F(MqttEndpointTest, ParametersAreRefusedAndBadAnswersAreNotStates) {
  // Any parameter is refused with the JSON-RPC invalid params code -32602.
  const TRpcOutcome answer = Ask(TJsonValue(TJsonArray{1}));
  EXPECT_EQ(answer.ErrorCode, -32602);
  // What a client makes of an answer that is not a whole state.
  TMqttState state;
  // QoS 9 marks the state, so the test can see that refused answers leave it untouched.
  state.QoS = 9;
  TJsonValue json = MqttStateJson(TMqttState{});
  const std::pair<const char*, TJsonValue> wrongKinds[] = {
      {"Connected", TJsonValue("yes")}, {"Sent", TJsonValue(1.5)}, {"LastError", TJsonValue(1)}};
  // Each member is tried both missing and of the wrong kind: a string for a flag, a fraction for a
  // count, a number for a text.
  for (const auto& [member, wrong] : wrongKinds) {
    TJsonValue broken = json;
    broken.Remove(member);
    EXPECT_FALSE(MqttStateFromJson(broken, state)) << member;
    broken.Set(member, wrong);
    EXPECT_FALSE(MqttStateFromJson(broken, state)) << member;
  }
  TJsonValue negative = json;
  // A negative count is refused as well.
  negative.Set("Queued", -1);
  EXPECT_FALSE(MqttStateFromJson(negative, state));
  EXPECT_FALSE(MqttStateFromJson(TJsonValue("x"), state));
  EXPECT_EQ(state.QoS, 9) << "a refused answer leaves the state alone";
  // The undamaged default state still decodes, so the refusals came from the damage alone.
  EXPECT_TRUE(MqttStateFromJson(json, state));
}

}  // namespace
}  // namespace qv
