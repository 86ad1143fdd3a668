/*
 * Converts values crossing the OPC boundary: local date-times (days since 1899-12-30) become UTC
 * FILETIME ticks and ISO text, stored Variants become the type a client requests, and Variants and
 * file times go to and from their JSON wire form. VariantToWire and FromWire mirror each other per
 * VARTYPE. FromWire recurses through VT_ARRAY|VT_VARIANT lists under the kMaxNesting depth cap.
 * Plain JSON values that are not VARIANT objects are handed to VariantFromJson.
 */
#include "publish/opc/opc_values.h"

#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/variant_json.h"

namespace qv::opc {

namespace {

// Days from 1601-01-01 to 1899-12-30.
constexpr std::int64_t kDays1601To1899 = 109205;
// A FILETIME counts 100 ns ticks, so one millisecond is 10000 of them.
constexpr std::int64_t kTicksPerMs = 10000;
// Deepest nesting FromWire accepts. The top value is depth 0 and each array element is one level
// further down, so an element at depth 9 fails.
constexpr int kMaxNesting = 8;

bool FromWire(const TJsonValue& json, Variant& out, std::string& error, int depth);

}  // namespace

FILETIME LocalToFileTime(double localDays, std::int32_t biasSeconds) {
  // NaN or infinity has no time, so it yields 0 like any other value that cannot be held.
  if (!std::isfinite(localDays)) return 0;
  // Works in whole milliseconds: the local value's milliseconds are rounded, shifted from the
  // 1899-12-30 origin to 1601-01-01, then moved to UTC by adding the bias. For example, localDays
  // 1.5 with biasSeconds 3600 gives 1.5 days plus 109205 days plus 3,600,000 ms.
  const double ms = std::round(localDays * static_cast<double>(kMsPerDay)) +
                    static_cast<double>(kDays1601To1899 * kMsPerDay) +
                    static_cast<double>(biasSeconds) * 1000.0;
  if (ms < 0 || ms > 1.0e15) return 0;  // before 1601 or past year 30000
  // Ticks are whole milliseconds times kTicksPerMs, so precision below a millisecond is never
  // produced.
  return static_cast<FILETIME>(static_cast<std::int64_t>(ms) * kTicksPerMs);
}

std::string FileTimeText(FILETIME ft) {
  // Truncates to milliseconds, then splits the count into whole days since 1601-01-01 and the
  // milliseconds into that day.
  const auto ms = static_cast<std::int64_t>(ft / kTicksPerMs);
  const std::int64_t days = ms / kMsPerDay;
  const std::int64_t rest = ms % kMsPerDay;
  int y = 0, m = 0, d = 0;
  // Days since 1601 are rebased onto the day scale shared by DaysFromCivil and CivilFromDays by
  // adding the day number of 1601-01-01.
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), y, m, d);
  char text[40];
  // The day's milliseconds split into fields; for example, rest 50,700,123 prints 14:05:00.123.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d,
                static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return text;
}

Variant ConvertForClient(const Variant& stored, std::uint16_t requestedType) {
  // VT_VARIANT and VT_EMPTY mean no preference, so the stored value goes back unchanged.
  if (requestedType == VT_VARIANT || requestedType == VT_EMPTY) return stored;
  Variant out;
  if (stored.ChangeType(static_cast<TVarType>(requestedType), out)) return out;
  // A failed conversion is not raised as an error; the client receives the error code itself as a
  // VT_I4 value.
  return Variant(static_cast<std::int32_t>(DISP_E_TYPEMISMATCH));
}

TJsonValue VariantToWire(const Variant& v) {
  TJsonValue out = TJsonValue::Object();
  // vt is always written, so empty and null objects carry nothing else.
  out.Set("vt", static_cast<int>(v.Type()));
  switch (v.Type()) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_BSTR:
      out.Set("value", v.Text());
      break;
    case VT_BOOL: {
      bool b = false;
      // If ToBool fails, the value stays false; the zero defaults in the cases below behave the
      // same way.
      v.ToBool(b);
      out.Set("value", b);
      break;
    }
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      double d = 0;
      if (v.Type() == VT_DATE) {
        Variant r;
        // A date is sent as its day count by converting it to VT_R8; FromWire turns that count
        // back through Variant::Date.
        if (v.ChangeType(VT_R8, r)) r.ToDouble(d);
      } else {
        v.ToDouble(d);
      }
      out.Set("value", d);
      break;
    }
    case VT_UI8: {
      std::uint64_t u = 0;
      v.ToUInt64(u);
      // Sent as decimal text so that values above 2^53, which a JSON number held as a double can
      // lose, keep every digit. FromWire parses the string back through ChangeType.
      out.Set("value", std::to_string(u));
      break;
    }
    default:
      // Arrays recurse element by element; every other type, including the smaller integer types,
      // is written as a 64-bit integer.
      if (v.IsArray()) {
        TJsonValue items = TJsonValue::Array();
        for (const Variant& e : v.Items()) items.Items().push_back(VariantToWire(e));
        out.Set("value", std::move(items));
      } else {
        std::int64_t i = 0;
        v.ToInt64(i);
        out.Set("value", i);
      }
  }
  return out;
}

bool VariantFromWire(const TJsonValue& json, Variant& out, std::string& error) {
  return FromWire(json, out, error, 0);
}

namespace {

bool FromWire(const TJsonValue& json, Variant& out, std::string& error, int depth) {
  if (depth > kMaxNesting) {
    error = "a VARIANT nested too deep";
    return false;
  }
  if (json.IsArray()) {
    error = "a VARIANT is an object {\"vt\", \"value\"} or a plain value";
    return false;
  }
  // A plain string, number, Boolean or null reads as the wire's other
  // variants do.
  if (!json.IsObject()) return VariantFromJson(json, out, error);
  const TJsonValue* vt = json.Find("vt");
  const TJsonValue* value = json.Find("value");
  std::int64_t type = 0;
  // vt must be an integer from 0 to 0xFFFF, the range of a 16-bit VARTYPE.
  if (vt == nullptr || !vt->GetInt64(type) || type < 0 || type > 0xFFFF) {
    error = "a VARIANT needs \"vt\", a VARTYPE number";
    return false;
  }
  static const TJsonValue kNull;
  // A missing value reads as JSON null, which only VT_EMPTY and VT_NULL accept; other types then
  // reach the final "does not suit" error.
  const TJsonValue& v = value != nullptr ? *value : kNull;
  switch (type) {
    case VT_EMPTY:
      out = Variant();
      return true;
    case VT_NULL:
      out = Variant::Null();
      return true;
    case VT_BSTR:
      // Each break in this switch leads to the shared error that names the VARTYPE.
      if (!v.IsString()) break;
      out = Variant(v.AsString());
      return true;
    case VT_BOOL:
      if (v.IsBool()) {
        out = Variant(v.AsBool());
        return true;
      }
      if (!v.IsNumber()) break;
      // A number also counts as a Boolean: any nonzero value is true.
      out = Variant(v.AsReal() != 0);
      return true;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      if (!v.IsNumber()) break;
      // Dates take the real day count as is; R4 and R8 go through ChangeType, which can refuse a
      // value outside the target range.
      if (type == VT_DATE) {
        out = Variant::Date(v.AsReal());
      } else if (!Variant(v.AsReal()).ChangeType(static_cast<TVarType>(type), out)) {
        error = "the value is out of the range of VARTYPE " + std::to_string(type);
        return false;
      }
      return true;
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8: {
      Variant source;
      std::int64_t i = 0;
      // Integer types accept a string, which lets VT_UI8 values beyond the int64 range arrive as
      // text, or an integral JSON number; a real such as 1.5 is refused. ChangeType then decides
      // whether the value fits the type.
      if (v.IsString()) {
        source = Variant(v.AsString());
      } else if (v.IsIntegerNumber() && v.GetInt64(i)) {
        source = Variant(i);
      } else {
        break;
      }
      if (!source.ChangeType(static_cast<TVarType>(type), out)) {
        error = "the value is out of the range of VARTYPE " + std::to_string(type);
        return false;
      }
      return true;
    }
    default:
      // Only a list of VARIANTs is carried as an array; the first element that fails stops the
      // whole parse and keeps its own error.
      if (type == (VT_ARRAY | VT_VARIANT) && v.IsArray()) {
        Variant::TArray items;
        for (const TJsonValue& e : v.Items()) {
          Variant item;
          if (!FromWire(e, item, error, depth + 1)) return false;
          items.push_back(std::move(item));
        }
        out = Variant(std::move(items));
        return true;
      }
      error = "VARTYPE " + std::to_string(type) + " is not carried on the wire";
      return false;
  }
  error = "the value does not suit VARTYPE " + std::to_string(type);
  return false;
}

}  // namespace

TJsonValue FileTimeToWire(FILETIME ft) {
  TJsonValue out = TJsonValue::Object();
  // ft is sent as a signed 64-bit number alongside its readable UTC text.
  out.Set("ft", static_cast<std::int64_t>(ft));
  out.Set("utc", FileTimeText(ft));
  return out;
}

bool FileTimeFromWire(const TJsonValue& json, FILETIME& out) {
  // Accepts the object FileTimeToWire writes, or a bare integer. An object without ft, a
  // non-integer or a negative value gives false and leaves out untouched.
  const TJsonValue* ft = json.IsObject() ? json.Find("ft") : &json;
  std::int64_t i = 0;
  if (ft == nullptr || !ft->GetInt64(i) || i < 0) return false;
  out = static_cast<FILETIME>(i);
  return true;
}

}  // namespace qv::opc
