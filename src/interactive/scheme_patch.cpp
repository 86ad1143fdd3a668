/*
 * Applies a JSON object of scheme column names to a TSensorDecodeSetup. kFields maps each name to
 * a member pointer, and the pointer's type picks the check: strings need JSON strings, Booleans
 * need JSON Booleans, and integers need whole numbers within the member's type. Every member is
 * written to a copy. The copy replaces the scheme only after all members pass, so one bad member
 * changes nothing.
 */
#include "interactive/scheme_patch.h"

#include <cstdint>
#include <limits>
#include <variant>

#include "base/json.h"
#include "base/text_utils.h"

namespace qv {

namespace {

using TFieldRef =
    std::variant<std::string TSensorDecodeSetup::*, bool TSensorDecodeSetup::*,
                 std::int16_t TSensorDecodeSetup::*, std::int32_t TSensorDecodeSetup::*>;

struct TNamedField {
  const char* Name;
  TFieldRef Field;
};

// Names are compared ignoring case, so each entry's spelling only has to differ from the others.
const TNamedField kFields[] = {
    {"ENABLED", &TSensorDecodeSetup::ENABLED},
    {"FORMAT", &TSensorDecodeSetup::FORMAT},
    {"SEQNUM", &TSensorDecodeSetup::SEQNUM},
    {"RELATIVE_TIME", &TSensorDecodeSetup::RELATIVE_TIME},
    {"RELATIVE_POS", &TSensorDecodeSetup::RELATIVE_POS},
    {"ADD_BASE", &TSensorDecodeSetup::ADD_BASE},
    {"BYTE_SIZE", &TSensorDecodeSetup::BYTE_SIZE},
    {"BIT_SIZE", &TSensorDecodeSetup::BIT_SIZE},
    {"BOUND1", &TSensorDecodeSetup::BOUND1},
    {"BOUND2", &TSensorDecodeSetup::BOUND2},
    {"BLOCK_ID", &TSensorDecodeSetup::BLOCK_ID},
    {"BYTE_POS", &TSensorDecodeSetup::BYTE_POS},
    {"BIT_POS", &TSensorDecodeSetup::BIT_POS},
    {"NEXT", &TSensorDecodeSetup::NEXT},
    {"BIT_NEXT", &TSensorDecodeSetup::BIT_NEXT},
    {"AMOUNT", &TSensorDecodeSetup::AMOUNT},
    {"DELTA_TIME", &TSensorDecodeSetup::DELTA_TIME},
    {"OFFSET_TIME", &TSensorDecodeSetup::OFFSET_TIME},
    {"ROUNDOFF_TIME", &TSensorDecodeSetup::ROUNDOFF_TIME},
    {"SKIP_BLANK", &TSensorDecodeSetup::SKIP_BLANK},
    {"SKIP_COMMA", &TSensorDecodeSetup::SKIP_COMMA},
    {"SKIP_LF", &TSensorDecodeSetup::SKIP_LF},
    {"SKIP_PLUS", &TSensorDecodeSetup::SKIP_PLUS},
    {"IGNORE_CASE", &TSensorDecodeSetup::IGNORE_CASE},
    {"LINK", &TSensorDecodeSetup::LINK},
    {"TEMPLATE_NAME", &TSensorDecodeSetup::TEMPLATE_NAME},
};

// Refuses non-numbers, values GetInt64 cannot give, and values outside T; for a std::int16_t
// member, 40000 fails because it exceeds 32767.
template <class T>
bool SetInteger(const TJsonValue& v, TSensorDecodeSetup& s, T TSensorDecodeSetup::*field) {
  std::int64_t n = 0;
  if (!v.IsNumber() || !v.GetInt64(n) || n < std::numeric_limits<T>::min() ||
      n > std::numeric_limits<T>::max()) {
    return false;
  }
  s.*field = static_cast<T>(n);
  return true;
}

}  // namespace

bool ApplySchemePatch(std::string_view json, TSensorDecodeSetup& scheme, std::string& error) {
  TJsonValue doc;
  TJsonError jsonError;
  if (!ParseJson(json, doc, jsonError)) {
    error = "the scheme is not JSON: " + jsonError.Text();
    return false;
  }
  if (!doc.IsObject()) {
    error = "the scheme must be a JSON object";
    return false;
  }
  // Edits go to the copy `s`, so an error partway through leaves `scheme` as it was.
  TSensorDecodeSetup s = scheme;
  for (const auto& member : doc.Members()) {
    const std::string& name = member.first;
    const TJsonValue& value = member.second;
    const TNamedField* f = nullptr;
    // The scan does not stop at a match; the names in kFields all differ, so at most one entry
    // matches.
    for (const auto& candidate : kFields) {
      if (SameTextIgnoringCase(name, candidate.Name)) f = &candidate;
    }
    if (!f) {
      error = "unknown scheme field " + name;
      return false;
    }
    // M is the member's type read from the pointer, and the branches are picked at compile time,
    // so a JSON number sent to a Boolean field is refused rather than converted.
    const bool ok = std::visit(
        [&](auto field) {
          using M = std::remove_reference_t<decltype(s.*field)>;
          if constexpr (std::is_same_v<M, std::string>) {
            if (!value.IsString()) return false;
            s.*field = value.AsString();
            return true;
          } else if constexpr (std::is_same_v<M, bool>) {
            if (!value.IsBool()) return false;
            s.*field = value.AsBool();
            return true;
          } else {
            return SetInteger(value, s, field);
          }
        },
        f->Field);
    if (!ok) {
      error = std::string("the value of ") + f->Name + " does not fit the field";
      return false;
    }
  }
  scheme = std::move(s);
  return true;
}

}  // namespace qv
