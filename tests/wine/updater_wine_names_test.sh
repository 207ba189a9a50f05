#!/usr/bin/env bash
# The Windows updater with folder and file names that are hard for a code page 932 program: names
# whose last character's second byte is 0x5C (表 95 5C, ソ 83 5C, 能 94 5C, 十 8F 5C), and folder
# names that code page 932 cannot hold (ë). Run in a code page 932 prefix, and again with
# KESTRANE_WINE_CODEPAGE=1252 (an English Windows).
# Usage: updater_wine_names_test.sh   (after the default and the Windows builds)
suite=updater-wine-names-${KESTRANE_WINE_CODEPAGE:-932}
source "$(dirname "$0")/wine_session.sh"
exe=$win/updater.exe

# Two releases: a file directly in the installation, and a subfolder and a file whose names end
# in a 0x5C second byte.
rel=$work/releases
for v in 1 2; do mkdir -p "$rel/$v/ソフト表"; done
head -c 100000 /dev/urandom >"$rel/1/app.exe"
head -c 30000 /dev/urandom >"$rel/1/ソフト表/能.bin"
printf 'v1\n' >"$rel/1/ソフト表/第十"
cp -r "$rel/1/." "$rel/2/"
printf 'CHANGED' | dd of="$rel/2/app.exe" bs=1 seek=700 conv=notrunc status=none
printf 'CHANGED' | dd of="$rel/2/ソフト表/能.bin" bs=1 seek=70 conv=notrunc status=none
printf 'v2\n' >"$rel/2/ソフト表/第十"
"$native/patchbuild" -o "$work/update.kpa" --label 1.0 --label 2.0 "$rel/1" "$rel/2" 2>/dev/null

# Installation folders whose names end in such a character: the files directly inside are updated
# (they are no links), a scratch file left there is replaced, and an installation whose run was
# killed in the middle (one file already updated, a half-written scratch file) is finished.
for folder in 一覧表 ソフト表 高性能 第十; do
    for start in fresh leftover killed; do
        inst=$work/installs/$start/$folder
        mkdir -p "$(dirname "$inst")"
        cp -r "$rel/1" "$inst"
        case $start in
        leftover) head -c 5000 /dev/urandom >"$inst/_a_._b_" ;;
        killed)
            cp "$rel/1/app.exe" "$inst/app.old"
            cp "$rel/2/app.exe" "$inst/app.exe"
            head -c 20000 /dev/urandom >"$inst/_a_._b_"
            ;;
        esac
        run_attached win "$inst" "$work/update.kpa"
        check "$folder ($start): the update exits 0" test $? -eq 0
        check "$folder ($start): every file reaches version 2" \
            diff -r --exclude='*.old' "$inst" "$rel/2"
        check "$folder ($start): no scratch file is left" test ! -e "$inst/_a_._b_"
        check "$folder ($start): the backups hold version 1" \
            cmp -s "$inst/ソフト表/能.old" "$rel/1/ソフト表/能.bin"
    done
done

# An installation folder whose name code page 932 cannot hold (a player's name with ë) is entered
# by its own name and updated, whether the updater carries the archive or is given one by a
# relative name; the folder it was started from is never touched.
start=$work/start
cp -r "$rel/1" "$start"
cp "$work/update.kpa" "$start/x.kpa"
for arguments in "" "x.kpa"; do
    inst="$work/Zoë${arguments:+-named}/Жук"
    mkdir -p "$(dirname "$inst")"
    cp -r "$rel/1" "$inst"
    cp "$work/update.kpa" "$inst/x.kpa"
    "$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$work/update.kpa" 2>/dev/null
    (cd "$start" && run_dismissing_boxes "$work/win.txt" "$inst/update.exe" $arguments)
    check "in Zoë ('$arguments'): the update exits 0" test $? -eq 0
    check "in Zoë ('$arguments'): with the success box" test "$(last_box)" = "報告"
    check "in Zoë ('$arguments'): every file reaches version 2" \
        diff -r --exclude='*.old' --exclude=x.kpa --exclude=update.exe "$inst" "$rel/2"
    check "in Zoë ('$arguments'): the backups hold version 1" cmp -s "$inst/app.old" "$rel/1/app.exe"
    check "in Zoë ('$arguments'): the folder it was started from is untouched" \
        diff -r --exclude=x.kpa "$start" "$rel/1"
done

# Names that Windows finds as one file are refused by patchbuild.exe, naming them; names that
# differ inside a double-byte character (ア 83 41, ヂ 83 61) are two files, built and updated.
winpath() { WINEDEBUG=-all command winepath -w "$1" 2>/dev/null; }
twins=$work/twins
mkdir -p "$twins/1" "$twins/2"
printf 'one\n' >"$twins/1/Σ.txt"
printf 'two\n' >"$twins/2/Σ.txt"
printf 'other\n' >"$twins/2/σ.txt"
cp "$twins/1/Σ.txt" "$twins/1/σ.txt"
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\twins.kpa" "$(winpath "$twins/1")" \
    "$(winpath "$twins/2")" >"$work/twins.txt" 2>&1
check "patchbuild.exe refuses Σ.txt beside σ.txt" test $? -eq 1
check "and names them" contains "are one file to Windows" "$work/twins.txt"
pair=$work/pair
mkdir -p "$pair/1" "$pair/2"
printf 'a1\n' >"$pair/1/ア.txt"
printf 'd1\n' >"$pair/1/ヂ.txt"
printf 'a2\n' >"$pair/2/ア.txt"
printf 'd2\n' >"$pair/2/ヂ.txt"
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\pair.kpa" "$(winpath "$pair/1")" \
    "$(winpath "$pair/2")" >/dev/null 2>&1
check "patchbuild.exe builds ア.txt beside ヂ.txt" test $? -eq 0
inst=$work/pair-install
cp -r "$pair/1" "$inst"
run_attached win "$inst" "$work/pair.kpa"
check "ア.txt and ヂ.txt: the update exits 0" test $? -eq 0
check "ア.txt and ヂ.txt: both reach version 2" diff -r --exclude='*.old' "$inst" "$pair/2"

# Names that Windows cannot hold (a character it forbids, a control character) make an archive
# damaged, as on Linux: nothing changes, and no control character reaches the output.
bad=$work/bad
mkdir -p "$bad/1" "$bad/2"
printf 'kept\n' | tee "$bad/1/keep.txt" >"$bad/2/keep.txt"
printf 'new\n' >"$bad/2/badXname.txt"
"$native/patchbuild" -o "$bad/good.kpa" "$bad/1" "$bad/2" 2>/dev/null
for name in 'bad|name' $'bad\033name' 'bad?name'; do
    inst=$work/bad-install
    rm -rf "$inst"
    cp -r "$bad/1" "$inst"
    cp "$win/updater.exe" "$inst/updater.exe"
    NAME=$name perl -pe 's/badXname/$ENV{NAME}/g' "$bad/good.kpa" >"$inst/bad.kpa"
    (cd "$inst" && run_dismissing_boxes "$work/win.txt" updater.exe bad.kpa)
    check "a record named '${name//$'\033'/ESC}.txt': the run fails" test $? -eq 1
    check "a record named '${name//$'\033'/ESC}.txt': with the error box" test "$(last_box)" = "エラー"
    check "a record named '${name//$'\033'/ESC}.txt': nothing is created" \
        diff -r --exclude='*.exe' --exclude=bad.kpa "$inst" "$bad/1"
    check "a record named '${name//$'\033'/ESC}.txt': no escape in the output" \
        bash -c "! grep -q $'\033' '$work/win.txt'"
done

finish
