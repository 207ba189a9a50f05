// Keys and values of a registry file in Wine's text format, and the registry calls over it.
#include "platform/posix/wine_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cp932.h"
#include "platform/win32.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

using posix::RegistryValue;
using posix::WineRegistryFile;

const char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Example\\\\Product] 1700000000\n"
    "#time=1d9a1b2c3d4e5f6\n"
    "@=\"default\"\n"
    "\"InstallDir\"=\"C:\\\\Program Files\\\\Example \\\"Product\\\"\"\n"
    "\"Japanese\"=\"C:\\\\\\x5c40\\x5168\"\n"
    "\"Utf8\"=\"D:\\\\\xE8\xA1\xA8\"\n"
    "\"Pair\"=\"\\xd83d\\xde00x\\xd83dy\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\Example\"\n"
    "\"Hex\"=hex(2):43,00,3a,00,5c,00,\\\n"
    "  78,00,00,00\n"
    "\"Binary\"=hex:41,42\n"
    "\"Number\"=dword:0000002a\n"
    "\n"
    "[Software\\\\Other] 1700000000\n"
    "\"InstallDir\"=\"wrong\"\n";

std::string Query(const char* key, const char* name, std::uint32_t* type = nullptr) {
    RegistryValue value;
    if (!WineRegistryFile(kSystemReg).FindValue(key, name, value)) return "<none>";
    if (type != nullptr) *type = value.type;
    return value.data;
}

TEST(WineRegistry, FindsKeysIgnoringAsciiCase) {
    WineRegistryFile file(kSystemReg);
    EXPECT_TRUE(file.HasKey("SOFTWARE\\Example\\Product"));
    EXPECT_TRUE(file.HasKey("software\\example"));  // written only as the parent of a key
    EXPECT_FALSE(file.HasKey("Software\\Exam"));
    EXPECT_FALSE(file.HasKey("Software\\Example\\Product\\Sub"));
}

TEST(WineRegistry, ReadsEveryFormOfTextValue) {
    std::uint32_t type = 0;
    EXPECT_EQ(Query("software\\example\\product", "installdir", &type),
              std::string("C:\\Program Files\\Example \"Product\"") + '\0');
    EXPECT_EQ(type, static_cast<std::uint32_t>(REG_SZ));
    // Characters beyond ASCII as Wine writes them (\x escapes of UTF-16) and as UTF-8.
    EXPECT_EQ(Query("Software\\Example\\Product", "Japanese"), test::Cp932(u8"C:\\局全") + '\0');
    EXPECT_EQ(Query("Software\\Example\\Product", "Utf8"), test::Cp932(u8"D:\\表") + '\0');
    // A surrogate pair is one character (code page 932 has none for it); a lone half is one too.
    // Each stands as a character that no conversion takes back: the folder names nothing, never
    // a folder whose name has '?' in its place.
    EXPECT_EQ(Query("Software\\Example\\Product", "Pair"),
              std::string(kUnheldCharacter) + "x" + kUnheldCharacter + "y" + '\0');
    EXPECT_EQ(Query("Software\\Example\\Product", "Expand", &type),
              std::string("%ProgramFiles%\\Example") + '\0');
    EXPECT_EQ(type, static_cast<std::uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(Query("Software\\Example\\Product", "Hex", &type), std::string("C:\\x") + '\0');
    EXPECT_EQ(type, static_cast<std::uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(Query("Software\\Example\\Product", "Binary"), "AB");
    EXPECT_EQ(Query("Software\\Example\\Product", "Number"), std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(Query("Software\\Example\\Product", ""), std::string("default") + '\0');
    EXPECT_EQ(Query("Software\\Example\\Product", "Missing"), "<none>");
    EXPECT_EQ(Query("Software\\Example", "InstallDir"), "<none>");
}

// In a 64-bit prefix the 32-bit launcher reads HKLM\SOFTWARE through Wow6432Node, as Windows
// redirects it; in a 32-bit prefix nothing is redirected.
TEST(WineRegistry, A64BitPrefixShowsSoftwareThroughWow6432Node) {
    struct Case {
        const char* what;
        bool win64;
        bool outside;          // the key under SOFTWARE itself
        bool inside;           // the key under SOFTWARE\Wow6432Node
        const char* expected;  // the value read, or nullptr when the key is not found
    } cases[] = {
        {"64-bit, only under Wow6432Node", true, false, true, "C:\\32-bit"},
        {"64-bit, only outside", true, true, false, nullptr},
        {"64-bit, in both", true, true, true, "C:\\32-bit"},
        {"32-bit prefix", false, true, true, "C:\\64-bit"},
    };
    for (const Case& c : cases) {
        test::TempDir prefix;
        std::string reg = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
        if (c.win64) reg += "#arch=win64\n\n";
        if (c.outside) reg += "[Software\\\\Example] 1\n\"InstallDir\"=\"C:\\\\64-bit\"\n\n";
        if (c.inside)
            reg += "[Software\\\\Wow6432Node\\\\Example] 1\n\"InstallDir\"=\"C:\\\\32-bit\"\n\n";
        test::WriteText(prefix / "system.reg", reg);
        setenv("WINEPREFIX", prefix.path().c_str(), 1);
        HKEY key = nullptr;
        const LSTATUS opened =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Example", 0, KEY_READ, &key);
        if (c.expected == nullptr) {
            EXPECT_NE(opened, ERROR_SUCCESS) << c.what;
            continue;
        }
        ASSERT_EQ(opened, ERROR_SUCCESS) << c.what;
        char data[64];
        DWORD type = 0, size = sizeof data;
        EXPECT_EQ(RegQueryValueExA(key, "InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(data),
                                   &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(data, c.expected) << c.what;
        RegCloseKey(key);
    }
}

TEST(WineRegistry, RegistryCallsReadThePrefixAndReportTooLongValues) {
    test::TempDir prefix;
    std::string longFolder(600, 'f');
    test::WriteText(prefix / "system.reg", std::string(kSystemReg) +
                                               "[Software\\\\Long]\n"
                                               "\"InstallDir\"=\"" +
                                               longFolder + "\"\n");
    setenv("WINEPREFIX", prefix.path().c_str(), 1);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Example\\Product", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char data[512];
    DWORD type = 0, size = 511;
    ASSERT_EQ(
        RegQueryValueExA(key, "InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(data, "C:\\Program Files\\Example \"Product\"");
    EXPECT_EQ(size, std::strlen(data) + 1);
    size = 511;
    EXPECT_NE(
        RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Long", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    size = 511;
    EXPECT_EQ(
        RegQueryValueExA(key, "InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 601u);
    RegCloseKey(key);
    unsetenv("WINEPREFIX");
}

}  // namespace
}  // namespace kestrane
