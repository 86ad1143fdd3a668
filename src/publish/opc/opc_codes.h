#pragma once
// The published numbers of OPC Data Access: result codes (HRESULTs),
// qualities, access rights, browse and enumeration constants, and the
// texts that GetErrorString answers.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::opc {

using HRESULT = std::uint32_t;

inline constexpr HRESULT S_OK = 0x00000000;
inline constexpr HRESULT S_FALSE = 0x00000001;
// What the server's enumerators answer when the end comes before the count
// is filled (or for a count of 0).
inline constexpr HRESULT ENUM_OUT_OF_RANGE = 1781;
inline constexpr HRESULT E_NOTIMPL = 0x80004001;
inline constexpr HRESULT E_NOINTERFACE = 0x80004002;
inline constexpr HRESULT E_POINTER = 0x80004003;
inline constexpr HRESULT E_FAIL = 0x80004005;
inline constexpr HRESULT E_UNEXPECTED = 0x8000FFFF;
inline constexpr HRESULT E_ACCESSDENIED = 0x80070005;
inline constexpr HRESULT E_OUTOFMEMORY = 0x8007000E;
inline constexpr HRESULT E_INVALIDARG = 0x80070057;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = 0x80020005;
inline constexpr HRESULT CONNECT_E_NOCONNECTION = 0x80040200;
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = 0x80040201;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = 0x80040154;
inline constexpr HRESULT RPC_E_DISCONNECTED = 0x80010108;

inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = 0x0004000D;
inline constexpr HRESULT OPC_S_CLAMP = 0x0004000E;
inline constexpr HRESULT OPC_S_INUSE = 0x0004000F;
inline constexpr HRESULT OPC_E_INVALIDHANDLE = 0xC0040001;
inline constexpr HRESULT OPC_E_BADTYPE = 0xC0040004;
inline constexpr HRESULT OPC_E_PUBLIC = 0xC0040005;
inline constexpr HRESULT OPC_E_BADRIGHTS = 0xC0040006;
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = 0xC0040007;
inline constexpr HRESULT OPC_E_INVALIDITEMID = 0xC0040008;
inline constexpr HRESULT OPC_E_INVALIDFILTER = 0xC0040009;
inline constexpr HRESULT OPC_E_UNKNOWNPATH = 0xC004000A;
inline constexpr HRESULT OPC_E_RANGE = 0xC004000B;
inline constexpr HRESULT OPC_E_DUPLICATENAME = 0xC004000C;
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = 0xC0040010;
inline constexpr HRESULT OPC_E_NOTFOUND = 0xC0040011;
inline constexpr HRESULT OPC_E_INVALID_PID = 0xC0040203;

inline bool Failed(HRESULT hr) {
  return (hr & 0x80000000u) != 0;
}

// Qualities (16 bits).
inline constexpr std::uint16_t OPC_QUALITY_GOOD = 0xC0;
inline constexpr std::uint16_t OPC_QUALITY_OUT_OF_SERVICE = 0x1C;

// Access rights.
inline constexpr std::uint32_t OPC_READABLE = 1;
inline constexpr std::uint32_t OPC_WRITEABLE = 2;

// Data sources of reads and refreshes.
inline constexpr std::uint32_t OPC_DS_CACHE = 1;
inline constexpr std::uint32_t OPC_DS_DEVICE = 2;

// Server state.
inline constexpr std::uint32_t OPC_STATUS_RUNNING = 1;

// Name-space organisation, browse directions and browse types.
inline constexpr std::uint32_t OPC_NS_HIERARCHIAL = 1;
inline constexpr std::uint32_t OPC_BROWSE_UP = 1;
inline constexpr std::uint32_t OPC_BROWSE_DOWN = 2;
inline constexpr std::uint32_t OPC_BROWSE_TO = 3;
inline constexpr std::uint32_t OPC_BRANCH = 1;
inline constexpr std::uint32_t OPC_LEAF = 2;
inline constexpr std::uint32_t OPC_FLAT = 3;
inline constexpr std::uint32_t OPC_BROWSE_HASCHILDREN = 1;
inline constexpr std::uint32_t OPC_BROWSE_ISITEM = 2;

// Scopes of CreateGroupEnumerator.
inline constexpr std::uint32_t OPC_ENUM_PRIVATE_CONNECTIONS = 1;
inline constexpr std::uint32_t OPC_ENUM_PUBLIC_CONNECTIONS = 2;
inline constexpr std::uint32_t OPC_ENUM_ALL_CONNECTIONS = 3;
inline constexpr std::uint32_t OPC_ENUM_PRIVATE = 4;
inline constexpr std::uint32_t OPC_ENUM_PUBLIC = 5;
inline constexpr std::uint32_t OPC_ENUM_ALL = 6;

// Locales the server accepts.
inline constexpr std::uint32_t LOCALE_SYSTEM_DEFAULT = 2048;
inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 1024;

// The first VARTYPE a client may not request (VT_UI8).
inline constexpr std::uint16_t kFirstBadRequestedType = 21;

// The text GetErrorString answers: the server's own table for OPC codes,
// else the system's text of common codes (trailing blanks, full stops and
// control characters removed, at most 256 characters); nothing for a code
// neither knows.
std::optional<std::string> ErrorString(HRESULT code);
// The published name of a code ("OPC_E_INVALIDHANDLE"), or its value in
// hex ("0x80030002") when it has none; for tools and messages.
std::string ResultName(HRESULT code);

}  // namespace qv::opc
