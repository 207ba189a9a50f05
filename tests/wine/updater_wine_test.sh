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

# patchbuild.exe, the 64-bit Windows patchbuild, writes the same archive byte for byte (file times
# included), and that archive updates the sample installation.
winpath() { WINEDEBUG=-all command winepath -w "$1" 2>/dev/null; }
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\update-win.kpa" --label 1.0 --label 2.0 \
    --label 3.0 "$(winpath "$rel/1")" "$(winpath "$rel/2")" "$(winpath "$rel/3")" >/dev/null 2>&1
check "patchbuild.exe exits 0" test $? -eq 0
check "patchbuild.exe writes the Linux patchbuild's archive" cmp -s "$work/update-win.kpa" "$work/update.kpa"
check "patchbuild.exe is a 64-bit console program" \
    bash -c "file '$win/patchbuild.exe' | grep -q 'PE32+ executable (console) x86-64'"
inst=$work/by-patchbuild-exe
cp -r "$rel/1" "$inst"
wine "$win/patchbuild.exe" --attach "$(winpath "$exe")" -o "$(winpath "$inst")\\update.exe" \
    "$(winpath "$work/update-win.kpa")" >/dev/null 2>&1
check "patchbuild.exe attaches the archive" test $? -eq 0
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "the updater made by patchbuild.exe updates" test $? -eq 0
check "and brings every file to version 3" diff -r --exclude='*.old' --exclude=update.exe "$inst" "$rel/3"
# With --language auto, on this Japanese Windows the updater speaks its own Japanese: the
# same bytes as an updater attached without a choice.
cp "$work/win.txt" "$work/win-default.txt"
inst=$work/auto-language
cp -r "$rel/1" "$inst"
"$native/patchbuild" --attach "$exe" --language auto -o "$inst/update.exe" "$work/update.kpa" 2>/dev/null
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "--language auto on a Japanese Windows: the update exits 0" test $? -eq 0
check "--language auto on a Japanese Windows: the report box says 報告" test "$(last_box)" = "報告"
check "--language auto on a Japanese Windows: the Japanese lines" \
    cmp -s "$work/win.txt" "$work/win-default.txt"
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\bad.kpa" "$(winpath "$rel/1")" \
    "$(winpath "$work/missing")" >/dev/null 2>&1
check "patchbuild.exe fails as the Linux one does" test $? -eq 1
# A file that another program cuts short while patchbuild.exe has it mapped: it says so, names the
# file, ends with 1 and leaves no temporary file (no crash dialog).
cut=$work/cut
mkdir -p "$cut/1" "$cut/2"
head -c 100000000 /dev/urandom >"$cut/1/big.bin"
cp "$cut/1/big.bin" "$cut/2/big.bin"
printf 'XX' | dd of="$cut/2/big.bin" bs=1 seek=5000000 conv=notrunc status=none
(cd "$cut" && KESTRANE_THREADS=1 timeout 120 wine "$win/patchbuild.exe" -o x.kpa 1 2 \
    >/dev/null 2>"$work/cut.txt" </dev/null
    echo $? >"$work/cut.code") &
cutting=$!
for ((i = 0; i < 3000; i++)); do
    ls -a "$cut" | grep -q '^\.x\.kpa\.' && break
    sleep 0.01
done
sleep 0.3
truncate -s 4096 "$cut/2/big.bin"
wait "$cutting"
check "patchbuild.exe on a file cut short while read exits 1" test "$(cat "$work/cut.code")" = 1
check "and names it" contains "big.bin' changed while patchbuild read it" "$work/cut.txt"
check "and leaves no temporary file" bash -c "! ls -a '$cut' | grep -q kpa"
rm -rf "$cut"
: >"$work/boxes"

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
        run_attached "$side" "$inst" "$work/update.kpa"
        code=$?
        [[ $side == win ]] && check "update from $start shows the report box" test "$(last_box)" = "報告"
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

# The first pass on one thread with the scalar MD5 code says exactly what the parallel pass with
# its SIMD lanes said (the run from version 2 above).
cp "$work/win.txt" "$work/parallel.txt"
inst=$work/one-thread
cp -r "$rel/2" "$inst"
(export KESTRANE_THREADS=1 && run_attached win "$inst" "$work/update.kpa")
check "the single-threaded pass exits 0" test $? -eq 0
check "and prints what the parallel pass printed" cmp -s "$work/win.txt" "$work/parallel.txt"

# The compressed forms: patchbuild.exe writes the Linux patchbuild's bytes, and the Windows
# updater brings version 1 to version 3 from them.
for form in gzip lzma approx; do
    "$native/patchbuild" -o "$work/$form.kpa" --compress=$form --label 1.0 --label 2.0 \
        --label 3.0 "$rel/1" "$rel/2" "$rel/3" 2>/dev/null
    wine "$win/patchbuild.exe" -o "$(winpath "$work")\\$form-win.kpa" --compress=$form \
        --label 1.0 --label 2.0 --label 3.0 "$(winpath "$rel/1")" "$(winpath "$rel/2")" \
        "$(winpath "$rel/3")" >/dev/null 2>&1
    check "patchbuild.exe writes the Linux patchbuild's $form archive" \
        cmp -s "$work/$form-win.kpa" "$work/$form.kpa"
    inst=$work/$form-1
    cp -r "$rel/1" "$inst"
    run_attached win "$inst" "$work/$form.kpa"
    check "update from 1 with $form payloads exits 0" test $? -eq 0
    check "and reaches version 3" diff -r --exclude='*.old' "$inst" "$rel/3"
done

# Real programs: two builds of a PE program (the fixture pair) in every form, written by
# patchbuild.exe byte for byte as by the Linux patchbuild and applied by the Windows updater.
pe=$work/pe
mkdir -p "$pe/1" "$pe/2"
cp "$root/tests/fixtures/lzma-pe-pair/old.exe" "$pe/1/prog.exe"
cp "$root/tests/fixtures/lzma-pe-pair/new.exe" "$pe/2/prog.exe"
chmod u+w "$pe"/*/prog.exe  # a checkout may keep the fixtures read-only; the updater would refuse
for form in none gzip lzma approx; do
    "$native/patchbuild" -o "$work/pe-$form.kpa" --compress=$form "$pe/1" "$pe/2" 2>/dev/null
    wine "$win/patchbuild.exe" -o "$(winpath "$work")\\pe-$form-win.kpa" --compress=$form \
        "$(winpath "$pe/1")" "$(winpath "$pe/2")" >/dev/null 2>&1
    check "patchbuild.exe writes the Linux patchbuild's $form archive of a real program" \
        cmp -s "$work/pe-$form-win.kpa" "$work/pe-$form.kpa"
    inst=$work/pe-$form-inst
    cp -r "$pe/1" "$inst"
    run_attached win "$inst" "$work/pe-$form.kpa"
    check "the Windows updater applies a real program's $form step" test $? -eq 0
    check "and rebuilds the new program" cmp -s "$inst/prog.exe" "$pe/2/prog.exe"
done

# Predicted references in both bitnesses: the real program above is 64-bit (its approximate
# step predicts them); a made-to-measure 32-bit program's two releases too.
x86=$work/x86
"$native/make_program_releases" "$x86"
"$native/patchbuild" -o "$work/x86.kpa" --compress=approx "$x86/1" "$x86/2" 2>/dev/null
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\x86-win.kpa" --compress=approx \
    "$(winpath "$x86/1")" "$(winpath "$x86/2")" >/dev/null 2>&1
check "patchbuild.exe writes the Linux patchbuild's archive of a 32-bit program" \
    cmp -s "$work/x86-win.kpa" "$work/x86.kpa"
inst=$work/x86-inst
cp -r "$x86/1" "$inst"
run_attached win "$inst" "$work/x86.kpa"
check "the Windows updater applies a 32-bit program's step" test $? -eq 0
check "and rebuilds the new 32-bit program" cmp -s "$inst/prog.exe" "$x86/2/prog.exe"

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

# Hostile folders: the protections of the Linux build hold through Windows' own calls.
# A fresh installation at version 1 with the archive attached as update.exe; prints its folder.
hostile_installation() {
    local inst=$work/hostile-$1
    cp -r "$rel/1" "$inst"
    "$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$work/update.kpa"
    echo "$inst"
}
printf 'private\n' >"$work/secret"
secret_untouched() { cmp -s "$work/secret" <(printf 'private\n'); }
final_except_update() { diff -r --exclude='*.old' --exclude=update.exe "$1" "$rel/3"; }

# Wine shows a Unix link to a file as that file, and deleting it deletes its target: the updater
# leaves such a scratch name alone and cannot create its scratch file.
inst=$(hostile_installation scratch)
ln -s "$work/secret" "$inst/_a_._b_"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a scratch name planted as a link: the run fails" test $? -eq 1
check "a scratch name planted as a link: nothing written through it" secret_untouched
check "a scratch name planted as a link: it says so" \
    contains "$(cp932 'エラー：ファイルが作成できません。')" "$work/win.txt"
check "a scratch name planted as a link: nothing changed" cmp -s "$inst/app.exe" "$rel/1/app.exe"

inst=$(hostile_installation backup)
ln -s "$work/secret" "$inst/app.old"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a backup name planted as a link: the update succeeds" test $? -eq 0
check "a backup name planted as a link: nothing written through it" secret_untouched
check "a backup name planted as a link: the backup is the old version" \
    cmp -s "$inst/app.old" "$rel/1/app.exe"

# A removal whose backup name is a link: the removed file takes the name, replacing the link
# itself; what it points to stays, and the update completes, as on Linux.
removal=$work/removal
mkdir -p "$removal/1" "$removal/2"
head -c 5000 /dev/urandom >"$removal/1/a.dat"
printf 'gone\n' >"$removal/1/gone.dat"
cp "$removal/1/a.dat" "$removal/2/a.dat"
printf 'CHANGED' | dd of="$removal/2/a.dat" bs=1 seek=100 conv=notrunc status=none
"$native/patchbuild" -o "$removal/update.kpa" "$removal/1" "$removal/2" 2>/dev/null
inst=$work/hostile-removal
cp -r "$removal/1" "$inst"
"$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$removal/update.kpa"
ln -s "$work/secret" "$inst/gone.old"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a removal whose backup name is a link: the update succeeds" test $? -eq 0
check "a removal whose backup name is a link: nothing written through it" secret_untouched
check "a removal whose backup name is a link: the removed file is the backup" \
    cmp -s "$inst/gone.old" "$removal/1/gone.dat"
check "a removal whose backup name is a link: the file is gone" test ! -e "$inst/gone.dat"
check "a removal whose backup name is a link: the rest is updated" \
    cmp -s "$inst/a.dat" "$removal/2/a.dat"

# A folder on the way moved away and replaced by a link to a folder outside while the scratch file
# of its step is written: nothing is placed through it (neither the replaced file there and its
# backup, nor a created file), and the run fails naming the link.
race=$work/race
mkdir -p "$race/sub/1/sub" "$race/sub/2/sub" "$race/new/1" "$race/new/2/new"
head -c 100000000 /dev/zero >"$race/sub/1/sub/big.bin"
head -c 4096 /dev/urandom >>"$race/sub/1/sub/big.bin"
cp "$race/sub/1/sub/big.bin" "$race/sub/2/sub/big.bin"
printf 'CHANGED' | dd of="$race/sub/2/sub/big.bin" bs=1 seek=50000000 conv=notrunc status=none
printf 'kept\n' | tee "$race/new/1/keep.txt" >"$race/new/2/keep.txt"
cp "$race/sub/1/sub/big.bin" "$race/new/2/new/big.bin"
for folder in sub new; do
    "$native/patchbuild" --compress=gzip -o "$race/$folder/update.kpa" "$race/$folder/1" \
        "$race/$folder/2" 2>/dev/null
done
for folder in sub new; do
    inst=$work/hostile-race-$folder
    cp -r "$race/$folder/1" "$inst"
    mkdir -p "$inst/new"
    "$native/patchbuild" --attach "$exe" -o "$inst/update.exe" "$race/$folder/update.kpa"
    rm -f "$work/race.code"
    (cd "$inst" && run_dismissing_boxes "$work/race.txt" update.exe; echo $? >"$work/race.code") &
    racing=$!
    # Once the step writes (its source already open), the folder goes.
    for _ in $(seq 3000); do
        [[ $(stat -c %s "$inst/_a_._b_" 2>/dev/null || echo 0) -ge 1000000 ]] && break
        sleep 0.01
    done
    mv "$inst/$folder" "$work/race-outside-$folder"
    ln -s "$work/race-outside-$folder" "$inst/$folder"
    wait "$racing"
    check "a folder ($folder) swapped for a link during a step: the run fails" \
        test "$(cat "$work/race.code")" = 1
    check "a folder ($folder) swapped for a link during a step: it says so" \
        contains "$(cp932 'フォルダがリンクです')" "$work/race.txt"
    contains "$(cp932 'フォルダがリンクです')" "$work/race.txt" ||
        iconv -f CP932 -t UTF-8 "$work/race.txt" | sed 's/^/    race output: /' 
    check "a folder ($folder) swapped for a link during a step: no backup made outside" \
        test ! -e "$work/race-outside-$folder/big.old"
done
check "a replacement's folder swapped for a link: the file outside is not replaced" \
    cmp -s "$work/race-outside-sub/big.bin" "$race/sub/1/sub/big.bin"
check "a creation's folder swapped for a link: nothing is created outside" \
    test ! -e "$work/race-outside-new/big.bin"

# A target that is a link: replacing it would move the file it points to.
inst=$(hostile_installation target)
cp "$rel/1/app.exe" "$work/outside-app.exe"
rm "$inst/app.exe"
ln -s "$work/outside-app.exe" "$inst/app.exe"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a target that is a link: the run fails" test $? -eq 1
check "a target that is a link: it is named with the reason" \
    contains "$(cp932 'エラー：ファイル [app.exe] を書き換えられません。(ファイルがリンクです)')" \
    "$work/win.txt"
check "a target that is a link: the file it points to stays" \
    cmp -s "$work/outside-app.exe" "$rel/1/app.exe"

inst=$(hostile_installation folder)
mv "$inst/データ" "$work/elsewhere"
ln -s "$work/elsewhere" "$inst/データ"
cp -r "$work/elsewhere" "$work/elsewhere-before"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a folder on the way that is a link: the run fails" test $? -eq 1
check "a folder on the way that is a link: nothing written through it" \
    diff -r "$work/elsewhere" "$work/elsewhere-before"
check "a folder on the way that is a link: it is named" \
    contains "$(cp932 'フォルダがリンクです')" "$work/win.txt"
check "a folder on the way that is a link: nothing else changed" cmp -s "$inst/app.exe" "$rel/1/app.exe"

inst=$(hostile_installation readonly)
chmod 0444 "$inst/app.exe"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a read-only target: the run fails" test $? -eq 1
check "a read-only target: it is named with the reason" \
    contains "$(cp932 'エラー：ファイル [app.exe] を書き換えられません。(アクセスが拒否されました)')" \
    "$work/win.txt"
check "a read-only target: nothing changed" test ! -e "$inst/説明書.old"

# A file held open by another Windows program, which shares reading only.
cat >"$work/hold.c" <<'HOLD'
#include <windows.h>
int main(int argc, char** argv) {
    HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return 2;
    Sleep(atoi(argv[2]) * 1000);
    return 0;
}
HOLD
i686-w64-mingw32-gcc -o "$work/hold.exe" "$work/hold.c" -include stdlib.h
inst=$(hostile_installation in-use)
(cd "$inst" && wine "$work/hold.exe" app.exe 20 >/dev/null 2>&1) &
holder=$!
sleep 3
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "a target in use: the run fails" test $? -eq 1
check "a target in use: it is named with the reason" \
    contains "$(cp932 'エラー：ファイル [app.exe] を書き換えられません。(ファイルが使用中です)')" \
    "$work/win.txt"
check "a target in use: nothing changed" test ! -e "$inst/説明書.old"
wait "$holder"

# Device names are refused by the loader on both builds alike.
mkdir -p "$work/devices/v1" "$work/devices/v2"
printf 'x' >"$work/devices/v1/AUX.txt"
printf 'y' >"$work/devices/v2/AUX.txt"
if "$native/patchbuild" -o "$work/devices.kpa" "$work/devices/v1" "$work/devices/v2" 2>/dev/null; then
    cp "$work/devices.kpa" "$work/dev.kpa"
    run_dismissing_boxes "$work/win.txt" "$exe" "$work/dev.kpa"
    check "an archive naming a device is refused" test $? -eq 1
    check "with the error box" test "$(last_box)" = "エラー"
fi

# Two runs at once: every file ends at one of its versions, and a run that reports success left
# every file final.
for round in 1 2 3; do
    inst=$(hostile_installation twice-$round)
    (cd "$inst" && LANG=ja_JP.UTF-8 timeout 120 wine update.exe >"$work/a.txt" 2>/dev/null </dev/null
        echo $? >"$work/a.code") &
    first=$!
    sleep "0.$((round * 3))"
    (cd "$inst" && LANG=ja_JP.UTF-8 timeout 120 wine update.exe >"$work/b.txt" 2>/dev/null </dev/null
        echo $? >"$work/b.code") &
    second=$!
    # Both show a box at the end; dismiss whatever appears until both have ended.
    while [[ ! -s $work/a.code || ! -s $work/b.code ]]; do
        id=$(xdotool search --onlyvisible --name '^(報告|エラー)$' 2>/dev/null | head -1)
        [[ -n $id ]] && { xdotool windowactivate --sync "$id" 2>/dev/null; press Return; sleep 0.3; }
        sleep 0.2
    done
    wait "$first" "$second"
    known=yes
    for f in app.exe 説明書.txt データ/表.bin; do
        md5=$(md5sum <"$inst/$f")
        matched=no
        for v in 1 2 3; do [[ $(md5sum <"$rel/$v/$f") == "$md5" ]] && matched=yes; done
        [[ $matched == yes ]] || known=no
    done
    check "two runs at once, round $round: every file at a known version" test $known = yes
    for side in a b; do
        if [[ $(cat "$work/$side.code") == 0 ]]; then
            check "two runs at once, round $round: a successful run left every file final" \
                final_except_update "$inst"
        fi
    done
    rm -f "$work/a.code" "$work/b.code"
done

# Signing: attach first, then sign, so that the signature covers the archive. A throw-away test
# certificate; the signed updater verifies and still updates; attaching to it is refused.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Kestrane test signer" 2>/dev/null
inst=$(hostile_installation signed)
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Kestrane update" \
    -in "$inst/update.exe" -out "$work/signed.exe" >/dev/null
check "the attached updater is signed" bash -c \
    "osslsigncode verify -CAfile '$work/cert.pem' '$work/signed.exe' >/dev/null 2>&1"
cp "$work/signed.exe" "$inst/update.exe"
(cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
check "the signed updater still updates" test $? -eq 0
check "the signed updater brings every file to version 3" final_except_update "$inst"
"$native/patchbuild" --attach "$work/signed.exe" -o "$work/resigned.exe" "$work/update.kpa" \
    2>"$work/attach.err"
check "attaching to a signed updater is refused" test $? -eq 1
check "with the order to follow" contains "attach to the unsigned updater first" "$work/attach.err"

# Releases that add and drop files, and a file the player modified: patchbuild.exe writes the
# Linux patchbuild's archive (with repair), says with --status what the run will do, and the Windows
# updater creates the new files (in a new folder whose name ends in 0x5C), removes the dropped one to
# its backup and repairs the modified one; a second run finds everything up to date.
rr=$work/rr
for v in 1 2 3; do mkdir -p "$rr/$v/データ"; done
head -c 80000 /dev/urandom >"$rr/1/app.exe"
head -c 4000 /dev/urandom >"$rr/1/データ/古い表.bin"
printf 'volume=5\n' >"$rr/1/設定.cfg"
cp -r "$rr/1/." "$rr/2/"
printf 'v2' | dd of="$rr/2/app.exe" bs=1 seek=500 conv=notrunc status=none
head -c 3000 /dev/urandom >"$rr/2/データ/追加.pak"
cp -r "$rr/2/." "$rr/3/"
rm "$rr/3/データ/古い表.bin"
mkdir -p "$rr/3/拡張表"
head -c 6000 /dev/urandom >"$rr/3/拡張表/dlc.pak"
printf 'v3' | dd of="$rr/3/app.exe" bs=1 seek=900 conv=notrunc status=none
"$native/patchbuild" -o "$work/rr.kpa" --repair --compress=lzma --label 1.0 --label 2.0 \
    --label 3.0 "$rr/1" "$rr/2" "$rr/3" 2>/dev/null
wine "$win/patchbuild.exe" -o "$(winpath "$work")\\rr-win.kpa" --repair --compress=lzma \
    --label 1.0 --label 2.0 --label 3.0 "$(winpath "$rr/1")" "$(winpath "$rr/2")" \
    "$(winpath "$rr/3")" >/dev/null 2>&1
check "patchbuild.exe writes the Linux patchbuild's archive of added, removed and repaired files" \
    cmp -s "$work/rr-win.kpa" "$work/rr.kpa"
inst=$work/rr-inst
cp -r "$rr/1" "$inst"
printf 'volume=11\n' >"$inst/設定.cfg"
"$native/patchbuild" --status "$work/rr.kpa" "$inst" >"$work/rr-status-linux.txt"
wine "$win/patchbuild.exe" --status "$(winpath "$work/rr.kpa")" "$(winpath "$inst")" \
    2>/dev/null | tr -d '\r' >"$work/rr-status-win.txt"
check "patchbuild.exe --status says what the Linux one says" \
    cmp -s "$work/rr-status-win.txt" "$work/rr-status-linux.txt"
check "the status foresees the repair" contains "[設定.cfg] unknown: 1 step (repair --> 3.0)" \
    "$work/rr-status-win.txt"
check "and the new file in a new folder" contains "[拡張表\\dlc.pak] absent: 1 step (2.0 --> 3.0)" \
    "$work/rr-status-win.txt"
run_attached win "$inst" "$work/rr.kpa"
check "the Windows updater updates added, removed and modified files" test $? -eq 0
check "and every file is at version 3" diff -r --exclude='*.old' "$inst" "$rr/3"
check "the dropped file is kept as its backup" cmp -s "$inst/データ/古い表.old" "$rr/1/データ/古い表.bin"
check "the modified file is kept as its backup" contains "volume=11" "$inst/設定.old"
check "a created file has no backup" test ! -e "$inst/拡張表/dlc.old"
run_attached win "$inst" "$work/rr.kpa"
check "a second run succeeds" test $? -eq 0
check "and finds the dropped file up to date" contains "$(printf '[データ\\古い表.bin] は最新です。(3.0)' |
    iconv -f UTF-8 -t CP932)" "$work/win.txt"

# A long step on a console of its own ("start" opens one, as Explorer does): the window's title
# shows the run's progress while the step runs and is given back at the end. Redirected, the same
# run prints the Linux updater's bytes (no progress line, no control characters). A gigabyte, so
# that the step outlasts the second of quiet before the title shows progress by several polls (at
# 400 MB an idle machine showed it for one poll, and sometimes none).
long=$work/long
mkdir -p "$long/1" "$long/2" "$long/win" "$long/linux"
truncate -s 1024M "$long/1/huge.pak"
cp "$long/1/huge.pak" "$long/2/huge.pak"
for at in 1000 300000000; do
    printf 'edited' | dd of="$long/2/huge.pak" bs=1 seek="$at" conv=notrunc status=none
done
"$native/patchbuild" -o "$long/p.kpa" "$long/1" "$long/2" 2>/dev/null
cp "$long/1/huge.pak" "$long/win/"
cp "$long/1/huge.pak" "$long/linux/"
run_attached win "$long/win" "$long/p.kpa"
check "a long step, redirected: the Windows updater succeeds" test $? -eq 0
run_attached linux "$long/linux" "$long/p.kpa"
check "and prints the Linux updater's bytes" cmp -s "$work/win.txt" <(windows_text "$work/linux.txt")
check "with no escape sequence" bash -c "! LC_ALL=C grep -qa \$'\\e' '$work/win.txt'"
cp "$long/1/huge.pak" "$long/win/"
rm -f "$long/win/huge.old"
"$native/patchbuild" --attach "$win/updater.exe" -o "$long/win/update.exe" "$long/p.kpa" 2>/dev/null
: >"$work/titles"
(cd "$long/win" && LANG=$locale.UTF-8 timeout 120 wine start /wait update.exe </dev/null >/dev/null 2>&1
    echo $? >"$work/long.code") &
console_run=$!
while [[ ! -s $work/long.code ]]; do
    # One block of titles a poll, in the order the windows are listed.
    echo "--- poll" >>"$work/titles"
    for id in $(xdotool search --name '.' 2>/dev/null); do
        xdotool getwindowname "$id" 2>/dev/null
    done >>"$work/titles"
    id=$(xdotool search --onlyvisible --name '^(報告|エラー)$' 2>/dev/null | head -1)
    [[ -n $id ]] && { xdotool windowactivate --sync "$id" 2>/dev/null; press Return; sleep 0.3; }
    sleep 0.2
done
wait "$console_run"
check "on a console of its own, the long step succeeds" test "$(cat "$work/long.code")" = 0
check "and brings the file to its new version" cmp -s "$long/win/huge.pak" "$long/2/huge.pak"
check "the console's title shows the run's progress during the step" \
    grep -qE '^Kestrane: 0 / 1 files, [1-9][0-9,]* / 1,024 MB$' "$work/titles"
# The first poll that sees the final box sees the console under its own title again, and no
# progress title (the windows of one poll may be listed in any order).
check "and the console's own title is given back before the end" \
    awk '/^--- poll$/ { if (box) exit; own = 0; progress = 0; next }
         /^(報告|エラー)$/ { box = 1 } /update\.exe$/ { own = 1 } /^Kestrane: / { progress = 1 }
         END { exit !(box && own && !progress) }' "$work/titles"

# Closing the console in the middle of the step. Wine ends the program at once (it gives it no
# close event, unlike Windows, whose close waits for the step to be undone): the file must be at
# its old version, and the next run must finish the update and leave nothing behind.
cp "$long/1/huge.pak" "$long/win/"
rm -f "$long/win/huge.old" "$work/long.code"
(cd "$long/win" && LANG=$locale.UTF-8 timeout 120 wine start /wait update.exe </dev/null >/dev/null 2>&1
    echo $? >"$work/long.code") &
console_run=$!
for ((i = 0; i < 300; i++)); do
    xdotool search --name '^Kestrane: 0 / 1 files, [1-9]' >/dev/null 2>&1 && break
    sleep 0.1
done
(cd "$work" && wine "$root/build-win/tests/test_window.exe" close "Kestrane:" 2>/dev/null)
check "the console in the middle of a step can be closed" test $? -eq 0
while [[ ! -s $work/long.code ]]; do
    id=$(xdotool search --onlyvisible --name '^(報告|エラー)$' 2>/dev/null | head -1)
    [[ -n $id ]] && { xdotool windowactivate --sync "$id" 2>/dev/null; press Return; sleep 0.3; }
    sleep 0.2
done
wait "$console_run"
check "closed, the run left the file at its old version" cmp -s "$long/win/huge.pak" "$long/1/huge.pak"
run_attached win "$long/win" "$long/p.kpa"
check "the next run finishes the update" cmp -s "$long/win/huge.pak" "$long/2/huge.pak"
check "and leaves nothing behind but the backup" \
    test "$(cd "$long/win" && ls | tr '\n' ' ')" = "huge.old huge.pak "

# A large step of the approximate-copy form: the Windows updater decodes its differences on a
# second thread while it applies them (8 MB, two bytes changed in every 24: 1.3 MB of zero runs).
aside=$work/aside
mkdir -p "$aside/1" "$aside/2" "$aside/win"
head -c 8000000 /dev/urandom >"$aside/1/big.dat"
perl -e 'local $/; open(my $in, "<:raw", $ARGV[0]) or die; my $d = <$in>;
    for (my $i = 0; $i + 2 <= length $d; $i += 24) { substr($d, $i, 2) ^= "\x20\x20" }
    open(my $out, ">:raw", $ARGV[1]) or die; print $out $d' "$aside/1/big.dat" "$aside/2/big.dat"
"$native/patchbuild" --compress=approx -o "$aside/p.kpa" "$aside/1" "$aside/2" 2>/dev/null
check "patchbuild chose the approximate-copy form" bash -c \
    "od -A n -t x1 -j 60 -N 4 '$aside/p.kpa' | tr -d ' \n' | grep -qx 00000600"
cp "$aside/1/big.dat" "$aside/win/"
run_attached win "$aside/win" "$aside/p.kpa"
check "the Windows updater applies a large approximate-copy step" test $? -eq 0
check "and rebuilds the new version" cmp -s "$aside/win/big.dat" "$aside/2/big.dat"

# The program itself: a 32-bit console program that needs no DLL beyond Windows' own.
check "PE32 i386 console program" bash -c "file '$exe' | grep -q 'PE32 executable (console) Intel 80386'"
check "released stripped of symbols" bash -c "i686-w64-mingw32-objdump -t '$exe' | grep -q 'no symbols'"
check "no DLL beyond Windows' own" bash -c "! i686-w64-mingw32-objdump -p '$exe' | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|user32|advapi32|shell32|ole32|gdi32'"

finish
