#pragma once
// Who else hears of published item changes: the change notification hands
// every change (after the DDE and automation pushes) to one observer, such
// as the broker publisher.  It is called after the database's lock is
// released, with copies of the item's name, value and time stamp, so an
// observer may take its own locks but must return quickly: it runs on the
// thread that wrote the item, usually the decoding thread.  It must not
// write items itself.
//
// The changes of a batch of writes (items/item_batch.h: the writes of one
// decoded message) are handed over together, once the batch ends, through
// ItemsPublished: every write of the batch, in the order it was made, each
// with the value and time stamp it stored.  Nothing is merged: an item
// written twice in a batch comes twice, in order.  Changes outside a batch
// come one at a time through ItemPublished, as they are made.
#include <span>
#include <string_view>

namespace qv {

// One published change, as a batch hands it over.  The texts stay valid
// for the call only.
struct TPublishedItem {
  std::string_view Key;    // the item's name as first spelt
  std::string_view Value;  // the value stored
  double TimeStamp = 0;    // local days since 1899-12-30
};

class IItemObserver {
 public:
  virtual ~IItemObserver() = default;
  // `key` is the item's name as first spelt, `value` its value text and
  // `timeStamp` its local time stamp (days since 1899-12-30).
  virtual void ItemPublished(std::string_view key, std::string_view value, double timeStamp) = 0;
  // The changes of one batch, oldest first.  By default each is handed to
  // ItemPublished in turn; an observer that can take them together (one
  // lock, one wake-up) overrides it.
  virtual void ItemsPublished(std::span<const TPublishedItem> changes) {
    for (const TPublishedItem& change : changes) {
      ItemPublished(change.Key, change.Value, change.TimeStamp);
    }
  }
};

}  // namespace qv
