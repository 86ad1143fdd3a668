// Live updates: rows coalesced per flush, only the rows a page shows,
// status lines and state, bad messages from pages, and a writer thread
// beside the flushes.
#include "publish/web/web_live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "fakes/web_fakes.h"

namespace qv {
namespace {

// Parses text as JSON. On bad text it records a test failure but still returns, giving back
// whatever value the parser left.
TJsonValue Json(const std::string& text) {
  TJsonValue v;
  TJsonError e;
  EXPECT_TRUE(ParseJson(text, v, e)) << text;
  return v;
}

// WebModelFixture supplies the Model, the Source and the other fakes; Live is built on that Model.
class WebLiveTest : public ::testing::Test, protected WebModelFixture {
 protected:
  TWebLive Live{Model};
};

// Client 1 watches A.WL and B.WL, client 2 watches C.WL, and client 3 watches nothing.
TEST_F(WebLiveTest, ManyChangesOfARowBetweenFlushesSendOnlyItsNewestValueToPagesShowingIt) {
  Live.AddClient(1);
  Live.AddClient(2);
  Live.AddClient(3);
  ASSERT_TRUE(Live.ClientMessage(1, R"({"watch":"items","names":["A.WL","B.WL"]})"));
  ASSERT_TRUE(Live.ClientMessage(2, R"({"watch":"items","names":["C.WL"]})"));
  // A thousand values for one row between two flushes must become a single entry holding the last
  // one, "999".
  for (int i = 0; i < 1000; ++i) Live.ItemPublished("A.WL", std::to_string(i), 46000.5);
  // No page watches Z.WL, so its change is sent to nobody.
  Live.ItemPublished("Z.WL", "not shown", 46000.5);
  // Flush gives one (client id, message text) pair per page that has something to receive, and
  // clears what was pending.
  const auto out = Live.Flush();
  ASSERT_EQ(out.size(), 1u);  // page 2 shows nothing that changed; page 3 watches nothing
  EXPECT_EQ(out[0].first, 1u);
  const TJsonValue m = Json(out[0].second);
  EXPECT_EQ(m.Find("type")->AsString(), "items");
  ASSERT_EQ(m.Find("items")->Items().size(), 1u);
  EXPECT_EQ(m.Find("items")->Items()[0].Find("name")->AsString(), "A.WL");
  EXPECT_EQ(m.Find("items")->Items()[0].Find("value")->AsString(), "999");
  EXPECT_FALSE(m.Find("items")->Items()[0].Find("time")->AsString().empty());
  // The pending changes were used up by the first Flush, so a second Flush with nothing new sends
  // nothing.
  EXPECT_TRUE(Live.Flush().empty());  // nothing new
}

TEST_F(WebLiveTest, StatusPagesGetNewLinesOldestFirstAndTheStateWhenItChanges) {
  Live.AddClient(7);
  ASSERT_TRUE(Live.ClientMessage(7, R"({"watch":"status"})"));
  auto out = Live.Flush();
  // A page that starts watching the status gets the current state once, even before any line is
  // added.
  ASSERT_EQ(out.size(), 1u);  // the state, once, for a new page
  EXPECT_NE(Json(out[0].second).Find("state"), nullptr);
  Live.StatusLineAdded("first.");
  Live.StatusLineAdded("second.");
  out = Live.Flush();
  ASSERT_EQ(out.size(), 1u);
  TJsonValue m = Json(out[0].second);
  EXPECT_EQ(m.Find("lines")->Items()[0].AsString(), "first.");
  EXPECT_EQ(m.Find("lines")->Items()[1].AsString(), "second.");
  // Lines alone do not repeat the state, because the state has not changed since the page received
  // it.
  EXPECT_EQ(m.Find("state"), nullptr);
  Source.State.Paused = true;
  // After the pause is set, the next message carries both the cleared flag and the new state, with
  // paused true.
  Live.StatusCleared();
  out = Live.Flush();
  ASSERT_EQ(out.size(), 1u);
  m = Json(out[0].second);
  EXPECT_TRUE(m.Find("cleared")->AsBool());
  EXPECT_TRUE(m.Find("state")->Find("paused")->AsBool());
  EXPECT_TRUE(Live.Flush().empty());
}

TEST_F(WebLiveTest, MessagesAPageMayNotSendAreRefusedAndLeaveItsWatchAlone) {
  Live.AddClient(1);
  ASSERT_TRUE(Live.ClientMessage(1, R"({"watch":"items","names":["A"]})"));
  std::string tooMany = R"({"watch":"items","names":[)";
  // The bound is inclusive, giving kMaxWatchedRows + 1 names, one over the limit. The ternary puts
  // a comma before every name except the first.
  for (std::size_t i = 0; i <= TWebLive::kMaxWatchedRows; ++i) tooMany += (i ? ",\"x\"" : "\"x\"");
  tooMany += "]}";
  // Each entry is refused for a different reason: empty text, not JSON, not an object, a watch
  // that is not text or is unknown, names missing, not an array, holding a number or nested
  // arrays, too many names, or text one byte over kMaxClientMessageBytes.
  const std::string refused[] = {
      "",
      "not json",
      "[]",
      R"({"watch":1})",
      R"({"watch":"everything"})",
      R"({"watch":"items"})",
      R"({"watch":"items","names":"A"})",
      R"({"watch":"items","names":[1]})",
      R"({"watch":"items","names":[[[[["deep"]]]]]})",
      tooMany,
      std::string(TWebLive::kMaxClientMessageBytes + 1, ' '),
  };
  for (const std::string& message : refused) {
    EXPECT_FALSE(Live.ClientMessage(1, message)) << message.substr(0, 60);
  }
  EXPECT_FALSE(Live.ClientMessage(99, R"({"watch":"status"})"));  // not a client
  // The watch on "A" set before the refusals still holds, so a change to A reaches the page.
  Live.ItemPublished("A", "1", 0);
  EXPECT_EQ(Live.Flush().size(), 1u);
  // Watching "none" removes the page's rows, so the next change to A sends nothing.
  EXPECT_TRUE(Live.ClientMessage(1, R"({"watch":"none"})"));
  Live.ItemPublished("A", "2", 0);
  EXPECT_TRUE(Live.Flush().empty());
}

TEST_F(WebLiveTest, TooManyDistinctChangesAskThePagesToReadTheirRowsAgain) {
  Live.AddClient(1);
  ASSERT_TRUE(Live.ClientMessage(1, R"({"watch":"items","names":["K0"]})"));
  // The bound is inclusive, so kMaxPendingItems + 1 distinct names are pending at once, one more
  // than the limit.
  for (std::size_t i = 0; i <= TWebLive::kMaxPendingItems; ++i) {
    Live.ItemPublished("K" + std::to_string(i), "v", 0);
  }
  const auto out = Live.Flush();
  ASSERT_EQ(out.size(), 1u);
  // Once the pending changes overflow, the page gets only a resync request, even though it watches
  // just K0, and no rows.
  EXPECT_EQ(out[0].second, R"({"type":"resync"})");
  Live.ItemPublished("K0", "after", 0);
  // After the resync, the next flush sends rows again as usual.
  EXPECT_NE(Live.Flush().at(0).second.find("after"), std::string::npos);
}

TEST_F(WebLiveTest, AWriterThreadBesideTheFlushesLosesNoFinalValue) {
  Live.AddClient(1);
  ASSERT_TRUE(Live.ClientMessage(1, R"({"watch":"items","names":["A","B"]})"));
  std::atomic<bool> done{false};
  // The writer publishes while the main thread flushes. Odd i go to A and even i to B, so the last
  // values are 19999 for A and 20000 for B.
  std::thread writer([&] {
    for (int i = 0; i <= 20000; ++i) {
      Live.ItemPublished(i % 2 ? "A" : "B", std::to_string(i), 0);
    }
    done = true;
  });
  std::map<std::string, std::string> last;
  // Later messages overwrite earlier ones per row name, so last ends up holding the newest value
  // the pages were sent.
  const auto take = [&] {
    for (const auto& [id, text] : Live.Flush()) {
      const TJsonValue message = Json(text);
      for (const TJsonValue& item : message.Find("items")->Items()) {
        last[item.Find("name")->AsString()] = item.Find("value")->AsString();
      }
    }
  };
  while (!done) take();
  writer.join();
  // A final flush after join picks up changes the writer made after the loop's last flush.
  take();
  EXPECT_EQ(last["A"], "19999");
  EXPECT_EQ(last["B"], "20000");
}

}  // namespace
}  // namespace qv
