// The updater's entry: options, the mode's worker, and the outcome as text, box and exit code.
#include <cinttypes>
#include <string>
#include <vector>

#include "common/compose_path.h"
#include "common/cp932.h"
#include "common/image_marker.h"
#include "common/player_texts.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/display_language.h"
#include "platform/process_image.h"
#include "platform/stop_request.h"
#include "platform/win32.h"
#include "updater/archive_listing.h"
#include "updater/checksum_line.h"
#include "updater/command_line.h"
#include "updater/console_report.h"
#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "updater/locate_archive.h"
#include "format/read/archive_reader.h"
#include "updater/update_chain.h"

using namespace kestrane;

// Kept in the image even though nothing reads it: patchbuild looks for it.
__attribute__((used)) extern const char kUpdaterImageMarker[] = KESTRANE_UPDATER_IMAGE_MARKER;
// The language choice that patchbuild writes into an attached copy.
__attribute__((used)) extern const char kLanguageChoice[] =
    KESTRANE_LANGUAGE_CHOICE_MARKER KESTRANE_LANGUAGE_CHOICE_DEFAULT;

namespace {

// Read from the image as it is on disk: the compiler must not take the default for it.
Language ChosenLanguage() {
    const volatile char* stored = kLanguageChoice + sizeof KESTRANE_LANGUAGE_CHOICE_MARKER - 1;
    char choice[kLanguageChoiceLength + 1] = {};
    for (std::size_t i = 0; i < kLanguageChoiceLength; ++i) choice[i] = stored[i];
    return LanguageOfChoice(choice, DisplayLanguageIsJapanese);
}

[[noreturn]] void ArgumentError() {
    ConsoleErr("Error: argument error\n");
    ExitProcessWith(1);
}

// A stop asked for while the program was busy ends it as a failed run: exit 1, no box.
void EndIfStopRequested() {
    if (!StopRequested()) return;
    StoppedSafely();
    ExitProcessWith(1);
}

[[noreturn]] void RunChecksumMode() {
    const char* name = commandLineOptions.fileName;
    if (name[0] == '\0') ArgumentError();
    unsigned char digest[16];
    if (FileDigest(name, digest) == 0) {
        ConsoleErr("Error: file not found '%s'.\n", name);
        ExitProcessWith(1);
    }
    HANDLE file = OpenForReading(name);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
        ConsoleErr("Error: file not found '%s'.\n", name);
        ExitProcessWith(1);
    }
    CloseHandle(file);
    EndIfStopRequested();
    PrintChecksumLine(
        info.ftLastWriteTime,
        static_cast<std::int64_t>((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
        digest);
    ExitProcessWith(0);
}

// Every relative name of an update is resolved in the program's own folder. An updater that cannot
// name or enter it (a cut name would be another folder) changes nothing: it must never update the
// folder it was started from instead. A folder whose name code page 932 cannot hold (a player's
// name with é) is entered by the name the system gave; the names inside it are the archive's.
[[noreturn]] void RefuseArchive() {
    ConsoleOut("%s", TextOf(PlayerText::kArchiveUnreadable));
    ExitProcessWith(1);
}

void EnterProgramFolder(const char* programPath, const char* nativeProgramPath) {
    char folder[kPathCapacity];
    if (!ComposePath(folder, programPath, nullptr, nullptr, "", "")) RefuseArchive();
    if (folder[0] == '\0') return;
    const bool entered = HoldsUnheldCharacter(folder) ? EnterNativeProgramFolder(nativeProgramPath)
                                                      : SetCurrentDirectoryA(folder) != FALSE;
    if (!entered) RefuseArchive();
}

// The archive attached to the program's image, or the file named on the command line (whole).
HANDLE OpenArchive(const char* programPath, std::uint32_t& start) {
    const char* name = commandLineOptions.fileName;
    start = 0;
    if (name[0] == '\0') {
        HANDLE image = LocateArchive(programPath, start);
        if (image == INVALID_HANDLE_VALUE) RefuseArchive();
        return image;
    }
    HANDLE file = OpenForReading(name);
    if (file == INVALID_HANDLE_VALUE) {
        ConsoleOut(TextOf(PlayerText::kArchiveMissing), name);
        ExitProcessWith(1);
    }
    return file;
}

// The loaded archive, held for the whole process and never destroyed: a run ends with its process.
PatchArchive* loadedArchive = nullptr;

}  // namespace

int main(int argc, char** argv) {
    // First of all: a stop at any later moment ends the program by its own rules, not the signal's.
    WatchForStopRequests();
    SpeakLanguage(ChosenLanguage());
    std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const char* programPath = argc > 0 ? pointers[0] : "";

    if (!ParseCommandLine(argc, pointers.data())) {
        ConsoleOut("%s\n", "Kestrane Version 1.0.0\nCopyright (C) 2026 The Kestrane developers\n");
        ExitProcessWith(1);
    }
    if (commandLineOptions.fileNameTooLong) ArgumentError();
    if (commandLineOptions.checksumMode) RunChecksumMode();

    EnterProgramFolder(programPath, argc > 0 ? argv[0] : "");
    std::uint32_t archiveStart = 0;
    HANDLE archiveFile = OpenArchive(programPath, archiveStart);
    loadedArchive = LoadPatchArchive(archiveFile, archiveStart).release();
    PatchArchive* archive = loadedArchive;
    EndIfStopRequested();

    if (archive->recordCount <= 0 || archive->damaged) {
        MessageBoxA(nullptr, TextOf(PlayerText::kNotAnUpdateBox), TextOf(PlayerText::kErrorCaption),
                    MB_ICONERROR);
        ExitProcessWith(1);
    }
    if (commandLineOptions.listMode) {
        FileBytes archiveBytes(archiveFile);
        PrintArchiveListing(*archive, archiveBytes);
        CloseHandle(archiveFile);
        EndIfStopRequested();
        ExitProcessWith(0);
    }
    ConsoleOut("%s", TextOf(PlayerText::kUpdatingFiles));
    ConsoleReport report(commandLineOptions.verbose);
    bool succeeded =
        ApplyUpdateChain(archiveFile, *archive, WorkSettings::FromEnvironment(), report);
    CloseHandle(archiveFile);
    if (StopRequested()) {
        // Closed or interrupted: the run stopped at a safe point and ends as a failed update,
        // without a box that nobody would see.
        StoppedSafely();
        ExitProcessWith(1);
    }
    if (!succeeded) {
        // Under the failure box, what went wrong first and what to do; the Japanese box stays as
        // it always was, alone.
        std::string text = TextOf(PlayerText::kUpdateFailedBox);
        if (SpokenLanguage() != Language::kJapanese && !report.FirstProblem().empty())
            text += "\n\n" + report.FirstProblem();
        MessageBoxA(nullptr, text.c_str(), TextOf(PlayerText::kErrorCaption), MB_ICONERROR);
        ExitProcessWith(1);
    }
    MessageBoxA(nullptr, TextOf(PlayerText::kUpdateSucceededBox),
                TextOf(PlayerText::kReportCaption), MB_OK);
    ExitProcessWith(0);
}
