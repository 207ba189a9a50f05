#pragma once
// Reads keys and values from a registry file in Wine's text format (system.reg): bracketed key
// paths with escaped backslashes, then "name"=value lines with quoted strings, str(N):"...",
// hex(N):bytes (continued over lines ending with '\') and dword:value.
#include <cstdint>
#include <string>

namespace kestrane::posix {

struct RegistryValue {
    std::uint32_t type = 0;
    std::string data;  // as the ANSI query returns it: text in code page 932 with its NUL
};

class WineRegistryFile {
  public:
    explicit WineRegistryFile(std::string text) : text_(std::move(text)) {}

    // Key paths are compared ignoring ASCII case; a key exists when it or a subkey is written.
    bool HasKey(const std::string& keyPath) const;
    // valueName "" is the key's default value ("@").
    bool FindValue(const std::string& keyPath, const std::string& valueName,
                   RegistryValue& value) const;

    // True for a 64-bit prefix ("#arch=win64").
    bool IsWin64() const;
    // The key that a 32-bit program reading keyPath sees: in a 64-bit prefix, HKLM\SOFTWARE\X is
    // SOFTWARE\Wow6432Node\X (and nothing else is redirected).
    std::string KeySeenBy32BitProgram(const std::string& keyPath) const;

  private:
    std::string text_;
};

}  // namespace kestrane::posix
