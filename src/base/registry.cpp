/*
 * Keeps an in-memory tree of registry-style keys in one ordered map, keyed by the folded path with
 * backslashes between its parts. Each entry holds the first spelling used and its values, again
 * keyed by folded name. A key's descendants all start with its folded path and a backslash, so
 * they sit together in the map and both listing and deleting them walk one range from lower_bound.
 */
#include "base/registry.h"

namespace qv {
namespace {

std::string Trim(const std::string& name) {
  std::size_t b = 0;
  std::size_t e = name.size();
  while (b < e && name[b] == '\\') ++b;
  while (e > b && name[e - 1] == '\\') --e;
  return name.substr(b, e - b);
}

}  // namespace

std::string FoldRegistryName(const std::string& name) {
  std::string folded = Trim(name);
  for (char& c : folded) {
    // Only ASCII A to Z are folded, so folding never changes a name's length; SubKeyNames relies
    // on that.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool TMemoryRegistry::KeyExists(const std::string& key) const {
  return keys_.count(FoldRegistryName(key)) != 0;
}

std::optional<std::string> TMemoryRegistry::ReadString(const std::string& key,
                                                       const std::string& name) const {
  const auto k = keys_.find(FoldRegistryName(key));
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.Values.find(FoldRegistryName(name));
  if (v == k->second.Values.end()) return std::nullopt;
  return v->second.Data;
}

std::vector<std::string> TMemoryRegistry::SubKeyNames(const std::string& key) const {
  const std::string prefix = FoldRegistryName(key) + "\\";
  std::vector<std::string> names;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string rest = it->first.substr(prefix.size());
    if (rest.find('\\') == std::string::npos) {
      // As lengths match, the last rest.size() bytes of the stored spelling are this child's own
      // name: "Software\QV" listed under "software" gives "QV".
      names.push_back(it->second.Name.substr(it->second.Name.size() - rest.size()));
    }
  }
  return names;
}

std::vector<std::string> TMemoryRegistry::ValueNames(const std::string& key) const {
  std::vector<std::string> names;
  const auto k = keys_.find(FoldRegistryName(key));
  if (k == keys_.end()) return names;
  for (const auto& [folded, value] : k->second.Values) names.push_back(value.Name);
  return names;
}

bool TMemoryRegistry::CreateKey(const std::string& key) {
  const std::string trimmed = Trim(key);
  if (trimmed.empty()) return false;
  bool added = false;
  std::size_t pos = 0;
  while (true) {
    pos = trimmed.find('\\', pos);
    const std::string part = trimmed.substr(0, pos);
    // Each ancestor is added in turn: "A\B\C" adds "a", "a\b" and "a\b\c", and entries that
    // already exist keep their first spelling.
    auto [it, inserted] = keys_.try_emplace(FoldRegistryName(part));
    if (inserted) {
      it->second.Name = part;
      added = true;
    }
    if (pos == std::string::npos) break;
    ++pos;
  }
  // When nothing was new, true is returned without calling Changed.
  return !added || Changed();
}

bool TMemoryRegistry::WriteString(const std::string& key, const std::string& name,
                                  const std::string& value) {
  CreateKey(key);
  auto& values = keys_[FoldRegistryName(key)].Values;
  auto [it, inserted] = values.try_emplace(FoldRegistryName(name));
  // A value keeps the spelling of its first write; later writes replace only its data.
  if (inserted) it->second.Name = name;
  it->second.Data = value;
  return Changed();
}

bool TMemoryRegistry::DeleteValue(const std::string& key, const std::string& name) {
  const auto k = keys_.find(FoldRegistryName(key));
  if (k == keys_.end() || k->second.Values.erase(FoldRegistryName(name)) == 0) return false;
  return Changed();
}

bool TMemoryRegistry::DeleteKey(const std::string& key) {
  const std::string folded = FoldRegistryName(key);
  if (keys_.erase(folded) == 0) return false;
  // The backslash in the prefix keeps deleting "a" from reaching a sibling such as "ab".
  const std::string prefix = folded + "\\";
  for (auto it = keys_.lower_bound(prefix); it != keys_.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    it = keys_.erase(it);
  }
  return Changed();
}

}  // namespace qv
