// The launcher's settings reader on arbitrary text: it must never read past the terminating NUL,
// and the lookups and the extraction of the launcher's values must hold on whatever tree results.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "patcher/launcher_settings.h"
#include "patcher/settings_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the bytes and their NUL, so that any read past the end is caught.
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    kestrane::SettingsParser parser;
    parser.Parse(text.get());
    if (kestrane::SettingsNode* section = parser.FindSection("SETUP")) {
        for (int i = 0; i < section->ItemCount(); ++i) section->ItemAt(i)->FindKey("DESC");
    }
    kestrane::LauncherSettings settings{};
    kestrane::ExtractLauncherSettings(text.get(), settings);
    return 0;
}
