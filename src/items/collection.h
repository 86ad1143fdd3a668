#pragma once
// General containers of owned objects: TCollection (an ordered list that
// grows in fixed steps) and TSortedCollection (kept in key order, binary
// search).  The item database and the rating tables are built on them.
//
// The collection owns its objects.  Operations that take an object out
// without destroying it (DeleteAt, RemoveAll, a refused Insert) hand it
// back to the caller, who may keep it or let it go.
//
// Virtual operations, in their fixed order: Error, FreeItem, IndexOf,
// Insert, SetCapacity; the sorted collection adds Compare, Search, KeyOf.
// A derived class that overrides FreeItem calls FreeAll in its own
// destructor, since the base destructor only sees its own FreeItem.
//
// A derived class may append entries without putting them in order at
// once (AppendUnplaced) when it finds its entries by other means; every
// access by position first puts them in place (PlaceEntries), so that
// positions always follow the collection's order.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

// Largest number of entries a collection can hold.
inline constexpr int MaxCollectionSize = 536870911;
// Error codes raised by collections.
inline constexpr int coIndexError = -1;  // index out of range
inline constexpr int coOverflow = -2;    // the collection cannot grow

// What a collection raises.
class ECollectionError : public std::runtime_error {
 public:
  ECollectionError(int code, int info);
  int Code() const { return code_; }
  int Info() const { return info_; }

 private:
  int code_;
  int info_;
};

template <class T>
class TCollection {
 public:
  explicit TCollection(int capacity = 0, int growBy = 0) : growBy_(growBy) {
    TCollection::SetCapacity(capacity);
  }
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  virtual ~TCollection() { FreeAll(); }

  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return capacity_; }
  int GrowBy() const { return growBy_; }
  void SetGrowBy(int growBy) { growBy_ = growBy; }

  // Raises ECollectionError(code, info).
  virtual void Error(int code, int info) { throw ECollectionError(code, info); }
  // Destroys an object the collection let go of.
  virtual void FreeItem(std::unique_ptr<T> item) { item.reset(); }
  // Position of this very object, -1 when absent.
  virtual int IndexOf(const T* item) const {
    Settle();
    for (int i = 0; i < Count(); ++i) {
      if (items_[static_cast<std::size_t>(i)] == item) return i;
    }
    return -1;
  }
  // Appends the object.  Returns it back when it was not taken (never,
  // here; a sorted collection refuses a key it already holds).
  virtual std::unique_ptr<T> Insert(std::unique_ptr<T> item) {
    InsertAt(Count(), std::move(item));
    return nullptr;
  }
  // Room for `n` entries, at least Count and at most MaxCollectionSize.
  virtual void SetCapacity(int n) {
    n = std::clamp(n, Count(), MaxCollectionSize);
    capacity_ = n;
    // The room is reserved in memory only for small sizes; larger lists
    // grow their storage geometrically as entries arrive.
    if (n <= kReserveLimit) items_.reserve(static_cast<std::size_t>(n));
  }

  // The object at `index` (0..Count-1); error -1 outside.
  T* ItemAt(int index) const {
    Settle();
    if (index < 0 || index >= Count()) {
      const_cast<TCollection*>(this)->Error(coIndexError, index);
      return nullptr;
    }
    return items_[static_cast<std::size_t>(index)];
  }
  // Takes the entry out, shifting the rest down; the object is handed back.
  std::unique_ptr<T> DeleteAt(int index) {
    Settle();
    if (index < 0 || index >= Count()) {
      Error(coIndexError, index);
      return nullptr;
    }
    auto it = items_.begin() + index;
    std::unique_ptr<T> item(*it);
    items_.erase(it);
    EntryRemoved(index, item.get());
    return item;
  }
  // Puts the object at `index` (0..Count); grows by GrowBy when full.
  void InsertAt(int index, std::unique_ptr<T> item) {
    Settle();
    if (index < 0 || index > Count()) {
      Error(coIndexError, index);
      return;
    }
    if (!MakeRoom()) return;
    items_.insert(items_.begin() + index, item.get());
    (void)item.release();  // owned by the list from here on
    EntryInserted(index);
  }
  // Empties the list without destroying; the objects are handed back.
  std::vector<std::unique_ptr<T>> RemoveAll() {
    Settle();
    std::vector<std::unique_ptr<T>> taken;
    taken.reserve(items_.size());
    for (T* item : items_) taken.emplace_back(item);
    items_.clear();
    unplaced_ = 0;
    EntriesCleared();
    return taken;
  }
  // FreeItem on every entry from first to last, then empties the list.
  void FreeAll() {
    Settle();
    std::vector<T*> taken;
    taken.swap(items_);
    unplaced_ = 0;
    EntriesCleared();
    for (T* item : taken) FreeItem(std::unique_ptr<T>(item));
  }

 protected:
  // Told after each change of the list, for derived classes that keep an
  // index beside it.
  virtual void EntryInserted(int /*index*/) {}
  virtual void EntryRemoved(int /*index*/, const T* /*item*/) {}
  virtual void EntriesCleared() {}

  // Appends the object at the end without putting it in order (grows as
  // InsertAt does); it counts as unplaced until PlaceEntries runs.
  void AppendUnplaced(std::unique_ptr<T> item) {
    if (!MakeRoom()) return;
    items_.push_back(item.get());
    (void)item.release();  // owned by the list from here on
    ++unplaced_;
    EntryInserted(Count() - 1);
  }
  // Puts the unplaced entries (the last unplaced_) in order, then sets
  // unplaced_ to 0.  A plain collection has no order but that of insertion.
  virtual void PlaceEntries() { unplaced_ = 0; }
  // Runs PlaceEntries when entries are unplaced; called before every
  // access by position.
  void Settle() const {
    if (unplaced_ != 0) const_cast<TCollection*>(this)->PlaceEntries();
  }

  static constexpr int kReserveLimit = 1 << 20;
  // The entries, each owned by the list (plain pointers, so that inserting
  // in the middle moves the array as one block).
  std::vector<T*> items_;
  // How many entries at the end of items_ are not yet in order.
  int unplaced_ = 0;

 private:
  // Grows by GrowBy when full; false (after error -2) when it cannot.
  bool MakeRoom() {
    if (Count() == capacity_) {
      SetCapacity(capacity_ + std::min(growBy_, MaxCollectionSize - capacity_));
      if (Count() == capacity_) {
        Error(coOverflow, 0);
        return false;
      }
    }
    return true;
  }

  int capacity_ = 0;
  int growBy_ = 0;
};

// A collection kept in the order of Compare over KeyOf.  Key is what
// KeyOf gives; by default the object's own address.
template <class T, class Key = const T*>
class TSortedCollection : public TCollection<T> {
 public:
  using TCollection<T>::TCollection;

  // With False (the default) a key is held at most once.
  bool Duplicates = false;

  // Negative, zero or positive as key1 sorts before, with or after key2.
  virtual int Compare(Key key1, Key key2) const = 0;
  // True when the key is present; `index` is its position (the first one
  // with duplicates) or else where it would be inserted.
  virtual bool Search(Key key, int& index) const {
    return SearchWith(
        key, index, [this](Key a, Key b) { return Compare(a, b); },
        [this](const T* item) { return KeyOf(item); });
  }
  virtual Key KeyOf(const T* item) const {
    if constexpr (std::is_convertible_v<const T*, Key>) {
      return item;
    } else {
      // A collection whose key is not the object itself overrides KeyOf.
      throw std::logic_error("KeyOf is not defined for this collection");
    }
  }

  int IndexOf(const T* item) const override {
    int index = 0;
    if (!Search(KeyOf(item), index)) return -1;
    if (Duplicates) {
      while (index < this->Count() && item != this->items_[static_cast<std::size_t>(index)]) {
        ++index;
      }
    }
    return index < this->Count() ? index : -1;
  }
  // Inserts in key order; a key already present (without Duplicates)
  // leaves the list alone and the object is handed back.
  std::unique_ptr<T> Insert(std::unique_ptr<T> item) override {
    int index = 0;
    if (Search(KeyOf(item.get()), index) && !Duplicates) return item;
    this->InsertAt(index, std::move(item));
    return nullptr;
  }

 protected:
  // The binary search with a given comparison and key, for derived
  // classes that call theirs directly.
  template <class Cmp, class KeyOfItem>
  bool SearchWith(Key key, int& index, Cmp cmp, KeyOfItem keyOf) const {
    this->Settle();
    int low = 0;
    int high = this->Count() - 1;
    bool found = false;
    while (low <= high) {
      const int middle =
          static_cast<int>((static_cast<unsigned>(low) + static_cast<unsigned>(high)) >> 1);
      const int c = cmp(keyOf(this->items_[static_cast<std::size_t>(middle)]), key);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (c == 0) {
          found = true;
          if (!Duplicates) low = middle;
        }
      }
    }
    index = low;
    return found;
  }
};

}  // namespace qv
