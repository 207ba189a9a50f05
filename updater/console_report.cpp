/*
 * Turns the updater's events into console lines built from the player texts. Each line first
 * erases any progress line, is shown through Printable, and restarts the quiet period that hides
 * progress for short work. Problem keeps only the first hint it is given. File progress is drawn
 * on one line at most every 200 ms, once a second has passed since the last line or step start.
 * Run progress goes to the console title, and RunOver erases the progress line and restores the
 * title.
 */
#include "updater/console_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/cp932.h"
#include "common/player_texts.h"
#include "common/progress_counter.h"
#include "platform/console.h"

namespace kestrane {
namespace {

// Work shorter than this shows no progress line: the lines that stay say enough.
constexpr DWORD kQuietMilliseconds = 1000;
constexpr DWORD kRedrawMilliseconds = 200;

// Reason::kOther, and any value not listed, falls through to the general reason text.
const char* ReasonText(Reason reason) {
    switch (reason) {
        case Reason::kDiskFull:
            return TextOf(PlayerText::kReasonDiskFull);
        case Reason::kAccessDenied:
            return TextOf(PlayerText::kReasonAccessDenied);
        case Reason::kInUse:
            return TextOf(PlayerText::kReasonInUse);
        case Reason::kNotReplaced:
            return TextOf(PlayerText::kReasonNotReplaced);
        case Reason::kOutputDiffers:
            return TextOf(PlayerText::kReasonOutputDiffers);
        case Reason::kChangedMeanwhile:
            return TextOf(PlayerText::kReasonChangedMeanwhile);
        case Reason::kFolderIsLink:
            return TextOf(PlayerText::kReasonFolderIsLink);
        case Reason::kFileIsLink:
            return TextOf(PlayerText::kReasonFileIsLink);
        case Reason::kBackupName:
            return TextOf(PlayerText::kReasonBackupName);
        case Reason::kBackupIsProductFile:
            return TextOf(PlayerText::kReasonBackupIsProductFile);
        case Reason::kOther:
            break;
    }
    return TextOf(PlayerText::kReasonOther);
}

}  // namespace

ConsoleReport::ConsoleReport(bool verbose) : verbose_(verbose), workStarted_(GetTickCount()) {}

void ConsoleReport::Line(const char* format, ...) {
    EraseProgressLine();
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Every line ends in its one newline; what the archive put in it is shown, never obeyed.
    std::string_view line(text);
    const bool newline = !line.empty() && line.back() == '\n';
    if (newline) line.remove_suffix(1);
    ConsoleOut("%s%s", Printable(line).c_str(), newline ? "\n" : "");
    FlushConsoleOut();
    // Restarting the clock here keeps a progress line from appearing until a second after the last
    // printed line.
    workStarted_ = GetTickCount();
}

void ConsoleReport::Problem(const char* format, ...) {
    // Once a problem is kept, later calls return before formatting, so the first problem stands.
    if (!firstProblem_.empty()) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    firstProblem_ = Printable(text);
}

void ConsoleReport::DigestingFile(const char* name) {
    Line(TextOf(PlayerText::kDigesting), name);
}

void ConsoleReport::FileMissing(const char* name) {
    Line(TextOf(PlayerText::kFileMissing), name);
    Problem(TextOf(PlayerText::kHintMissing), name);
}

void ConsoleReport::ScratchNotCreated() {
    Line("%s", TextOf(PlayerText::kScratchNotCreated));
    Problem("%s", TextOf(PlayerText::kHintScratchNotCreated));
}

void ConsoleReport::CannotBeReplaced(const char* name, Reason reason) {
    Line(TextOf(PlayerText::kCannotBeReplaced), name, ReasonText(reason));
    NotUpdated(name, reason);
}

void ConsoleReport::DiskTooFull(std::uint64_t bytesNeeded) {
    Line(TextOf(PlayerText::kDiskTooFull), static_cast<unsigned long long>(bytesNeeded));
    Problem(TextOf(PlayerText::kHintDiskFull),
            static_cast<unsigned long long>((bytesNeeded + (1u << 20) - 1) >> 20));
}

void ConsoleReport::StepStarting() {
    // Without verbose, nothing is printed, but the quiet period still restarts for the new step.
    if (verbose_) Line("%s", TextOf(PlayerText::kStepStarting));
    workStarted_ = GetTickCount();
}

void ConsoleReport::UpToDate(const char* name, const char* label) {
    Line(TextOf(PlayerText::kUpToDate), name, label);
}

void ConsoleReport::WrongVersion(const char* name) {
    Line(TextOf(PlayerText::kWrongVersion), name);
    Problem(TextOf(PlayerText::kHintWrongVersion), name);
}

void ConsoleReport::Updated(const char* name, const char* label) {
    Line(TextOf(PlayerText::kUpdated), name, label);
}

void ConsoleReport::StepFailed(const char* name, const char* label, Reason reason) {
    Line(TextOf(PlayerText::kStepFailed), name, label, ReasonText(reason));
    NotUpdated(name, reason);
}

void ConsoleReport::UpdateLoops(const char* name) {
    Line(TextOf(PlayerText::kUpdateLoops), name);
    Problem(TextOf(PlayerText::kHintLoops), name);
}

void ConsoleReport::NotUpdated(const char* name, Reason reason) {
    // A file in use gets its own hint without a reason text; any other reason is named in the
    // general hint.
    if (reason == Reason::kInUse)
        Problem(TextOf(PlayerText::kHintInUse), name);
    else
        Problem(TextOf(PlayerText::kHintNotUpdated), name, ReasonText(reason));
}

void ConsoleReport::FileProgress(std::uint64_t done, std::uint64_t total) {
    if (!OutputIsConsole()) return;
    const DWORD now = GetTickCount();
    // The DWORD subtractions stay correct when GetTickCount wraps around to zero.
    if (now - workStarted_ < kQuietMilliseconds || now - lastDrawn_ < kRedrawMilliseconds) return;
    lastDrawn_ = now;
    // A total of zero shows 100% rather than dividing by zero; 512 done of 2048 gives 25.
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    const std::string text = TextOf(PlayerText::kProgressIndent) + std::to_string(percent) + "%  " +
                             Megabytes(done) + " / " + Megabytes(total) + " MB";
    ShowProgressLine(text.c_str());
}

void ConsoleReport::RunProgress(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                                std::uint64_t bytes) {
    if (!OutputIsConsole()) return;
    // The title changes a few times a second at most, and only when its text does.
    const DWORD now = GetTickCount();
    // A call with every file done is never held back by the timer, so the title ends on the final
    // count.
    if (titled_ && filesDone < files && now - lastTitled_ < kRedrawMilliseconds * 2) return;
    lastTitled_ = now;
    const std::string title = "Kestrane: " + std::to_string(filesDone) + " / " +
                              std::to_string(files) + " files, " + Megabytes(bytesDone) + " / " +
                              Megabytes(bytes) + " MB";
    if (title == title_) return;
    title_ = title;
    titled_ = true;
    SetConsoleTitleText(title.c_str());
}

void ConsoleReport::RunOver() {
    EraseProgressLine();
    // The title is restored only if this report set it.
    if (titled_) RestoreConsoleTitle();
    titled_ = false;
}

}  // namespace kestrane
