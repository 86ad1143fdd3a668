/*
 * Keeps the machine registry as a REGEDIT4 text file on top of the in-memory registry it derives
 * from. LoadFromText parses lines into the base class's keys and values, records each malformed
 * line as a numbered problem and carries on. ToText renders the held keys back, and Changed
 * rewrites the whole file from that text. The loading_ flag makes Changed skip writing while a
 * parse feeds the base class, so a load never rewrites the file. The CreateKey and WriteString
 * overrides refuse names with control characters, which could not be written back as one line.
 */
#include "platform/registry_file.h"

#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"

namespace qv {
namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";
constexpr std::size_t kHexLineWidth = 77;  // continued hex lines stay within 80 columns

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Case folding covers ASCII letters only, which is enough for the root key and the value type
// words.
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    char b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// Tab counts as a control character, so a tab inside a key or value name is refused.
bool HasControlCharacter(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// -1 marks a character that is not a hex digit; callers test for it before using the digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at s[pos] == '"'; on success `pos` is just past the
// closing quote.  Only \\ and \" are escapes.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out, std::string& why) {
  out.clear();
  std::size_t i = pos + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // A backslash at the end of the text, or one followed by anything but a backslash or a
      // quote, is an error.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        why = "unknown escape in a quoted text";
        return false;
      }
      out += s[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  why = "unterminated quoted text";
  return false;
}

// "xx,xx,..." (blanks and a final comma tolerated) as bytes.
bool ParseHexBytes(std::string_view s, std::string& bytes, std::string& why) {
  bytes.clear();
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return true;
    // Each byte needs exactly two digits: a single trailing digit, or a non-hex character, fails
    // here.
    if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) {
      why = "bad hex byte";
      return false;
    }
    bytes += static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
    i += 2;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return true;
    // After a byte only blanks, or a comma, may follow; "41,42," parses as two bytes, because the
    // loop returns once only blanks remain after the comma.
    if (s[i] != ',') {
      why = "bad hex byte list";
      return false;
    }
    ++i;
  }
}

// 16-bit little-endian code units, each below 256, as bytes; one final
// zero unit (the terminator) is dropped.
bool Utf16ToBytes(const std::string& units, std::string& out, std::string& why) {
  if (units.size() % 2 != 0) {
    why = "odd number of bytes in a hex(1) text";
    return false;
  }
  out.clear();
  for (std::size_t i = 0; i < units.size(); i += 2) {
    // The high byte of each unit must be zero: the units 41 00 become "A", while 41 01 fails.
    if (units[i + 1] != 0) {
      why = "hex(1) text holds a character above 255";
      return false;
    }
    out += units[i];
  }
  // Only one terminating zero is dropped: 41 00 00 00 yields "A".
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return true;
}

std::string Quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// Each byte is written as a unit with a zero high byte, followed by a 00,00 terminator. Before a
// cell would pass kHexLineWidth the line is continued with a backslash and a two-space indent,
// which restarts the column count at 2.
std::string HexValue(std::string_view prefix, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out(prefix);
  out += "hex(1):";
  std::size_t column = out.size();
  auto put = [&](unsigned char b, bool last) {
    std::string cell = {digits[b >> 4], digits[b & 15]};
    if (!last) cell += ',';
    // The final cell never wraps; it is two characters with no comma, so the line still ends
    // within 80 columns.
    if (column + cell.size() > kHexLineWidth && !last) {
      out += "\\\n  ";
      column = 2;
    }
    out += cell;
    column += cell.size();
  };
  for (char c : bytes) {
    put(static_cast<unsigned char>(c), false);
    put(0, false);
  }
  put(0, false);
  put(0, true);
  return out;
}

}  // namespace

TRegistryFile::TRegistryFile(std::string path, std::filesystem::perms mode)
    : path_(std::move(path)), mode_(mode) {}

// Whenever exists reports false, the held registry and problems are cleared; only no error, or a
// missing path, counts as success.
bool TRegistryFile::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    keys_.clear();
    problems_.clear();
    lastError_.clear();
    return !ec || ec == std::errc::no_such_file_or_directory;
  }
  std::string text;
  // A file that exists but cannot be read leaves the held keys and problems untouched.
  if (!ReadWholeFile(path_, text)) {
    lastError_ = "cannot read " + path_;
    return false;
  }
  LoadFromText(text);
  lastError_.clear();
  return true;
}

void TRegistryFile::LoadFromText(std::string_view input) {
  // loading_ stays true for the whole parse, so the base class's writes below do not rewrite the
  // file through Changed.
  loading_ = true;
  keys_.clear();
  problems_.clear();

  // UTF-16 files (as newer editors save them) hold the same characters.
  std::string converted;
  // UTF-16LE byte-order mark: each unit with a zero high byte keeps its low byte, any other unit
  // becomes '?', and a trailing odd byte is ignored.
  if (input.size() >= 2 && static_cast<unsigned char>(input[0]) == 0xFF &&
      static_cast<unsigned char>(input[1]) == 0xFE) {
    for (std::size_t i = 2; i + 1 < input.size(); i += 2) {
      converted += input[i + 1] == 0 ? input[i] : '?';
    }
    input = converted;
  } else if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF") {
    input.remove_prefix(3);
  }

  std::string currentKey;  // empty: values are skipped
  // keySkipped silences the "value outside a key" problem for values under a key that was already
  // reported, or under one being removed.
  bool keySkipped = false;
  bool sawHeader = false;
  int lineNo = 0;
  std::size_t pos = 0;
  // Splits on LF and strips one trailing CR. It counts lines so that problems carry 1-based
  // numbers, and continuation lines read here advance the same counter.
  auto nextLine = [&](std::string_view& line) {
    if (pos >= input.size()) return false;
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    line = input.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    ++lineNo;
    return true;
  };
  auto problem = [&](int line, std::string text) { problems_.push_back({line, std::move(text)}); };

  std::string_view raw;
  while (nextLine(raw)) {
    // startLine is kept because a hex value's continuation lines advance lineNo before that
    // value's problem is recorded.
    const int startLine = lineNo;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    // Only the first non-blank, non-comment line is checked for the header; when the header is
    // missing, that line is reported and still parsed as content.
    if (!sawHeader) {
      sawHeader = true;
      if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") continue;
      problem(startLine, "missing REGEDIT4 header");
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        problem(startLine, "malformed key line");
        currentKey.clear();
        keySkipped = true;
        continue;
      }
      std::string_view path = line.substr(1, line.size() - 2);
      // "[-HKEY_LOCAL_MACHINE\..." deletes the key, and the values that follow it are ignored
      // without a problem.
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      // The root must match ignoring case and be either the whole path or followed by a backslash,
      // so "[HKEY_LOCAL_MACHINEX]" is refused.
      if (!StartsWithIgnoringCase(path, kRoot) ||
          (path.size() > kRoot.size() && path[kRoot.size()] != '\\')) {
        problem(startLine, "not a key below HKEY_LOCAL_MACHINE");
        currentKey.clear();
        keySkipped = true;
        continue;
      }
      // The stored key name keeps its leading backslash: "[HKEY_LOCAL_MACHINE\Software]" gives
      // "\Software".
      path.remove_prefix(kRoot.size());
      const std::string key(path);
      if (FoldRegistryName(key).empty() || HasControlCharacter(key)) {
        problem(startLine, "bad key name");
        currentKey.clear();
        keySkipped = true;
        continue;
      }
      keySkipped = remove;
      currentKey.clear();
      if (remove) {
        // The base class's operations are called directly; the control-character check was already
        // done above.
        TMemoryRegistry::DeleteKey(key);
      } else {
        TMemoryRegistry::CreateKey(key);
        currentKey = key;
      }
      continue;
    }

    // A value line: "Name"=... or @=...
    std::string name;
    std::string why;
    std::size_t i = 0;
    if (line.front() == '@') {
      // For @ the name stays empty, which stands for the default value.
      i = 1;
    } else if (line.front() == '"') {
      if (!ParseQuoted(line, i, name, why)) {
        problem(startLine, why);
        continue;
      }
    } else {
      problem(startLine, "malformed line");
      continue;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') {
      problem(startLine, "missing \"=\" after the value name");
      continue;
    }
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::string_view rest = line.substr(i);

    std::string value;
    bool ok = true;
    bool removeValue = false;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t p = 0;
      ok = ParseQuoted(rest, p, value, why);
      // A quoted value must end the line; anything but blanks after its closing quote is a
      // problem.
      if (ok && !Trim(rest.substr(p)).empty()) {
        ok = false;
        why = "text after the closing quote";
      }
    } else if (StartsWithIgnoringCase(rest, "hex")) {
      // Gather the continuation lines first, so that a bad hex value never
      // leaves its tail to be read as lines of its own.
      std::string list(rest);
      // Each trailing backslash is removed and the next line, trimmed, is appended. At the end of
      // input, the text gathered so far is parsed as it stands.
      while (!Trim(list).empty() && Trim(list).back() == '\\') {
        list = std::string(Trim(list));
        list.pop_back();
        std::string_view more;
        if (!nextLine(more)) break;
        list += Trim(more);
      }
      // The text before the first colon names the type: "hex" for raw bytes, and "hex(1)" or
      // "hex(2)" for 16-bit texts.
      const std::size_t colon = list.find(':');
      const std::string_view kind = colon == std::string::npos
                                        ? std::string_view(list)
                                        : std::string_view(list).substr(0, colon);
      std::string bytes;
      if (colon == std::string::npos) {
        ok = false;
        why = "malformed hex value";
      } else if (!ParseHexBytes(std::string_view(list).substr(colon + 1), bytes, why)) {
        ok = false;
      } else if (StartsWithIgnoringCase(kind, "hex(1)") || StartsWithIgnoringCase(kind, "hex(2)")) {
        // The size test rejects kinds such as "hex(1)x"; only in that case does the next line
        // replace the reason Utf16ToBytes gave.
        ok = kind.size() == 6 && Utf16ToBytes(bytes, value, why);
        if (kind.size() != 6) why = "unsupported value type";
      } else if (kind.size() == 3) {  // hex: plain bytes
        value = bytes;
      } else {
        ok = false;
        why = "unsupported value type";
      }
    } else if (StartsWithIgnoringCase(rest, "dword:")) {
      const std::string_view digits = Trim(rest.substr(6));
      std::uint32_t v = 0;
      // At most eight hex digits, so the value fits in 32 bits. It is stored as decimal text:
      // dword:0000001f becomes "31".
      ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) ok = false;
        v = v * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
      }
      if (ok) value = std::to_string(v);
      // why is set in every case, but it is read only when ok is false.
      why = "malformed dword value";
    } else if (rest == "-") {
      // A "-" value deletes the named value from the current key.
      removeValue = true;
    } else {
      ok = false;
      why = "malformed value";
    }
    if (!ok) {
      problem(startLine, why);
      continue;
    }
    // The value is parsed before this check, so its continuation lines are consumed even when
    // there is no key to store it in.
    if (currentKey.empty()) {
      if (!keySkipped) problem(startLine, "value outside a key");
      continue;
    }
    // Key names were checked on the key line; value names are checked here.
    if (HasControlCharacter(name)) {
      problem(startLine, "bad value name");
      continue;
    }
    if (removeValue) {
      TMemoryRegistry::DeleteValue(currentKey, name);
    } else {
      TMemoryRegistry::WriteString(currentKey, name, value);
    }
  }
  loading_ = false;
}

// Keys and values come out in the order of the base class's maps. Each text is written quoted when
// it is printable ASCII, and as hex(1) otherwise.
std::string TRegistryFile::ToText() const {
  std::string out = "REGEDIT4\n";
  for (const auto& [folded, key] : keys_) {
    out += "\n[";
    out += kRoot;
    out += '\\';
    out += key.Name;
    out += "]\n";
    for (const auto& [foldedName, value] : key.Values) {
      // An empty name is the default value and is written as @.
      const std::string prefix = (value.Name.empty() ? std::string("@") : Quote(value.Name)) + "=";
      if (IsPrintableAscii(value.Data)) {
        out += prefix + Quote(value.Data);
      } else {
        out += HexValue(prefix, value.Data);
      }
      out += '\n';
    }
  }
  return out;
}

bool TRegistryFile::CreateKey(const std::string& key) {
  if (HasControlCharacter(key)) return false;
  return TMemoryRegistry::CreateKey(key);
}

bool TRegistryFile::WriteString(const std::string& key, const std::string& name,
                                const std::string& value) {
  if (HasControlCharacter(key) || HasControlCharacter(name)) return false;
  return TMemoryRegistry::WriteString(key, name, value);
}

// While a load runs this returns true without writing. Otherwise it creates the parent
// directories, ignoring errors from that step, and replaces the file, keeping the reason in
// lastError_ when the write fails.
bool TRegistryFile::Changed() {
  if (loading_) return true;
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (!WriteFileAtomically(path_, ToText(), mode_, &lastError_)) return false;
  lastError_.clear();
  return true;
}

std::string RegistryFilePath(const TEnvLookup& getEnv, const std::string& systemPath) {
  const char* explicitPath = getEnv("QV_REGISTRY");
  // An empty variable counts as unset here, as it does for XDG_CONFIG_HOME below.
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  std::error_code ec;
  if (!systemPath.empty() && std::filesystem::exists(systemPath, ec)) return systemPath;
  const char* config = getEnv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && *config != '\0') {
    base = config;
  } else {
    const char* home = getEnv("HOME");
    // With HOME unset too, the base becomes "/.config".
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/quovelle/registry.reg";
}

std::string RegistryFilePath() {
  // std::getenv returns nullptr for an unset variable, which matches what TEnvLookup expects.
  return RegistryFilePath([](const char* name) { return std::getenv(name); });
}

}  // namespace qv
