// Any array of elements read as each record kind: reading an answer by
// taking its elements over gives exactly what reading a copy gives (the
// same result, the same record written back), and neither crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "setup/setup_records.h"

namespace {

class TBytes {
 public:
  TBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Text() {
    const std::size_t n = Byte() % 12;
    std::string s;
    for (std::size_t i = 0; i < n && More(); ++i) s += static_cast<char>(Byte());
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// One element of any kind the wire may carry.
qv::Variant Element(TBytes& in) {
  const std::uint8_t kind = in.Byte();
  const auto wide = static_cast<std::int64_t>(static_cast<std::int8_t>(in.Byte())) * 70000;
  switch (kind % 11) {
    case 0:
      return qv::Variant(in.Text());
    case 1:
      return qv::Variant(in.Byte() % 2 == 0);
    case 2:
      return qv::Variant(static_cast<std::uint8_t>(in.Byte()));
    case 3:
      return qv::Variant(static_cast<std::int16_t>(wide / 4));
    case 4:
      return qv::Variant(static_cast<std::int32_t>(wide));
    case 5:
      return qv::Variant(wide * 100000);
    case 6:
      return qv::Variant(static_cast<double>(wide) / 7.0);
    case 7:
      return qv::Variant(static_cast<float>(wide) / 3.0f);
    case 8:
      return qv::Variant::Null();
    case 9:
      return qv::Variant();
    default:
      return qv::Variant(std::vector<qv::Variant>{qv::Variant(in.Text())});
  }
}

template <class R>
void Compare(const qv::Variant& answer) {
  R copied;
  R taken;
  const qv::TRecordResult result = qv::FromVariant(answer, copied);
  qv::Variant consumed = answer;
  if (qv::FromVariant(std::move(consumed), taken) != result) std::abort();
  if (!(qv::ToVariant(copied) == qv::ToVariant(taken))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TBytes in(data, size);
  // The first byte: an array, or a single value that is no record.
  const bool array = in.Byte() % 8 != 0;
  std::vector<qv::Variant> elements;
  while (in.More() && elements.size() < 100) elements.push_back(Element(in));
  const qv::Variant answer = array ? qv::Variant(std::move(elements))
                                   : (elements.empty() ? qv::Variant() : elements.front());
  Compare<qv::TGeneralSetup>(answer);
  Compare<qv::TMuxSetup>(answer);
  Compare<qv::TDecoderSetup>(answer);
  Compare<qv::TDataServerSetup>(answer);
  Compare<qv::TStationSetup>(answer);
  Compare<qv::TSensorSetup>(answer);
  Compare<qv::TSensorDecodeSetup>(answer);
  return 0;
}
