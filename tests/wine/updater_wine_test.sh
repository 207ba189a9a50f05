#!/usr/bin/env bash
# The Windows updater (32-bit, MinGW build) under Wine: the same archives, the same results and the
# same text (in code page 932) as the Linux updater gives.
# Usage: updater_wine_test.sh   (after the default and the windows builds)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
native=$root/build/bin
exe=$root/build-win/bin/updater.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX=$work/prefix TZ=UTC
unset DISPLAY
passed=0 failed=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
wine_run() { timeout 120 wine "$@" </dev/null; }
# Windows text is code page 932 with CR LF line ends; compare it as UTF-8 with LF.
as_utf8() { iconv -f CP932 -t UTF-8 "$1" | tr -d '\r'; }

wineboot -i >/dev/null 2>&1 || true

# Three releases of a small product.
rel=$work/releases
mkdir -p "$rel/1/sub" "$rel/2/sub" "$rel/3/sub"
head -c 200000 /dev/urandom >"$rel/1/app.exe"
head -c 50000 /dev/urandom >"$rel/1/sub/data.bin"
printf 'v1\n' >"$rel/1/readme.txt"
cp -r "$rel/1/." "$rel/2/"
printf 'CHANGED' | dd of="$rel/2/app.exe" bs=1 seek=1000 conv=notrunc status=none
cp -r "$rel/2/." "$rel/3/"
head -c 3000 /dev/urandom >>"$rel/3/sub/data.bin"
printf 'v3\n' >"$rel/3/readme.txt"
touch -d '2026-03-04 05:06:07' "$rel"/3/* "$rel"/3/sub/*
"$native/patchbuild" -o "$work/update.kpa" --label 1.0 --label 2.0 --label 3.0 "$rel/1" "$rel/2" "$rel/3" 2>/dev/null

# The checksum line: the same as the Linux updater's for the same file.
printf abc >"$work/abc.txt"
(cd "$work" && wine_run "$exe" -I abc.txt >"$work/win.txt")
check "checksum mode exits 0" test $? -eq 0
(cd "$work" && "$native/updater" -I abc.txt >"$work/linux.txt")
check "checksum line" diff <(as_utf8 "$work/win.txt") "$work/linux.txt"

# The banner and a missing archive file.
wine_run "$exe" -h >"$work/win.txt"
check "banner exits 1" test $? -eq 1
"$native/updater" -h >"$work/linux.txt"
check "banner" diff <(as_utf8 "$work/win.txt") "$work/linux.txt"
cp "$exe" "$work/updater.exe"
wine_run "$work/updater.exe" missing.kpa >"$work/win.txt"
check "missing archive exits 1" test $? -eq 1
check "missing archive message" diff <(as_utf8 "$work/win.txt") \
    <(printf '%s\n' "エラー：パッチデータ 'missing.kpa' がありません。")
wine_run "$work/updater.exe" >"$work/win.txt" 2>/dev/null
check "an image with nothing appended is refused" test $? -eq 1

# The listing of the archive.
cp "$work/update.kpa" "$work/copy.kpa"
wine_run "$exe" -F "$work/copy.kpa" >"$work/win.txt"
"$native/updater" -F "$work/copy.kpa" >"$work/linux.txt"
check "listing" diff <(as_utf8 "$work/win.txt") "$work/linux.txt"

# A real update from each older version, with the archive attached to the PE image.
for start in 1 2; do
    for side in win linux; do
        inst=$work/$side$start
        cp -r "$rel/$start" "$inst"
        if [[ $side == win ]]; then
            "$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$work/update.kpa"
            wine_run "$inst/update.exe" >"$work/$side.txt" 2>/dev/null
            code=$?
            rm "$inst/update.exe"
            as_utf8 "$work/$side.txt" >"$work/$side.utf8"
        else
            "$native/patchbuild" --attach "$native/updater" -o "$inst/update" "$work/update.kpa"
            "$inst/update" >"$work/$side.utf8" 2>/dev/null
            code=$?
            rm "$inst/update"
        fi
        check "update from $start on $side exits 0" test "$code" -eq 0
        check "update from $start on $side reaches version 3" diff -r --exclude='*.old' "$inst" "$rel/3"
        check "no scratch file left on $side" test ! -e "$inst/_a_._b_"
    done
    check "update text from $start" diff "$work/win.utf8" "$work/linux.utf8"
    check "backup and file time from $start" test "$(stat -c %Y "$work/win$start/app.exe")" = \
        "$(stat -c %Y "$work/linux$start/app.exe")"
done

# A damaged step: nothing is replaced, the failure is reported.
damage_first_data_segment() { # flips a byte of the first payload's data segment (app.exe: 7-byte names)
    local file=$1
    local at=$(( $(od -An -t u4 -j 4 -N 4 "$file") + 32 + 32 + 2 * 7 + 2 ))
    printf '\xff' | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
"$native/patchbuild" -o "$work/one.kpa" --label 1.0 --label 3.0 "$rel/1" "$rel/3" 2>/dev/null
cp "$work/one.kpa" "$work/bad.kpa"
damage_first_data_segment "$work/bad.kpa"
inst=$work/bad
cp -r "$rel/1" "$inst"
cp "$work/bad.kpa" "$inst/bad.kpa"
cp "$exe" "$inst/updater.exe"
wine_run "$inst/updater.exe" bad.kpa >"$work/win.txt" 2>/dev/null
check "a damaged step fails" test $? -eq 1
check "a damaged step replaces nothing" cmp -s "$inst/app.exe" "$rel/1/app.exe"
check "the damaged step is reported" grep -q "$(printf '更新できませんでした' | iconv -f UTF-8 -t CP932)" "$work/win.txt"
check "no scratch file after a failure" test ! -e "$inst/_a_._b_"

echo "wine: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
