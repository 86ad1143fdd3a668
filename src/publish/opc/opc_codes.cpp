/*
 * Looks up the text and the symbolic name of an HRESULT in two constant tables. kServerTexts holds
 * OPC result codes whose texts are returned verbatim. kSystemTexts holds common COM and system
 * codes whose texts end in CR LF and are trimmed before they are returned. Both lookups search the
 * server table first and then the system table, take the first matching row, and scan linearly
 * over a few dozen rows.
 */
#include "publish/opc/opc_codes.h"

#include <cstdio>

namespace qv::opc {

namespace {

// One table row: a code, its published name (used by ResultName) and its text. An empty Text means
// the code has a name but no text for ErrorString.
struct TCodeText {
  HRESULT Code;
  const char* Name;
  const char* Text;
};

// The server's own texts, returned as they stand.
constexpr TCodeText kServerTexts[] = {
    {OPC_S_UNSUPPORTEDRATE, "OPC_S_UNSUPPORTEDRATE",
     "The server does not support the requested data rate but will use the closest available "
     "rate."},
    {OPC_S_CLAMP, "OPC_S_CLAMP",
     "A value passed to WRITE was accepted but the output was clamped."},
    {OPC_S_INUSE, "OPC_S_INUSE",
     "The operation cannot be completed because the object still has references that exist."},
    {0x00040200, "OPC_S_ALREADYACKED", "The condition has already been acknowleged."},
    {0x00040201, "OPC_S_INVALIDBUFFERTIME", "The buffer time parameter was invalid."},
    {0x00040202, "OPC_S_INVALIDMAXSIZE", "The max size parameter was invalid."},
    {OPC_E_INVALIDHANDLE, "OPC_E_INVALIDHANDLE", "The value of the handle is invalid."},
    {OPC_E_BADTYPE, "OPC_E_BADTYPE",
     "The server cannot convert the data between the requested data type and the canonical "
     "data type."},
    {OPC_E_PUBLIC, "OPC_E_PUBLIC", "The requested operation cannot be done on a public group."},
    {OPC_E_BADRIGHTS, "OPC_E_BADRIGHTS", "The Items AccessRights do not allow the operation."},
    {OPC_E_UNKNOWNITEMID, "OPC_E_UNKNOWNITEMID",
     "The item is no longer available in the server address space."},
    {OPC_E_INVALIDITEMID, "OPC_E_INVALIDITEMID",
     "The item definition does not conform to the server's syntax."},
    {OPC_E_INVALIDFILTER, "OPC_E_INVALIDFILTER", "The filter string was not valid."},
    {OPC_E_UNKNOWNPATH, "OPC_E_UNKNOWNPATH", "The item's access path is not known to the server."},
    {OPC_E_RANGE, "OPC_E_RANGE", "The value was out of range."},
    {OPC_E_DUPLICATENAME, "OPC_E_DUPLICATENAME", "Duplicate name not allowed."},
    {OPC_E_INVALIDCONFIGFILE, "OPC_E_INVALIDCONFIGFILE",
     "The server's configuration file is an invalid format."},
    {OPC_E_NOTFOUND, "OPC_E_NOTFOUND", "The server could not locate the requested object."},
    {OPC_E_INVALID_PID, "OPC_E_INVALID_PID",
     "The server does not recognise the passed property ID."},
    {0xC0040204, "OPC_E_INVALIDTIME", "The time does not match the latest active time."},
    {0xC0040205, "OPC_E_BUSY", "A refresh is currently in progress."},
    {0xC0040206, "OPC_E_NOINFO", "Information is not available."},
};

// The system's texts of the common codes, before trimming.
constexpr TCodeText kSystemTexts[] = {
    {S_OK, "S_OK", "The operation completed successfully.\r\n"},
    {S_FALSE, "S_FALSE", "Incorrect function.\r\n"},
    {ENUM_OUT_OF_RANGE, "RPC_X_ENUM_VALUE_OUT_OF_RANGE",
     "The enumeration value is out of range.\r\n"},
    {E_NOTIMPL, "E_NOTIMPL", "Not implemented\r\n"},
    {E_NOINTERFACE, "E_NOINTERFACE", "No such interface supported\r\n"},
    {E_POINTER, "E_POINTER", "Invalid pointer\r\n"},
    {E_FAIL, "E_FAIL", "Unspecified error\r\n"},
    {E_UNEXPECTED, "E_UNEXPECTED", "Catastrophic failure\r\n"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "Access is denied.\r\n"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY",
     "Not enough memory resources are available to complete this operation.\r\n"},
    {E_INVALIDARG, "E_INVALIDARG", "The parameter is incorrect.\r\n"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "Type mismatch.\r\n"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "Class not registered\r\n"},
    {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED",
     "The object invoked has disconnected from its clients.\r\n"},
    {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION", ""},
    {CONNECT_E_ADVISELIMIT, "CONNECT_E_ADVISELIMIT", ""},
};

// At most 256 characters; trailing blanks, full stops and control
// characters removed.
std::string Trimmed(std::string text) {
  // The cut to 256 bytes comes first, so a blank or full stop left at the new end is also removed.
  if (text.size() > 256) text.resize(256);
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    // "Access is denied.\r\n" loses "\n", "\r" and "." and becomes "Access is denied"; only the
    // end is trimmed, so inner full stops stay.
    if (c != ' ' && c != '.' && c >= 0x20 && c != 0x7F) break;
    text.pop_back();
  }
  return text;
}

}  // namespace

std::optional<std::string> ErrorString(HRESULT code) {
  for (const auto& entry : kServerTexts) {
    // Server texts skip Trimmed and keep their final full stop.
    if (entry.Code == code) return std::string(entry.Text);
  }
  for (const auto& entry : kSystemTexts) {
    // Rows with empty text fall through to nullopt, so CONNECT_E_NOCONNECTION has no text here,
    // though ResultName still names it.
    if (entry.Code == code && entry.Text[0] != '\0') return Trimmed(entry.Text);
  }
  return std::nullopt;
}

// Uses the same search order as ErrorString, but an empty text does not hide the row's name.
std::string ResultName(HRESULT code) {
  for (const auto& entry : kServerTexts) {
    if (entry.Code == code) return entry.Name;
  }
  for (const auto& entry : kSystemTexts) {
    if (entry.Code == code) return entry.Name;
  }
  char hex[16];
  // An unknown code gives eight upper-case hex digits, e.g. 5 gives "0x00000005"; the 16-byte
  // buffer holds those 10 characters and the NUL.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return hex;
}

}  // namespace qv::opc
