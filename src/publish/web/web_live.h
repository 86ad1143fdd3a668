#pragma once
// The pages' live updates.  It hears every published item change (on the
// writer's thread) and every status line, keeps only the newest value of
// each changed item until the next flush, and at each flush (every 250 ms,
// from the main loop) makes one message per page: the changed rows that
// page shows, or the new status lines and state.  So a row is updated at
// most four times a second however often it changes.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/status_sink.h"
#include "items/item_observer.h"

namespace qv {

class TWebModel;

class TWebLive : public IItemObserver, public IStatusView {
 public:
  static constexpr int kFlushIntervalMs = 250;
  // Rows one page may watch, and the bytes of one message from it.
  static constexpr std::size_t kMaxWatchedRows = 5000;
  static constexpr std::size_t kMaxClientMessageBytes = 512 * 1024;
  // Distinct changed items kept between two flushes; past it the pages
  // are told to read their rows again.
  static constexpr std::size_t kMaxPendingItems = 100000;

  explicit TWebLive(TWebModel& model) : model_(model) {}

  // IItemObserver (any thread).
  void ItemPublished(std::string_view key, std::string_view value, double timeStamp) override;
  // IStatusView (main thread).
  void StatusLineAdded(const std::string& line) override;
  void StatusLinesTrimmed(std::size_t /*count*/) override {}
  void StatusCleared() override;

  void AddClient(std::uint64_t id);
  void RemoveClient(std::uint64_t id);
  // A message from a page: {"watch":"status"}, {"watch":"items",
  // "names":[...]} or {"watch":"none"}.  False when it is not understood
  // (the server then closes the socket).
  bool ClientMessage(std::uint64_t id, std::string_view text);
  // The messages to send now, one at most per page.
  std::vector<std::pair<std::uint64_t, std::string>> Flush();
  std::size_t ClientCount() const { return clients_.size(); }

 private:
  enum class TWatch { None, Status, Items };
  struct TClient {
    TWatch Watch = TWatch::None;
    std::set<std::string> Rows;
    bool NeedsState = true;  // the status state was not sent yet
  };
  struct TPending {
    std::string Value;
    double Time = 0;
  };

  // Stops `id` watching its rows.
  void Unwatch(std::uint64_t id, const TClient& client);

  TWebModel& model_;
  std::map<std::uint64_t, TClient> clients_;
  // The pages that show each watched row: a flush walks the changes once.
  std::unordered_map<std::string, std::vector<std::uint64_t>> watchers_;
  std::mutex pendingLock_;
  std::unordered_map<std::string, TPending> pending_;
  bool overflow_ = false;
  // Status lines since the last flush, oldest first.
  std::vector<std::string> lines_;
  bool cleared_ = false;
  std::string lastState_;
};

}  // namespace qv
