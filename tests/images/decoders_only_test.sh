#!/bin/bash
# The updater carries the decoders and nothing of the encoders: no LZMA encoder, no deflate. The
# Linux image is read with nm; the Windows images (stripped) by the linker's map of what went in,
# and their sizes are held to what every player should have to download.
#   decoders_only_test.sh linux UPDATER
#   decoders_only_test.sh windows BIN_DIR   (updater.exe, patcher.exe and their .map files)
set -u
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Symbols that only the encoders define.
encoder_symbols='LzmaEnc_Encode|LzmaEncode|LzmaEnc_Create|deflateInit2_|deflate_stored|_tr_flush_block'

case "${1:-}" in
linux)
    updater=$2
    defined=$(nm --defined-only "$updater" 2>/dev/null) || { fail "nm cannot read $updater"; exit 1; }
    [ -n "$defined" ] || fail "$updater has no symbols to check (stripped?)"
    grep -q 'LzmaDec_DecodeToDic' <<<"$defined" || fail "the LZMA decoder is missing: the check reads nothing"
    if found=$(grep -E "$encoder_symbols" <<<"$defined"); then fail "encoder code in $updater: $found"; fi
    ;;
windows)
    bin=$2
    for program in updater patcher; do
        map=$bin/$program.map
        [ -s "$map" ] || { fail "no map of $program.exe"; continue; }
        if found=$(grep -m3 -E "LzmaEnc\.c|LzFind\.c|\(deflate\.o\)|\(trees\.o\)" "$map"); then
            fail "encoder code in $program.exe: $found"
        fi
        if found=$(grep -m3 -E "$encoder_symbols" "$map"); then fail "encoder symbols in $program.exe: $found"; fi
    done
    grep -q 'LzmaDec\.c' "$bin/updater.map" || fail "the LZMA decoder is not in updater.exe's map: the check reads nothing"
    # What a player downloads besides the archive.
    for limit in updater:262144 patcher:196608; do
        program=${limit%%:*}
        size=$(stat -c %s "$bin/$program.exe")
        echo "$program.exe: $size bytes (at most ${limit#*:})"
        [ "$size" -le "${limit#*:}" ] || fail "$program.exe is $size bytes, over ${limit#*:}"
    done
    ;;
*)
    echo "usage: $0 linux UPDATER | windows BIN_DIR" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ] && echo "decoders only: passed" || echo "decoders only: $failures failed"
[ $failures -eq 0 ]
