#pragma once
// Process-wide structures of the item databases: the registry of every
// database (in creation order, found by topic) and the item handle table,
// which gives each full item ID ("topic.key") a number that stays the same
// for the life of the process, whatever the letter case it is asked in.
//
// Lock order: the registry lock, then a database's lock.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/variant.h"

namespace qv {

class TQVDataBase;

// Splits a full item ID at its first ".": the topic before, the key after.
// False when there is no ".".
bool SplitFullItemId(std::string_view fullId, std::string& topic, std::string& key);

class TDatabaseRegistry {
 public:
  static TDatabaseRegistry& Instance();

  void Register(TQVDataBase* database);
  void Unregister(TQVDataBase* database);

  // The handle (1, 2, ...) of an existing item of a known topic; 0 when the
  // ID has no ".", the topic or the item is unknown, or on any error.
  int GetItemHandle(std::string_view fullId);
  // GetItemHandle with a hold on the item (TQVDataBase::HoldItem), taken
  // while the item is known to exist; 0 (and no hold) as GetItemHandle.
  int HoldItemHandle(std::string_view fullId);
  // One more hold on the item behind a handle; false when it is gone.
  bool HoldItemByHandle(int handle);
  // Gives back one hold on the item behind a handle.
  void ReleaseItemByHandle(int handle);
  // The full ID as first registered; empty for an unknown handle.
  std::string GetItemNameByHandle(int handle);
  // Value and time stamp of the item behind a handle (creating the item
  // again when its database creates items on use).
  bool ReadItemByHandle(int handle, std::string& value, double& timeStamp);
  // Stores the value and sends the change notification.
  bool WriteItemByHandle(int handle, std::string_view value);
  // Every item of every database as "topic.key", sorted ignoring case;
  // empty on error.
  void ListAllItems(std::vector<std::string>& list);
  // Appends every database's topic.
  bool ListTopics(std::vector<std::string>& list);
  bool TopicExists(std::string_view topic);
  // Every key of the topic's database, sorted; False when the topic is unknown.
  bool ListTopicItems(std::vector<std::string>& list, std::string_view topic);

 private:
  TDatabaseRegistry() = default;
  // The first database of this topic (ASCII case ignored); lock held.
  TQVDataBase* FindTopic(std::string_view topic) const;
  // The database and key behind a handle; lock held.
  TQVDataBase* Resolve(int handle, std::string& key) const;

  // GetItemHandle, holding the item when `hold`; the lock held.
  int ItemHandle(std::string_view fullId, bool hold);

  std::recursive_mutex lock_;
  std::vector<TQVDataBase*> databases_;
  std::vector<std::string> names_;  // handle = position + 1
  struct TIgnoringCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, int, TIgnoringCase> index_;  // full ID -> position
};

// The same as free functions on the process-wide registry.
int GetItemHandle(std::string_view fullId);
std::string GetItemNameByHandle(int handle);
bool ReadItemByHandle(int handle, std::string& value, double& timeStamp);
bool WriteItemByHandle(int handle, std::string_view value);
inline bool WriteItemByHandle(int handle, const char* value) {
  return WriteItemByHandle(handle, std::string_view(value));
}
// With variants, as the OPC server holds values: the value read is a text
// variant (an empty text when the read fails); a value written is first
// converted to text, and a value that has no text form is not written.
bool ReadItemByHandle(int handle, Variant& value, double& timeStamp);
bool WriteItemByHandle(int handle, const Variant& value);
void ListAllItems(std::vector<std::string>& list);
bool ListTopics(std::vector<std::string>& list);
bool TopicExists(std::string_view topic);
bool ListTopicItems(std::vector<std::string>& list, std::string_view topic);

// A hold on the item behind a handle, given back when the hold goes; a
// copy holds the item once more.  What an OPC group item keeps, so that the
// item it names is never evicted under it.
class TItemHold {
 public:
  TItemHold() = default;
  // A handle from HoldItemHandle, whose hold this one takes over (0: none).
  static TItemHold Adopt(int handle) {
    TItemHold hold;
    hold.handle_ = handle;
    return hold;
  }
  TItemHold(const TItemHold& other)
      : handle_(other.handle_ != 0 && TDatabaseRegistry::Instance().HoldItemByHandle(other.handle_)
                    ? other.handle_
                    : 0) {}
  TItemHold(TItemHold&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
  TItemHold& operator=(TItemHold other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~TItemHold() {
    if (handle_ != 0) TDatabaseRegistry::Instance().ReleaseItemByHandle(handle_);
  }
  int Handle() const { return handle_; }

 private:
  int handle_ = 0;
};

}  // namespace qv
