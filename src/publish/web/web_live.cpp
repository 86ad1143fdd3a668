/*
 * Collects item changes from any thread into a map guarded by pendingLock_, which keeps only each
 * key's newest value, and collects status lines from the main thread; Flush turns both into
 * messages for the pages. A page is added with AddClient, chooses what it watches with
 * ClientMessage and leaves with RemoveClient. watchers_ is the reverse index from row name to page
 * ids, and ClientMessage and Unwatch keep it in step with each client's Rows. Flush swaps the
 * pending changes out under the lock, builds one status body shared by every status page and one
 * items message per items page, then drops the collected lines.
 */
#include "publish/web/web_live.h"

#include "base/json.h"
#include "publish/web/web_model.h"

namespace qv {

void TWebLive::ItemPublished(std::string_view key, std::string_view value, double timeStamp) {
  const std::lock_guard<std::mutex> hold(pendingLock_);
  // After an overflow nothing more is collected until the next Flush, which then sends resync
  // instead of rows.
  if (overflow_) return;
  auto it = pending_.find(std::string(key));
  if (it == pending_.end()) {
    // A key already pending is still updated at the cap; only a new distinct key beyond
    // kMaxPendingItems trips the overflow, and that drops every pending change.
    if (pending_.size() >= kMaxPendingItems) {
      overflow_ = true;
      pending_.clear();
      return;
    }
    it = pending_.emplace(std::string(key), TPending{}).first;
  }
  it->second.Value.assign(value);
  it->second.Time = timeStamp;
}

void TWebLive::StatusLineAdded(const std::string& line) {
  // Lines are collected only between flushes; Flush sends them and clears them.
  lines_.push_back(line);
  // The page keeps as many lines as the box; older ones are of no use.
  if (lines_.size() > TStatusSink::kMaxLines) lines_.erase(lines_.begin());
}

void TWebLive::StatusCleared() {
  lines_.clear();
  // The flag makes the next status message say "cleared":true, so pages empty their box before
  // adding the new lines.
  cleared_ = true;
}

void TWebLive::AddClient(std::uint64_t id) {
  // A new client watches nothing and has NeedsState set; an id that is already present is reset
  // the same way.
  clients_[id] = TClient{};
}

void TWebLive::RemoveClient(std::uint64_t id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // The id leaves the reverse index before the client and its Rows are erased.
  Unwatch(id, it->second);
  clients_.erase(it);
}

void TWebLive::Unwatch(std::uint64_t id, const TClient& client) {
  for (const std::string& name : client.Rows) {
    const auto it = watchers_.find(name);
    if (it == watchers_.end()) continue;
    std::erase(it->second, id);
    // An empty list is removed, so Flush skips rows that no page shows.
    if (it->second.empty()) watchers_.erase(it);
  }
}

bool TWebLive::ClientMessage(std::uint64_t id, std::string_view text) {
  const auto client = clients_.find(id);
  if (client == clients_.end() || text.size() > kMaxClientMessageBytes) return false;
  TJsonValue message;
  TJsonError error;
  if (!ParseJson(text, message, error, 4) || !message.IsObject()) return false;
  const TJsonValue* watch = message.Find("watch");
  if (watch == nullptr || !watch->IsString()) return false;
  // The new watch is built in full before any state changes, so a rejected message leaves the
  // page's old watch in place.
  TClient next;
  if (watch->AsString() == "none") {
    next.Watch = TWatch::None;
  } else if (watch->AsString() == "status") {
    next.Watch = TWatch::Status;
  } else if (watch->AsString() == "items") {
    next.Watch = TWatch::Items;
    const TJsonValue* names = message.Find("names");
    if (names == nullptr || !names->IsArray() || names->Items().size() > kMaxWatchedRows) {
      return false;
    }
    for (const TJsonValue& name : names->Items()) {
      if (!name.IsString()) return false;
      // Rows is a set, so a name sent twice is watched once.
      next.Rows.insert(name.AsString());
    }
  } else {
    return false;
  }
  // The old rows are unwatched before the new ones are added. next starts with NeedsState true, so
  // a page that switches to status gets the full state at the next flush.
  Unwatch(id, client->second);
  for (const std::string& name : next.Rows) watchers_[name].push_back(id);
  client->second = std::move(next);
  return true;
}

std::vector<std::pair<std::uint64_t, std::string>> TWebLive::Flush() {
  std::unordered_map<std::string, TPending> changed;
  bool overflow = false;
  {
    const std::lock_guard<std::mutex> hold(pendingLock_);
    // Only the swap is done under the lock, so ItemPublished on other threads waits only that
    // long.
    changed.swap(pending_);
    overflow = overflow_;
    overflow_ = false;
  }
  std::vector<std::pair<std::uint64_t, std::string>> out;
  // With no pages, the changes, lines and clear flag are all dropped, and lastState_ is left
  // unchanged.
  if (clients_.empty()) {
    lines_.clear();
    cleared_ = false;
    return out;
  }

  // The status message: built once, sent to every status page.
  const std::string state = model_.StatusStateJson();
  const bool stateChanged = state != lastState_;
  lastState_ = state;
  std::string statusBody;
  if (!lines_.empty() || cleared_) {
    // For example, one line "a" after a clear gives "cleared":true,"lines":["a"] inside the
    // message.
    statusBody += cleared_ ? "\"cleared\":true,\"lines\":[" : "\"cleared\":false,\"lines\":[";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i != 0) statusBody += ',';
      AppendJsonString(statusBody, lines_[i]);
    }
    statusBody += "]";
  }
  lines_.clear();
  cleared_ = false;

  for (auto& [id, client] : clients_) {
    if (client.Watch == TWatch::Status) {
      const bool withState = stateChanged || client.NeedsState;
      // A status page gets no message when there are no new lines and its state is unchanged and
      // was already sent.
      if (statusBody.empty() && !withState) continue;
      std::string message = "{\"type\":\"status\"";
      if (!statusBody.empty()) message += "," + statusBody;
      if (withState) message += ",\"state\":" + state;
      message += "}";
      client.NeedsState = false;
      out.emplace_back(id, std::move(message));
    } else if (client.Watch == TWatch::Items && overflow) {
      out.emplace_back(id, "{\"type\":\"resync\"}");
    }
  }
  // After an overflow the changed map is empty, so no items messages are built; the items pages
  // read their rows again instead.
  if (overflow) return out;

  // The changed rows, each made once, to the pages that show them.
  std::map<std::uint64_t, std::string> rows;
  for (const auto& [name, change] : changed) {
    const auto it = watchers_.find(name);
    if (it == watchers_.end()) continue;
    // Each row's JSON is made once and then appended for every page that watches it.
    const std::string row = TWebModel::ItemRowJson(name, change.Value, change.Time);
    for (const std::uint64_t id : it->second) {
      std::string& body = rows[id];
      if (!body.empty()) body += ',';
      body += row;
    }
  }
  for (auto& [id, body] : rows) {
    out.emplace_back(id, "{\"type\":\"items\",\"items\":[" + body + "]}");
  }
  return out;
}

}  // namespace qv
