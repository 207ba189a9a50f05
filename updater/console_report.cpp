#include "updater/console_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/cp932.h"
#include "common/progress_counter.h"
#include "platform/console.h"

namespace kestrane {
namespace {

// Work shorter than this shows no progress line: the lines that stay say enough.
constexpr DWORD kQuietMilliseconds = 1000;
constexpr DWORD kRedrawMilliseconds = 200;

const char* ReasonText(Reason reason) {
    switch (reason) {
        case Reason::kDiskFull:
            return "ディスクの空き容量が足りません";
        case Reason::kAccessDenied:
            return "アクセスが拒否されました";
        case Reason::kInUse:
            return "ファイルが使用中です";
        case Reason::kNotReplaced:
            return "ファイルを置き換えられません";
        case Reason::kOutputDiffers:
            return "更新後の内容が予定の版と一致しません";
        case Reason::kChangedMeanwhile:
            return "更新中にファイルが変更されました";
        case Reason::kFolderIsLink:
            return "フォルダがリンクです";
        case Reason::kFileIsLink:
            return "ファイルがリンクです";
        case Reason::kBackupName:
            return "バックアップの名前が作れません";
        case Reason::kBackupIsProductFile:
            return "バックアップの名前が製品の別のファイルと同じです";
        case Reason::kOther:
            break;
    }
    return "読み書きに失敗しました";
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
    workStarted_ = GetTickCount();
}

void ConsoleReport::DigestingFile(const char* name) {
    Line("　　　　チェックサムを計算中... [%s]\n", name);
}

void ConsoleReport::FileMissing(const char* name) {
    Line("エラー：ファイル '%s' がありません。\n", name);
}

void ConsoleReport::ScratchNotCreated() {
    Line("エラー：ファイルが作成できません。\n");
}

void ConsoleReport::CannotBeReplaced(const char* name, Reason reason) {
    Line("エラー：ファイル [%s] を書き換えられません。(%s)\n", name, ReasonText(reason));
}

void ConsoleReport::DiskTooFull(std::uint64_t bytesNeeded) {
    Line("エラー：ディスクの空き容量が足りません。(%llu バイト必要です)\n",
         static_cast<unsigned long long>(bytesNeeded));
}

void ConsoleReport::StepStarting() {
    if (verbose_) Line("更新中...\n");
    workStarted_ = GetTickCount();
}

void ConsoleReport::UpToDate(const char* name, const char* label) {
    Line("ファイル [%s] は最新です。(%s)\n", name, label);
}

void ConsoleReport::WrongVersion(const char* name) {
    Line("エラー：ファイル [%s] は正しくないファイルです。\n", name);
}

void ConsoleReport::Updated(const char* name, const char* label) {
    Line("　成功：ファイル [%s] を更新しました。(%s)\n", name, label);
}

void ConsoleReport::StepFailed(const char* name, const char* label, Reason reason) {
    Line("エラー：ファイル [%s] を更新できませんでした。(%s：%s)\n", name, label,
         ReasonText(reason));
}

void ConsoleReport::UpdateLoops(const char* name) {
    Line("エラー：ファイル [%s] の更新が循環しています。\n", name);
}

void ConsoleReport::FileProgress(std::uint64_t done, std::uint64_t total) {
    if (!OutputIsConsole()) return;
    const DWORD now = GetTickCount();
    if (now - workStarted_ < kQuietMilliseconds || now - lastDrawn_ < kRedrawMilliseconds) return;
    lastDrawn_ = now;
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    const std::string text = "　　　　　 " + std::to_string(percent) + "%  " + Megabytes(done) +
                             " / " + Megabytes(total) + " MB";
    ShowProgressLine(text.c_str());
}

void ConsoleReport::RunProgress(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                                std::uint64_t bytes) {
    if (!OutputIsConsole()) return;
    // The title changes a few times a second at most, and only when its text does.
    const DWORD now = GetTickCount();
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
    if (titled_) RestoreConsoleTitle();
    titled_ = false;
}

}  // namespace kestrane
