/*
 * Converts variants to JSON and back without losing their kind. VariantToJson writes texts,
 * Booleans, null, 32-bit integers, doubles and arrays as plain JSON, and wraps the other kinds in
 * an object built by Typed. VariantFromJson walks the JSON recursively through FromJson, counting
 * array depth, and hands every object to TypedFromJson. The result reaches the caller's variant
 * only when the whole tree converts.
 */
#include "base/variant_json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// The "v" member is left out when the value is JSON null, which is how the empty variant becomes
// {"vt": 0}.
TJsonValue Typed(TVarType type, TJsonValue value) {
  TJsonValue o = TJsonValue::Object();
  o.Set("vt", static_cast<int>(type));
  if (!value.IsNull()) o.Set("v", std::move(value));
  return o;
}

// Arrays inside arrays are bounded like every JSON document.
constexpr int kMaxDepth = 32;

bool FromJson(const TJsonValue& json, Variant& out, std::string& error, int depth);

// Accepts only {"vt"} or {"vt", "v"} with an integer vt. A third member, or a second member not
// named "v", is rejected.
bool TypedFromJson(const TJsonValue& json, Variant& out, std::string& error) {
  const TJsonValue* vt = json.Find("vt");
  std::int64_t type = 0;
  if (vt == nullptr || !vt->GetInt64(type) || json.Members().size() > 2) {
    error = "an object must be {\"vt\": type, \"v\": value}";
    return false;
  }
  const TJsonValue* v = json.Find("v");
  if (json.Members().size() == 2 && v == nullptr) {
    error = "an object must be {\"vt\": type, \"v\": value}";
    return false;
  }
  switch (type) {
    case VT_EMPTY:
      if (v != nullptr) break;
      out = Variant();
      return true;
    case VT_NULL:
      if (v != nullptr) break;
      out = Variant::Null();
      return true;
    // Small integer kinds are read as int64 and narrowed by ChangeType, which checks the range.
    // {"vt": 16, "v": 200} fails as out of range, while a fraction such as 1.5 does not suit the
    // type.
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8: {
      std::int64_t i = 0;
      if (v == nullptr || !v->IsIntegerNumber() || !v->GetInt64(i)) break;
      Variant converted;
      if (!Variant(i).ChangeType(static_cast<TVarType>(type), converted)) {
        error = "value " + std::to_string(i) + " out of range of type " + std::to_string(type);
        return false;
      }
      out = std::move(converted);
      return true;
    }
    // Unsigned 64-bit values arrive as decimal strings. from_chars accepts no sign, blank or
    // trailing text, so "+1" and "1 " do not suit.
    case VT_UI8: {
      if (v == nullptr || !v->IsString()) break;
      const std::string& s = v->AsString();
      std::uint64_t u = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), u);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) break;
      out = Variant(u);
      return true;
    }
    case VT_R4: {
      if (v == nullptr || !v->IsNumber()) break;
      const double d = v->AsReal();
      // Only finite values beyond FLT_MAX are refused; infinities and NaN pass through.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        error = "value out of the single-precision range";
        return false;
      }
      out = Variant(static_cast<float>(d));
      return true;
    }
    case VT_R8:
      if (v == nullptr || !v->IsNumber()) break;
      out = Variant(v->AsReal());
      return true;
    case VT_DATE:
      if (v == nullptr || !v->IsNumber()) break;
      out = Variant::Date(v->AsReal());
      return true;
    case VT_BOOL:
      if (v == nullptr || !v->IsBool()) break;
      out = Variant(v->AsBool());
      return true;
    case VT_BSTR:
      if (v == nullptr || !v->IsString()) break;
      out = Variant(v->AsString());
      return true;
    default:
      error = "unknown variant type " + std::to_string(type);
      return false;
  }
  // Every break above lands here: a missing "v", a value of the wrong JSON kind, or a "v" given
  // for empty or null.
  error = "the value does not suit variant type " + std::to_string(type);
  return false;
}

bool FromJson(const TJsonValue& json, Variant& out, std::string& error, int depth) {
  switch (json.Kind()) {
    case TJsonKind::Null:
      out = Variant::Null();
      return true;
    case TJsonKind::Bool:
      out = Variant(json.AsBool());
      return true;
    case TJsonKind::String:
      out = Variant(json.AsString());
      return true;
    // Integers within int32 become VT_I4 and larger ones VT_I8, e.g. 3000000000. A number with a
    // fraction, or one GetInt64 cannot read, becomes a double.
    case TJsonKind::Number: {
      std::int64_t i = 0;
      if (json.IsIntegerNumber() && json.GetInt64(i)) {
        if (i >= INT32_MIN && i <= INT32_MAX) {
          out = Variant(static_cast<std::int32_t>(i));
        } else {
          out = Variant(i);
        }
      } else {
        out = Variant(json.AsReal());
      }
      return true;
    }
    case TJsonKind::Array: {
      // depth counts the arrays enclosing this one, starting at 0, so 32 nested arrays are
      // accepted and a 33rd fails.
      if (depth >= kMaxDepth) {
        error = "arrays nested too deep";
        return false;
      }
      Variant::TArray items;
      items.reserve(json.Items().size());
      for (const TJsonValue& item : json.Items()) {
        Variant element;
        // The first failing element ends the whole conversion and keeps its error text.
        if (!FromJson(item, element, error, depth + 1)) return false;
        items.push_back(std::move(element));
      }
      out = Variant(std::move(items));
      return true;
    }
    case TJsonKind::Object:
      return TypedFromJson(json, out, error);
  }
  return false;
}

}  // namespace

// The results of the To* calls can be ignored because each case has already fixed the stored kind.
TJsonValue VariantToJson(const Variant& v) {
  switch (v.Type()) {
    case VT_EMPTY:
      return Typed(VT_EMPTY, nullptr);
    case VT_NULL:
      return nullptr;
    case VT_BSTR:
      return v.Text();
    case VT_BOOL: {
      bool b = false;
      v.ToBool(b);
      return b;
    }
    case VT_I4: {
      std::int32_t i = 0;
      v.ToInt32(i);
      return static_cast<std::int64_t>(i);
    }
    case VT_R8: {
      double d = 0;
      v.ToDouble(d);
      return d;
    }
    // A date is read through a VT_R8 copy. Both kinds end up in a typed object, and a single is
    // written as its widened double.
    case VT_R4:
    case VT_DATE: {
      double d = 0;
      if (v.Type() == VT_DATE) {
        Variant r;
        v.ChangeType(VT_R8, r);
        r.ToDouble(d);
      } else {
        v.ToDouble(d);
      }
      return Typed(v.Type(), d);
    }
    // Written as a string because values above the int64 maximum do not fit a JSON integer.
    case VT_UI8: {
      std::uint64_t u = 0;
      v.ToUInt64(u);
      return Typed(VT_UI8, std::to_string(u));
    }
    default:
      break;
  }
  // Arrays fall out of the switch because their type, VT_ARRAY | VT_VARIANT, matches no case.
  if (v.IsArray()) {
    TJsonArray items;
    items.reserve(v.Items().size());
    for (const Variant& item : v.Items()) items.push_back(VariantToJson(item));
    return TJsonValue(std::move(items));
  }
  // The integer kinds not handled above all fit int64 and keep their VARTYPE in the typed object.
  std::int64_t i = 0;
  v.ToInt64(i);
  return Typed(v.Type(), i);
}

// The result is built in a local so that out keeps its old value on failure, though error may
// already be written.
bool VariantFromJson(const TJsonValue& json, Variant& out, std::string& error) {
  Variant result;
  if (!FromJson(json, result, error, 0)) return false;
  out = std::move(result);
  return true;
}

}  // namespace qv
