#pragma once
// Who else hears of published item changes: the change notification hands
// every change (after the DDE and automation pushes) to one observer, such
// as the broker publisher.  It is called after the database's lock is
// released, with copies of the item's name, value and time stamp, so an
// observer may take its own locks but must return quickly: it runs on the
// thread that wrote the item, usually the decoding thread.  It must not
// write items itself.
#include <string_view>

namespace qv {

class IItemObserver {
 public:
  virtual ~IItemObserver() = default;
  // `key` is the item's name as first spelt, `value` its value text and
  // `timeStamp` its local time stamp (days since 1899-12-30).
  virtual void ItemPublished(std::string_view key, std::string_view value, double timeStamp) = 0;
};

}  // namespace qv
