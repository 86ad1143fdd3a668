#include "items/database.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/byte_buffer.h"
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

// Notifications of changes not delivered yet, in the order of the
// changes: each change's texts are packed into one buffer, so that noting
// a change allocates nothing once the buffers have grown.
//
// A change that only the observer hears of (the usual case while changes
// are published) is noted as the observer takes it: the item's name and
// value side by side in the buffer and a view of each, so that noting it
// is two copies and delivering it is one call.  A change with automation
// links or DDE clients also gets an entry of its own.
class TQVDataBase::TChanges {
 public:
  struct TEntry {
    std::uint32_t KeyAt = 0;  // the name as the writer spelt it
    std::uint32_t KeySize = 0;
    std::uint32_t ValueAt = 0;
    std::uint32_t ValueSize = 0;
    std::uint32_t ServiceAt = 0;  // the DDE service, then the topic
    std::uint32_t ServiceSize = 0;
    std::uint32_t TopicSize = 0;
    double TimeStamp = 0;
    bool Linked = false;  // the automation clients' event is raised
    bool Dde = false;     // the DDE clients get the value
  };

  bool Empty() const { return entries_.empty() && published_.empty(); }
  void Clear() {
    text_.Clear();
    entries_.clear();
    published_.clear();
  }
  // Bytes held, to decide whether the buffers are worth keeping.
  std::size_t Capacity() const { return text_.Capacity(); }

  // A change of `item` for the observer: its name as first spelt and its
  // value, side by side.
  void AddObserved(const TDataItem& item) {
    const std::string_view name = Clip(item.Key());
    const std::string_view value = Clip(item.Value());
    Reserve(name.size() + value.size());
    const char* at = text_.Data() + text_.AppendReserved(name);
    text_.AppendReserved(value);
    published_.push_back({std::string_view(at, name.size()),
                          std::string_view(at + name.size(), value.size()), item.TimeStamp});
  }
  // A change of `item` written as `key` for its automation links (when it
  // has any) and, through AddDde, its DDE clients.
  void Add(const TDataItem& item, std::string_view key) {
    TEntry& e = entries_.emplace_back();
    e.KeyAt = Put(key);
    e.KeySize = Size(key);
    e.ValueAt = Put(item.Value());
    e.ValueSize = Size(item.Value());
    e.TimeStamp = item.TimeStamp;
    e.Linked = item.HasLinks();
  }
  // The last entry's change also goes to the DDE clients of `service` and
  // `topic`.
  void AddDde(std::string_view service, std::string_view topic) {
    TEntry& e = entries_.back();
    e.Dde = true;
    e.ServiceAt = Put(service);
    e.ServiceSize = Size(service);
    Put(topic);
    e.TopicSize = Size(topic);
  }

  const std::vector<TEntry>& Entries() const { return entries_; }
  std::string_view Key(const TEntry& e) const { return Text(e.KeyAt, e.KeySize); }
  std::string_view Value(const TEntry& e) const { return Text(e.ValueAt, e.ValueSize); }
  std::string_view Service(const TEntry& e) const { return Text(e.ServiceAt, e.ServiceSize); }
  std::string_view Topic(const TEntry& e) const {
    return Text(e.ServiceAt + e.ServiceSize, e.TopicSize);
  }
  // The observer's changes, oldest first.
  std::span<const TPublishedItem> Published() const { return published_; }

 private:
  static std::uint32_t Size(std::string_view text) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
  }
  static std::string_view Clip(std::string_view text) { return text.substr(0, Size(text)); }
  // Room for `bytes` more; when the texts move, the views handed out move
  // along.
  void Reserve(std::size_t bytes) {
    text_.Reserve(bytes, [this](const char* from, const char* to) {
      for (TPublishedItem& p : published_) {
        p.Key = std::string_view(to + (p.Key.data() - from), p.Key.size());
        p.Value = std::string_view(to + (p.Value.data() - from), p.Value.size());
      }
    });
  }
  std::uint32_t Put(std::string_view text) {
    text = Clip(text);
    Reserve(text.size());
    return static_cast<std::uint32_t>(text_.AppendReserved(text));
  }
  std::string_view Text(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(text_.Data() + at, size);
  }

  TByteBuffer text_;
  std::vector<TEntry> entries_;
  std::vector<TPublishedItem> published_;
};

// Lists whose delivery is done, kept by each thread for its next changes
// (a few, and none that grew large).
std::vector<std::unique_ptr<TQVDataBase::TChanges>>& TQVDataBase::SpareChanges() {
  thread_local std::vector<std::unique_ptr<TChanges>> spare;
  return spare;
}

std::unique_ptr<TQVDataBase::TChanges> TQVDataBase::TakeSpareChanges() {
  auto& spare = SpareChanges();
  if (spare.empty()) return std::make_unique<TChanges>();
  std::unique_ptr<TChanges> changes = std::move(spare.back());
  spare.pop_back();
  return changes;
}

void TQVDataBase::KeepSpareChanges(std::unique_ptr<TChanges> changes) {
  constexpr std::size_t kKept = 4;
  constexpr std::size_t kMaxBytes = std::size_t{1} << 20;
  auto& spare = SpareChanges();
  if (!changes || changes->Capacity() > kMaxBytes || spare.size() >= kKept) return;
  changes->Clear();
  try {
    spare.push_back(std::move(changes));
  } catch (...) {
    // Not kept: the next change makes a new list.
  }
}

double TQVDataBase::ChangeTime() {
  if (batchDepth_ == 0) return Items->Now();
  if (!batchTimeKnown_) {
    batchTime_ = Items->Now();
    batchTimeKnown_ = true;
  }
  return batchTime_;
}

TQVDataBase::TChanges& TQVDataBase::ChangesFor(std::unique_ptr<TChanges>& own) {
  if (batchDepth_ > 0) return *batchChanges_;
  own = TakeSpareChanges();
  return *own;
}

bool TQVDataBase::Record(std::unique_ptr<TChanges>& own, const TDataItem& item,
                         std::string_view key) {
  const bool observed = observer_.load(std::memory_order_acquire) != nullptr;
  // The change is noted only when someone hears of it; NotifyChanged adds
  // the DDE push to its entry.
  recording_ = nullptr;
  const bool entry = item.HasLinks() || Items->Advised(item);
  if (observed || entry) {
    TChanges& changes = ChangesFor(own);
    if (observed) changes.AddObserved(item);
    if (entry) {
      changes.Add(item, key);
      recording_ = &changes;
    }
  }
  bool result = false;
  try {
    result = NotifyChanged(item, key);
  } catch (...) {
    recording_ = nullptr;
    throw;
  }
  recording_ = nullptr;
  return result;
}

bool TQVDataBase::NotifyChanged(const TDataItem& item, std::string_view /*key*/) {
  if (recording_ != nullptr && Items->Advised(item)) {
    recording_->AddDde(Items->ServiceName, Items->Topic);
  }
  return true;
}

bool TQVDataBase::Deliver(TChanges& changes) {
  bool raised = true;
  bool drainDue = false;
  std::string key;
  std::string value;
  for (const TChanges::TEntry& e : changes.Entries()) {
    if (e.Dde) {
      try {
        drainDue = Items->PushAdvise(changes.Service(e), changes.Topic(e), changes.Key(e),
                                     changes.Value(e)) ||
                   drainDue;
      } catch (...) {
        // A DDE layer's failure never reaches the writer.
      }
    }
    if (e.Linked) {
      try {
        key.assign(changes.Key(e));
        value.assign(changes.Value(e));
        raised = PublishLinked(key, value, e.TimeStamp) && raised;
      } catch (...) {
        raised = false;
      }
    }
  }
  if (drainDue) {
    try {
      Items->PostDrain();
    } catch (...) {
      // The next change posts the drain again.
    }
  }
  // The observer attached now: one detached meanwhile may be gone.
  const std::span<const TPublishedItem> published = changes.Published();
  if (published.empty()) return raised;
  if (IItemObserver* observer = observer_.load(std::memory_order_acquire)) {
    try {
      if (published.size() == 1) {
        observer->ItemPublished(published[0].Key, published[0].Value, published[0].TimeStamp);
      } else {
        observer->ItemsPublished(published);
      }
    } catch (...) {
      // An observer's failure never reaches the writer.
    }
  }
  return raised;
}

bool TQVDataBase::PublishLinked(const std::string& /*key*/, const std::string& /*value*/,
                                double /*timeStamp*/) {
  return true;
}

bool TQVDataBase::ItemChanged(const std::string& key) {
  std::unique_ptr<TChanges> own;
  bool result = false;
  {
    TGuard guard(Lock);
    const TDataItem* item = Items->Find(key);
    if (item == nullptr) return false;
    result = Record(own, *item, key);
  }
  return DeliverDone(std::move(own)) && result;
}

void TQVDataBase::BeginBatch() {
  TGuard guard(Lock);
  if (batchDepth_++ > 0) return;
  batchChanges_ = TakeSpareChanges();
  batchTimeKnown_ = false;
}

std::unique_ptr<TQVDataBase::TChanges> TQVDataBase::CloseBatchLocked() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return nullptr;
  batchTimeKnown_ = false;
  return std::move(batchChanges_);
}

bool TQVDataBase::DeliverDone(std::unique_ptr<TChanges> done) {
  if (!done) return true;
  const bool raised = Deliver(*done);
  KeepSpareChanges(std::move(done));
  return raised;
}

void TQVDataBase::EndBatch() {
  std::unique_ptr<TChanges> done;
  {
    TGuard guard(Lock);
    done = CloseBatchLocked();
  }
  DeliverDone(std::move(done));
}

void TItemWriteHold::OpenBatch() {
  database_.BeginBatch();  // the lock taken again as its holder
  ownBatch_ = true;
}

void TItemWriteHold::CloseBatch() {
  std::unique_ptr<TQVDataBase::TChanges> done = database_.CloseBatchLocked();
  lock_.reset();
  database_.DeliverDone(std::move(done));
}

void TQVDataBase::FlushBatch() {
  std::unique_ptr<TChanges> done;
  {
    TGuard guard(Lock);
    if (batchDepth_ == 0) return;
    batchTimeKnown_ = false;
    if (batchChanges_->Empty()) return;
    done = std::exchange(batchChanges_, TakeSpareChanges());
  }
  DeliverDone(std::move(done));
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

TDataItem* TQVDataBase::StoreValue(std::string_view key, std::string_view value, double now) {
  TDataItem* item = Items->LocateOrCreate(key, value.size());
  if (item != nullptr) item->SetValue(value, now);
  return item;
}

bool TQVDataBase::SetValue(std::string_view key, std::string_view value) {
  MakeRoomFirst();
  TGuard guard(Lock);
  return StoreValue(key, value, Items->Now()) != nullptr;
}

TDataItem* TQVDataBase::StoreValue(TItemRef& ref, std::string_view value, double now) {
  TDataItem* item = Items->LocateOrCreate(ref, value.size());
  if (item != nullptr) item->SetValue(value, now);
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
                                         const std::function<bool(std::string_view)>& keep,
                                         double now) {
  TDataItem* item = Items->LocateOrCreate(ref, value.size());
  if (item == nullptr || keep(item->Value())) return nullptr;
  item->SetValue(value, now);
  return item;
}

template <class Key>
bool TQVDataBase::Put(Key& key, std::string_view value,
                      const std::function<bool(std::string_view)>* keep) {
  std::unique_ptr<TChanges> own;
  bool result = false;
  MakeRoomFirst();
  {
    TGuard guard(Lock);
    const double now = ChangeTime();
    const TDataItem* item = nullptr;
    if constexpr (std::is_same_v<Key, TItemRef>) {
      item =
          keep != nullptr ? StoreValueUnless(key, value, *keep, now) : StoreValue(key, value, now);
    } else {
      item = StoreValue(key, value, now);
    }
    if (item == nullptr) return false;
    result = Record(own, *item, KeyText(key));
  }
  return DeliverDone(std::move(own)) && result;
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
    stored = StoreValue(key, value, Items->Now()) != nullptr;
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
