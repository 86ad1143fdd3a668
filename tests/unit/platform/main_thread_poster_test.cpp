// Calls posted from other threads run on the main thread, each thread's in
// the order it posted them; calls still pending when the poster goes are
// dropped.
#include "platform/main_thread_poster.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

// QCoreApplication holds on to argc and argv for its whole life, so they live at namespace scope
// and not on a test's stack.
int argc = 1;
char name[] = "main_thread_poster_test";
char* argv[] = {name, nullptr};

TEST(MainThreadPoster, CallsFromOtherThreadsRunOnTheMainThreadInPostingOrder) {
  QCoreApplication app(argc, argv);
  TQtMainThreadPoster poster;
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  // Counts calls that ran off the main thread. It is atomic because such calls could run at the
  // same time as each other.
  std::atomic<int> offThread{0};
  const std::thread::id mainId = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        poster.PostToMainThread([&, t, i] {
          if (std::this_thread::get_id() != mainId) ++offThread;
          seen[t].push_back(i);
        });
      }
    });
  }
  // All 8000 calls are queued before any event is processed, so the order check covers calls that
  // are already waiting as well as calls that arrive one by one.
  for (std::thread& thread : threads) thread.join();
  QElapsedTimer elapsed;
  elapsed.start();
  auto total = [&] {
    std::size_t n = 0;
    for (const auto& calls : seen) n += calls.size();
    return n;
  };
  // The events are pumped in slices of up to 50 ms until every call has run or 10 seconds pass, so
  // a lost call fails the size check instead of hanging the test.
  while (total() < kThreads * kCalls && elapsed.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls)) << t;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i) << t;
  }
}

TEST(MainThreadPoster, PendingCallsAreDroppedWithThePoster) {
  QCoreApplication app(argc, argv);
  bool ran = false;
  {
    TQtMainThreadPoster poster;
    // The poster is destroyed before events are processed, so the queued call must be discarded
    // and `ran` stays false.
    poster.PostToMainThread([&ran] { ran = true; });
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qv
