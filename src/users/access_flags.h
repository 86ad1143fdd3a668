#pragma once
// What a user may do: the access flags that an account's access code grants.
//
// An access code is a short text.  Its first character picks the kind: "1"
// full access, "2" read-only, "3" custom; empty or anything else means no
// access.  A custom code goes on with up to ten slots, one character each,
// one slot per program of the family: "1" grants that program full rights,
// "2" read-only rights, anything else nothing.  This program reads slot 7
// (its own) and slot 2 (writing sensor decoding parameters to the setup
// server).
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

using TAccessFlags = std::uint32_t;

inline constexpr TAccessFlags afNone = 1;
inline constexpr TAccessFlags afFull = 2;
inline constexpr TAccessFlags afReadOnly = 4;

inline constexpr int kAccessSlotCount = 10;
// The bit of slot `slot` (1 to 10) holding "1" and holding "2".
constexpr TAccessFlags SlotFullFlag(int slot) {
  return TAccessFlags{1} << (2 * slot + 1);
}
constexpr TAccessFlags SlotReadOnlyFlag(int slot) {
  return TAccessFlags{1} << (2 * slot + 2);
}

// This program's own slot, and the slot that allows writing decoding
// parameters to the setup server.
inline constexpr int kDecoderSlot = 7;
inline constexpr int kSetupWriteSlot = 2;

// The flags of an access code (the deciphered secret of an account's
// "Access" value).
TAccessFlags AccessFromCode(std::string_view code);

// "NONE", "FULL", "READ-ONLY" or "CUSTOM".
std::string AccessLevelName(TAccessFlags flags);

// The decoder's rights that `flags` grant: full (the parameter dialog's
// OK, writing items from outside), or at least read-only (the decoder's
// guarded commands).
constexpr bool DecoderFullRights(TAccessFlags flags) {
  return (flags & (afFull | SlotFullFlag(kDecoderSlot))) != 0;
}
constexpr bool DecoderRights(TAccessFlags flags) {
  return (flags & (afFull | SlotFullFlag(kDecoderSlot) | SlotReadOnlyFlag(kDecoderSlot))) != 0;
}

// True for a code that an account manager may store: "1", "2", or "3"
// followed by at most ten slots of "0", "1" or "2".
bool ValidAccessCode(std::string_view code);

}  // namespace qv
