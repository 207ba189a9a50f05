#!/usr/bin/env bash
# The Windows launcher under Wine with code page 932: the install folder from the registry, the
# dialog found by its caption and accepted with Enter, the updater copied, run and deleted; the
# folder browser opened with its button and cancelled, or used to pick another folder.
# Usage: patcher_wine_test.sh   (after the default and the Windows builds)
suite=patcher-wine
source "$(dirname "$0")/wine_session.sh"

caption=製品のアップデート
# Two releases, and a launcher folder as the publisher ships it.
rel=$work/releases
mkdir -p "$rel/1" "$rel/2"
head -c 100000 /dev/urandom >"$rel/1/app.exe"
printf 'v1\n' >"$rel/1/表示.txt"
cp -r "$rel/1/." "$rel/2/"
printf 'CHANGED' | dd of="$rel/2/app.exe" bs=1 seek=500 conv=notrunc status=none
printf 'v2\n' >"$rel/2/表示.txt"
launcher=$work/launcher
mkdir -p "$launcher"
cp "$win/patcher.exe" "$launcher/"
"$native/patchbuild" -o "$work/update.kpa" --label 1.0 --label 2.0 "$rel/1" "$rel/2" 2>/dev/null
"$native/patchbuild" --attach "$win/updater.exe" -o "$launcher/update.exe" "$work/update.kpa"
{
    printf "; settings of the update launcher\r\n[SETUP\r\n"
    printf "CAPTION = '%s'\r\n" "$caption"
    printf "REGISTRY_KEY = 'SOFTWARE\\\\Example\\\\Product'\r\nREGISTRY_NAME = 'InstallDir'\r\n"
    printf "DEFAULT_DIR = 'C:\\\\Example'\r\n"
    printf "DESC = {\r\n 'この更新は製品を最新の版にします。'\r\n"
    printf " 'Choose the folder in which the product is installed.'\r\n}\r\n"
    printf "PATCH = 'update.exe'\r\n]\r\n"
} | iconv -f UTF-8 -t CP932 >"$launcher/patcher.ini"

# patchbuild.exe says what the launcher will show from these settings.
(cd "$launcher" && command wine "$win/patchbuild.exe" --check-launcher-settings patcher.ini \
    >"$work/check.txt" 2>&1)
check "patchbuild.exe --check-launcher-settings exits 0" test $? -eq 0
check "and shows the caption" contains "caption:        $caption" "$work/check.txt"
check "and says the launcher reads it" contains "the launcher reads it: 0 errors, 0 warnings" \
    "$work/check.txt"

install() { rm -rf "$1" && mkdir -p "$1" && cp -r "$rel/1/." "$1/"; }
# Starts the launcher from the work folder by its full path; its exit code goes to $work/exit and
# its debugger output to $work/trace.
start_launcher() {
    rm -f "$work/exit"
    (cd "$work" && WINEDEBUG=-all,+debugstr LANG=ja_JP.UTF-8 timeout 300 \
        wine "$launcher/patcher.exe" >/dev/null 2>"$work/trace" </dev/null
        echo $? >"$work/exit") &
}
wait_launcher() {
    for ((i = 0; i < 300; i++)); do
        [[ -s $work/exit ]] && return 0
        sleep 0.2
    done
    return 1
}
exit_code() { cat "$work/exit"; }
# The visible windows other than the dialog $1, waiting up to 20 seconds for one.
wait_other_window() {
    local id
    for ((i = 0; i < 100; i++)); do
        id=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$1" | head -1)
        # A window is shown before it takes keys: give it a moment before the test types.
        [[ -n $id ]] && { sleep 0.5; echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

# Accepted as proposed: the folder of the registry (a Japanese name with a blank, on drive D:,
# which the prefix maps to a folder of the run) is updated.
mkdir -p "$work/drive_d"
ln -s "$work/drive_d" "$WINEPREFIX/dosdevices/d:"
product="$work/drive_d/Program Files/製品 フォルダ"
install "$product"
wine reg add 'HKLM\Software\Example\Product' /v InstallDir /t REG_SZ \
    /d 'D:\Program Files\製品 フォルダ' /f >/dev/null 2>&1
start_launcher
dialog=$(wait_window "$caption")
check "the dialog appears with the settings' caption" test -n "$dialog"
mkdir -p "$root/docs"
# Without time stamps, so that the same dialog gives the same file.
# Once it has painted all its controls.
sleep 1
[[ -n $dialog ]] && import -window "$dialog" -define png:exclude-chunks=date,time \
    "$root/docs/patcher-dialog.png" 2>/dev/null
check "screenshot of the dialog" test -s "$root/docs/patcher-dialog.png"
press Return
report=$(wait_window 報告 60)
check "the updater reports success" test -n "$report"
check "the copy runs while the launcher waits" test -e "$product/update.exe"
press Return
check "the launcher ends" wait_launcher
check "the launcher returns 0" test "$(exit_code)" = 0
check "the trace line" contains 'OutputDebugStringA "ExitCode=0\n"' "$work/trace"
check "the product is at version 2" diff -r --exclude='*.old' "$product" "$rel/2"
check "the backup is version 1" cmp -s "$product/表示.old" "$rel/1/表示.txt"
check "the copy is deleted" test ! -e "$product/update.exe"
check "the launcher's own updater stays" test -e "$launcher/update.exe"

# A registry folder whose name code page 932 cannot hold (a player's name with ë): shown, copied
# into and updated as it is named.
player="$work/drive_d/Users/Zoë/製品"
install "$player"
wine reg add 'HKLM\Software\Example\Product' /v InstallDir /t REG_SZ \
    /d 'D:\Users\Zoë\製品' /f >/dev/null 2>&1
start_launcher
dialog=$(wait_window "$caption")
check "Zoë: the dialog appears" test -n "$dialog"
press Return
report=$(wait_window 報告 60)
check "Zoë: the updater reports success" test -n "$report"
press Return
check "Zoë: the launcher ends" wait_launcher
check "Zoë: the trace line" contains 'OutputDebugStringA "ExitCode=0\n"' "$work/trace"
check "Zoë: the product is at version 2" diff -r --exclude='*.old' "$player" "$rel/2"
check "Zoë: the copy is deleted" test ! -e "$player/update.exe"
wine reg add 'HKLM\Software\Example\Product' /v InstallDir /t REG_SZ \
    /d 'D:\Program Files\製品 フォルダ' /f >/dev/null 2>&1

# The settings' LANGUAGE: 'en' gives the dialog's label and buttons in English (read from the
# window), 'auto' on this Japanese Windows the resource's Japanese ones.
cp "$launcher/patcher.ini" "$work/patcher-ja.ini"
for choice in en auto; do
    sed "s/^PATCH = /LANGUAGE = '$choice'\r\nPATCH = /" "$work/patcher-ja.ini" >"$launcher/patcher.ini"
    start_launcher
    dialog=$(wait_window "$caption")
    sleep 1
    wine "$root/build-win/tests/test_window.exe" texts "$caption" 2>/dev/null | tr -d '\r' \
        >"$work/dialog-$choice.txt"
    if [[ $choice == en ]]; then
        [[ -n $dialog ]] && import -window "$dialog" -define png:exclude-chunks=date,time \
            "$root/docs/patcher-dialog-en.png" 2>/dev/null
        check "screenshot of the English dialog" test -s "$root/docs/patcher-dialog-en.png"
        for text in "The game's installation &folder" "B&rowse..." "&OK" "E&xit"; do
            check "LANGUAGE 'en': the dialog shows '$text'" grep -qxF -- "$text" "$work/dialog-en.txt"
        done
    else
        for text in "製品のインストール先フォルダ(&D)" "参照(&R)" "OK(&O)" "終了(&X)"; do
            check "LANGUAGE 'auto' in Japanese: the dialog shows '$text'" \
                grep -qxF -- "$text" "$work/dialog-auto.txt"
        done
    fi
    press Escape
    check "LANGUAGE '$choice': leaving ends the launcher" wait_launcher
done
cp "$work/patcher-ja.ini" "$launcher/patcher.ini"

# Settings saved as UTF-8 with its byte-order mark: the caption and the description in any
# language (é, ö, ß: no characters of code page 932), read back from the window as written.
french=$(printf 'Mise \303\240 jour du jeu')
{
    printf '\357\273\277[SETUP\r\nCAPTION = '"'"'%s'"'"'\r\n' "$french"
    printf "REGISTRY_KEY = 'SOFTWARE\\\\Example\\\\Product'\r\nREGISTRY_NAME = 'InstallDir'\r\n"
    printf "DEFAULT_DIR = 'C:\\\\Example'\r\n"
    printf "DESC = { 'Choisissez le dossier o\303\271 le jeu est install\303\251.' 'Gr\303\266\303\237e' }\r\n"
    printf "PATCH = 'update.exe'\r\n]\r\n"
} >"$launcher/patcher.ini"
start_launcher
dialog=$(wait_window "$french")
check "UTF-8 settings: the dialog appears with the French caption" test -n "$dialog"
sleep 1
wine "$root/build-win/tests/test_window.exe" texts "$french" 2>/dev/null | tr -d '\r' >"$work/dialog-utf8.txt"
for text in "$(printf 'Choisissez le dossier o\303\271 le jeu est install\303\251.')" \
    "$(printf 'Gr\303\266\303\237e')"; do
    check "UTF-8 settings: the description line '$text' as written" \
        grep -qxF -- "$text" "$work/dialog-utf8.txt"
done
press Escape
check "UTF-8 settings: leaving ends the launcher" wait_launcher
cp "$work/patcher-ja.ini" "$launcher/patcher.ini"

# The browser opened with the 参照 button and cancelled; then the dialog left with Escape.
install "$product"
start_launcher
dialog=$(wait_window "$caption")
press alt+r
browser=$(wait_other_window "$dialog")
check "the folder browser opens" test -n "$browser"
press Escape
check "the browser closes" window_closed "$browser"
check "the dialog stays" test -n "$(wait_window "$caption" 5)"
press Escape
check "leaving ends the launcher" wait_launcher
check "leaving returns 0" test "$(exit_code)" = 0
check "leaving updates nothing" diff -r "$product" "$rel/1"
check "leaving traces nothing" bash -c "! grep -q ExitCode '$work/trace'"

# The browser's choice: OK as it opens takes the desktop folder, which the dialog then proposes;
# accepted, the updater is copied there and runs (and fails: the product is not there), and the
# launcher passes its failure on.
desktop=$WINEPREFIX/drive_c/users/$(id -un)/Desktop
start_launcher
dialog=$(wait_window "$caption")
press alt+r
browser=$(wait_other_window "$dialog")
press Return
check "the browser closes on OK" window_closed "$browser"
press Return
failure=$(wait_window エラー 60)
check "the updater reports its failure" test -n "$failure"
check "the updater runs in the folder picked in the browser" test -e "$desktop/update.exe"
press Return
check "the launcher ends after the failed update" wait_launcher
check "and returns the updater's 1" test "$(exit_code)" = 1
check "the updater's failure is traced" contains 'OutputDebugStringA "ExitCode=1\n"' "$work/trace"
check "the copy in the picked folder is deleted" test ! -e "$desktop/update.exe"
check "the product is untouched" diff -r "$product" "$rel/1"

# Folders the updater is never copied into, each a failed copy after which the dialog shows again:
# an empty folder (the updater would run at the root of the current drive), and a folder whose
# update.exe is a file of the product (it would be overwritten, run and deleted).
install "$product"
launcher_copy_refused "$launcher/patcher.exe" "$caption" "an empty folder" ""
check "an empty folder: no updater at the drive's root" test ! -e /update.exe
check "an empty folder: nothing at drive C:'s root" test ! -e "$WINEPREFIX/drive_c/update.exe"
head -c 50000 /dev/urandom >"$work/product-update.exe"
cp "$work/product-update.exe" "$product/update.exe"
launcher_copy_refused "$launcher/patcher.exe" "$caption" \
    "a product file named like the updater" 'D:\Program Files\製品 フォルダ'
check "a product file named like the updater stays as it was" \
    cmp -s "$product/update.exe" "$work/product-update.exe"
check "and the product is untouched" diff -r --exclude=update.exe "$product" "$rel/1"

# The program itself: a 32-bit windowed program that needs no DLL beyond Windows' own.
exe=$win/patcher.exe
check "PE32 i386 windowed program" bash -c "file '$exe' | grep -q 'PE32 executable (GUI) Intel 80386'"
check "no DLL beyond Windows' own" bash -c "! i686-w64-mingw32-objdump -p '$exe' | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|user32|advapi32|shell32|ole32|gdi32'"

finish
