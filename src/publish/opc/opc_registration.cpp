/*
 * Writes and removes the registry entries that make the OPC server known. These are the class ID
 * key with its local-server program path and ProgID, two ProgID keys that point back to the class
 * ID, the vendor value, and the OPC DA 2.0 component category with its implemented-category link.
 * Registration stops at the first key that cannot be created or written and names that key in
 * error. Unregistration deletes the class and ProgID keys, then removes the shared category key
 * only when no class under CLSID still implements it.
 */
#include "publish/opc/opc_registration.h"

#include "publish/opc/opc_server.h"

namespace qv {

namespace {

std::string Classes(const std::string& path) {
  // Every path is rooted under kClassesRootKey and joined with a backslash.
  return std::string(kClassesRootKey) + "\\" + path;
}

std::string ClassKey() {
  return Classes(std::string("CLSID\\") + kOpcClassID);
}

std::string CategoryKey() {
  return Classes(std::string("Component Categories\\") + kCatidOpcDaServer20);
}

constexpr char kAutomationProgID[] = "ROREdiviz.DA3";
// The description's value name: the locale in hex (US English).
constexpr char kCategoryLocale[] = "409";

}  // namespace

bool RegisterOpcServer(IRegistry& registry, const std::string& program, std::string& error) {
  // Each entry is a key, a value name and its data, written in table order. The category
  // description is cut to its first 127 characters.
  const struct {
    std::string Key;
    const char* Name;
    std::string Data;
  } entries[] = {
      {Classes(kAutomationProgID), "", "ROREdiviz DA Object"},
      {Classes(kAutomationProgID) + "\\Clsid", "", kOpcClassID},
      {ClassKey() + "\\LocalServer32", "", program},
      {Classes(kOpcProgID), "", kOpcDescription},
      {Classes(kOpcProgID) + "\\Clsid", "", kOpcClassID},
      {ClassKey(), "", kOpcDescription},
      {ClassKey() + "\\ProgID", "", kOpcProgID},
      {Classes(kOpcProgID) + "\\OPC", "Vendor", kOpcVendor},
      {CategoryKey(), kCategoryLocale, std::string(kOpcCategoryDescription).substr(0, 127)},
      {ClassKey() + "\\Implemented Categories\\" + kCatidOpcDaServer20, nullptr, ""},
  };
  for (const auto& e : entries) {
    // A null Name only creates the key, which is how the implemented-category link is written
    // without a value.
    const bool ok = registry.CreateKey(e.Key) &&
                    (e.Name == nullptr || registry.WriteString(e.Key, e.Name, e.Data));
    if (!ok) {
      error = "cannot write the registry key " + e.Key;
      return false;
    }
  }
  return true;
}

bool UnregisterOpcServer(IRegistry& registry, std::string& error) {
  const std::string keys[] = {
      ClassKey() + "\\ProgID",       ClassKey(),          Classes(kOpcProgID) + "\\Clsid",
      Classes(kOpcProgID) + "\\OPC", Classes(kOpcProgID), Classes(kAutomationProgID),
  };
  for (const std::string& key : keys) {
    // Keys that are already missing are skipped, so unregistering twice still succeeds.
    if (registry.KeyExists(key) && !registry.DeleteKey(key)) {
      error = "cannot delete the registry key " + key;
      return false;
    }
  }
  // The category is shared by every OPC DA server: it stays while another
  // class implements it.
  for (const std::string& cls : registry.SubKeyNames(Classes("CLSID"))) {
    if (registry.KeyExists(
            Classes("CLSID\\" + cls + "\\Implemented Categories\\" + kCatidOpcDaServer20))) {
      return true;
    }
  }
  if (registry.KeyExists(CategoryKey()) && !registry.DeleteKey(CategoryKey())) {
    error = "cannot delete the registry key " + CategoryKey();
    return false;
  }
  return true;
}

}  // namespace qv
