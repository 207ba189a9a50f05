#!/usr/bin/env bash
# The Windows updater (32-bit, MinGW build) under Wine with code page 932: the same archives, the
# same results and the same text as the Linux updater, its message boxes shown for real.
# Usage: updater_wine_test.sh   (after the default and the Windows builds)
suite=updater-wine
source "$(dirname "$0")/wine_session.sh"
exe=$win/updater.exe

# Windows text of the Linux updater's output: code page 932 with CR LF line ends.
windows_text() { iconv -f UTF-8 -t CP932 "$1" | sed 's/$/\r/'; }

# Three releases of a small product, with names in code page 932; 表 ends in the byte 0x5C.
rel=$work/releases
for v in 1 2 3; do mkdir -p "$rel/$v/データ"; done
head -c 200000 /dev/urandom >"$rel/1/app.exe"
head -c 50000 /dev/urandom >"$rel/1/データ/表.bin"
printf 'v1\n' >"$rel/1/説明書.txt"
cp -r "$rel/1/." "$rel/2/"
printf 'CHANGED' | dd of="$rel/2/app.exe" bs=1 seek=1000 conv=notrunc status=none
cp -r "$rel/2/." "$rel/3/"
head -c 3000 /dev/urandom >>"$rel/3/データ/表.bin"
printf 'v3\n' >"$rel/3/説明書.txt"
touch -d '2026-03-04 05:06:07' "$rel"/3/* "$rel"/3/データ/*
"$native/patchbuild" -o "$work/update.kpa" --label 1.0 --label 2.0 --label 3.0 \
    "$rel/1" "$rel/2" "$rel/3" 2>/dev/null

# The checksum line, the banner and a missing archive file: no box, the same bytes as on Linux.
printf abc >"$work/abc.txt"
(cd "$work" && run_dismissing_boxes "$work/win.txt" "$exe" -I abc.txt)
check "checksum mode exits 0" test $? -eq 0
(cd "$work" && "$native/updater" -I abc.txt >"$work/linux.txt")
check "checksum line" cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")
run_dismissing_boxes "$work/win.txt" "$exe" -h
check "banner exits 1" test $? -eq 1
"$native/updater" -h >"$work/linux.txt"
check "banner" cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")
cp "$exe" "$work/updater.exe"
run_dismissing_boxes "$work/win.txt" "$work/updater.exe" missing.kpa
check "missing archive exits 1" test $? -eq 1
check "missing archive message" cmp -s "$work/win.txt" \
    <(cp932 "エラー：パッチデータ 'missing.kpa' がありません。"; printf '\r\n')
check "no box for the entry's errors" test ! -s "$work/boxes"
run_dismissing_boxes "$work/win.txt" "$work/updater.exe"
check "an image with nothing appended is refused" test $? -eq 1
check "with the error box" test "$(last_box)" = "エラー"

# The listing of the archive.
cp "$work/update.kpa" "$work/copy.kpa"
run_dismissing_boxes "$work/win.txt" "$exe" -F "$work/copy.kpa"
check "listing exits 0" test $? -eq 0
"$native/updater" -F "$work/copy.kpa" >"$work/linux.txt"
check "listing" cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")

# A real update from each older version: the archive attached to the PE image by patchbuild, the
# updater run with no arguments from its own folder, as the launcher leaves it.
for start in 1 2; do
    for side in win linux; do
        inst=$work/$side$start
        cp -r "$rel/$start" "$inst"
        : >"$work/boxes"
        if [[ $side == win ]]; then
            "$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$work/update.kpa"
            (cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
            code=$?
            rm "$inst/update.exe"
            check "update from $start shows the report box" test "$(last_box)" = "報告"
        else
            "$native/patchbuild" --attach "$native/updater" -o "$inst/update" "$work/update.kpa"
            (cd "$inst" && ./update >"$work/linux.txt" 2>/dev/null)
            code=$?
            rm "$inst/update"
        fi
        check "update from $start on $side exits 0" test "$code" -eq 0
        check "update from $start on $side reaches version 3" \
            diff -r --exclude='*.old' "$inst" "$rel/3"
        check "no scratch file left on $side" test ! -e "$inst/_a_._b_"
    done
    check "update text from $start" cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")
    check "update text names the files in code page 932" \
        contains "$(cp932 'データ\表.bin')" "$work/win.txt"
    check "backups from $start" cmp -s "$work/win$start/説明書.old" "$rel/$start/説明書.txt"
    check "file time from $start" test "$(stat -c %Y "$work/win$start/説明書.txt")" = \
        "$(stat -c %Y "$work/linux$start/説明書.txt")"
done

# A damaged step: nothing is replaced, the failure is reported in the error box.
damage_first_data_segment() { # flips a byte of the first payload's data segment (app.exe: 7-byte names)
    local file=$1
    local at=$(($(od -An -t u4 -j 4 -N 4 "$file") + 32 + 32 + 2 * 7 + 2))
    printf '\xff' | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
"$native/patchbuild" -o "$work/one.kpa" --label 1.0 --label 3.0 "$rel/1" "$rel/3" 2>/dev/null
cp "$work/one.kpa" "$work/bad.kpa"
damage_first_data_segment "$work/bad.kpa"
inst=$work/bad
cp -r "$rel/1" "$inst"
cp "$work/bad.kpa" "$inst/bad.kpa"
cp "$exe" "$inst/updater.exe"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" updater.exe bad.kpa)
check "a damaged step fails" test $? -eq 1
check "with the error box" test "$(last_box)" = "エラー"
check "a damaged step replaces nothing" cmp -s "$inst/app.exe" "$rel/1/app.exe"
check "the damaged step is reported" contains "$(cp932 '更新できませんでした')" "$work/win.txt"
check "no scratch file after a failure" test ! -e "$inst/_a_._b_"

# The program itself: a 32-bit console program that needs no DLL beyond Windows' own.
check "PE32 i386 console program" bash -c "file '$exe' | grep -q 'PE32 executable (console) Intel 80386'"
check "no DLL beyond Windows' own" bash -c "! i686-w64-mingw32-objdump -p '$exe' | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|user32|advapi32|shell32|ole32|gdi32'"

finish
