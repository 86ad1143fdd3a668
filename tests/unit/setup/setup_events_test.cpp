/*
 * Checks that TSetupEventSinks hands each fired event to every sink advised with a nonzero cookie
 * and stops after Unadvise. It also checks that a sink unadvised by another sink during delivery
 * of the same event is skipped.
 */
#include <gtest/gtest.h>

#include <functional>

#include "setup/setup_server.h"

namespace qv {
namespace {

struct TRecordingSink : ISetupEventSink {
  std::vector<int> Seen;
  std::function<void()> OnEvent;
  void SetupEvent(const TSetupEvent& event) override {
    Seen.push_back(event.DispatchId);
    if (OnEvent) OnEvent();
  }
};

TEST(SetupEventSinks, DeliversToEveryAdvisedSinkUntilUnadvised) {
  TSetupEventSinks sinks;
  TRecordingSink a;
  TRecordingSink b;
  const auto ca = sinks.Advise(&a);
  const auto cb = sinks.Advise(&b);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(sinks.Advise(nullptr), 0u);
  sinks.Fire({seRefresh, {Variant("{APP}")}});
  EXPECT_TRUE(sinks.Unadvise(ca));
  EXPECT_FALSE(sinks.Unadvise(ca));
  sinks.Fire({seShutdown, {}});
  // Seen holds dispatch ids, so these expectations take seRefresh as 1 and seShutdown as 3; a
  // missed the shutdown because its cookie was withdrawn first.
  EXPECT_EQ(a.Seen, (std::vector<int>{1}));
  EXPECT_EQ(b.Seen, (std::vector<int>{1, 3}));
}

TEST(SetupEventSinks, ASinkMayUnadviseAnotherWhileAnEventIsDelivered) {
  TSetupEventSinks sinks;
  TRecordingSink first;
  TRecordingSink second;
  sinks.Advise(&first);
  const auto c2 = sinks.Advise(&second);
  first.OnEvent = [&] { sinks.Unadvise(c2); };
  sinks.Fire({seUserChange, {Variant("{APP}"), Variant("JOE"), Variant("x")}});
  EXPECT_EQ(first.Seen.size(), 1u);
  EXPECT_TRUE(second.Seen.empty());
  EXPECT_EQ(sinks.Count(), 1u);
}

}  // namespace
}  // namespace qv
