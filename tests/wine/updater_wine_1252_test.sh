#!/usr/bin/env bash
# The Windows updater on a Windows whose ANSI code page is not 932 (1252, an English Windows): a
# product with Japanese file and folder names, installed in a folder with a Japanese name, updates
# as on Linux; the captured output is the same code page 932 bytes; the message box says 報告.
# Usage: updater_wine_1252_test.sh   (after the default and the Windows builds)
suite=updater-wine-1252
export KESTRANE_WINE_CODEPAGE=1252
source "$(dirname "$0")/wine_session.sh"
exe=$win/updater.exe
windows_text() { iconv -f UTF-8 -t CP932 "$1" | sed 's/$/\r/'; }

rel=$work/releases
for v in 1 2; do mkdir -p "$rel/$v/データ/サブ"; done
head -c 100000 /dev/urandom >"$rel/1/データ/サブ/表.bin"
printf 'v1\n' >"$rel/1/データ/説明.txt"
printf 'plain\n' >"$rel/1/readme.txt"
cp -r "$rel/1/." "$rel/2/"
printf 'CHANGED' | dd of="$rel/2/データ/サブ/表.bin" bs=1 seek=500 conv=notrunc status=none
printf 'v2\n' >"$rel/2/データ/説明.txt"
"$native/patchbuild" -o "$work/update.kpa" --label 1.0 --label 2.0 "$rel/1" "$rel/2" 2>/dev/null

for side in win linux; do
    inst="$work/$side/インストール先"
    mkdir -p "$(dirname "$inst")"
    cp -r "$rel/1" "$inst"
    run_attached "$side" "$inst" "$work/update.kpa"
    code=$?
    [[ $side == win ]] && check "the report box, captioned in Japanese" test "$(last_box)" = "報告"
    check "update with Japanese names on $side exits 0" test "$code" -eq 0
    check "update on $side reaches version 2" diff -r --exclude='*.old' "$inst" "$rel/2"
done
check "the same files as on Linux" diff -r "$work/win/インストール先" "$work/linux/インストール先"
check "output to a file: the code page 932 bytes of the Linux updater" \
    cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")

# A console gets the text as UTF-16: under a pseudo-terminal, Wine's console shows the Japanese
# lines in the terminal's UTF-8 (code page 932 bytes written as they are would show as 1252
# letters). Wine draws the console with cursor sequences, which are taken out.
inst=$work/console
cp -r "$rel/1" "$inst"
"$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$work/update.kpa"
rm -f "$work/console.code"
(cd "$inst" && LANG=$locale.UTF-8 timeout 120 script -qec "wine update.exe" /dev/null </dev/null \
    >"$work/console.txt" 2>&1
    echo $? >"$work/console.code") &
while [[ ! -s $work/console.code ]]; do
    id=$(xdotool search --onlyvisible --name '^(報告|エラー)$' 2>/dev/null | head -1)
    [[ -n $id ]] && { press Return; sleep 0.5; }
    sleep 0.2
done
# Blanks are sometimes drawn as cursor moves: compare without them.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.txt" | tr -d ' ' >"$work/console-text.txt"
check "a console shows the Japanese lines" contains "ファイルを更新します。" "$work/console-text.txt"
check "and the names in them" contains "[データ\サブ\表.bin]は最新です。" "$work/console-text.txt"

# An updater attached with --language en, or auto (this Windows shows English), speaks English:
# every line of a run that updates one file and finds another modified, and the final box's
# caption. The output to a file is the same ASCII as the Linux updater's.
for choice in en auto; do
    for side in win linux; do
        inst="$work/english-$choice-$side"
        cp -r "$rel/1" "$inst"
        printf 'edited by the player\n' >"$inst/readme.txt"
        printf 'modified\n' >"$inst/データ/説明.txt"
        image=$([[ $side == win ]] && echo "$exe" || echo "$native/updater")
        name=$([[ $side == win ]] && echo update.exe || echo update)
        "$native/patchbuild" --attach "$image" --language "$choice" -o "$inst/$name" \
            "$work/update.kpa" 2>/dev/null
        if [[ $side == win ]]; then
            (cd "$inst" && run_dismissing_boxes "$work/$side.txt" update.exe)
        else
            (cd "$inst" && LANG=en_US.UTF-8 ./update >"$work/$side.txt" 2>/dev/null)
        fi
        check "--language $choice on $side: the run fails (a modified file)" test $? -eq 1
    done
    check "--language $choice: the error box is captioned in English" test "$(last_box)" = "Error"
    check "--language $choice: the box says the update failed" \
        grep -qF "The update failed." "$work/box-texts"
    : >"$work/box-texts"
    as_utf8 "$work/win.txt" >"$work/win-utf8.txt"
    for line in "Updating the files." "  Done: the file [データ\サブ\表.bin] was updated. (1.0 --> 2.0)" \
        "Error: the file [データ\説明.txt] is not a version this update knows (was it modified?)."; do
        check "--language $choice: '$line'" grep -qxF -- "$line" "$work/win-utf8.txt"
    done
    check "--language $choice: the same lines as the Linux updater's" \
        cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")
done

# The launcher on the same Windows: its dialog shows the Japanese texts (screenshot in docs/), the
# registry's Japanese folder name arrives, and the update runs there.
caption=製品のアップデート
launcher=$work/launcher
mkdir -p "$launcher"
cp "$win/patcher.exe" "$launcher/"
"$native/patchbuild" --attach "$exe" -o "$launcher/update.exe" "$work/update.kpa"
{
    printf "[SETUP\r\nCAPTION = '%s'\r\n" "$caption"
    printf "REGISTRY_KEY = 'SOFTWARE\\\\Example\\\\Product'\r\nREGISTRY_NAME = 'InstallDir'\r\n"
    printf "DEFAULT_DIR = 'C:\\\\Example'\r\nDESC = { 'この更新は製品を最新の版にします。' }\r\n"
    printf "PATCH = 'update.exe'\r\n]\r\n"
} | iconv -f UTF-8 -t CP932 >"$launcher/patcher.ini"
# On a drive of its own, so that the dialog (and its screenshot) shows the same folder every run.
mkdir -p "$work/drive_d/Program Files"
ln -s "$work/drive_d" "$WINEPREFIX/dosdevices/d:"
product="$work/drive_d/Program Files/製品 フォルダ"
cp -r "$rel/1" "$product"
wine reg add 'HKLM\Software\Example\Product' /v InstallDir /t REG_SZ \
    /d 'D:\Program Files\製品 フォルダ' /f >/dev/null 2>&1
rm -f "$work/exit"
(cd "$work" && LANG=$locale.UTF-8 timeout 300 wine "$launcher/patcher.exe" >/dev/null 2>&1 </dev/null
    echo $? >"$work/exit") &
dialog=$(wait_window "$caption")
check "the dialog appears with its Japanese caption" test -n "$dialog"
# Once it has painted all its controls.
sleep 1
[[ -n $dialog ]] && import -window "$dialog" -define png:exclude-chunks=date,time \
    "$root/docs/patcher-dialog-1252.png" 2>/dev/null
press Return
report=$(wait_window 報告 60)
check "the updater started by the launcher reports success" test -n "$report"
press Return
for ((i = 0; i < 150; i++)); do [[ -s $work/exit ]] && break; sleep 0.2; done
check "the launcher returns 0" test "$(cat "$work/exit" 2>/dev/null)" = 0
check "the folder of the registry's Japanese name is updated" \
    diff -r --exclude='*.old' "$product" "$rel/2"

# Folders the launcher never copies the updater into, here too: an empty folder (the root of the
# current drive), and one whose update.exe is a file of the product.
rm -rf "$product" && cp -r "$rel/1" "$product"
launcher_copy_refused "$launcher/patcher.exe" "$caption" "an empty folder" ""
check "an empty folder: no updater at a drive's root" \
    bash -c "test ! -e /update.exe && test ! -e '$WINEPREFIX/drive_c/update.exe'"
head -c 50000 /dev/urandom >"$work/product-update.exe"
cp "$work/product-update.exe" "$product/update.exe"
launcher_copy_refused "$launcher/patcher.exe" "$caption" \
    "a product file named like the updater" 'D:\Program Files\製品 フォルダ'
check "a product file named like the updater stays" \
    cmp -s "$product/update.exe" "$work/product-update.exe"
check "and the product is untouched" diff -r --exclude=update.exe "$product" "$rel/1"

# The layer's conversions at the boundary, in this prefix.
(cd "$work" && wine "$root/build-win/tests/boundary_test.exe" >"$work/boundary.txt" 2>/dev/null)
check "the boundary conversions" test $? -eq 0
grep -e FAILED -e installed "$work/boundary.txt"

finish
