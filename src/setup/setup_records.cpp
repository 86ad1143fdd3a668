/*
 * Converts the setup server's records, arrays of variants, to typed records and back. Each record
 * kind has a layout string with one type code per element; ElementsFromVariant converts an answer
 * against it, checking that a required leading part is present and convertible, and
 * RecordFromElements keeps the full list in Elements while Fields copies chosen elements into
 * named members. Write goes the other way, laying the members over the elements they mirror.
 * Default and empty records start from EmptyElements, with a few elements set before the members
 * are filled.
 */
#include "setup/setup_records.h"

#include "base/stamp.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace qv {

// The Fields indexes and the default records below index into these layouts, up to 36 for the
// general record and 75 for the station; a shorter layout would put those writes out of range.
static_assert(layouts::kGeneral.size() == 37);
static_assert(layouts::kMux.size() == 22);
static_assert(layouts::kDecoder.size() == 10);
static_assert(layouts::kDataServer.size() == 6);
static_assert(layouts::kStation.size() == 76);
static_assert(layouts::kSensor.size() == 71);
static_assert(layouts::kSensorDecode.size() == 29);

namespace {

// Reads a typed element into a member (the element was converted to the
// member's kind already, so only a hand-made Elements list can fail, and
// then the member keeps its value).
void Get(const Variant& v, std::string& m) {
  v.ToText(m);
}
void Get(const Variant& v, bool& m) {
  v.ToBool(m);
}
void Get(const Variant& v, std::int16_t& m) {
  v.ToInt16(m);
}
void Get(const Variant& v, std::int32_t& m) {
  v.ToInt32(m);
}

// The named members of each record with their element index.
template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TGeneralSetup> {
  // Each index must lie within the record's layout, and its element must read through a Get
  // overload of the member's kind; elements with no member are kept only in Elements.
  f(3, r.TablePath);
  f(5, r.RawPath);
  f(6, r.StationList);
  f(12, r.GMTOffset);
  f(13, r.DecodeAll);
  f(23, r.DecodeToLocalTime);
  f(24, r.CustomGMTOffset);
  f(25, r.ReplaceBadValues);
  f(26, r.BadValueReplacement);
  f(27, r.ReplaceInRawList);
  f(36, r.ChangeTime);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TMuxSetup> {
  f(5, r.RawFileDirectory);
  f(21, r.ChangeTime);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TDecoderSetup> {
  f(0, r.RunList);
  f(1, r.ClientList);
  f(2, r.AutoDecodePath);
  f(3, r.BaseTime);
  f(4, r.DecodeInterval);
  f(5, r.QualityPath);
  f(6, r.QualityFile);
  f(7, r.StoreQuality);
  f(8, r.SaveItems);
  f(9, r.ChangeTime);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TDataServerSetup> {
  f(5, r.ChangeTime);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TStationSetup> {
  f(0, r.StationName);
  f(13, r.SensorList);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TSensorSetup> {
  f(0, r.STATION);
  f(1, r.SENSOR);
  f(2, r.EQUATION);
  f(5, r.RAWLIST);
  f(6, r.ENABLED);
  f(7, r.RIGHT_DIGIT);
  f(8, r.IS_TEXT);
}

template <class R, class F>
void Fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, TSensorDecodeSetup> {
  f(0, r.TOPIC);
  f(1, r.STATION);
  f(2, r.SENSOR);
  f(3, r.ENABLED);
  f(4, r.FORMAT);
  f(5, r.SEQNUM);
  f(6, r.RELATIVE_TIME);
  f(7, r.RELATIVE_POS);
  f(8, r.ADD_BASE);
  f(9, r.BYTE_SIZE);
  f(10, r.BIT_SIZE);
  f(11, r.BOUND1);
  f(12, r.BOUND2);
  f(13, r.BLOCK_ID);
  f(14, r.BYTE_POS);
  f(15, r.BIT_POS);
  f(16, r.NEXT);
  f(17, r.BIT_NEXT);
  f(18, r.AMOUNT);
  f(19, r.DELTA_TIME);
  f(20, r.OFFSET_TIME);
  f(21, r.ROUNDOFF_TIME);
  f(22, r.SKIP_BLANK);
  f(23, r.SKIP_COMMA);
  f(24, r.SKIP_LF);
  f(25, r.SKIP_PLUS);
  f(26, r.IGNORE_CASE);
  f(27, r.LINK);
  f(28, r.TEMPLATE_NAME);
}

// One default element per type code; a code that ElementVarType does not know gives an empty
// variant.
std::vector<Variant> EmptyElements(std::string_view types) {
  std::vector<Variant> e;
  e.reserve(types.size());
  for (char t : types) e.push_back(DefaultElement(t));
  return e;
}

// Fills the named members from the elements.
template <class R>
void MembersFromElements(R& r) {
  Fields(r, [&r](std::size_t i, auto& m) {
    // The bound check lets a hand-made, short Elements list fill only the members it reaches; the
    // rest keep their initial values.
    if (i < r.Elements.size()) Get(r.Elements[i], m);
  });
}

template <class R>
R RecordFromElements(std::vector<Variant> elements) {
  R r;
  r.Elements = std::move(elements);
  MembersFromElements(r);
  return r;
}

// `V` is const Variant& (the elements copied) or Variant (taken over).
template <class R, class V>
TRecordResult Read(V&& v, std::string_view types, std::size_t required, R& out) {
  std::vector<Variant> elements;
  const TRecordResult result = ElementsFromVariant(std::forward<V>(v), types, required, elements);
  // out is replaced only when the conversion succeeded; rrNone and rrFailed leave it untouched.
  if (result == rrOk) out = RecordFromElements<R>(std::move(elements));
  return result;
}

template <class R>
Variant Write(const R& r, std::string_view types) {
  // Elements beyond the layout, kept from the server's answer, go back out unchanged.
  std::vector<Variant> elements = r.Elements;
  // A record built by hand may lack elements: they take their empty value.
  for (std::size_t i = elements.size(); i < types.size(); ++i) {
    elements.push_back(DefaultElement(types[i]));
  }
  // The members are written last, so a member changed after reading overrides the element it came
  // from.
  Fields(r, [&elements](std::size_t i, const auto& m) { elements[i] = Variant(m); });
  return Variant(std::move(elements));
}

}  // namespace

TVarType ElementVarType(char type) {
  // Unknown codes give VT_EMPTY, which ConvertElement takes as a failure.
  switch (type) {
    case 'T':
      return VT_BSTR;
    case 'B':
      return VT_BOOL;
    case 'b':
      return VT_UI1;
    case 'h':
      return VT_I2;
    case 'H':
      return VT_UI2;
    case 'i':
      return VT_I4;
    case 'f':
      return VT_R4;
    default:
      return VT_EMPTY;
  }
}

Variant DefaultElement(char type) {
  switch (type) {
    case 'T':
      return Variant(std::string());
    case 'B':
      return Variant(false);
    case 'b':
      return Variant(std::uint8_t{0});
    case 'h':
      return Variant(std::int16_t{0});
    case 'H':
      return Variant(std::uint16_t{0});
    case 'i':
      return Variant(std::int32_t{0});
    case 'f':
      return Variant(0.0f);
    default:
      return Variant();
  }
}

bool ConvertElement(const Variant& in, char type, Variant& out) {
  const TVarType vt = ElementVarType(type);
  return vt != VT_EMPTY && in.ChangeType(vt, out);
}

TRecordResult ElementsFromVariant(const Variant& record, std::string_view types,
                                  std::size_t required, std::vector<Variant>& out) {
  // A null answer means no record (rrNone); one that is not an array, or is shorter than required,
  // fails.
  if (record.IsNull()) return rrNone;
  if (!record.IsArray()) return rrFailed;
  const auto& items = record.Items();
  if (items.size() < required) return rrFailed;
  std::vector<Variant> elements;
  elements.reserve(std::max(items.size(), types.size()));
  // The decoder layout has 10 codes and 9 required, so a 9-item answer passes with element 9
  // padded to its default; an unconvertible element 9 also takes its default, while an
  // unconvertible element 3 fails the record.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i >= types.size()) {
      // Items past the layout have no type code and are kept as they came.
      elements.push_back(items[i]);
      continue;
    }
    Variant converted;
    if (ConvertElement(items[i], types[i], converted)) {
      elements.push_back(std::move(converted));
    } else if (i < required) {
      return rrFailed;
    } else {
      elements.push_back(DefaultElement(types[i]));
    }
  }
  for (std::size_t i = elements.size(); i < types.size(); ++i) {
    elements.push_back(DefaultElement(types[i]));
  }
  // out is written only on success, so a failing record never leaves a partial list.
  out = std::move(elements);
  return rrOk;
}

TRecordResult ElementsFromVariant(Variant&& record, std::string_view types, std::size_t required,
                                  std::vector<Variant>& out) {
  if (record.IsNull()) return rrNone;
  if (!record.IsArray()) return rrFailed;
  // The size is checked before TakeItems, so a record that is too short is refused before its
  // items are taken.
  if (record.Items().size() < required) return rrFailed;
  std::vector<Variant> elements = record.TakeItems();
  const std::size_t known = std::min(elements.size(), types.size());
  for (std::size_t i = 0; i < known; ++i) {
    Variant& e = elements[i];
    const TVarType vt = ElementVarType(types[i]);
    // An element already of its code's type is kept without a conversion; unknown codes fall
    // through to ConvertElement, which fails for them.
    if (vt != VT_EMPTY && e.Type() == vt) continue;
    Variant converted;
    if (ConvertElement(e, types[i], converted)) {
      e = std::move(converted);
    } else if (i < required) {
      return rrFailed;
    } else {
      e = DefaultElement(types[i]);
    }
  }
  // Padding as in the copying version: missing trailing elements take their defaults.
  elements.reserve(types.size());
  for (std::size_t i = elements.size(); i < types.size(); ++i) {
    elements.push_back(DefaultElement(types[i]));
  }
  out = std::move(elements);
  return rrOk;
}

TRecordDefaults RecordDefaultsNow(const std::string& home, const IClock& clock) {
  // The stamp is taken once, so every record built from these defaults shares it.
  return {home, NowStamp(clock)};
}

TGeneralSetup DefaultGeneralSetup(const TRecordDefaults& d) {
  std::vector<Variant> e = EmptyElements(layouts::kGeneral);
  // The paths append their suffix to Home directly, so Home needs its own trailing separator:
  // "/qv/" gives "/qv/LOG/" and "/qv/RAW/". Element 5 is the RawPath member, which LoadSetup hands
  // to an empty AutoDecodePath.
  e[4] = Variant(d.Home + "LOG/");
  e[5] = Variant(d.Home + "RAW/");
  e[8] = Variant(std::uint16_t{60000});
  e[9] = Variant(std::uint16_t{60000});
  e[10] = Variant(std::int32_t{180000});
  e[11] = Variant(std::int32_t{2000});
  e[26] = Variant(std::int32_t{998877});
  // The change time (element 36, the ChangeTime member) is the stamp of the defaults.
  e[36] = Variant(std::int32_t{d.Now});
  return RecordFromElements<TGeneralSetup>(std::move(e));
}

TMuxSetup DefaultMuxSetup(const TRecordDefaults& d) {
  std::vector<Variant> e = EmptyElements(layouts::kMux);
  e[4] = Variant(std::uint16_t{9600});
  // Element 5 is RawFileDirectory, the same RAW/ path as the general record's default.
  e[5] = Variant(d.Home + "RAW/");
  e[6] = Variant("yyyymmdd.RAW");
  e[9] = Variant(std::int32_t{60});
  e[15] = Variant("5010");
  e[21] = Variant(std::int32_t{d.Now});
  return RecordFromElements<TMuxSetup>(std::move(e));
}

TDecoderSetup DefaultDecoderSetup(const TRecordDefaults& d) {
  std::vector<Variant> e = EmptyElements(layouts::kDecoder);
  // Element 4 is DecodeInterval, in seconds: LoadSetup turns 3600 into 3600000 ms.
  e[4] = Variant(std::int32_t{3600});
  e[5] = Variant(d.Home + "LOG/");
  e[6] = Variant("QLyymmdd.Log");
  e[9] = Variant(std::int32_t{d.Now});
  return RecordFromElements<TDecoderSetup>(std::move(e));
}

TDataServerSetup DefaultDataServerSetup(const TRecordDefaults& d) {
  std::vector<Variant> e = EmptyElements(layouts::kDataServer);
  e[1] = Variant("VUZadudu");
  e[4] = Variant(std::uint8_t{4});
  e[5] = Variant(std::int32_t{d.Now});
  return RecordFromElements<TDataServerSetup>(std::move(e));
}

TStationSetup DefaultStationSetup(const std::string& station, const TRecordDefaults& d) {
  // Besides the name, the station default sets a few elements and stamps elements 22 and 75 with
  // the current time.
  std::vector<Variant> e = EmptyElements(layouts::kStation);
  e[0] = Variant(station);
  e[16] = Variant(std::uint8_t{3});
  e[18] = Variant(true);
  e[20] = Variant(true);
  e[21] = Variant(true);
  e[22] = Variant(std::int32_t{d.Now});
  e[68] = Variant(std::int32_t{1});
  e[71] = Variant(std::uint8_t{1});
  e[74] = Variant("[default]");
  e[75] = Variant(std::int32_t{d.Now});
  return RecordFromElements<TStationSetup>(std::move(e));
}

TStationSetup EmptyStationSetup(const std::string& station) {
  // Only the name is set; every other element keeps the empty value of its type code, with no
  // change stamp.
  std::vector<Variant> e = EmptyElements(layouts::kStation);
  e[0] = Variant(station);
  return RecordFromElements<TStationSetup>(std::move(e));
}

TSensorSetup EmptySensorSetup(const std::string& station, const std::string& sensor) {
  // The station and sensor names become elements 0 and 1, the STATION and SENSOR members.
  std::vector<Variant> e = EmptyElements(layouts::kSensor);
  e[0] = Variant(station);
  e[1] = Variant(sensor);
  return RecordFromElements<TSensorSetup>(std::move(e));
}

TSensorDecodeSetup NewSensorDecodeSetup(const std::string& topic, const std::string& station,
                                        const std::string& sensor) {
  // Elements has the full layout size here, so every Fields index below is valid.
  TSensorDecodeSetup r =
      RecordFromElements<TSensorDecodeSetup>(EmptyElements(layouts::kSensorDecode));
  r.TOPIC = topic;
  r.STATION = station;
  r.SENSOR = sensor;
  r.FORMAT = "6BIT";
  r.BYTE_SIZE = 3;
  r.BYTE_POS = 1;
  r.BIT_POS = 1;
  r.NEXT = 3;
  r.DELTA_TIME = -900;
  r.ROUNDOFF_TIME = 900;
  // Copies the members set above back into Elements so that both agree; without it Elements would
  // still hold the empty values.
  Fields(r, [&r](std::size_t i, const auto& m) { r.Elements[i] = Variant(m); });
  return r;
}

TRecordResult FromVariant(const Variant& v, TGeneralSetup& out) {
  // All elements of the layout are required here, so a short answer fails.
  return Read(v, layouts::kGeneral, layouts::kGeneral.size(), out);
}
TRecordResult FromVariant(const Variant& v, TMuxSetup& out) {
  return Read(v, layouts::kMux, layouts::kMux.size(), out);
}
// Only the decoder record allows a shorter answer: 9 of its 10 elements are required.
TRecordResult FromVariant(const Variant& v, TDecoderSetup& out) {
  // The change stamp (element 9) is written, not read.
  return Read(v, layouts::kDecoder, 9, out);
}
TRecordResult FromVariant(const Variant& v, TDataServerSetup& out) {
  return Read(v, layouts::kDataServer, layouts::kDataServer.size(), out);
}
TRecordResult FromVariant(const Variant& v, TStationSetup& out) {
  return Read(v, layouts::kStation, layouts::kStation.size(), out);
}
TRecordResult FromVariant(const Variant& v, TSensorSetup& out) {
  return Read(v, layouts::kSensor, layouts::kSensor.size(), out);
}
TRecordResult FromVariant(const Variant& v, TSensorDecodeSetup& out) {
  return Read(v, layouts::kSensorDecode, layouts::kSensorDecode.size(), out);
}

// The moving forms keep the same required counts as the copying ones above, but take the answer's
// items over instead of copying them.
TRecordResult FromVariant(Variant&& v, TGeneralSetup& out) {
  return Read(std::move(v), layouts::kGeneral, layouts::kGeneral.size(), out);
}
TRecordResult FromVariant(Variant&& v, TMuxSetup& out) {
  return Read(std::move(v), layouts::kMux, layouts::kMux.size(), out);
}
TRecordResult FromVariant(Variant&& v, TDecoderSetup& out) {
  return Read(std::move(v), layouts::kDecoder, 9, out);
}
TRecordResult FromVariant(Variant&& v, TDataServerSetup& out) {
  return Read(std::move(v), layouts::kDataServer, layouts::kDataServer.size(), out);
}
TRecordResult FromVariant(Variant&& v, TStationSetup& out) {
  return Read(std::move(v), layouts::kStation, layouts::kStation.size(), out);
}
TRecordResult FromVariant(Variant&& v, TSensorSetup& out) {
  return Read(std::move(v), layouts::kSensor, layouts::kSensor.size(), out);
}
TRecordResult FromVariant(Variant&& v, TSensorDecodeSetup& out) {
  return Read(std::move(v), layouts::kSensorDecode, layouts::kSensorDecode.size(), out);
}

// Each writes the record's elements with its members laid over them, padded to the full layout.
Variant ToVariant(const TGeneralSetup& r) {
  return Write(r, layouts::kGeneral);
}
Variant ToVariant(const TMuxSetup& r) {
  return Write(r, layouts::kMux);
}
Variant ToVariant(const TDecoderSetup& r) {
  return Write(r, layouts::kDecoder);
}
Variant ToVariant(const TDataServerSetup& r) {
  return Write(r, layouts::kDataServer);
}
Variant ToVariant(const TStationSetup& r) {
  return Write(r, layouts::kStation);
}
Variant ToVariant(const TSensorSetup& r) {
  return Write(r, layouts::kSensor);
}
Variant ToVariant(const TSensorDecodeSetup& r) {
  return Write(r, layouts::kSensorDecode);
}

}  // namespace qv
