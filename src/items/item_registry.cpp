/*
 * Keeps the process-wide list of databases and the item handle table, and every public method
 * takes the registry lock (a TItemsLock on a recursive mutex) before it calls into any database. A
 * handle is a position in names_ plus one, and index_ maps a full ID to that position under
 * CompareItemKeys ordering. Asking for an ID that compares equal therefore returns the same
 * handle, and names_ keeps the first spelling. Handle calls go through Resolve, which splits the
 * stored name at its first dot, finds the database by topic at call time and passes it the key.
 * Exceptions become 0, false or an empty list.
 */
#include "items/item_registry.h"

#include <algorithm>
#include <exception>

#include "base/text_utils.h"
#include "items/database.h"
#include "items/database_impl.h"
#include "items/items_lock.h"

namespace qv {
namespace {

using TGuard = TItemsLock;

// Sorts and drops entries equal ignoring case, like a sorted name list.
void SortIgnoringCase(std::vector<std::string>& list) {
  // stable_sort keeps entries that compare equal in their original order, so unique keeps the
  // first of each group. For example, if CompareItemKeys ranks "a" and "A" equal, {"b","A","a"}
  // sorts to {"A","a","b"} and then becomes {"A","b"}.
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return CompareItemKeys(a, b) < 0;
  });
  // unique removes only adjacent equal entries, which the sort has just put next to each other.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) {
                           return CompareItemKeys(a, b) == 0;
                         }),
             list.end());
}

}  // namespace

bool SplitFullItemId(std::string_view fullId, std::string& topic, std::string& key) {
  // The first dot is the split point, so "Quotes.Bid.Last" gives topic "Quotes" and key
  // "Bid.Last". ".x" gives an empty topic and key "x".
  const std::size_t dot = fullId.find('.');
  if (dot == std::string_view::npos) return false;
  topic.assign(fullId.substr(0, dot));
  key.assign(fullId.substr(dot + 1));
  return true;
}

bool TDatabaseRegistry::TIgnoringCase::operator()(const std::string& a,
                                                  const std::string& b) const {
  return CompareItemKeys(a, b) < 0;
}

TDatabaseRegistry& TDatabaseRegistry::Instance() {
  static TDatabaseRegistry registry;
  return registry;
}

void TDatabaseRegistry::Register(TQVDataBase* database) {
  TGuard guard(lock_);
  // Nothing checks for duplicates here, but std::remove in Unregister erases every copy of the
  // pointer.
  databases_.push_back(database);
}

void TDatabaseRegistry::Unregister(TQVDataBase* database) {
  TGuard guard(lock_);
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

TQVDataBase* TDatabaseRegistry::FindTopic(std::string_view topic) const {
  // The caller holds lock_. When two databases share a topic ignoring case, the one registered
  // first wins.
  for (TQVDataBase* database : databases_) {
    if (SameTextIgnoringCase(database->GetTopic(), topic)) return database;
  }
  return nullptr;
}

TQVDataBase* TDatabaseRegistry::Resolve(int handle, std::string& key) const {
  // 0, negative and past-the-end handles give nullptr. The database is looked up by topic on every
  // call, so the handle fails once no registered database has that topic.
  if (handle < 1 || static_cast<std::size_t>(handle) > names_.size()) return nullptr;
  std::string topic;
  if (!SplitFullItemId(names_[static_cast<std::size_t>(handle) - 1], topic, key)) return nullptr;
  return FindTopic(topic);
}

int TDatabaseRegistry::GetItemHandle(std::string_view fullId) {
  TGuard guard(lock_);
  return ItemHandle(fullId, false);
}

int TDatabaseRegistry::HoldItemHandle(std::string_view fullId) {
  TGuard guard(lock_);
  return ItemHandle(fullId, true);
}

int TDatabaseRegistry::ItemHandle(std::string_view fullId, bool hold) {
  try {
    std::string topic;
    std::string key;
    if (!SplitFullItemId(fullId, topic, key)) return 0;
    TQVDataBase* database = FindTopic(topic);
    if (database == nullptr) return 0;
    // When `hold` is true, HoldItem both checks the item and takes the hold, so an item that is
    // missing yields 0 before index_ is touched.
    if (hold ? !database->HoldItem(key) : !database->ItemExists(key)) return 0;
    try {
      // Position names_.size() becomes the new handle minus one. If an equal ID is already
      // present, emplace inserts nothing and returns the old position, e.g. "Q.bid" after "Q.Bid"
      // gets the handle of "Q.Bid".
      const auto [entry, added] =
          index_.emplace(std::string(fullId), static_cast<int>(names_.size()));
      if (added) names_.emplace_back(fullId);
      return entry->second + 1;
    } catch (const std::exception&) {
      // The hold taken above is given back, so a 0 result never leaves the item held.
      if (hold) database->ReleaseItem(key);
      return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

bool TDatabaseRegistry::HoldItemByHandle(int handle) {
  TGuard guard(lock_);
  try {
    std::string key;
    TQVDataBase* database = Resolve(handle, key);
    // False both for an unknown handle and for an item that HoldItem reports gone.
    return database != nullptr && database->HoldItem(key);
  } catch (const std::exception&) {
    return false;
  }
}

void TDatabaseRegistry::ReleaseItemByHandle(int handle) {
  TGuard guard(lock_);
  try {
    std::string key;
    if (TQVDataBase* database = Resolve(handle, key)) database->ReleaseItem(key);
  } catch (const std::exception&) {
    // Nothing was held then.
  }
}

std::string TDatabaseRegistry::GetItemNameByHandle(int handle) {
  TGuard guard(lock_);
  // This reads names_ only, so a name comes back even when its topic has no database now.
  if (handle < 1 || static_cast<std::size_t>(handle) > names_.size()) return {};
  return names_[static_cast<std::size_t>(handle) - 1];
}

bool TDatabaseRegistry::ReadItemByHandle(int handle, std::string& value, double& timeStamp) {
  TGuard guard(lock_);
  // On failure `value` is empty and `timeStamp` keeps whatever it held before.
  value.clear();
  try {
    std::string key;
    TQVDataBase* database = Resolve(handle, key);
    std::string text;
    // Locals let `value` and `timeStamp` change together, and only on success.
    double stamp = 0;
    if (database == nullptr || !database->GetValueAndTime(key, text, stamp)) return false;
    value = std::move(text);
    timeStamp = stamp;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDatabaseRegistry::WriteItemByHandle(int handle, std::string_view value) {
  TGuard guard(lock_);
  try {
    std::string key;
    TQVDataBase* database = Resolve(handle, key);
    // PutValue runs with the registry lock held, so the database's lock is taken second, as the
    // header's lock order requires.
    return database != nullptr && database->PutValue(key, value);
  } catch (const std::exception&) {
    return false;
  }
}

void TDatabaseRegistry::ListAllItems(std::vector<std::string>& list) {
  TGuard guard(lock_);
  list.clear();
  try {
    for (TQVDataBase* database : databases_) {
      const std::string topic = database->GetTopic();
      // The topic is spelt as the database reports it, not as any handle request spelt it.
      for (const std::string& key : database->Keys()) list.push_back(topic + "." + key);
    }
    SortIgnoringCase(list);
  } catch (const std::exception&) {
    // A list that was only partly built when an exception came is discarded, not returned.
    list.clear();
  }
}

bool TDatabaseRegistry::ListTopics(std::vector<std::string>& list) {
  TGuard guard(lock_);
  // The list is neither cleared nor sorted, the topics come in registration order, and the result
  // is true in every case.
  for (TQVDataBase* database : databases_) list.push_back(database->GetTopic());
  return true;
}

bool TDatabaseRegistry::TopicExists(std::string_view topic) {
  TGuard guard(lock_);
  return FindTopic(topic) != nullptr;
}

bool TDatabaseRegistry::ListTopicItems(std::vector<std::string>& list, std::string_view topic) {
  TGuard guard(lock_);
  list.clear();
  try {
    TQVDataBase* database = FindTopic(topic);
    if (database == nullptr) return false;
    list = database->Keys();
    SortIgnoringCase(list);
    return true;
  } catch (const std::exception&) {
    list.clear();
    return false;
  }
}

int GetItemHandle(std::string_view fullId) {
  return TDatabaseRegistry::Instance().GetItemHandle(fullId);
}
std::string GetItemNameByHandle(int handle) {
  return TDatabaseRegistry::Instance().GetItemNameByHandle(handle);
}
bool ReadItemByHandle(int handle, std::string& value, double& timeStamp) {
  return TDatabaseRegistry::Instance().ReadItemByHandle(handle, value, timeStamp);
}
bool WriteItemByHandle(int handle, std::string_view value) {
  return TDatabaseRegistry::Instance().WriteItemByHandle(handle, value);
}
bool ReadItemByHandle(int handle, Variant& value, double& timeStamp) {
  std::string text;
  // When the read fails, the text was cleared inside the call, so the variant holds an empty text.
  const bool read = ReadItemByHandle(handle, text, timeStamp);
  value = Variant(std::move(text));
  return read;
}
bool WriteItemByHandle(int handle, const Variant& value) {
  std::string text;
  // When ToText fails, the && stops and nothing is written.
  return value.ToText(text) && WriteItemByHandle(handle, std::string_view(text));
}
void ListAllItems(std::vector<std::string>& list) {
  TDatabaseRegistry::Instance().ListAllItems(list);
}
bool ListTopics(std::vector<std::string>& list) {
  return TDatabaseRegistry::Instance().ListTopics(list);
}
bool TopicExists(std::string_view topic) {
  return TDatabaseRegistry::Instance().TopicExists(topic);
}
bool ListTopicItems(std::vector<std::string>& list, std::string_view topic) {
  return TDatabaseRegistry::Instance().ListTopicItems(list, topic);
}

}  // namespace qv
