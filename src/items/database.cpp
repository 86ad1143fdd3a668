#include "items/database.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include "base/atomic_file.h"
#include "items/item_registry.h"
#include "items/items_lock.h"

namespace qv {

using TGuard = TItemsLock;

TQVDataBase::TQVDataBase(int initialCapacity, IDdeLayer* dde, int growBy, const IClock& clock,
                         TDatabaseSeams seams)
    : Items(std::make_unique<TQVDataBaseImpl>(initialCapacity, dde, growBy, clock, seams)),
      question_(std::make_unique<TFullTableQuestion>(seams.Dialogs, seams.MainThread,
                                                     seams.CloseRequester)) {
  TDatabaseRegistry::Instance().Register(this);
}

TQVDataBase::~TQVDataBase() {
  TDatabaseRegistry::Instance().Unregister(this);
}

int TQVDataBase::Compare(std::string_view key1, std::string_view key2) const {
  TGuard guard(Lock);
  return Items->Compare(key1, key2);
}

std::string_view TQVDataBase::KeyOf(const TDataItem* item) const {
  TGuard guard(Lock);
  return Items->KeyOf(item);
}

// A copy of a published item, taken under the lock for the observer.
struct TQVDataBase::TPublished {
  std::string Key;
  std::string Value;
  double TimeStamp = 0;
  void Take(const TDataItem& item) {
    Key.assign(item.Key());
    Value.assign(item.Value());
    TimeStamp = item.TimeStamp;
  }
};

// A linked item's change, taken under the lock and raised after it: the
// key as the caller spelt it, the value and the time stamp.
struct TQVDataBase::TLinkedChange {
  bool Linked = false;
  std::string Key;
  std::string Value;
  double TimeStamp = 0;
  void Take(const TDataItem& item, std::string_view key) {
    Linked = item.HasLinks();
    if (!Linked) return;
    Key.assign(key);
    Value.assign(item.Value());
    TimeStamp = item.TimeStamp;
  }
};

bool TQVDataBase::RaiseLinked(const TLinkedChange& change) {
  if (!change.Linked) return true;
  try {
    return PublishLinked(change.Key, change.Value, change.TimeStamp);
  } catch (const std::exception&) {
    return false;
  }
}

bool TQVDataBase::PublishLinked(const std::string& /*key*/, const std::string& /*value*/,
                                double /*timeStamp*/) {
  return true;
}

void TQVDataBase::TellObserver(IItemObserver* observer, const TPublished& change) {
  try {
    observer->ItemPublished(change.Key, change.Value, change.TimeStamp);
  } catch (const std::exception&) {
    // An observer's failure never reaches the writer.
  }
}

bool TQVDataBase::ItemChanged(const std::string& key) {
  IItemObserver* observer = observer_.load(std::memory_order_acquire);
  TPublished change;
  TLinkedChange linked;
  bool result = false;
  {
    TGuard guard(Lock);
    const TDataItem* item = Items->Find(key);
    if (item == nullptr) return false;
    result = NotifyChanged(*item, key);
    linked.Take(*item, key);
    if (observer != nullptr) change.Take(*item);
  }
  result = RaiseLinked(linked) && result;
  if (observer != nullptr) TellObserver(observer, change);
  return result;
}

bool TQVDataBase::NotifyChanged(const TDataItem& item, std::string_view key) {
  Items->NotifyDde(item, key);
  return true;
}

bool TQVDataBase::AddItem(const std::string& key) {
  TGuard guard(Lock);
  try {
    // A key already present keeps its item; the new one is dropped.
    (void)Items->Insert(TDataItem::Create(key, Items->Now()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TQVDataBase::ItemExists(std::string_view key) const {
  TGuard guard(Lock);
  return Items->Find(key) != nullptr;
}

TDataItem* TQVDataBase::StoreValue(std::string_view key, std::string_view value) {
  TDataItem* item = Items->LocateOrCreate(key, value.size());
  if (item != nullptr) item->SetValue(value, Items->Now());
  return item;
}

bool TQVDataBase::SetValue(std::string_view key, std::string_view value) {
  MakeRoomFirst();
  TGuard guard(Lock);
  return StoreValue(key, value) != nullptr;
}

TDataItem* TQVDataBase::StoreValue(TItemRef& ref, std::string_view value) {
  TDataItem* item = Items->LocateOrCreate(ref, value.size());
  if (item != nullptr) item->SetValue(value, Items->Now());
  return item;
}

namespace {

std::string_view KeyText(std::string_view key) {
  return key;
}
std::string_view KeyText(const TItemRef& ref) {
  return ref.Key();
}

}  // namespace

TDataItem* TQVDataBase::StoreValueUnless(TItemRef& ref, std::string_view value,
                                         const std::function<bool(std::string_view)>& keep) {
  TDataItem* item = Items->LocateOrCreate(ref, value.size());
  if (item == nullptr || keep(item->Value())) return nullptr;
  item->SetValue(value, Items->Now());
  return item;
}

template <class Key>
bool TQVDataBase::Put(Key& key, std::string_view value,
                      const std::function<bool(std::string_view)>* keep) {
  IItemObserver* observer = observer_.load(std::memory_order_acquire);
  // The copies' buffers are kept for the thread's next change.
  thread_local TPublished change;
  thread_local TLinkedChange linked;
  bool result = false;
  MakeRoomFirst();
  {
    TGuard guard(Lock);
    const TDataItem* item = nullptr;
    if constexpr (std::is_same_v<Key, TItemRef>) {
      item = keep != nullptr ? StoreValueUnless(key, value, *keep) : StoreValue(key, value);
    } else {
      item = StoreValue(key, value);
    }
    if (item == nullptr) return false;
    result = NotifyChanged(*item, KeyText(key));
    linked.Take(*item, KeyText(key));
    if (observer != nullptr) change.Take(*item);
  }
  result = RaiseLinked(linked) && result;
  if (observer != nullptr) TellObserver(observer, change);
  return result;
}

bool TQVDataBase::PutValue(std::string_view key, std::string_view value) {
  return Put(key, value);
}

bool TQVDataBase::PutValue(TItemRef& ref, std::string_view value) {
  return Put(ref, value);
}

bool TQVDataBase::PutValueUnless(TItemRef& ref, std::string_view value,
                                 const std::function<bool(std::string_view)>& keep) {
  return Put(ref, value, &keep);
}

bool TQVDataBase::GetValue(std::string_view key, std::string& value) {
  MakeRoomFirst();
  TGuard guard(Lock);
  const TDataItem* item = Items->LocateOrCreate(key);
  if (item == nullptr) return false;
  value = item->Value();
  return true;
}

bool TQVDataBase::GetValue(TItemRef& ref, std::string& value) {
  MakeRoomFirst();
  TGuard guard(Lock);
  const TDataItem* item = Items->LocateOrCreate(ref);
  if (item == nullptr) return false;
  value = item->Value();
  return true;
}

bool TQVDataBase::GetValueAndTime(std::string_view key, std::string& value, double& timeStamp) {
  MakeRoomFirst();
  TGuard guard(Lock);
  const TDataItem* item = Items->LocateOrCreate(key);
  if (item == nullptr) return false;
  value = item->Value();
  timeStamp = item->TimeStamp;
  return true;
}

bool TQVDataBase::SetValueCreating(std::string_view key, std::string_view value) {
  MakeRoomFirst();
  TGuard guard(Lock);
  const bool autoCreate = Items->AutoCreate;
  std::string defaultValue = std::move(Items->DefaultValue);
  Items->AutoCreate = true;
  Items->DefaultValue.clear();
  bool stored = false;
  try {
    stored = StoreValue(key, value) != nullptr;
  } catch (...) {
    Items->AutoCreate = autoCreate;
    Items->DefaultValue = std::move(defaultValue);
    throw;
  }
  Items->AutoCreate = autoCreate;
  Items->DefaultValue = std::move(defaultValue);
  return stored;
}

void TQVDataBase::SetAutoCreate(bool enabled, const std::string& defaultValue) {
  TGuard guard(Lock);
  Items->AutoCreate = enabled;
  Items->DefaultValue = defaultValue;
}

bool TQVDataBase::AddItemLink(std::string_view key, const std::string& appId) {
  MakeRoomFirst();
  TGuard guard(Lock);
  TDataItem* item = Items->LocateOrCreate(key);
  if (item == nullptr) return false;
  item->AddLink(appId);
  return true;
}

bool TQVDataBase::GetItemLinks(std::string_view key, std::vector<std::string>& links) const {
  TGuard guard(Lock);
  const TDataItem* item = Items->Find(key);
  if (item == nullptr || !item->HasLinks()) return false;
  links = item->Links();
  return true;
}

bool TQVDataBase::AdviseStart(std::string_view key) {
  MakeRoomFirst();
  TGuard guard(Lock);
  TDataItem* item = Items->LocateOrCreate(key);
  if (item == nullptr) return false;
  ++item->AdviseCount;
  return true;
}

bool TQVDataBase::AdviseStop(std::string_view key) {
  TGuard guard(Lock);
  TDataItem* item = Items->Find(key);
  if (item == nullptr) return false;
  --item->AdviseCount;
  return item->AdviseCount >= 0;
}

bool TQVDataBase::HoldItem(std::string_view key) {
  TGuard guard(Lock);
  TDataItem* item = Items->Find(key);
  if (item == nullptr) return false;
  item->AddHold();
  return true;
}

void TQVDataBase::ReleaseItem(std::string_view key) {
  TGuard guard(Lock);
  if (TDataItem* item = Items->Find(key)) item->DropHold();
}

void TQVDataBase::MakeRoomFirst() {
  if (!Items->AtLimit()) return;
  // Within another database call (or the registry's) the operator is not
  // asked: the table evicts what it can and goes on inserting, and the
  // next call made with no lock held asks.
  if (TItemsLock::HeldByThisThread()) return;
  for (;;) {
    {
      TGuard guard(Lock);
      if (Items->RoomLeft()) return;
    }
    // Asked with no lock held: the main window, and every other thread,
    // use the databases while the box is up.  Abort has asked the main
    // window to close and starts again, as Retry does.
    if (question_->Ask() == TDialogAnswer::Ignore) return;
  }
}

void TQVDataBase::SetTopic(const std::string& topic) {
  TGuard guard(Lock);
  Items->Topic = topic;
}

std::string TQVDataBase::GetTopic() const {
  TGuard guard(Lock);
  return Items->Topic;
}

void TQVDataBase::Clear() {
  TGuard guard(Lock);
  Items->FreeAll();
}

bool TQVDataBase::SaveToFile(const std::string& fileName, IProgressWindow* progress,
                             std::string* error) {
  TGuard guard(Lock);
  const std::string caption = progress != nullptr ? progress->Caption() : std::string();
  bool saved = false;
  try {
    const int count = Items->Count();
    // One caption update per 1 % of the items.
    const int step = count < 100 ? 1 : (count + 99) / 100;
    std::string itemText;
    for (int i = 0; i < count; ++i) {
      const TDataItem* item = Items->ItemAt(i);
      AppendItemLines(itemText, item->Key(), item->Value(), item->Changed, item->IsTemplate);
      if (progress != nullptr && i % step == 0) {
        progress->SetCaption(caption + " - " + std::to_string(i / step) + "%");
      }
    }
    saved = ReplaceItemFiles(fileName, SettingsFileText(count), itemText, saveSteps_, error);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    saved = false;
  }
  if (progress != nullptr) progress->SetCaption(caption);
  return saved;
}

void TQVDataBase::LoadFromFile(const std::string& fileName) {
  TGuard guard(Lock);
  Items->FreeAll();
  std::string settingsText;
  if (!ReadWholeFile(fileName, settingsText)) settingsText.clear();
  std::string itemText;
  const bool haveItems = ReadWholeFile(ItemFileName(fileName), itemText);
  LoadFromTexts(settingsText, haveItems ? &itemText : nullptr);
}

void TQVDataBase::LoadFromTexts(std::string_view settingsText, const std::string* itemText) {
  TGuard guard(Lock);
  Items->FreeAll();
  try {
    std::vector<TStoredItem> stored = ReadStoredItems(settingsText, itemText);
    // Files are written in key order; others are put in order first.  The
    // sort keeps the file order of equal keys, so the earlier item of a key
    // stays and later ones are dropped.
    const auto keyLess = [](const TStoredItem& a, const TStoredItem& b) {
      return CompareItemKeys(a.Key, b.Key) < 0;
    };
    if (!std::is_sorted(stored.begin(), stored.end(), keyLess)) {
      std::stable_sort(stored.begin(), stored.end(), keyLess);
    }
    const double now = Items->Now();
    for (TStoredItem& entry : stored) {
      const int count = Items->Count();
      if (count > 0 && CompareItemKeys(Items->ItemAt(count - 1)->Key(), entry.Key) == 0) continue;
      auto item = TDataItem::Create(entry.Key, now, entry.Value);
      item->Changed = entry.Changed;
      item->IsTemplate = entry.IsTemplate;
      Items->InsertAt(count, std::move(item));
    }
  } catch (const std::exception&) {
    // What was inserted so far stays.
  }
}

int TQVDataBase::Count() const {
  TGuard guard(Lock);
  return Items->Count();
}

std::vector<std::string> TQVDataBase::Keys() const {
  TGuard guard(Lock);
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(Items->Count()));
  for (int i = 0; i < Items->Count(); ++i) keys.emplace_back(Items->ItemAt(i)->Key());
  return keys;
}

std::optional<TItemState> TQVDataBase::ItemState(std::string_view key) const {
  TGuard guard(Lock);
  const TDataItem* item = Items->Find(key);
  if (item == nullptr) return std::nullopt;
  return TItemState{
      std::string(item->Key()), std::string(item->Value()), item->Changed, item->IsTemplate,
      item->TimeStamp,          item->AdviseCount,          item->Links(), item->Holds()};
}

std::string TQVDataBase::ServiceName() const {
  TGuard guard(Lock);
  return Items->ServiceName;
}

std::size_t TQVDataBase::DrainAdviseQueue() {
  return Items->DrainAdviseQueue();
}

std::size_t TQVDataBase::QueuedAdviseCount() const {
  return Items->QueuedAdviseCount();
}

void TQVDataBase::SetAdviseQueueBound(std::size_t bound) {
  Items->SetAdviseQueueBound(bound);
}

void TQVDataBase::SetEvictLimit(std::uint32_t limit) {
  TGuard guard(Lock);
  Items->SetEvictLimit(limit);
}

void TQVDataBase::SetSaveFileSteps(TSaveFileSteps steps) {
  TGuard guard(Lock);
  saveSteps_ = std::move(steps);
}

TVIDidadaDatabase::TVIDidadaDatabase(int initialCapacity, IDdeLayer* dde, int growBy,
                                     const IClock& clock, IObjectTable* objects, std::string appId,
                                     TDatabaseSeams seams)
    : TQVDataBase(initialCapacity, dde, growBy, clock, seams),
      objects_(objects),
      appId_(std::move(appId)) {}

bool TVIDidadaDatabase::PublishLinked(const std::string& key, const std::string& value,
                                      double timeStamp) {
  IAutomationObject* automation =
      objects_ != nullptr ? objects_->ActiveAutomationObject() : nullptr;
  if (automation == nullptr) return false;
  return automation->SetItemChangeAt(appId_, key, value, timeStamp);
}

}  // namespace qv
