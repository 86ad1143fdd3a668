#pragma once
// The server's entries in the machine registry, kept where the classes
// root of the machine lives (Software\Classes below the local machine), so
// that OPC clients and browsers find "Orvane.ROREdiviz.DA" and its class.
#include <string>

#include "base/registry.h"

namespace qv {

// The key below the local machine that stands for HKEY_CLASSES_ROOT.
inline constexpr char kClassesRootKey[] = "Software\\Classes";

// Writes the automation-server entries (ProgID "ROREdiviz.DA3", the class
// key with its local server `program`), then the OPC entries in this order:
// the ProgID "Orvane.ROREdiviz.DA" with its description, its "Clsid", the
// class key's description and "ProgID", the ProgID's "OPC" vendor; then the
// OPC DA 2.0 server category (a key of its own under "Component
// Categories") and the class's mark that it implements it.  False, with
// `error`, when the registry refused a change.
bool RegisterOpcServer(IRegistry& registry, const std::string& program, std::string& error);
// Deletes, in this order, the class key's "ProgID", the class key, the
// ProgID's "Clsid" and "OPC", the ProgID key and the automation ProgID,
// then the category unless another class still implements it.
bool UnregisterOpcServer(IRegistry& registry, std::string& error);

}  // namespace qv
