// The six handlers of the DDE layer's events, on a fake layer and a real
// item database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/recording_status_sink.h"
#include "items/database.h"
#include "publish/dde/dde_server.h"

namespace qv {
namespace {

// Stands in for the service layer: only VIDidada is registered, every read returns whatever Poked
// holds, and every write is recorded as "topic|item=value" in Stored.
class TFakeLayer : public IDdeServiceLayer {
 public:
  std::string Poked;
  std::vector<std::string> Stored;  // "topic|item=value"
  std::string FirstServiceName() const override { return "VIDidada"; }
  bool IsServiceRegistered(const std::string& name) const override { return name == "VIDidada"; }
  std::string GetServerItemData(const std::string&, const std::string&,
                                const std::string&) override {
    return Poked;
  }
  void SetServerItemData(const std::string&, const std::string& topic, const std::string& item,
                         const std::string& value) override {
    Stored.push_back(topic + "|" + item + "=" + value);
  }
};

class DdeHandlers : public ::testing::Test {
 protected:
  // The database sits on the fake layer with topic DATA and auto-create on, so handlers that meet
  // an unknown item create it.
  DdeHandlers() : database(1024, &layer, 1024, clock, nullptr, "{APP}") {
    database.SetTopic("DATA");
    database.SetAutoCreate(true, "");
  }
  FakeClock clock;
  TFakeLayer layer;
  TVIDidadaDatabase database;
  TRecordingStatusSink status;
  // Declared last because it is built on layer, database and status.
  TDecoderDdeServer server{layer, database, status};
};

TEST_F(DdeHandlers, ConnectAllowsTheThreeTopicsInAnyCaseAndAnyService) {
  struct TCase {
    const char* service;
    const char* topic;
    bool allow;
  } cases[] = {{"VIDidada", "DATA", true},      {"VIDidada", "Data", true},
               {"VIDidada", "dataserve", true}, {"VIDidada", "System", true},
               {"other", "DATA", true},         {"VIDidada", "ITEMS", false},
               {"VIDidada", "DATA ", false},    {"VIDidada", "", false}};
  // Topics are matched without regard to case but otherwise exactly, so the trailing space and the
  // empty topic are refused; the service name plays no part here.
  for (const TCase& c : cases) {
    // Each flag starts as the opposite of the expected answer, so the check proves the handler
    // wrote it.
    bool allow = !c.allow;
    server.DecoderDDEMLMngrConnectReceived(c.service, c.topic, allow);
    EXPECT_EQ(allow, c.allow) << c.service << "|" << c.topic;
  }
}

TEST_F(DdeHandlers, AdviseStartLinksOnlyTextOnDataOfARegisteredService) {
  struct TCase {
    const char* service;
    const char* topic;
    TDDEMLClipFmtType format;
    bool allow;
    int count;  // the item's advise count afterwards; -999: no item
  } cases[] = {
      {"VIDidada", "DATA", cfText, true, 1},          {"VIDidada", "data", cfText, true, 1},
      {"VIDidada", "DATASERVE", cfText, false, -999}, {"VIDidada", "SYSTEM", cfText, false, -999},
      {"VIDidada", "DATA", cfBitmap, false, -999},    {"VIDidada", "DATA", cfCustom, false, -999},
      {"VIDidada", "DATA", cfNone, false, -999},      {"Other", "DATA", cfText, false, -999},
  };
  // Only text on DATA of the registered service allows the link and creates the item with count 1;
  // DATASERVE, SYSTEM, other formats and unknown services are refused without creating the item.
  int n = 0;
  for (const TCase& c : cases) {
    // Each case gets its own item (ST01.ITEM0, ST01.ITEM1, ...), so a refused start can be checked
    // as leaving no item at all.
    const std::string item = "ST01.ITEM" + std::to_string(n++);
    bool allow = !c.allow;
    server.DecoderDDEMLMngrAdviseStartReceived(c.service, c.topic, item, 0, c.format, c.format,
                                               allow);
    EXPECT_EQ(allow, c.allow) << c.topic << " " << c.format;
    const auto state = database.ItemState(item);
    EXPECT_EQ(state ? state->AdviseCount : -999, c.count) << c.topic << " " << c.format;
  }
}

TEST_F(DdeHandlers, AdviseStartOnAMissingItemIsRefusedWhileAutoCreateIsOff) {
  // With auto-create off, a start on a missing item is refused and the item is not created.
  database.SetAutoCreate(false, "");
  bool allow = true;
  server.DecoderDDEMLMngrAdviseStartReceived("VIDidada", "DATA", "ST01.NEW", 0, cfText, 1, allow);
  EXPECT_FALSE(allow);
  EXPECT_FALSE(database.ItemExists("ST01.NEW"));
}

TEST_F(DdeHandlers, AdviseStopCountsDownWhateverTheTopic) {
  bool allow = false;
  // Both starts name the same item in different case, so its count reaches 2.
  server.DecoderDDEMLMngrAdviseStartReceived("VIDidada", "DATA", "ST01.TEMP", 0, cfText, 1, allow);
  server.DecoderDDEMLMngrAdviseStartReceived("VIDidada", "DATA", "st01.temp", 0, cfText, 1, allow);
  // A stop on SYSTEM still lowers the count from 2 to 1, because stops do not look at the topic.
  server.DecoderDDEMLMngrAdviseStopReceived("VIDidada", "SYSTEM", "ST01.TEMP", 0);
  EXPECT_EQ(database.ItemState("ST01.TEMP")->AdviseCount, 1);
  server.DecoderDDEMLMngrAdviseStopReceived("VIDidada", "DATA", "ST01.TEMP", 0);
  EXPECT_EQ(database.ItemState("ST01.TEMP")->AdviseCount, 0);
}

TEST_F(DdeHandlers, RequestReadsDataStoresItAndCreatesMissingItems) {
  // Only ST01.TEMP has a value; the cases read it under both spellings and read ST01.NEW, which
  // auto-create adds empty.
  database.SetValue("ST01.TEMP", "12.5");
  struct TCase {
    const char* service;
    const char* topic;
    const char* item;
    TDDEMLClipFmtType format;
    bool valid;
    const char* stored;  // what reached SetServerItemData; "" none
  } cases[] = {
      {"VIDidada", "DATA", "ST01.TEMP", cfText, true, "DATA|ST01.TEMP=12.5"},
      {"VIDidada", "Data", "st01.temp", cfText, true, "Data|st01.temp=12.5"},
      {"VIDidada", "DATA", "ST01.NEW", cfText, true, "DATA|ST01.NEW="},
      {"VIDidada", "DATASERVE", "ST01.TEMP", cfText, true, ""},
      {"VIDidada", "SYSTEM", "Topics", cfText, false, ""},
      {"VIDidada", "ITEMS", "ST01.TEMP", cfText, false, ""},
      {"VIDidada", "DATA", "ST01.TEMP", cfOEMText, false, ""},
      {"Other", "DATA", "ST01.TEMP", cfText, false, ""},
  };
  // DATA in any case stores the value back under the topic and item as the client spelt them;
  // DATASERVE is valid but stores nothing, while SYSTEM, ITEMS, OEM text and other services are
  // invalid.
  for (const TCase& c : cases) {
    layer.Stored.clear();
    bool valid = !c.valid;
    server.DecoderDDEMLMngrRequestReceived(c.service, c.topic, c.item, 0, c.format, c.format,
                                           valid);
    EXPECT_EQ(valid, c.valid) << c.topic << " " << c.item;
    EXPECT_EQ(layer.Stored, std::string(c.stored).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.stored})
        << c.topic << " " << c.item;
  }
  // The item made by the request is empty and not marked changed.
  const auto created = database.ItemState("ST01.NEW");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->Value, "");
  EXPECT_FALSE(created->Changed);
}

TEST_F(DdeHandlers, PokeIntoDataStoresStampsAndPublishes) {
  bool allow = false;
  // The item is linked first, and the clock is then moved by 60000 so that later stamps differ
  // from the creation stamp.
  server.DecoderDDEMLMngrAdviseStartReceived("VIDidada", "DATA", "ST01.SETPOINT", 0, cfText, 1,
                                             allow);
  clock.Advance(60000);
  struct TCase {
    const char* topic;
    const char* text;
    bool allow;
    const char* value;  // the item's value afterwards
    std::size_t pushes;
  } cases[] = {
      {"DATA", "3.5", true, "3.5", 1},      {"data", "4.5", true, "4.5", 1},
      {"DATASERVE", "9.9", true, "4.5", 0}, {"SYSTEM", "9.9", false, "4.5", 0},
      {"ITEMS", "9.9", false, "4.5", 0},
  };
  // A poke on DATA in any case stores the value, stamps the item and pushes it once under topic
  // DATA in upper case; DATASERVE is allowed but changes nothing, and SYSTEM and ITEMS are
  // refused.
  for (const TCase& c : cases) {
    layer.Stored.clear();
    // The fake layer hands c.text back as the poked data.
    layer.Poked = c.text;
    const double before = database.ItemState("ST01.SETPOINT")->TimeStamp;
    // The clock moves before each poke, so a poke that stamps gives a TimeStamp greater than
    // before.
    clock.Advance(1000);
    allow = !c.allow;
    server.DecoderDDEMLMngrPokeReceived("VIDidada", c.topic, "ST01.SETPOINT", 0, allow);
    EXPECT_EQ(allow, c.allow) << c.topic;
    const auto state = database.ItemState("ST01.SETPOINT");
    EXPECT_EQ(state->Value, c.value) << c.topic;
    EXPECT_EQ(state->TimeStamp > before, c.pushes == 1) << c.topic;
    ASSERT_EQ(layer.Stored.size(), c.pushes) << c.topic;
    if (c.pushes == 1) {
      EXPECT_EQ(layer.Stored[0], std::string("DATA|ST01.SETPOINT=") + c.text);
    }
  }
}

TEST_F(DdeHandlers, ErrorGoesToTheStatusLogWithItsNumber) {
  // meClientTooSlow is logged as error number 180, with "DDE Error - " before the message.
  server.DecoderDDEMLMngrError(TDDEMLMngrError::meClientTooSlow, "client 3 does not read");
  ASSERT_EQ(status.Messages.size(), 1u);
  EXPECT_EQ(status.Messages[0], "Error 180: DDE Error - client 3 does not read");
}

}  // namespace
}  // namespace qv
