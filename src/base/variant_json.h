#pragma once
// Variants on the wire: a variant as a JSON value and back, keeping its
// kind, so a record read over the wire is the record the server holds.
//
//   text -> string, Boolean -> true/false, null -> null, array -> array,
//   32-bit integer -> integer, double -> number with a fraction or exponent;
//   every other kind -> {"vt": VARTYPE, "v": value} (empty: {"vt": 0};
//   a date: days since 1899-12-30; an unsigned 64-bit integer: a decimal
//   string, as JSON integers stop at the signed range).
//
// Read back, a plain integer is a 32-bit integer when it fits and a 64-bit
// one otherwise; a plain number with a fraction is a double.
#include <string>

#include "base/json.h"
#include "base/variant.h"

namespace qv {

TJsonValue VariantToJson(const Variant& v);
// False, with `error` saying why, when the value is no variant (an object
// of another shape, a value out of the kind's range, nesting too deep).
bool VariantFromJson(const TJsonValue& json, Variant& out, std::string& error);

}  // namespace qv
