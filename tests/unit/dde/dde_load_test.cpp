// Load on the DDE server: clients holding hot links on every item while a
// decoder thread publishes changes at a fixed rate through the advise
// queue.  Every client must receive every change of its items, in publish
// order; the delay from publish to receipt is reported.
//
// ctest runs it short.  The full run:
//   QV_DDE_LOAD_CLIENTS=100 QV_DDE_LOAD_ITEMS=100 QV_DDE_LOAD_SECONDS=30
//   QV_DDE_LOAD_RATE=1000 dde_load_tests   (one command line)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dde_server_thread.h"
#include "fakes/unix_socket.h"

namespace qv {
namespace {

using TSteady = std::chrono::steady_clock;

// Reads a whole number from the environment: unset or empty gives fallback, and text strtol cannot
// parse gives 0.
long EnvOr(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtol(text, nullptr, 10) : fallback;
}

// Steady-clock nanoseconds. The publisher stamps this into each value and the reader subtracts it
// from its own reading, which works because both run in this process.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now().time_since_epoch())
      .count();
}

// A client on a plain socket: one conversation, a link on every item, then
// it reads advise data and checks each item's sequence.
class TLoadClient {
 public:
  // ok_ is false when the connect fails, and Link then fails at once. next_ holds, for each item,
  // the sequence number expected next, starting at 0.
  TLoadClient(const std::string& path, int items)
      : fd_(testing::ConnectUnixSocket(path, 1)),
        ok_(fd_ >= 0),
        next_(static_cast<std::size_t>(items), 0) {}
  ~TLoadClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens the conversation and the links; true when all were accepted.
  bool Link(int items) {
    if (!ok_ || !Send(Request(1, "DdeConnect", "\"VIDidada\",\"DATA\""))) return false;
    std::string line;
    if (!NextLine(line) || line.find("\"result\":") == std::string::npos) return false;
    // Skips the 9 characters of "result": and parses the conversation number after them.
    const std::size_t at = line.find("\"result\":") + 9;
    const long conversation = std::strtol(line.c_str() + at, nullptr, 10);
    std::string batch;
    // All advise starts go in one write, with ids from 2, each linking item Li in format 1. Then
    // each of the items reply lines must carry "result":true.
    for (int i = 0; i < items; ++i) {
      batch += Request(2 + i, "DdeAdviseStart",
                       std::to_string(conversation) + ",\"L" + std::to_string(i) + "\",1");
    }
    if (!Send(batch)) return false;
    for (int i = 0; i < items; ++i) {
      if (!NextLine(line) || line.find("\"result\":true") == std::string::npos) return false;
    }
    return true;
  }

  // Reads until every item reached `totals` (or the deadline passed).
  void Receive(const std::vector<std::atomic<std::uint64_t>>& totals,
               const std::atomic<bool>& published, TSteady::time_point deadline) {
    std::string line;
    while (TSteady::now() < deadline) {
      // Stops only once publishing has ended and every item's next expected sequence equals its
      // published total; a match seen while publishing is still running is not final.
      if (published.load() && Complete(totals)) return;
      // A failed read is retried until the deadline.
      if (!NextLine(line)) continue;
      const std::size_t item = line.find("\"Item\":\"L");
      const std::size_t data = line.find("\"Data\":\"");
      // Lines without both an item and a data field, such as replies, are skipped.
      if (item == std::string::npos || data == std::string::npos) continue;
      const std::int64_t received = NowNs();
      // The index follows "Item":"L (9 characters), and the data "seq|sentNs" follows "Data":" (8
      // characters). So end stops at the bar and end + 1 points at the publish time.
      const auto index =
          static_cast<std::size_t>(std::strtoul(line.c_str() + item + 9, nullptr, 10));
      char* end = nullptr;
      const std::uint64_t seq = std::strtoull(line.c_str() + data + 8, &end, 10);
      const std::int64_t sent = std::strtoll(end + 1, nullptr, 10);
      if (index >= next_.size()) continue;
      // A sequence other than the expected one counts as out of order, and the expectation resumes
      // after it, so one gap counts once.
      if (seq != next_[index]) ++outOfOrder_;
      next_[index] = seq + 1;
      ++count_;
      delays_.push_back(received - sent);
    }
  }

  bool Complete(const std::vector<std::atomic<std::uint64_t>>& totals) const {
    for (std::size_t i = 0; i < next_.size(); ++i) {
      if (next_[i] != totals[i].load()) return false;
    }
    return true;
  }
  std::uint64_t Count() const { return count_; }
  std::uint64_t OutOfOrder() const { return outOfOrder_; }
  const std::vector<std::int64_t>& Delays() const { return delays_; }

 private:
  static std::string Request(int id, const char* method, const std::string& params) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
           "\",\"params\":[" + params + "]}\n";
  }
  bool Send(const std::string& bytes) { return testing::SendAll(fd_, bytes); }
  // Returns the next newline-terminated line, reading more from the socket as needed; false when
  // recv returns 0 or an error. Consumed bytes are erased only once start_ passes 64 KiB, so the
  // buffer is not shifted on every line.
  bool NextLine(std::string& line) {
    for (;;) {
      const std::size_t nl = buffer_.find('\n', start_);
      if (nl != std::string::npos) {
        line.assign(buffer_, start_, nl - start_);
        start_ = nl + 1;
        if (start_ > (1 << 16)) {
          buffer_.erase(0, start_);
          start_ = 0;
        }
        return true;
      }
      char chunk[1 << 16];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
  std::size_t start_ = 0;
  // Indexed by item number: the sequence each item is expected to deliver next.
  std::vector<std::uint64_t> next_;
  std::uint64_t count_ = 0;
  std::uint64_t outOfOrder_ = 0;
  std::vector<std::int64_t> delays_;
};

// Publishes `rate` changes a second for `seconds`, round robin over the
// items, as the decoder's thread does; returns the mean time of one
// publish in nanoseconds.
double Publish(TQVDataBase& database, int items, long rate, long seconds, const char* prefix,
               std::vector<std::atomic<std::uint64_t>>* totals) {
  // Total changes are rate × seconds, e.g. 1000 × 2 = 2000 for the short run.
  const long changes = rate * seconds;
  const auto start = TSteady::now();
  std::int64_t busy = 0;
  std::vector<std::uint64_t> seq(static_cast<std::size_t>(items), 0);
  std::string key;
  for (long i = 0; i < changes; ++i) {
    // Each change waits for its own slot, start + i/rate seconds, computed from the start so
    // lateness does not add up; at 1000/s change 5 is due at 5 ms.
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * 1000000000LL / rate));
    // Change i goes to item i mod items, so with 50 items each item gets every 50th change.
    const auto index = static_cast<std::size_t>(i % items);
    key = prefix + std::to_string(index);
    const std::int64_t t0 = NowNs();
    // The value is "seq|publishNs" for the reader to split; only the PutValue call is timed into
    // busy.
    database.PutValue(key, std::to_string(seq[index]) + "|" + std::to_string(t0));
    busy += NowNs() - t0;
    ++seq[index];
    // The new total is stored after the put, so readers learn how many values of this item to
    // expect.
    if (totals != nullptr) (*totals)[index].store(seq[index]);
  }
  // Guards the mean against zero changes.
  return changes > 0 ? static_cast<double>(busy) / static_cast<double>(changes) : 0;
}

TEST(DdeLoad, EveryClientGetsEveryChangeOfItsItemsInOrder) {
  // Defaults give the short run: 20 clients, 50 items, 2 s at 1000 changes a second.
  const int clients = static_cast<int>(EnvOr("QV_DDE_LOAD_CLIENTS", 20));
  const int items = static_cast<int>(EnvOr("QV_DDE_LOAD_ITEMS", 50));
  const long seconds = EnvOr("QV_DDE_LOAD_SECONDS", 2);
  const long rate = EnvOr("QV_DDE_LOAD_RATE", 1000);
  testing::TDdeServerThread server("load");
  ASSERT_TRUE(server.Listening());
  TQVDataBase& database = server.Rig().Database;

  // The decoder alone: the same rate on items nobody links.
  const double aloneNs = Publish(database, items, rate, std::min(seconds, 2L), "U", nullptr);

  std::vector<std::unique_ptr<TLoadClient>> pool;
  for (int c = 0; c < clients; ++c) {
    pool.push_back(std::make_unique<TLoadClient>(server.Path(), items));
    ASSERT_TRUE(pool.back()->Link(items)) << "client " << c;
  }
  // Every client linked every item, so the layer must hold clients × items links; the count is
  // read on the server thread.
  ASSERT_EQ(server.Ask([&] { return server.Rig().Manager.LinkCount(); }),
            static_cast<std::size_t>(clients) * static_cast<std::size_t>(items));

  std::vector<std::atomic<std::uint64_t>> totals(static_cast<std::size_t>(items));
  std::atomic<bool> published{false};
  // Readers give up 20 s after the planned end of publishing.
  const auto deadline = TSteady::now() + std::chrono::seconds(seconds + 20);
  std::vector<std::thread> readers;
  for (auto& client : pool) {
    // Each reader gets its own client pointer, and shares totals and the flag by reference.
    readers.emplace_back([&, raw = client.get()] { raw->Receive(totals, published, deadline); });
  }
  const auto start = TSteady::now();
  const double linkedNs = Publish(database, items, rate, seconds, "L", &totals);
  // Set after the last put and its total, so a reader that sees true and matching totals has had
  // every value.
  published = true;
  for (std::thread& t : readers) t.join();
  const double elapsed = std::chrono::duration<double>(TSteady::now() - start).count();

  std::vector<std::int64_t> delays;
  std::uint64_t received = 0;
  for (int c = 0; c < clients; ++c) {
    const TLoadClient& client = *pool[static_cast<std::size_t>(c)];
    EXPECT_TRUE(client.Complete(totals)) << "client " << c << " got " << client.Count();
    EXPECT_EQ(client.OutOfOrder(), 0u) << "client " << c;
    received += client.Count();
    delays.insert(delays.end(), client.Delays().begin(), client.Delays().end());
  }
  // Each client receives every change of every item: for the defaults 20 × 1000 × 2 = 40000
  // values.
  EXPECT_EQ(received, static_cast<std::uint64_t>(clients) * static_cast<std::uint64_t>(rate) *
                          static_cast<std::uint64_t>(seconds));
  EXPECT_EQ(server.Ask([&] { return server.Rig().Manager.ClientsDropped(); }), 0u);
  EXPECT_TRUE(server.Ask([&] { return server.Rig().Status.Messages; }).empty());

  std::sort(delays.begin(), delays.end());
  // Quantile by index into the sorted delays, q × (n − 1) rounded down, converted to milliseconds;
  // 0 when nothing was recorded.
  auto at = [&](double q) {
    return delays.empty()
               ? 0.0
               : static_cast<double>(
                     delays[static_cast<std::size_t>(q * static_cast<double>(delays.size() - 1))]) /
                     1e6;
  };
  std::printf(
      "DDE load: %d clients x %d items, %ld changes/s for %ld s: %llu values received in %.1f s "
      "(%.0f/s); delay publish->receipt ms: p50 %.2f p99 %.2f max %.2f; one publish takes %.2f "
      "us alone (%.0f/s) and %.2f us with the clients linked (%.0f/s)\n",
      clients, items, rate, seconds, static_cast<unsigned long long>(received), elapsed,
      static_cast<double>(received) / elapsed, at(0.5), at(0.99), at(1.0), aloneNs / 1e3,
      aloneNs > 0 ? 1e9 / aloneNs : 0.0, linkedNs / 1e3, linkedNs > 0 ? 1e9 / linkedNs : 0.0);
}

}  // namespace
}  // namespace qv
