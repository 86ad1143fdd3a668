/*
 * Maps an access code to flag bits, names the level a flag set shows, and checks codes before they
 * are stored; only a custom code, "3" plus slot digits, yields bits beyond its first character.
 */
#include "users/access_flags.h"

namespace qv {

TAccessFlags AccessFromCode(std::string_view code) {
  if (code.empty()) return afNone;
  switch (code[0]) {
    case '1':
      return afFull;
    case '2':
      return afReadOnly;
    case '3':
      break;
    default:
      return afNone;
  }
  TAccessFlags flags = 0;
  // Slot i is code[i], so "30000001" sets only SlotFullFlag(7), bit 15, and the level name of that
  // set is CUSTOM.
  for (int slot = 1; slot <= kAccessSlotCount && slot < static_cast<int>(code.size()); ++slot) {
    const char c = code[static_cast<std::size_t>(slot)];
    if (c == '1') flags |= SlotFullFlag(slot);
    if (c == '2') flags |= SlotReadOnlyFlag(slot);
  }
  return flags;
}

std::string AccessLevelName(TAccessFlags flags) {
  // A custom code in which no slot grants anything gives 0, which is named NONE.
  if (flags == 0 || (flags & afNone) != 0) return "NONE";
  if ((flags & afFull) != 0) return "FULL";
  if ((flags & afReadOnly) != 0) return "READ-ONLY";
  return "CUSTOM";
}

bool ValidAccessCode(std::string_view code) {
  if (code == "1" || code == "2") return true;
  if (code.empty() || code[0] != '3' || code.size() > 1 + kAccessSlotCount) return false;
  for (const char c : code.substr(1)) {
    if (c != '0' && c != '1' && c != '2') return false;
  }
  return true;
}

}  // namespace qv
