#pragma once
// Values at the OPC boundary: item time stamps (local date-times) as UTC
// file times, an item's text converted to the type a client asked for, and
// VARIANTs and file times on the wire.
//
//   VARIANT  -> {"vt": VARTYPE, "value": ...}: text a string, integers and
//               reals numbers (an unsigned 64-bit integer a decimal string),
//               a Boolean true/false, a date its days since 1899-12-30,
//               empty and null no "value", an array a list of VARIANTs
//   FILETIME -> {"ft": 100 ns since 1601-01-01 UTC, "utc": ISO 8601 text}
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/variant.h"
#include "publish/opc/opc_codes.h"

namespace qv::opc {

using FILETIME = std::uint64_t;

// The UTC file time of a local date-time value (days since 1899-12-30),
// with `biasSeconds` the seconds that UTC is ahead of local time; 0 for a
// value before 1601 or too far ahead to be held.
FILETIME LocalToFileTime(double localDays, std::int32_t biasSeconds);
// "2024-03-03T14:05:00.000Z"
std::string FileTimeText(FILETIME ft);

// The value as a client with this requested type receives it: VT_VARIANT
// (or VT_EMPTY) the value as stored; any other type the value converted,
// or the integer DISP_E_TYPEMISMATCH as VT_I4 when it cannot be.
Variant ConvertForClient(const Variant& stored, std::uint16_t requestedType);

TJsonValue VariantToWire(const Variant& v);
// A VARIANT object, or a plain JSON string, number, Boolean or null (a
// string is VT_BSTR, an integer VT_I4 or VT_I8, a real VT_R8).  False with
// `error` saying why for anything else.
bool VariantFromWire(const TJsonValue& json, Variant& out, std::string& error);
TJsonValue FileTimeToWire(FILETIME ft);
// A file time object or a plain integer.
bool FileTimeFromWire(const TJsonValue& json, FILETIME& out);

}  // namespace qv::opc
