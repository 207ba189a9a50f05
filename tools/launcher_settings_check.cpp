/*
 * Implements --check-launcher-settings: reads the file, decodes it the way the launcher does
 * (UTF-8 after a byte-order mark, or code page 932), and parses it with the launcher's own
 * SettingsParser. Errors name the conditions under which the launcher refuses the file; warnings
 * name what it ignores or cuts: a NUL byte, stray sections and entries, long texts, a long
 * description, an unknown language. When ExtractLauncherSettings accepts the text, what the
 * launcher would show is printed. Report prints each message at once and keeps the counts for the
 * closing summary line.
 */
#include "tools/launcher_settings_check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_case.h"
#include "common/file_names.h"
#include "patcher/launcher_settings.h"
#include "patcher/launcher_state.h"
#include "patcher/settings_parser.h"
#include "platform/native_names.h"
#include "platform/publisher_io.h"

namespace kestrane {
namespace {

// The keys the launcher reads from [SETUP; LANGUAGE is the only optional one.
const char* const kRequiredKeys[] = {"CAPTION",     "REGISTRY_KEY", "REGISTRY_NAME",
                                     "DEFAULT_DIR", "DESC",         "PATCH"};
constexpr const char* kOptionalKey = "LANGUAGE";
// A string of this many bytes may have been longer in the file: the parser keeps no more.
constexpr std::size_t kLongestKept = SettingsParser::kScratchCapacity - 1;

// The nodes of a circular list reached through its last one, in file order.
std::vector<const SettingsNode*> InOrder(const SettingsNode* last) {
    std::vector<const SettingsNode*> nodes;
    if (last == nullptr) return nodes;
    // The list is circular and reached through its last node, so the walk starts at last->next and
    // stops after last itself. Example: nodes A, B, C with last C give A, B, C; a null last gives
    // an empty list.
    for (const SettingsNode* node = last->next;; node = node->next) {
        nodes.push_back(node);
        if (node == last) break;
    }
    return nodes;
}

std::string Shown(const char* cp932) {
    // A null text shows as empty; the rest is converted from code page 932 to UTF-8 for the
    // terminal.
    return Cp932ToUtf8(cp932 != nullptr ? cp932 : "");
}

// The line of the file where a kept text starts, for a warning; 0 when it cannot be found.
int LineOf(const std::string& file, const char* kept) {
    const std::size_t at = file.find(kept);
    if (at == std::string::npos) return 0;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += file[i] == '\n';
    return line;
}

class Report {
  public:
    void Warn(const std::string& text) {
        std::printf("warning: %s\n", text.c_str());
        ++warnings_;
    }
    void Error(const std::string& text) {
        std::printf("error: %s\n", text.c_str());
        ++errors_;
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

  private:
    int errors_ = 0, warnings_ = 0;
};

// Strings the parser cut at its limit, anywhere in the section.
void WarnOfCutStrings(const SettingsNode& section, const std::string& file, Report& report) {
    for (const SettingsNode* entry : InOrder(section.lastChild)) {
        std::vector<const SettingsNode*> strings;
        // Each entry is checked for the string bit and the list bit separately, and list elements
        // one level deep.
        if ((entry->kind & SettingsNode::kString) != 0) strings.push_back(entry);
        if ((entry->kind & SettingsNode::kList) != 0)
            for (const SettingsNode* element : InOrder(entry->lastChild))
                if ((element->kind & SettingsNode::kString) != 0) strings.push_back(element);
        for (const SettingsNode* s : strings) {
            // A text of exactly kLongestKept bytes cannot be told apart from a cut one, so it is
            // warned of too.
            if (std::strlen(s->text) < kLongestKept) continue;
            const int line = LineOf(file, s->text);
            report.Warn((line > 0 ? "line " + std::to_string(line) + ": " : std::string()) +
                        "a text of " + std::to_string(kLongestKept) +
                        " bytes or more is cut to its first " + std::to_string(kLongestKept) +
                        " bytes: '" + Shown(s->text) + "'");
        }
    }
}

}  // namespace

int CheckLauncherSettings(const Arguments& args) {
    // The file name comes from args.launcherSettings; any positional argument or output path is a
    // usage error.
    if (!args.positional.empty() || !args.output.empty())
        return UsageError("--check-launcher-settings takes one FILE and nothing else");
    const std::string& name = args.launcherSettings;
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(PathFromUtf8(name), bytes, Links::kFollowed))
        return Fail("cannot read '" + name + "'");
    Report report;
    // As the launcher reads it; its texts in any language print as written.
    KeepNativeNames();
    bool utf8 = false;
    const std::string file = SettingsTextOf(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &utf8);
    std::printf("%s, as the launcher reads it (%s):\n", name.c_str(),
                utf8 ? "UTF-8, after its byte-order mark" : "code page 932");
    // The parser is given c_str() below, so it stops at the first NUL byte.
    if (file.find('\0') != std::string::npos)
        report.Warn("the file holds a NUL byte: the launcher reads nothing after it");

    SettingsParser parser;
    parser.Parse(file.c_str());
    // Nothing parsed can be trusted here, so the check stops at once with status 1.
    if (parser.Unusable()) {
        report.Error("lists nest deeper than " + std::to_string(SettingsParser::kMaxDepth) +
                     ": the launcher says the settings file is not found");
        return 1;
    }
    const SettingsNode* setup = parser.FindSection("SETUP");
    // Stray sections are reported before the [SETUP check, so they show even when it is missing.
    for (const SettingsNode* section : InOrder(parser.LastSection())) {
        if (section == setup) continue;
        std::string hint;
        const std::string sectionName = section->text;
        // Example: "[SETUP]" gives the section name "SETUP]", which is longer than 5 and starts
        // with SETUP in any case, so the hint is added.
        if (sectionName.size() > 5 &&
            NamesEqualIgnoringAsciiCase(sectionName.substr(0, 5).c_str(), "SETUP"))
            hint =
                " (a section's name ends at a blank or a line end: write '[SETUP' and put the "
                "closing ']' after the last entry)";
        report.Warn("the section '" + Shown(section->text) + "' is ignored" + hint);
    }
    if (setup == nullptr) {
        report.Error("no [SETUP section: the launcher says the settings file is not found");
        return 1;
    }
    for (const char* key : kRequiredKeys) {
        const SettingsNode* entry = setup->FindKey(key);
        // DESC is the one required key that may be a list; each other one must carry the string
        // bit.
        const bool isList = std::strcmp(key, "DESC") == 0;
        if (entry == nullptr)
            report.Error(std::string("no ") + key +
                         ": the launcher says the settings file is not found");
        else if (!isList && (entry->kind & SettingsNode::kString) == 0)
            report.Error(std::string(key) +
                         " is not a quoted text: the launcher says the "
                         "settings file is not found");
    }
    for (const SettingsNode* entry : InOrder(setup->lastChild)) {
        // Names are compared ignoring ASCII case, and an entry with no name counts as empty, so it
        // is warned of as ignored.
        bool known =
            NamesEqualIgnoringAsciiCase(entry->name != nullptr ? entry->name : "", kOptionalKey);
        for (const char* key : kRequiredKeys)
            known = known ||
                    NamesEqualIgnoringAsciiCase(entry->name != nullptr ? entry->name : "", key);
        if (!known) report.Warn("the entry '" + Shown(entry->name) + "' is ignored");
    }
    WarnOfCutStrings(*setup, file, report);

    LauncherSettings settings{};
    const bool loads = ExtractLauncherSettings(file.c_str(), settings);
    // When no earlier check found an error but extraction still fails, PATCH is blamed for the
    // refusal.
    if (!loads && report.errors() == 0)
        report.Error(
            "PATCH must be a plain file name (no folder, no drive): the launcher says the "
            "settings file is not found");
    if (loads) {
        std::size_t described = 0;
        // Each element counts its length plus one byte for the separator or terminator. Example:
        // lines of 10 and 20 bytes give 32, and any total of sizeof description or more is warned
        // of.
        if (const SettingsNode* desc = setup->FindKey("DESC"))
            for (const SettingsNode* element : InOrder(desc->lastChild))
                described += std::strlen(element->text) + 1;
        if (described >= sizeof settings.description)
            report.Warn("the description is " + std::to_string(described) +
                        " bytes: the launcher shows its first " +
                        std::to_string(sizeof settings.description - 1));
        std::string language = settings.language;
        // An empty LANGUAGE draws no warning, but it is not a known language, so it is printed as
        // ja below.
        const bool knownLanguage = language == "ja" || language == "en" || language == "auto";
        if (!language.empty() && !knownLanguage)
            report.Warn("LANGUAGE '" + Shown(settings.language) +
                        "' is none of ja, en, auto: the launcher speaks Japanese");
        std::printf("  caption:        %s\n", Shown(settings.caption).c_str());
        std::printf("  description:\n");
        std::string description = Shown(settings.description);
        // Prints one line of the description at a time; when no newline remains, substr takes the
        // rest and the loop ends.
        for (std::size_t start = 0; start < description.size();) {
            const std::size_t end = description.find('\n', start);
            std::printf("    | %s\n", description.substr(start, end - start).c_str());
            if (end == std::string::npos) break;
            start = end + 1;
        }
        std::printf("  install folder: the registry value HKEY_LOCAL_MACHINE\\%s\\%s\n",
                    Shown(settings.registryKey).c_str(), Shown(settings.registryName).c_str());
        std::printf("  default folder: %s (when the registry has none and the player goes on)\n",
                    Shown(settings.defaultFolder).c_str());
        std::printf("  updater:        %s (copied from beside the launcher)\n",
                    Shown(settings.updaterName).c_str());
        if (!knownLanguage) language = "ja";
        std::printf("  language:       %s\n", language.c_str());
    }
    std::printf("%s: %d error%s, %d warning%s\n", loads ? "the launcher reads it" : "refused",
                report.errors(), report.errors() == 1 ? "" : "s", report.warnings(),
                report.warnings() == 1 ? "" : "s");
    // The exit status follows ExtractLauncherSettings alone, whatever errors or warnings were
    // counted.
    return loads ? 0 : 1;
}

}  // namespace kestrane
