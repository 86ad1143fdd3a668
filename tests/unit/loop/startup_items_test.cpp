/*
 * Checks CreateStartupItems, which fills the item database from the general setup's station list
 * and from a setup server asked for each station's sensors. The fixture pairs a fake clock and an
 * empty database with a scripted server that records each parameter key it is asked for. Tests can
 * therefore check both the items made and the order of the queries. Global status items come
 * first, then each station's status items and its sensor items. Existing items keep their values.
 * A station whose query fails or throws keeps its status items but ends the creation, so later
 * stations get none.
 */
#include "core/startup_items.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/scripted_setup_server.h"
#include "items/database.h"

namespace qv {
namespace {

class StartupItemsTest : public ::testing::Test {
 protected:
  std::vector<std::string> Keys() const { return database_.Keys(); }
  bool Has(const std::string& key) const { return database_.ItemExists(key); }

  FakeClock clock_;
  TQVDataBase database_{64, nullptr, 64, clock_};
  TScriptedSetupServer setup_;
  TGeneralSetup general_;
};

// An empty station list makes no items, not even the global ones, and asks the server nothing.
TEST_F(StartupItemsTest, NoStationListCreatesNothing) {
  CreateStartupItems(database_, setup_, general_);
  EXPECT_TRUE(Keys().empty());
  EXPECT_TRUE(setup_.Asked.empty());
}

TEST_F(StartupItemsTest, GlobalStatusAndSensorItemsForEveryStation) {
  general_.StationList = "RIVER1,LAKE2";
  setup_.Parameters["Station:RIVER1,Sensors"] = "WL,Q";
  setup_.Parameters["Station:LAKE2,Sensors"] = "TEMP";
  CreateStartupItems(database_, setup_, general_);
  for (const char* key :
       {"$TIMETAG", "$REALTIME", "$DECODETYPE", "$QUALITY", "$STATUS", "$ERROR",
        "RIVER1.$LASTUPDATE", "RIVER1.$SATID", "RIVER1.$POLLSTATUS", "RIVER1.$CHANNEL",
        "RIVER1.$MODULATION", "RIVER1.WL", "RIVER1.Q", "LAKE2.$PARITY", "LAKE2.TEMP"}) {
    EXPECT_TRUE(Has(key)) << key;
  }
  // Six global items, sixteen status items for each of the two stations, and three sensors: 6 + 32
  // + 3 = 41.
  EXPECT_EQ(Keys().size(), 6u + 2 * 16 + 3);
  // Stations are asked in list order, with one query each.
  EXPECT_EQ(setup_.Asked,
            (std::vector<std::string>{"Station:RIVER1,Sensors", "Station:LAKE2,Sensors"}));
}

// An item that already exists is not reset, so its value 1.25 survives the creation.
TEST_F(StartupItemsTest, ExistingItemsKeepTheirValues) {
  general_.StationList = "RIVER1";
  setup_.Parameters["Station:RIVER1,Sensors"] = "WL";
  database_.AddItem("RIVER1.WL");
  ASSERT_TRUE(database_.SetValue("RIVER1.WL", "1.25"));
  CreateStartupItems(database_, setup_, general_);
  std::string value;
  database_.GetValue("RIVER1.WL", value);
  EXPECT_EQ(value, "1.25");
}

// RIVER1 has no sensors parameter scripted, so no sensor item is made for it, while its status
// items still are.
TEST_F(StartupItemsTest, AStationWithoutSensorsGetsItsStatusItemsOnly) {
  general_.StationList = "RIVER1,LAKE2";
  setup_.Parameters["Station:LAKE2,Sensors"] = "TEMP";  // RIVER1 answers "ERROR"
  CreateStartupItems(database_, setup_, general_);
  EXPECT_FALSE(Has("RIVER1.ERROR"));
  EXPECT_TRUE(Has("RIVER1.$SATID"));
  EXPECT_TRUE(Has("LAKE2.TEMP"));
}

TEST_F(StartupItemsTest, AFailingStationEndsTheCreation) {
  general_.StationList = "RIVER1,LAKE2";
  // Both a failed call and a thrown exception are tried. The database is cleared before each run
  // so the second starts fresh.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "fails");
    database_.Clear();
    setup_.OnGetParameter =
        [&](const std::string& key) -> std::optional<std::optional<std::string>> {
      if (key != "Station:RIVER1,Sensors") return std::nullopt;
      if (throws) throw std::runtime_error("gone");
      return std::optional<std::string>();  // the call failed
    };
    CreateStartupItems(database_, setup_, general_);
    // The global items and RIVER1's status items exist, so the failure comes after the station's
    // status items but stops LAKE2 entirely.
    EXPECT_TRUE(Has("$TIMETAG"));
    EXPECT_TRUE(Has("RIVER1.$SATID"));
    EXPECT_FALSE(Has("LAKE2.$SATID"));
  }
}

}  // namespace
}  // namespace qv
