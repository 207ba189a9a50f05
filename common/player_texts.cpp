/*
 * Serves every player-facing text from one table indexed by the PlayerText value, with a Japanese
 * and an English form per entry. One process-wide language, Japanese until changed, decides which
 * form TextOf returns on each call. LanguageOfChoice turns a language choice string into a
 * Language, asking the display callback only for "auto". The returned strings point into the
 * static table, so they stay valid for the whole run.
 */
#include "common/player_texts.h"

#include <cstring>

namespace kestrane {
namespace {

// In the order of PlayerText.
constexpr PlayerTextEntry kTexts[] = {
    {"digesting", "　　　　チェックサムを計算中... [%s]\n", "    Checking [%s]...\n"},
    {"file_missing", "エラー：ファイル '%s' がありません。\n",
     "Error: the file '%s' is missing.\n"},
    {"scratch_not_created", "エラー：ファイルが作成できません。\n",
     "Error: a file cannot be created in the game's folder.\n"},
    {"cannot_be_replaced", "エラー：ファイル [%s] を書き換えられません。(%s)\n",
     "Error: the file [%s] cannot be replaced. (%s)\n"},
    {"disk_too_full", "エラー：ディスクの空き容量が足りません。(%llu バイト必要です)\n",
     "Error: not enough free disk space. (%llu bytes are needed)\n"},
    {"step_starting", "更新中...\n", "Updating...\n"},
    {"up_to_date", "ファイル [%s] は最新です。(%s)\n", "The file [%s] is up to date. (%s)\n"},
    {"wrong_version", "エラー：ファイル [%s] は正しくないファイルです。\n",
     "Error: the file [%s] is not a version this update knows (was it modified?).\n"},
    {"updated", "　成功：ファイル [%s] を更新しました。(%s)\n",
     "  Done: the file [%s] was updated. (%s)\n"},
    {"step_failed", "エラー：ファイル [%s] を更新できませんでした。(%s：%s)\n",
     "Error: the file [%s] could not be updated. (%s: %s)\n"},
    {"update_loops", "エラー：ファイル [%s] の更新が循環しています。\n",
     "Error: the updates of the file [%s] go round in a circle.\n"},
    {"progress_indent", "　　　　　 ", "      "},
    {"archive_unreadable", "エラー：正常なパッチデータではありません。\n",
     "Error: the update data cannot be read.\n"},
    {"archive_missing", "エラー：パッチデータ '%s' がありません。\n",
     "Error: the update data '%s' is missing.\n"},
    {"updating_files", "ファイルを更新します。\n", "Updating the files.\n"},
    {"reason_disk_full", "ディスクの空き容量が足りません", "not enough free disk space"},
    {"reason_access_denied", "アクセスが拒否されました", "access is denied"},
    {"reason_in_use", "ファイルが使用中です", "the file is in use: close the game"},
    {"reason_not_replaced", "ファイルを置き換えられません", "the file cannot be replaced"},
    {"reason_output_differs", "更新後の内容が予定の版と一致しません",
     "the result is not the expected version"},
    {"reason_changed_meanwhile", "更新中にファイルが変更されました",
     "the file was changed during the update"},
    {"reason_folder_is_link", "フォルダがリンクです", "a folder is a link"},
    {"reason_file_is_link", "ファイルがリンクです", "the file is a link"},
    {"reason_backup_name", "バックアップの名前が作れません", "no name for the backup fits"},
    {"reason_backup_is_product_file", "バックアップの名前が製品の別のファイルと同じです",
     "the backup's name is another file of the game"},
    {"reason_other", "読み書きに失敗しました", "a read or write failed"},
    {"hint_missing", "ファイル '%s' がありません。製品のインストール先フォルダを選んでください。",
     "The file '%s' is missing: choose the folder the game is installed in."},
    {"hint_scratch_not_created",
     "製品のフォルダにファイルが作成できません。書き込みが許可されているか確認してください。",
     "No file can be created in the game's folder: check that it may be written to."},
    {"hint_in_use", "ファイル [%s] が使用中です。ゲームを終了してから、もう一度更新してください。",
     "The file [%s] is in use: close the game, then run the update again."},
    {"hint_disk_full", "ディスクの空きが足りません。%llu MB 空けてから、もう一度更新してください。",
     "Not enough free disk space: free %llu MB, then run the update again."},
    {"hint_wrong_version",
     "ファイル [%s] はこの更新が知らない版です。製品のインストール先フォルダを選んでください。",
     "The file [%s] is not a version this update knows: choose the folder the game is installed "
     "in, or reinstall the game."},
    {"hint_not_updated", "ファイル [%s] を更新できませんでした：%s。",
     "The file [%s] could not be updated: %s."},
    {"hint_loops", "ファイル [%s] の更新が循環しています。更新データを確認してください。",
     "The updates of the file [%s] go round in a circle: the update data is faulty."},
    {"not_an_update_box", "正常なアップデートファイルではありません。",
     "This is not a valid update file."},
    {"update_failed_box", "アップデートに失敗しました。", "The update failed."},
    {"update_succeeded_box", "アップデートに成功しました。", "The update succeeded."},
    {"error_caption", "エラー", "Error"},
    {"report_caption", "報告", "Update"},
    {"launcher_error_caption", "エラー報告", "Error"},
    {"not_installed_question",
     "製品がインストールされていないか、インストール情報がありません。\n続行しますか？",
     "The game is not installed, or its installation information is missing.\nContinue?"},
    {"no_install_information_question", "製品のインストール情報がありません。\n続行しますか？",
     "The game's installation information is missing.\nContinue?"},
    {"cannot_copy_box", "ファイルがコピーできません。\n正しいフォルダ名を入力してください。",
     "The updater cannot be copied there.\nChoose the folder the game is installed in."},
    {"settings_not_found_box", "設定ファイルが見つかりません", "The settings file is not found"},
    {"browser_title", "インストール先フォルダの変更", "Change the installation folder"},
    {"browser_selection", "現在「%s」が選択されています", "Selected: %s"},
    {"invalid_folder_box", "不正なフォルダです", "This is not a valid folder"},
    {"folder_label", "製品のインストール先フォルダ(&D)", "The game's installation &folder"},
    {"browse_button", "参照(&R)", "B&rowse..."},
    {"ok_button", "OK(&O)", "&OK"},
    {"quit_button", "終了(&X)", "E&xit"},
};
// Checks only the count: a missing or extra entry fails to build, but two entries swapped in order
// still compile and show the wrong text.
static_assert(sizeof kTexts / sizeof kTexts[0] == kPlayerTextCount,
              "one entry for every player text");

// Read by every TextOf call. Changing it leaves a text fetched earlier in the language it was
// fetched in.
Language spoken = Language::kJapanese;

}  // namespace

// The index is not checked, so the caller must pass a value below kCount.
const PlayerTextEntry& EntryOf(PlayerText text) {
    return kTexts[static_cast<std::size_t>(text)];
}

// Takes effect for every later TextOf call in the process. Nothing fetched before is updated.
void SpeakLanguage(Language language) {
    spoken = language;
}

// The value last passed to SpeakLanguage, or Japanese if it was never called.
Language SpokenLanguage() {
    return spoken;
}

// Any language other than English falls to Japanese, so the two-value enumeration needs only this
// one comparison.
const char* TextOf(PlayerText text) {
    const PlayerTextEntry& entry = EntryOf(text);
    return spoken == Language::kEnglish ? entry.english : entry.japanese;
}

// choice must be NUL-terminated. strcmp stops at the first NUL, so a padded field such as "en"
// followed by NULs still matches "en".
Language LanguageOfChoice(const char* choice, bool (*displayIsJapanese)()) {
    if (std::strcmp(choice, "en") == 0) return Language::kEnglish;
    // The callback runs only on this branch: a true answer gives Japanese, a false one English.
    if (std::strcmp(choice, "auto") == 0)
        return displayIsJapanese() ? Language::kJapanese : Language::kEnglish;
    // Covers "ja" and every unrecognised choice alike. The comparison is case-sensitive, so "EN"
    // or "fr" both give Japanese.
    return Language::kJapanese;
}

}  // namespace kestrane
