#pragma once
// Reads the automation object's compact batches (OnCompactChanges) back
// into the changes they stand for, as OnItemChange would carry them:
// {"AppID", "Item", "Data", ("Time", "UTC"), "Seq"}.  One reader per
// sink: the item names a sink was given hold for its later batches.
// Also a channel that joins batch elements per client as the socket's
// transport does, so that tests see whole notifications.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "publish/com/com_server.h"

namespace qv::fakes {

class TCompactReader {
 public:
  // Appends the changes of one notification's "Changes" to `out`; false
  // with `error` when the batch breaks the form (then `out` may hold the
  // changes before the fault).
  bool Read(const TJsonValue& changes, std::vector<TJsonValue>& out, std::string& error) {
    if (!changes.IsArray() || changes.Items().empty()) return Fail(error, "no changes");
    bool first = true;
    for (const TJsonValue& element : changes.Items()) {
      if (element.IsObject()) {
        // What the following changes share; the first element of every
        // notification says all of it.
        const TJsonValue* seq = element.Find("Seq");
        const TJsonValue* appId = element.Find("AppID");
        const TJsonValue* time = element.Find("Time");
        const TJsonValue* utc = element.Find("UTC");
        if (first && (seq == nullptr || appId == nullptr || time == nullptr || utc == nullptr)) {
          return Fail(error, "the first element does not say all");
        }
        if ((time == nullptr) != (utc == nullptr)) return Fail(error, "Time without UTC");
        if (seq != nullptr) {
          std::int64_t n = 0;
          if (!seq->GetInt64(n) || n < 1) return Fail(error, "a bad Seq");
          next_ = n;
        }
        if (appId != nullptr) {
          if (!appId->IsString()) return Fail(error, "a bad AppID");
          appId_ = *appId;
        }
        if (time != nullptr) {
          time_ = *time;
          utc_ = *utc;
        }
        first = false;
        continue;
      }
      if (first) return Fail(error, "a change before what it shares");
      if (!element.IsArray() || element.Items().size() < 2 || element.Items().size() > 3) {
        return Fail(error, "a change is not [item, data] or [number, data, name]");
      }
      const TJsonArray& parts = element.Items();
      std::string item;
      std::int64_t number = 0;
      if (parts[0].IsString()) {
        if (parts.size() != 2) return Fail(error, "a named change with a third part");
        item = parts[0].AsString();
      } else if (parts[0].GetInt64(number) && number >= 0) {
        if (parts.size() == 3) {
          if (!parts[2].IsString()) return Fail(error, "a name that is not a text");
          names_[number] = parts[2].AsString();
        }
        const auto it = names_.find(number);
        if (it == names_.end()) return Fail(error, "a number without a name");
        item = it->second;
      } else {
        return Fail(error, "a bad item");
      }
      if (!parts[1].IsString()) return Fail(error, "data that is not a text");
      TJsonObject change{{"AppID", appId_}, {"Item", item}, {"Data", parts[1]}};
      if (!time_.IsNull()) {
        change.emplace_back("Time", time_);
        change.emplace_back("UTC", utc_);
      }
      change.emplace_back("Seq", next_++);
      out.emplace_back(std::move(change));
    }
    return true;
  }

 private:
  static bool Fail(std::string& error, const char* why) {
    error = why;
    return false;
  }
  std::map<std::int64_t, std::string> names_;
  std::int64_t next_ = 0;
  TJsonValue appId_;
  TJsonValue time_;
  TJsonValue utc_;
};

// Joins batch elements per client as the transport does: elements with the
// same head sent one after the other make one notification, which any
// other line to the client, another head or Flush() closes.  `Lines` holds
// each client's whole lines in order.
class TJoiningChannel : public IComEventChannel {
 public:
  std::map<std::uint64_t, std::vector<std::string>> Lines;
  std::set<std::uint64_t> Refusing;  // clients that do not take events

  bool SendEvent(std::uint64_t client, std::string_view line) override {
    if (Refusing.contains(client)) return false;
    Close(client);
    Lines[client].emplace_back(line);
    return true;
  }
  bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                   std::string_view tail) override {
    if (Refusing.contains(client)) return false;
    TOpen& open = open_[client];
    if (!open.Head.empty() && open.Head == head) {
      open.Text += ',';
    } else {
      Close(client);
      open.Head.assign(head);
      open.Tail.assign(tail);
      open.Text.assign(head);
    }
    open.Text += element;
    return true;
  }
  bool JoinsBatch(std::uint64_t client, std::string_view head) override {
    const auto it = open_.find(client);
    return it != open_.end() && !it->second.Head.empty() && it->second.Head == head;
  }
  // What a write of the posted lines does: the open batches are closed.
  void Flush() {
    for (auto& [client, open] : open_) Close(client);
  }

 private:
  struct TOpen {
    std::string Head;
    std::string Tail;
    std::string Text;
  };
  void Close(std::uint64_t client) {
    TOpen& open = open_[client];
    if (open.Head.empty()) return;
    open.Text += open.Tail;
    Lines[client].push_back(std::move(open.Text));
    open = {};
  }
  std::map<std::uint64_t, TOpen> open_;
};

}  // namespace qv::fakes
