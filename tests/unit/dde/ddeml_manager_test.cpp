// The DDE service layer with the decoder's handlers and item database,
// driven as clients would drive it, with a recording transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dde_fixture.h"
#include "items/advise_queue.h"

namespace qv {
namespace {

using testing::TDdeRig;

TEST(DdeLayer, ServesTheDecodersServiceAndItsSystemTopic) {
  TDdeRig rig;
  // One service is configured, so index 1 gives an empty name.
  EXPECT_EQ(rig.Manager.ServiceName(0), "VIDidada");
  EXPECT_EQ(rig.Manager.ServiceName(1), "");
  EXPECT_EQ(rig.Database.ServiceName(), "VIDidada");
  // Service names match without regard to case; a connect to an unknown service gets a Nack.
  EXPECT_TRUE(rig.Manager.IsServiceRegistered("vididada"));
  EXPECT_FALSE(rig.Manager.IsServiceRegistered("Decoder"));
  EXPECT_EQ(rig.Manager.ClientConnect(1, "Decoder", "DATA").Kind, TDdeAnswer::Nack);

  // The system topic is connected in lower case.
  const std::int64_t system = rig.Connect(1, "system");
  ASSERT_NE(system, 0);
  struct TCase {
    const char* item;
    const char* answer;  // nullptr: no data
  } cases[] = {{"SysItems", "SysItems\tTopics\tFormats\tHelp\tStatus\tTopicItemList"},
               {"TOPICS", "DATA\tDATASERVE\tSYSTEM"},
               {"Formats", "TEXT"},
               {"Status", "Ready"},
               {"TopicItemList", "SysItems\tTopics\tFormats\tHelp\tStatus\tTopicItemList"},
               {"ST01.TEMP", nullptr}};
  // System items are answered as tab-separated lists; an item SYSTEM does not know is acknowledged
  // with no data and adds nothing to the database.
  for (const TCase& c : cases) {
    const TDdeAnswer answer = rig.Manager.ClientRequest(1, system, c.item, 1);
    ASSERT_EQ(answer.Kind, TDdeAnswer::Ack) << c.item;
    if (c.answer == nullptr) {
      EXPECT_FALSE(answer.Data.has_value()) << c.item;
    } else {
      ASSERT_TRUE(answer.Data.has_value()) << c.item;
      EXPECT_EQ(*answer.Data, c.answer);
    }
  }
  // Help answers in format 1 only; format 2 gets no data.
  EXPECT_FALSE(rig.Manager.ClientRequest(1, system, "Help", 2).Data.has_value());
  EXPECT_NE(rig.Manager.ClientRequest(1, system, "Help", 1).Data->find("DATA"), std::string::npos);
  EXPECT_FALSE(rig.Database.ItemExists("ST01.TEMP"));
}

TEST(DdeLayer, BadTransactionsAreErrorsAndChangeNothing) {
  TDdeRig rig;
  const std::int64_t conv = rig.Connect(1);
  ASSERT_NE(conv, 0);
  const std::string huge(1 << 20, 'A');
  struct TCase {
    const char* what;
    std::uint64_t client;
    std::int64_t conversation;
    std::string item;
    std::int64_t format;
    bool unknownConversation;
  } cases[] = {
      {"unknown conversation", 1, 999, "ST01.TEMP", 1, true},
      {"another client's conversation", 2, conv, "ST01.TEMP", 1, true},
      {"a 1 MiB item name", 1, conv, huge, 1, false},
      {"256-byte item name", 1, conv, std::string(256, 'B'), 1, false},
      {"a line feed in the name", 1, conv, "ST01\nTEMP", 1, false},
      {"a zero byte in the name", 1, conv, std::string("ST01\0TEMP", 9), 1, false},
      {"an empty name", 1, conv, "", 1, false},
      {"format 0", 1, conv, "ST01.TEMP", 0, false},
      {"format -1", 1, conv, "ST01.TEMP", -1, false},
      {"format 65536", 1, conv, "ST01.TEMP", 65536, false},
  };
  // Request, poke and advise start must all fail. A conversation of another client counts as
  // unknown; bad names and formats 0, -1 and 65536 are errors on a known conversation.
  for (const TCase& c : cases) {
    const TDdeAnswer answers[] = {
        rig.Manager.ClientRequest(c.client, c.conversation, c.item, c.format),
        rig.Manager.ClientPoke(c.client, c.conversation, c.item, c.format, "1"),
        rig.Manager.ClientAdviseStart(c.client, c.conversation, c.item, c.format),
    };
    for (const TDdeAnswer& a : answers) {
      EXPECT_EQ(a.Kind, TDdeAnswer::Error) << c.what;
      EXPECT_EQ(a.UnknownConversation, c.unknownConversation) << c.what;
      // Error messages stay under 200 bytes even for the 1 MiB name.
      EXPECT_LT(a.Message.size(), 200u) << c.what;
    }
  }
  EXPECT_EQ(rig.Manager.ClientAdviseStop(1, 999, "X").Kind, TDdeAnswer::Error);
  EXPECT_EQ(rig.Manager.ClientExecute(1, 999, "[Go]").Kind, TDdeAnswer::Error);
  EXPECT_EQ(rig.Manager.ClientDisconnect(2, conv).Kind, TDdeAnswer::Error);
  EXPECT_EQ(rig.Manager.ClientConnect(1, "VIDidada", huge).Kind, TDdeAnswer::Error);
  // None of the refused calls created an item or a link.
  EXPECT_EQ(rig.Database.Count(), 0);
  EXPECT_EQ(rig.Manager.LinkCount(), 0u);

  // After its disconnect the conversation is unknown.
  EXPECT_EQ(rig.Manager.ClientDisconnect(1, conv).Kind, TDdeAnswer::Ack);
  EXPECT_TRUE(rig.Manager.ClientRequest(1, conv, "ST01.TEMP", 1).UnknownConversation);
  EXPECT_EQ(rig.Database.Count(), 0);
}

TEST(DdeLayer, LinksAreCountedOncePerConversationAndStoppedWhenTheyEnd) {
  TDdeRig rig;
  const std::int64_t a = rig.Connect(1);
  const std::int64_t b = rig.Connect(2, "data");
  EXPECT_EQ(rig.Manager.ClientAdviseStart(1, a, "ST01.TEMP", 1).Kind, TDdeAnswer::Ack);
  // This start differs only in case, so it is the same link: the count on ST01.TEMP ends at 2, one
  // per conversation, not one per start.
  EXPECT_EQ(rig.Manager.ClientAdviseStart(1, a, "st01.temp", 1).Kind, TDdeAnswer::Ack);
  EXPECT_EQ(rig.Manager.ClientAdviseStart(2, b, "ST01.TEMP", 1).Kind, TDdeAnswer::Ack);
  EXPECT_EQ(rig.Manager.ClientAdviseStart(2, b, "ST01.RAIN", 1).Kind, TDdeAnswer::Ack);
  EXPECT_EQ(rig.Count("ST01.TEMP"), 2);
  // A stop without a link is refused and leaves the count alone.
  EXPECT_EQ(rig.Manager.ClientAdviseStop(1, a, "ST01.RAIN").Kind, TDdeAnswer::Nack);
  EXPECT_EQ(rig.Count("ST01.RAIN"), 1);

  rig.Publish("ST01.TEMP", "1");
  // A stop spelt in yet another case ends a's link, so client 1 gets only the first value and
  // client 2 gets both.
  EXPECT_EQ(rig.Manager.ClientAdviseStop(1, a, "ST01.Temp").Kind, TDdeAnswer::Ack);
  rig.Publish("ST01.TEMP", "2");
  EXPECT_EQ(rig.Transport.Received(1), (std::vector<std::string>{"ST01.TEMP=1"}));
  EXPECT_EQ(rig.Transport.Received(2), (std::vector<std::string>{"ST01.TEMP=1", "ST01.TEMP=2"}));

  // The client going away ends all its links, bringing both counts to 0, so the next publish sends
  // nothing and Sent stays at 3.
  rig.Manager.ClientGone(2);
  EXPECT_EQ(rig.Count("ST01.TEMP"), 0);
  EXPECT_EQ(rig.Count("ST01.RAIN"), 0);
  rig.Publish("ST01.TEMP", "3");
  EXPECT_EQ(rig.Transport.Sent.size(), 3u);

  // Shutdown ends every conversation and tells its client.
  const std::int64_t c = rig.Connect(3);
  rig.Manager.ClientAdviseStart(3, c, "ST01.TEMP", 1);
  // Closing everything drops the count on ST01.TEMP to 0 and leaves no conversations.
  rig.Manager.CloseAllConversations();
  EXPECT_EQ(rig.Count("ST01.TEMP"), 0);
  EXPECT_EQ(rig.Manager.ConversationCount(), 0u);
  ASSERT_EQ(rig.Transport.Ended.size(), 2u);  // a and c
}

TEST(DdeLayer, AClientThatDoesNotReadIsDroppedAndTheOthersGetEverything) {
  TDdeRig rig;
  const std::int64_t a = rig.Connect(1);
  const std::int64_t b = rig.Connect(2);
  const std::int64_t b2 = rig.Connect(2);
  rig.Manager.ClientAdviseStart(1, a, "ST01.TEMP", 1);
  rig.Manager.ClientAdviseStart(2, b, "ST01.TEMP", 1);
  rig.Manager.ClientAdviseStart(2, b2, "ST01.TEMP", 1);
  rig.Manager.ClientAdviseStart(2, b2, "ST01.RAIN", 1);
  // The first value reaches every link before client 2 gets stuck.
  rig.Publish("ST01.TEMP", "1");
  rig.Transport.Stuck.insert(2);
  // Client 2 has two conversations and three links; once its sends fail the whole client is
  // dropped. TEMP keeps only a's link, RAIN falls to 0, one conversation remains and a single
  // error is logged.
  rig.Publish("ST01.TEMP", "2");
  rig.Publish("ST01.TEMP", "3");

  EXPECT_EQ(rig.Transport.Received(1),
            (std::vector<std::string>{"ST01.TEMP=1", "ST01.TEMP=2", "ST01.TEMP=3"}));
  ASSERT_EQ(rig.Transport.Dropped.size(), 1u);
  EXPECT_EQ(rig.Transport.Dropped[0].first, 2u);
  EXPECT_EQ(rig.Count("ST01.TEMP"), 1);
  EXPECT_EQ(rig.Count("ST01.RAIN"), 0);
  EXPECT_EQ(rig.Manager.ConversationCount(), 1u);
  EXPECT_EQ(rig.Manager.ClientsDropped(), 1u);
  ASSERT_EQ(rig.Status.Messages.size(), 1u);
  // rfind at position 0 checks that the message starts with this text.
  EXPECT_EQ(rig.Status.Messages[0].rfind("Error 180: DDE Error - client 2 does not read", 0), 0u)
      << rig.Status.Messages[0];
}

TEST(DdeLayer, DataOperationsRaiseBeforeInitialisation) {
  FakeClock clock;
  TDDEMLManager manager(clock);
  // Configuration alone names the service, but item data calls throw logic_error and connects get
  // a Nack until Initialize.
  ConfigureDecoderDdeManager(manager);
  EXPECT_EQ(manager.FirstServiceName(), "VIDidada");
  EXPECT_THROW(manager.SetServerItemData("VIDidada", "DATA", "X", "1"), std::logic_error);
  EXPECT_THROW(manager.GetServerItemData("VIDidada", "DATA", "X"), std::logic_error);
  EXPECT_EQ(manager.ClientConnect(1, "VIDidada", "DATA").Kind, TDdeAnswer::Nack);
  manager.Initialize();
  EXPECT_NO_THROW(manager.SetServerItemData("VIDidada", "DATA", "X", "1"));
}

TEST(DdeLayer, NullPokesAreRefusedAndExecutesAcknowledged) {
  TDdeRig rig;
  const std::int64_t conv = rig.Connect(1);
  // An empty poke is refused and creates nothing, while an execute is acknowledged without
  // touching any item.
  EXPECT_EQ(rig.Manager.ClientPoke(1, conv, "ST01.X", 1, "").Kind, TDdeAnswer::Nack);
  EXPECT_FALSE(rig.Database.ItemExists("ST01.X"));
  EXPECT_EQ(rig.Manager.ClientExecute(1, conv, "[Decode()]").Kind, TDdeAnswer::Ack);
  EXPECT_EQ(rig.Database.Count(), 0);
}

TEST(DdeLayer, TheDebugLogRecordsTransactionsOnlyWhileOn) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("qv_dde_log_" + std::to_string(::getpid()) + ".LOG");
  std::filesystem::remove(log);
  TDdeRig rig;
  // Only transactions between switching the file log on and off are written. The ITEMS connect
  // before it and the SYSTEM connect after it must not appear, and lines end in CR LF.
  rig.Connect(1, "ITEMS");
  rig.Manager.SetDebugState(TDDEMLDebugState::dbFile, log.string());
  const std::int64_t conv = rig.Connect(1);
  rig.Manager.ClientPoke(1, conv, "ST01.SETPOINT", 1, "3.5");
  rig.Manager.SetDebugState(TDDEMLDebugState::dbNone, "");
  rig.Connect(1, "SYSTEM");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_NE(s.find("\"DATA\": conversation"), std::string::npos) << s;
  EXPECT_NE(s.find("poke conversation"), std::string::npos) << s;
  EXPECT_EQ(s.find("ITEMS"), std::string::npos) << s;
  EXPECT_EQ(s.find("SYSTEM"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\n"), std::string::npos);
  std::filesystem::remove(log);
}

// A main thread that never gets to the posted drains.
class TIdlePoster : public IMainThreadPoster {
 public:
  // Discards every posted call, so queued advise values stay queued until the test drains them
  // itself.
  void PostToMainThread(std::function<void()>) override {}
};

TEST(DdeLayer, AFullAdviseQueueEndsTheLinksThatMissedValues) {
  TIdlePoster poster;
  TDatabaseSeams seams;
  seams.MainThread = &poster;
  TDdeRig rig(seams);
  // With a bound of 3, the three TEMP values fill the queue; the RAIN value and the fourth TEMP
  // value are dropped. The drain sends the three queued values and ends, in that order, the TEMP
  // and RAIN conversations whose links missed a value, while WIND keeps its link.
  rig.Database.SetAdviseQueueBound(3);
  const std::int64_t temp = rig.Connect(1);
  const std::int64_t rain = rig.Connect(2);
  const std::int64_t wind = rig.Connect(3);
  rig.Manager.ClientAdviseStart(1, temp, "ST01.TEMP", 1);
  rig.Manager.ClientAdviseStart(2, rain, "ST01.RAIN", 1);
  rig.Manager.ClientAdviseStart(3, wind, "ST01.WIND", 1);
  // Values put from this thread are queued, and the idle poster never runs the drains, so they
  // wait for DrainAdviseQueue.
  std::thread writer([&] {
    for (const char* v : {"1", "2", "3"}) rig.Database.PutValue("ST01.TEMP", v);
    rig.Database.PutValue("ST01.RAIN", "1");  // past the bound: dropped
    // The lower-case name is the same item as ST01.TEMP.
    rig.Database.PutValue("st01.temp", "4");  // dropped
  });
  writer.join();
  EXPECT_EQ(rig.Database.QueuedAdviseCount(), 3u);
  EXPECT_EQ(rig.Database.DrainAdviseQueue(), 3u);

  EXPECT_EQ(rig.Transport.Received(1),
            (std::vector<std::string>{"ST01.TEMP=1", "ST01.TEMP=2", "ST01.TEMP=3"}));
  ASSERT_EQ(rig.Transport.Ended.size(), 2u);
  EXPECT_EQ(rig.Transport.Ended[0].first, temp);
  EXPECT_EQ(rig.Transport.Ended[1].first, rain);
  EXPECT_EQ(rig.Count("ST01.TEMP"), 0);
  EXPECT_EQ(rig.Count("ST01.RAIN"), 0);
  EXPECT_EQ(rig.Count("ST01.WIND"), 1);
  ASSERT_EQ(rig.Status.Messages.size(), 1u);
  EXPECT_EQ(rig.Status.Messages[0],
            "Error 180: DDE Error - the advise queue was full: 2 values were dropped and the 2 "
            "conversations whose links missed them were ended");
  // The queue works again afterwards.
  std::thread later([&] { rig.Database.PutValue("ST01.WIND", "7"); });
  later.join();
  EXPECT_EQ(rig.Database.DrainAdviseQueue(), 1u);
  EXPECT_EQ(rig.Transport.Received(3), (std::vector<std::string>{"ST01.WIND=7"}));
}

}  // namespace
}  // namespace qv
