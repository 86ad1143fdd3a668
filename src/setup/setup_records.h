#pragma once
// The setup records and their variant-array encoding.
//
// Every record travels as a variant array whose element i is field i of
// the record's layout.  Reading converts each element to its field's type
// (text, Boolean, 8-bit unsigned, 16-bit signed or unsigned, 32-bit signed,
// single real).  Each record keeps all its elements in `Elements`, typed,
// so that the elements that belong to other programs of the family travel
// back unchanged; the fields this program uses are also named members, and
// those members are what is written for their elements.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/variant.h"

namespace qv {

// The outcome of reading a record.
enum TRecordResult {
  rrOk,          // the record was read
  rrNone,        // a null variant: there is no such record
  rrFailed,      // not an array, too few elements, or an element that does not convert
  rrCallFailed,  // the setup server call itself failed (fetch operations only)
};

// Element types of a layout, one letter per element:
// T text, B Boolean, b 8-bit unsigned, h 16-bit signed, H 16-bit unsigned,
// i 32-bit signed, f single real.
namespace layouts {
inline constexpr std::string_view kGeneral = "TTTTTTTBHHiiiBBBBBBBTTTBBBiBTBBBBBiBi";
inline constexpr std::string_view kMux = "TTTbHTTTiiBfiBTTBBBBBi";
inline constexpr std::string_view kDecoder = "TTTiiTTBBi";
inline constexpr std::string_view kDataServer = "TTTTbi";
inline constexpr std::string_view kStation =
    "TTTTTTTTTTTTTTTTbbBBBBiBfiiiTbTiTTfTiTTTTTTTffffffiiiiiTiTTTTTffTfTBibibTTTi";
inline constexpr std::string_view kSensor =
    "TTTTTTBhBiiibThTbffTTTTTTTTTfffbfbfbfbfbifibTbfbifbifffffffTTTTTTiBibbb";
inline constexpr std::string_view kSensorDecode = "TTTBTiBBBhhiiTiiiihiiihhhhBTT";
}  // namespace layouts

// The variant kind of a layout letter.
TVarType ElementVarType(char type);
// The empty value of a layout letter: "", false or 0 of its kind.
Variant DefaultElement(char type);
// Converts one element to a layout letter's kind; false when it does not.
bool ConvertElement(const Variant& in, char type, Variant& out);
// Converts a record's variant to its typed elements.  The first
// `required` elements must be present and convert; later elements of the
// layout that are missing or do not convert take their empty value, and
// elements beyond the layout are kept as they are.
TRecordResult ElementsFromVariant(const Variant& record, std::string_view types,
                                  std::size_t required, std::vector<Variant>& out);
// The same, taking the record's elements over: an element that has its
// kind already is kept as it is, not copied.  `record` is left empty.
TRecordResult ElementsFromVariant(Variant&& record, std::string_view types, std::size_t required,
                                  std::vector<Variant>& out);

// What the defaults depend on: the home directory (ending in "/") and now.
struct TRecordDefaults {
  std::string Home;
  TStamp Now = 0;
};

// The defaults of now on `clock`.
TRecordDefaults RecordDefaultsNow(const std::string& home, const IClock& clock);

// Family-wide parameters; 37 elements.
struct TGeneralSetup {
  std::string TablePath;                      // 3: directory of the rating-table files
  std::string RawPath;                        // 5: raw-file directory
  std::string StationList;                    // 6: comma-separated station names
  std::int32_t GMTOffset = 0;                 // 12: hours GMT is ahead of local time
  bool DecodeAll = false;                     // 13
  bool DecodeToLocalTime = false;             // 23
  bool CustomGMTOffset = false;               // 24
  bool ReplaceBadValues = false;              // 25
  std::int32_t BadValueReplacement = 998877;  // 26
  bool ReplaceInRawList = false;              // 27
  TStamp ChangeTime = 0;                      // 36: last change
  std::vector<Variant> Elements;
};

// Receiver parameters (receiver 0); 22 elements.
struct TMuxSetup {
  std::string RawFileDirectory;  // 5: where the receiver writes the raw files
  TStamp ChangeTime = 0;         // 21
  std::vector<Variant> Elements;
};

// The decoder's own parameters; 9 elements read, 10 written.
struct TDecoderSetup {
  std::string RunList;                 // 0: command lines started at start-up
  std::string ClientList;              // 1: client programs that must run before a file is decoded
  std::string AutoDecodePath;          // 2: file specifications of the automatic decoding
  std::int32_t BaseTime = 0;           // 3: seconds; offset of the decode grid
  std::int32_t DecodeInterval = 3600;  // 4: seconds; spacing of the decode grid
  std::string QualityPath;             // 5: directory of the quality log files
  std::string QualityFile = "QLyymmdd.Log";  // 6: name pattern of the quality log files
  bool StoreQuality = false;                 // 7
  bool SaveItems = false;                    // 8: keep the item database over restarts
  TStamp ChangeTime = 0;                     // 9: written, not read
  std::vector<Variant> Elements;
};

// Data-storage parameters; 6 elements, none used here.
struct TDataServerSetup {
  TStamp ChangeTime = 0;  // 5
  std::vector<Variant> Elements;
};

// One station; 76 elements.
struct TStationSetup {
  std::string StationName;  // 0
  std::string SensorList;   // 13: comma-separated sensor names
  std::vector<Variant> Elements;
};

// One sensor of a station; 71 elements.
struct TSensorSetup {
  std::string STATION;           // 0
  std::string SENSOR;            // 1
  std::string EQUATION;          // 2
  std::string RAWLIST;           // 5
  bool ENABLED = false;          // 6
  std::int16_t RIGHT_DIGIT = 0;  // 7
  bool IS_TEXT = false;          // 8
  std::vector<Variant> Elements;
};

// One decoding scheme; 29 elements.
struct TSensorDecodeSetup {
  std::string TOPIC;
  std::string STATION;
  std::string SENSOR;
  bool ENABLED = false;
  std::string FORMAT;
  std::int32_t SEQNUM = 0;
  bool RELATIVE_TIME = false;
  bool RELATIVE_POS = false;
  bool ADD_BASE = false;
  std::int16_t BYTE_SIZE = 0;
  std::int16_t BIT_SIZE = 0;
  std::int32_t BOUND1 = 0;
  std::int32_t BOUND2 = 0;
  std::string BLOCK_ID;
  std::int32_t BYTE_POS = 0;
  std::int32_t BIT_POS = 0;
  std::int32_t NEXT = 0;
  std::int32_t BIT_NEXT = 0;
  std::int16_t AMOUNT = 0;
  std::int32_t DELTA_TIME = 0;
  std::int32_t OFFSET_TIME = 0;
  std::int32_t ROUNDOFF_TIME = 0;
  std::int16_t SKIP_BLANK = 0;
  std::int16_t SKIP_COMMA = 0;
  std::int16_t SKIP_LF = 0;
  std::int16_t SKIP_PLUS = 0;
  bool IGNORE_CASE = false;
  std::string LINK;  // 27: the next scheme, written topic:station:sensor
  std::string TEMPLATE_NAME;
  std::vector<Variant> Elements;
};

// Defaults.  The directories are the home directory followed by LOG/ or
// RAW/; the change stamps are now.
TGeneralSetup DefaultGeneralSetup(const TRecordDefaults& d);
TMuxSetup DefaultMuxSetup(const TRecordDefaults& d);
TDecoderSetup DefaultDecoderSetup(const TRecordDefaults& d);
TDataServerSetup DefaultDataServerSetup(const TRecordDefaults& d);
// The record that stands in for a station whose record cannot be fetched.
TStationSetup DefaultStationSetup(const std::string& station, const TRecordDefaults& d);
// Empty records of the layouts (texts empty, numbers 0, Booleans false)
// with their names.
TStationSetup EmptyStationSetup(const std::string& station);
TSensorSetup EmptySensorSetup(const std::string& station, const std::string& sensor);
// The starting point of a new decoding scheme.
TSensorDecodeSetup NewSensorDecodeSetup(const std::string& topic, const std::string& station,
                                        const std::string& sensor);

// Reading: rrOk with `out` replaced, or rrNone / rrFailed with `out` untouched.
TRecordResult FromVariant(const Variant& v, TGeneralSetup& out);
TRecordResult FromVariant(const Variant& v, TMuxSetup& out);
TRecordResult FromVariant(const Variant& v, TDecoderSetup& out);
TRecordResult FromVariant(const Variant& v, TDataServerSetup& out);
TRecordResult FromVariant(const Variant& v, TStationSetup& out);
TRecordResult FromVariant(const Variant& v, TSensorSetup& out);
TRecordResult FromVariant(const Variant& v, TSensorDecodeSetup& out);
// The same, taking the record's elements over (a server's answer that is
// not kept afterwards converts without a copy of its elements).
TRecordResult FromVariant(Variant&& v, TGeneralSetup& out);
TRecordResult FromVariant(Variant&& v, TMuxSetup& out);
TRecordResult FromVariant(Variant&& v, TDecoderSetup& out);
TRecordResult FromVariant(Variant&& v, TDataServerSetup& out);
TRecordResult FromVariant(Variant&& v, TStationSetup& out);
TRecordResult FromVariant(Variant&& v, TSensorSetup& out);
TRecordResult FromVariant(Variant&& v, TSensorDecodeSetup& out);

// Writing: every element of the layout (and any carried beyond it), the
// named members in their places.
Variant ToVariant(const TGeneralSetup& r);
Variant ToVariant(const TMuxSetup& r);
Variant ToVariant(const TDecoderSetup& r);
Variant ToVariant(const TDataServerSetup& r);
Variant ToVariant(const TStationSetup& r);
Variant ToVariant(const TSensorSetup& r);
Variant ToVariant(const TSensorDecodeSetup& r);

}  // namespace qv
