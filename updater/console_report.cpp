#include "updater/console_report.h"

#include "platform/console.h"

namespace kestrane {
namespace {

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

void ConsoleReport::DigestingFile(const char* name) {
    ConsoleOut("　　　　チェックサムを計算中... [%s]\n", name);
}

void ConsoleReport::FileMissing(const char* name) {
    ConsoleOut("エラー：ファイル '%s' がありません。\n", name);
}

void ConsoleReport::ScratchNotCreated() {
    ConsoleOut("エラー：ファイルが作成できません。\n");
}

void ConsoleReport::CannotBeReplaced(const char* name, Reason reason) {
    ConsoleOut("エラー：ファイル [%s] を書き換えられません。(%s)\n", name, ReasonText(reason));
}

void ConsoleReport::DiskTooFull(std::uint64_t bytesNeeded) {
    ConsoleOut("エラー：ディスクの空き容量が足りません。(%llu バイト必要です)\n",
               static_cast<unsigned long long>(bytesNeeded));
}

void ConsoleReport::StepStarting() {
    if (verbose_) ConsoleOut("更新中...\n");
}

void ConsoleReport::UpToDate(const char* name, const char* label) {
    ConsoleOut("ファイル [%s] は最新です。(%s)\n", name, label);
}

void ConsoleReport::WrongVersion(const char* name) {
    ConsoleOut("エラー：ファイル [%s] は正しくないファイルです。\n", name);
}

void ConsoleReport::Updated(const char* name, const char* label) {
    ConsoleOut("　成功：ファイル [%s] を更新しました。(%s)\n", name, label);
}

void ConsoleReport::StepFailed(const char* name, const char* label, Reason reason) {
    ConsoleOut("エラー：ファイル [%s] を更新できませんでした。(%s：%s)\n", name, label,
               ReasonText(reason));
}

void ConsoleReport::UpdateLoops(const char* name) {
    ConsoleOut("エラー：ファイル [%s] の更新が循環しています。\n", name);
}

}  // namespace kestrane
