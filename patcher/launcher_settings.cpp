#include "patcher/launcher_settings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/cp932.h"
#include "common/file_names.h"
#include "patcher/settings_parser.h"
#include "platform/native_names.h"
#include "platform/stdio_file.h"

namespace kestrane {

LauncherState launcher;

namespace {

bool CopyStringValue(const SettingsNode& section, const char* key, char* output,
                     std::size_t capacity) {
    const SettingsNode* entry = section.FindKey(key);
    if (entry == nullptr || (entry->kind & SettingsNode::kString) == 0) return false;
    CopyCp932Text(output, capacity, entry->text);
    return true;
}

// Every element of DESC followed by a line feed, cut at a character boundary when it would not
// fit. An entry without elements gives an empty description.
bool JoinDescription(const SettingsNode& section, char* output, std::size_t capacity) {
    const SettingsNode* entry = section.FindKey("DESC");
    if (entry == nullptr) return false;
    output[0] = '\0';
    std::size_t length = 0;
    // One walk of the circular list, in file order.
    const SettingsNode* last = entry->lastChild;
    for (const SettingsNode* element = last != nullptr ? last->next : nullptr; element != nullptr;
         element = element == last ? nullptr : element->next) {
        if ((element->kind & SettingsNode::kString) == 0) return false;
        CopyCp932Text(output + length, capacity - length, element->text);
        length += std::strlen(output + length);
        if (length + 1 < capacity) {
            output[length++] = '\n';
            output[length] = '\0';
        }
    }
    return true;
}

}  // namespace

std::string SettingsTextOf(std::string_view fileBytes, bool* utf8) {
    // A publisher who writes a caption in any language saves the file as UTF-8 with its mark.
    const std::string_view bom = "\xEF\xBB\xBF";
    const bool marked = fileBytes.starts_with(bom);
    if (utf8 != nullptr) *utf8 = marked;
    if (!marked) return std::string(fileBytes);
    std::string text;
    // Piece by piece between the parser's quotes.
    const std::string_view rest = fileBytes.substr(bom.size());
    for (std::size_t start = 0;;) {
        const std::size_t quote = rest.find_first_of("'\"", start);
        text += Utf8TextToCp932(rest.substr(start, quote - start));
        if (quote == std::string_view::npos) return text;
        text += rest[quote];
        start = quote + 1;
    }
}

bool ExtractLauncherSettings(const char* text, LauncherSettings& settings) {
    SettingsParser parser;
    parser.Parse(text);
    if (parser.Unusable()) return false;
    const SettingsNode* setup = parser.FindSection("SETUP");
    if (setup == nullptr) return false;
    // Optional: the language the launcher and the updater it runs speak to the player.
    if (!CopyStringValue(*setup, "LANGUAGE", settings.language, sizeof settings.language))
        settings.language[0] = '\0';
    return CopyStringValue(*setup, "CAPTION", settings.caption, sizeof settings.caption) &&
           CopyStringValue(*setup, "REGISTRY_KEY", settings.registryKey,
                           sizeof settings.registryKey) &&
           CopyStringValue(*setup, "REGISTRY_NAME", settings.registryName,
                           sizeof settings.registryName) &&
           CopyStringValue(*setup, "DEFAULT_DIR", settings.defaultFolder,
                           sizeof settings.defaultFolder) &&
           JoinDescription(*setup, settings.description, sizeof settings.description) &&
           CopyStringValue(*setup, "PATCH", settings.updaterName, sizeof settings.updaterName) &&
           // The updater is copied, run and deleted under this name in the chosen folder: a path
           // would make all three happen elsewhere.
           IsPlainFileName(settings.updaterName);
}

int LoadLauncherSettings(const char* fileName) {
    std::FILE* file = OpenStdioFile(fileName, "rb");
    if (file == nullptr) return 0;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    std::rewind(file);
    if (length < 0) {
        std::fclose(file);
        return 0;
    }
    auto text = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
    std::size_t got = std::fread(text.get(), 1, static_cast<std::size_t>(length), file);
    text[got] = '\0';
    std::fclose(file);
    const std::string settings = SettingsTextOf(std::string_view(text.get(), got));
    return ExtractLauncherSettings(settings.c_str(), launcher.settings) ? 1 : 0;
}

}  // namespace kestrane
