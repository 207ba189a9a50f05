#pragma once
// Every text a player reads from the updater and the launcher, in one table: console lines, boxes
// and their captions, the launcher's questions, dialog labels and buttons. Each has an identifier
// (the name a translation uses) and the same printf placeholders, in the same order, in every
// language. Japanese is the programs' own text, byte for byte (code page 932), and the default;
// English is ours, for players who do not read Japanese; the publisher chooses when attaching.
#include <cstddef>

namespace kestrane {

enum class Language { kJapanese, kEnglish };

enum class PlayerText {
    // The updater's console lines.
    kDigesting,
    kFileMissing,
    kScratchNotCreated,
    kCannotBeReplaced,
    kDiskTooFull,
    kStepStarting,
    kUpToDate,
    kWrongVersion,
    kUpdated,
    kStepFailed,
    kUpdateLoops,
    kProgressIndent,
    kArchiveUnreadable,
    kArchiveMissing,
    kUpdatingFiles,
    // Why a file could not be replaced (the second placeholder of kCannotBeReplaced and
    // kStepFailed's last).
    kReasonDiskFull,
    kReasonAccessDenied,
    kReasonInUse,
    kReasonNotReplaced,
    kReasonOutputDiffers,
    kReasonChangedMeanwhile,
    kReasonFolderIsLink,
    kReasonFileIsLink,
    kReasonBackupName,
    kReasonBackupIsProductFile,
    kReasonOther,
    // The first problem of a failed run and what the player can do, under the failure box (not in
    // Japanese, whose box stays as it always was).
    kHintMissing,
    kHintScratchNotCreated,
    kHintInUse,
    kHintDiskFull,
    kHintWrongVersion,
    kHintNotUpdated,
    kHintLoops,
    // The updater's boxes.
    kNotAnUpdateBox,
    kUpdateFailedBox,
    kUpdateSucceededBox,
    kErrorCaption,
    kReportCaption,
    // The launcher.
    kLauncherErrorCaption,
    kNotInstalledQuestion,
    kNoInstallInformationQuestion,
    kCannotCopyBox,
    kSettingsNotFoundBox,
    kBrowserTitle,
    kBrowserSelection,
    kInvalidFolderBox,
    kFolderLabel,
    kBrowseButton,
    kOkButton,
    kQuitButton,
    kCount
};

struct PlayerTextEntry {
    const char* identifier;
    const char* japanese;  // code page 932
    const char* english;
};

// The entry of a text; every PlayerText below kCount has one.
const PlayerTextEntry& EntryOf(PlayerText text);
constexpr std::size_t kPlayerTextCount = static_cast<std::size_t>(PlayerText::kCount);

// The language the programs speak from now on (Japanese until told).
void SpeakLanguage(Language language);
Language SpokenLanguage();
// A text in the spoken language.
const char* TextOf(PlayerText text);

// The language a choice names: "ja", "en", or "auto" (Japanese where the player's display language
// is Japanese, which displayIsJapanese is asked only then); anything else is Japanese, as the
// updater always spoke.
Language LanguageOfChoice(const char* choice, bool (*displayIsJapanese)());

}  // namespace kestrane
