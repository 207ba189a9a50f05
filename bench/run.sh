#!/usr/bin/env bash
# The benchmarks: every figure is a ratio against a peer measured in the same run.
#   1. MD5 throughput against OpenSSL's, and loading a 100,000-instruction archive (in-process).
#   2. updater -I on a 1 GiB file against md5sum (whole processes).
#   3. An update of a 512 MiB file with scattered edits against xdelta 1.1 applying the same
#      payload, and against the floor "md5sum old; cat new | tee out | md5sum"; peak memory. Every
#      peer flushes its output to disk inside its timed run, as the updater flushes its own.
#   4. patchbuild on real version pairs from Debian packages (ELF libraries and a PE program),
#      uncompressed and compressed, against xdelta 1.1, xdelta3 -0 and xdelta3 -9.
#   5. A hostile archive of 200,000 records naming one file by 200,000 spellings: the update
#      against the listing of the same archive (loading and printing the same records).
#   6. A product of many files (2,000 of ~750 KiB, 5% changed): the whole update, on all cores and
#      on one thread, against md5sum over the same files.
#   7. patchbuild on a 1 GiB pair against xdelta3 with a 1 GiB window, on 100 MB of zeros, and on
#      a 3 GiB file: time, size and private memory.
#   8. The longest stretch without output on a console (a pseudo-terminal): patchbuild on three
#      releases of a 1.5 GiB file, and the updater taking that file two versions forward.
#   9. Many files in one folder: 20,000 against 2,000 (the time must grow with the files).
#  10. Windows programs (PE, x86 and x64, 1-19 MB: consecutive releases of seven programs of each
#      bitness from the npm registry) and EFI loaders from Debian: the approximate-copy form against
#      bsdiff and HDiffPatch (../shared/peers/hdiffpatch).
# Run some with BENCH_SECTIONS="3 10".
# Inputs go to build-bench/data (large, regenerated) and build-bench/cache (downloads, kept).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/bin
benchbin=$root/build-bench/bin
data=$root/build-bench/data
cache=$root/build-bench/cache
mkdir -p "$data" "$cache"
runs=${BENCH_RUNS:-5}
# BENCH_SECTIONS="4 7" runs only those sections.
want() { [[ -z ${BENCH_SECTIONS:-} || " $BENCH_SECTIONS " == *" $1 "* ]]; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# Mean wall time in seconds of one command of a hyperfine CSV export.
mean_of() { awk -F, -v row="$2" 'NR == row + 1 { print $2 }' "$1"; }

if want 1; then
echo "== 1. In-process: MD5 and archive loading"
"$benchbin/engine_bench" --benchmark_format=csv --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null >"$data/engine.csv"
median() { grep "\"$1_median\"" "$data/engine.csv" | cut -d, -f"$2"; }
ours=$(median BM_Md5Update 6)
openssl=$(median BM_OpenSslMd5Update 6)
printf 'MD5: ours %.0f MB/s, OpenSSL %.0f MB/s: %sx OpenSSL (goal >= 0.95)\n' \
    "$(awk -v x="$ours" 'BEGIN{print x/1e6}')" "$(awk -v x="$openssl" 'BEGIN{print x/1e6}')" "$(ratio "$ours" "$openssl")"
for width in 8 16; do
    lanes=$(median "BM_Md5Lanes/$width" 6)
    [[ -n "$lanes" ]] || { echo "MD5 in $width lanes: the processor lacks the kernel"; continue; }
    printf 'MD5 in %d lanes (the first pass on many files, one core): %.0f MB/s: %sx our scalar MD5 (goal >= 3 with AVX2)\n' \
        "$width" "$(awk -v x="$lanes" 'BEGIN{print x/1e6}')" "$(ratio "$lanes" "$ours")"
done
load=$(median BM_LoadArchive100kInstructions 3)
read=$(median BM_ReadArchiveBytes 3)
printf 'Loading an archive with a 100,000-instruction payload: %.3f ms, reading its bytes: %.3f ms (%sx)\n' \
    "$load" "$read" "$(ratio "$load" "$read")"


fi
if want 2; then
echo
echo "== 2. updater -I against md5sum on a 1 GiB file"
[[ -f "$data/1g.bin" ]] || head -c 1073741824 /dev/urandom >"$data/1g.bin"
hyperfine -N --warmup 1 --runs "$runs" --export-csv "$data/checksum.csv" \
    "$bin/updater -I $data/1g.bin" "md5sum $data/1g.bin" >/dev/null
a=$(mean_of "$data/checksum.csv" 1)
b=$(mean_of "$data/checksum.csv" 2)
echo "updater -I: ${a}s, md5sum: ${b}s: $(ratio "$a" "$b")x md5sum's time (goal <= 1.05)"


fi
if want 3; then
echo
echo "== 3. Updating a 512 MiB file with 3,000 scattered edits"
work=$data/update
mkdir -p "$work"
if [[ ! -f "$work/old.bin" ]]; then
    "$benchbin/bench_inputs" edits 512 3000 "$work/old.bin" "$work/new.bin"
fi
[[ -f "$work/pristine.bin" ]] || cp "$work/old.bin" "$work/pristine.bin"
cp "$work/pristine.bin" "$work/old.bin"  # an earlier run may have left it updated
"$benchbin/bench_inputs" delta "$work/old.bin" "$work/new.bin" "$work/payload.xd"
"$benchbin/bench_inputs" wrap old.bin "$work/payload.xd" "$work/update.kpa"
[[ -f "$work/x3.vcdiff" ]] || xdelta3 -e -0 -S none -B 536870912 -f -s "$work/old.bin" "$work/new.bin" "$work/x3.vcdiff"
cp "$bin/updater" "$work/updater"
# Each run starts from the old version, with nothing left to write back from the copy.
restore="cp $work/pristine.bin $work/old.bin; rm -f $work/old.old $work/out.bin; sync"
hyperfine --warmup 1 --runs "$runs" --export-csv "$work/update.csv" \
    --prepare "$restore" "$work/updater $work/update.kpa </dev/null" \
    --prepare "$restore" "xdelta patch $work/payload.xd $work/old.bin $work/out.bin && sync $work/out.bin" \
    --prepare "$restore" "md5sum $work/old.bin; cat $work/new.bin | tee $work/out.bin | md5sum; sync $work/out.bin" \
    --prepare "$restore" "xdelta3 -d -f -B 536870912 -s $work/old.bin $work/x3.vcdiff $work/out.bin && sync $work/out.bin" >/dev/null
ours=$(mean_of "$work/update.csv" 1)
xd=$(mean_of "$work/update.csv" 2)
floor=$(mean_of "$work/update.csv" 3)
x3=$(mean_of "$work/update.csv" 4)
echo "updater: ${ours}s, xdelta patch: ${xd}s, xdelta3 -d: ${x3}s, floor: ${floor}s"
echo "  $(ratio "$ours" "$xd")x xdelta's time (goal <= 0.6), $(ratio "$ours" "$x3")x xdelta3 -d's (goal <= 1.2; it checks no MD5), $(ratio "$ours" "$floor")x the floor"
peak_of() { # command... -> peak resident set in KiB
    /usr/bin/time -f '%M' -o "$work/peak" "$@" </dev/null >/dev/null 2>&1 || true
    tail -1 "$work/peak"
}
sh -c "$restore"
peak=$(peak_of "$work/updater" "$work/update.kpa")
cmp "$work/old.bin" "$work/new.bin" || echo "the updater did not produce the new version"
sh -c "$restore"
xpeak=$(peak_of xdelta patch "$work/payload.xd" "$work/old.bin" "$work/out.bin")
echo "  peak memory: updater $((peak / 1024)) MiB (goal < 16 MiB), xdelta patch $((xpeak / 1024)) MiB"


fi
if want 4; then
echo
echo "== 4. patchbuild on real version pairs, plain and compressed"
debs=$cache/debs
mkdir -p "$debs" "$cache/x"
packages=(libssl3=3.0.17-1~deb12u2 libssl3=3.0.20-1~deb12u2 libssl3=3.0.22-1~deb12u2
    libc6=2.36-9+deb12u14 libc6=2.36-9+deb12u15 libcurl4=7.88.1-10+deb12u5 libcurl4=7.88.1-10+deb12u15
    grub-efi-amd64-signed=1+2.06+13+deb12u1 grub-efi-amd64-signed=1+2.06+13+deb12u2
    postgresql-15=15.18-0+deb12u1 postgresql-15=15.20-0+deb12u1
    openjdk-17-jre-headless=17.0.19+10-1~deb12u2 openjdk-17-jre-headless=17.0.21.1+2-1~deb12u1
    libnode108=18.20.4+dfsg-1~deb12u2 libnode108=18.20.4+dfsg-1~deb12u3
    mariadb-server-core=1:10.11.18-0+deb12u1 mariadb-server-core=1:10.11.19-0+deb12u1)
for p in "${packages[@]}"; do
    name=${p%%=*}
    version=${p#*=}
    if ! ls "$debs/${name}_${version//:/%3a}"_*.deb >/dev/null 2>&1; then
        (cd "$debs" && apt-get download -q "$p" >/dev/null 2>&1) || echo "cannot download $p; its pairs are skipped"
    fi
done
extract() { # package version file -> path of the file
    local deb
    deb=$(ls "$debs/${1}_${2//:/%3a}"_*.deb 2>/dev/null | head -1) || return 1
    [[ -n "$deb" ]] || return 1
    local dir=$cache/x/${1}_$2
    [[ -d "$dir" ]] || dpkg-deb -x "$deb" "$dir"
    find "$dir" -name "$3" -type f | head -1
}
# The last pair is a Windows PE program (GRUB's signed EFI image, PE32+).
pairs=("libssl3 3.0.17-1~deb12u2 3.0.20-1~deb12u2 libcrypto.so.3" "libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 libcrypto.so.3"
    "libssl3 3.0.17-1~deb12u2 3.0.20-1~deb12u2 libssl.so.3" "libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 libssl.so.3"
    "libc6 2.36-9+deb12u14 2.36-9+deb12u15 libc.so.6" "libcurl4 7.88.1-10+deb12u5 7.88.1-10+deb12u15 libcurl.so.4.8.0"
    "grub-efi-amd64-signed 1+2.06+13+deb12u1 1+2.06+13+deb12u2 grubx64.efi.signed")
# Larger programs, for the approximate-copy form's section only (9, 24, 47 and 26 MB; libjvm is
# the size at which its apply time is judged).
large_pairs=("postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1 postgres"
    "openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 libjvm.so"
    "libnode108 18.20.4+dfsg-1~deb12u2 18.20.4+dfsg-1~deb12u3 libnode.so.108"
    "mariadb-server-core 1:10.11.18-0+deb12u1 1:10.11.19-0+deb12u1 mariadbd")
declare -A size_sum time_sum
kinds="none gzip lzma x1 x30 x39"
for k in $kinds; do size_sum[$k]=0 time_sum[$k]=0; done
pb=$data/patchbuild
printf '%-20s %9s %9s %9s %9s %9s %9s\n' file none gzip lzma xdelta-0 xdelta3-0 xdelta3-9
for pair in "${pairs[@]}"; do
    read -r pkg old new file <<<"$pair"
    a=$(extract "$pkg" "$old" "$file") && b=$(extract "$pkg" "$new" "$file") || continue
    [[ -n "$a" && -n "$b" ]] || continue
    rm -rf "$pb" && mkdir -p "$pb/old" "$pb/new"
    cp "$a" "$pb/old/$file"
    cp "$b" "$pb/new/$file"
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pb/t.csv" \
        "$bin/patchbuild -o $pb/none.kpa $pb/old $pb/new" \
        "$bin/patchbuild -o $pb/gzip.kpa --compress=gzip $pb/old $pb/new" \
        "$bin/patchbuild -o $pb/lzma.kpa --compress=lzma $pb/old $pb/new" \
        "sh -c 'xdelta delta -0 $pb/old/$file $pb/new/$file $pb/x1.xd; true'" \
        "xdelta3 -e -0 -S none -f -s $pb/old/$file $pb/new/$file $pb/x30.xd" \
        "xdelta3 -e -9 -f -s $pb/old/$file $pb/new/$file $pb/x39.xd" >/dev/null 2>&1
    xdelta patch "$pb/x1.xd" "$pb/old/$file" "$pb/check" && cmp -s "$pb/check" "$pb/new/$file" || echo "xdelta 1.1 failed on $file"
    row=1 line=$(printf '%-20s' "$file")
    for k in $kinds; do
        case $k in none | gzip | lzma) f=$pb/$k.kpa ;; *) f=$pb/$k.xd ;; esac
        s=$(stat -c %s "$f")
        size_sum[$k]=$((size_sum[$k] + s))
        time_sum[$k]=$(awk -v a="${time_sum[$k]}" -v b="$(mean_of "$pb/t.csv" $row)" 'BEGIN{print a + b}')
        line+=$(printf ' %9d' "$s")
        row=$((row + 1))
    done
    echo "$line"
done
line=$(printf '%-20s' total)
for k in $kinds; do line+=$(printf ' %9d' "${size_sum[$k]}"); done
echo "$line  (ours: whole archives)"
echo "  size: none $(ratio "${size_sum[none]}" "${size_sum[x30]}")x xdelta3 -0's (goal <= 0.93), $(ratio "${size_sum[none]}" "${size_sum[x1]}")x xdelta 1.1's;" \
    "gzip $(ratio "${size_sum[gzip]}" "${size_sum[x39]}")x xdelta3 -9's (goal <= 1.2); lzma $(ratio "${size_sum[lzma]}" "${size_sum[x39]}")x xdelta3 -9's (goal <= 0.9)"
echo "  time: none ${time_sum[none]}s, gzip ${time_sum[gzip]}s, lzma ${time_sum[lzma]}s; xdelta -0 ${time_sum[x1]}s, xdelta3 -0 ${time_sum[x30]}s, xdelta3 -9 ${time_sum[x39]}s"
echo "        none $(ratio "${time_sum[none]}" "${time_sum[x1]}")x xdelta -0's (goal <= 1.0), lzma $(ratio "${time_sum[lzma]}" "${time_sum[x39]}")x xdelta3 -9's"

# The approximate-copy form on the same pairs, against bsdiff and zstd's patch mode: size, the
# time to build and the time to apply (each peer applying its own patch; the updater also checks
# both MD5s, which no peer does).
echo
echo "== 4b. The approximate-copy form against bsdiff and zstd --patch-from"
printf '%-20s %9s %9s %9s %9s\n' file approx lzma bsdiff zstd-19
asum=0 lsum=0 bsum=0 zsum=0 worst=0 tb=0 ta=0 tx=0 aa=0 ab=0 az=0 ax=0
for pair in "${pairs[@]}" "${large_pairs[@]}"; do
    read -r pkg old new file <<<"$pair"
    a=$(extract "$pkg" "$old" "$file") && b=$(extract "$pkg" "$new" "$file") || continue
    [[ -n "$a" && -n "$b" ]] || continue
    rm -rf "$pb" && mkdir -p "$pb/old" "$pb/new" "$pb/inst"
    cp "$a" "$pb/old/$file"
    cp "$b" "$pb/new/$file"
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pb/t.csv" \
        "$bin/patchbuild -o $pb/approx.kpa --compress=approx $pb/old $pb/new" \
        "bsdiff $pb/old/$file $pb/new/$file $pb/b.diff" \
        "xdelta3 -e -9 -f -s $pb/old/$file $pb/new/$file $pb/x39.xd" >/dev/null 2>&1
    ta=$(awk -v a="$ta" -v b="$(mean_of "$pb/t.csv" 1)" 'BEGIN{print a + b}')
    tb=$(awk -v a="$tb" -v b="$(mean_of "$pb/t.csv" 2)" 'BEGIN{print a + b}')
    tx=$(awk -v a="$tx" -v b="$(mean_of "$pb/t.csv" 3)" 'BEGIN{print a + b}')
    "$bin/patchbuild" -o "$pb/lzma.kpa" --compress=lzma "$pb/old" "$pb/new" 2>/dev/null
    zstd -q -f -19 --long=27 --patch-from="$pb/old/$file" "$pb/new/$file" -o "$pb/z.zst" 2>/dev/null
    # Applying: the updater in a copy of the old installation (restored before every run).
    cp "$bin/updater" "$pb/inst/updater"
    cp "$pb/approx.kpa" "$pb/inst/u.kpa"
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pb/a.csv" \
        --prepare "cp $pb/old/$file $pb/inst/$file" "$pb/inst/updater u.kpa" \
        "bspatch $pb/old/$file $pb/bs.out $pb/b.diff" \
        "zstd -q -f -d --long=27 --patch-from=$pb/old/$file $pb/z.zst -o $pb/z.out" \
        "xdelta3 -d -f -s $pb/old/$file $pb/x39.xd $pb/x.out" \
        "md5sum $pb/old/$file $pb/new/$file" >/dev/null 2>&1
    cp "$pb/old/$file" "$pb/inst/$file"
    (cd "$pb/inst" && ./updater u.kpa >/dev/null 2>&1)
    cmp -s "$pb/inst/$file" "$pb/new/$file" || echo "the updater did not rebuild $file"
    aa=$(awk -v a="$aa" -v b="$(mean_of "$pb/a.csv" 1)" 'BEGIN{print a + b}')
    ab=$(awk -v a="$ab" -v b="$(mean_of "$pb/a.csv" 2)" 'BEGIN{print a + b}')
    az=$(awk -v a="$az" -v b="$(mean_of "$pb/a.csv" 3)" 'BEGIN{print a + b}')
    ax=$(awk -v a="$ax" -v b="$(mean_of "$pb/a.csv" 4)" 'BEGIN{print a + b}')
    af=$(awk -v a="${af:-0}" -v b="$(mean_of "$pb/a.csv" 5)" 'BEGIN{print a + b}')
    if [[ $file == libjvm.so ]]; then
        cp "$pb/old/$file" "$pb/inst/$file"
        jvm_peak=$(cd "$pb/inst" && /usr/bin/time -f '%M' ./updater u.kpa 2>&1 >/dev/null </dev/null | tail -1)
        jvm_apply="$(mean_of "$pb/a.csv" 1) $(mean_of "$pb/a.csv" 4) $(mean_of "$pb/a.csv" 3) $(mean_of "$pb/a.csv" 5)"
        # The other forms of the same step, applied by the same updater.
        "$bin/patchbuild" -o "$pb/inst/none.kpa" "$pb/old" "$pb/new" 2>/dev/null
        "$bin/patchbuild" -o "$pb/inst/gzip.kpa" --compress=gzip "$pb/old" "$pb/new" 2>/dev/null
        cp "$pb/lzma.kpa" "$pb/inst/lzma.kpa"
        hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pb/f.csv" \
            --prepare "cp $pb/old/$file $pb/inst/$file" "$pb/inst/updater none.kpa" \
            --prepare "cp $pb/old/$file $pb/inst/$file" "$pb/inst/updater gzip.kpa" \
            --prepare "cp $pb/old/$file $pb/inst/$file" "$pb/inst/updater lzma.kpa" >/dev/null 2>&1
        jvm_forms="$(mean_of "$pb/f.csv" 1) $(mean_of "$pb/f.csv" 2) $(mean_of "$pb/f.csv" 3)"
    fi
    sa=$(stat -c %s "$pb/approx.kpa") sl=$(stat -c %s "$pb/lzma.kpa")
    sb=$(stat -c %s "$pb/b.diff") sz=$(stat -c %s "$pb/z.zst")
    asum=$((asum + sa)) lsum=$((lsum + sl)) bsum=$((bsum + sb)) zsum=$((zsum + sz))
    worst=$(awk -v w="$worst" -v r="$(ratio "$sa" "$sb")" 'BEGIN{print (r > w) ? r : w}')
    printf '%-20s %9d %9d %9d %9d\n' "$file" "$sa" "$sl" "$sb" "$sz"
done
printf '%-20s %9d %9d %9d %9d\n' total "$asum" "$lsum" "$bsum" "$zsum"
echo "  size: approx $(ratio "$asum" "$bsum")x bsdiff's (goal <= 0.9), $(ratio "$asum" "$zsum")x zstd -19's (goal <= 0.5),"\
    "$(ratio "$asum" "$lsum")x lzma's; the worst pair ${worst}x bsdiff's (goal <= 1.0)"
echo "  build: approx ${ta}s, bsdiff ${tb}s, xdelta3 -9 ${tx}s: $(ratio "$ta" "$tb")x bsdiff's (goal <= 0.5), $(ratio "$ta" "$tx")x xdelta3 -9's (goal <= 1.0)"
echo "  apply: updater ${aa}s (with both MD5s), bspatch ${ab}s, zstd -d ${az}s, xdelta3 -d ${ax}s:"\
    "$(ratio "$aa" "$ax")x xdelta3 -d's, $(ratio "$aa" "$az")x zstd's; $(ratio "$aa" "$af")x the floor (md5sum of both files, ${af}s)"
if [[ -n ${jvm_apply:-} ]]; then
    read -r ju jx jz jf <<<"$jvm_apply"
    echo "  apply on libjvm.so (24 MB): updater ${ju}s: $(ratio "$ju" "$jx")x xdelta3 -d's (goal <= 0.6), $(ratio "$ju" "$jz")x zstd's (goal <= 1.5), $(ratio "$ju" "$jf")x the floor; peak memory $((jvm_peak / 1024)) MiB (goal < 16 MiB)"
    read -r jn jg jl <<<"$jvm_forms"
    echo "    the same step in the other forms against xdelta3 -d and zstd: none ${jn}s, $(ratio "$jn" "$jx")x and $(ratio "$jn" "$jz")x;" \
        "gzip ${jg}s, $(ratio "$jg" "$jx")x and $(ratio "$jg" "$jz")x; lzma ${jl}s, $(ratio "$jl" "$jx")x and $(ratio "$jl" "$jz")x"
fi


fi
if want 5; then
echo
echo "== 5. A hostile archive: 200,000 records, one file under 200,000 spellings"
hostile=$data/hostile
mkdir -p "$hostile"
"$benchbin/bench_inputs" aliases 200000 "$hostile/aliases.kpa" "$hostile/data.bin"
cp "$bin/updater" "$hostile/updater"
hyperfine -N --warmup 1 --runs "$runs" --export-csv "$hostile/t.csv" \
    "$hostile/updater aliases.kpa" "$hostile/updater -F aliases.kpa" >/dev/null 2>&1
a=$(mean_of "$hostile/t.csv" 1)
b=$(mean_of "$hostile/t.csv" 2)
echo "update: ${a}s (goal: well under 2 s), listing: ${b}s: $(ratio "$a" "$b")x the listing's time"


fi
if want 6; then
echo
echo "== 6. A product of ${BENCH_PRODUCT_FILES:-2000} files, 5% changed: the update against md5sum"
product=$data/product
files=${BENCH_PRODUCT_FILES:-2000}
if [[ ! -f "$product/update.kpa" || ! -f "$product/.files-$files" ]]; then
    rm -rf "$product"
    mkdir -p "$product"
    "$benchbin/bench_inputs" product "$files" 750 5 "$product"
    "$bin/patchbuild" -o "$product/update.kpa" "$product/old" "$product/new" 2>/dev/null
    touch "$product/.files-$files"
fi
rm -rf "$product/inst" && cp -r "$product/old" "$product/inst"
cp "$bin/updater" "$product/inst/updater"
cp "$product/update.kpa" "$product/inst/update.kpa"
# Each run starts from the old version of the changed files, written back to disk first.
restore="rsync -a --checksum $product/old/ $product/inst/ --exclude updater --exclude update.kpa; find $product/inst -name '*.old' -delete; sync"
hyperfine --warmup 1 --runs "$runs" --export-csv "$product/t.csv" \
    --prepare "$restore" "$product/inst/updater update.kpa </dev/null" \
    --prepare "$restore" "KESTRANE_THREADS=1 $product/inst/updater update.kpa </dev/null" \
    --prepare "$restore" "KESTRANE_LANES=1 $product/inst/updater update.kpa </dev/null" \
    --prepare "sync" "find $product/inst/data -type f -print0 | xargs -0 md5sum >/dev/null" >/dev/null 2>&1
a=$(mean_of "$product/t.csv" 1)
b=$(mean_of "$product/t.csv" 2)
c=$(mean_of "$product/t.csv" 4)
d=$(mean_of "$product/t.csv" 3)
echo "update: ${a}s on all cores with MD5 lanes, ${d}s on all cores without lanes, ${b}s on one thread (scalar); md5sum: ${c}s"
echo "  $(ratio "$a" "$c")x md5sum's time (goal <= 0.35); without lanes $(ratio "$d" "$c")x; one thread $(ratio "$b" "$c")x"


fi
if want 7; then
echo
echo "== 7. patchbuild on large and repetitive files"
# Private memory: the peak of the process's anonymous resident memory, sampled (the mapped files
# are file pages, not counted).
peak_private() {
    "$@" >/dev/null 2>&1 &
    local pid=$! peak=0 now
    while kill -0 "$pid" 2>/dev/null; do
        now=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        [[ -n "$now" && "$now" -gt "$peak" ]] && peak=$now
        sleep 0.05
    done
    wait "$pid" || true
    echo "$peak"
}
large=$data/large
mkdir -p "$large/old" "$large/new"
if [[ ! -f "$large/new/big.bin" ]]; then
    "$benchbin/bench_inputs" moved 1024 3000 300 "$large/old/big.bin" "$large/new/big.bin"
fi
big_runs=$((runs < 3 ? runs : 3))
hyperfine -N --warmup 1 --runs "$big_runs" --export-csv "$large/t.csv" \
    "$bin/patchbuild -o $large/ours.kpa $large/old $large/new" \
    "xdelta3 -e -0 -S none -B 1073741824 -f -s $large/old/big.bin $large/new/big.bin $large/x3.xd" >/dev/null 2>&1
a=$(mean_of "$large/t.csv" 1)
b=$(mean_of "$large/t.csv" 2)
peak=$(peak_private "$bin/patchbuild" -o "$large/ours.kpa" "$large/old" "$large/new")
echo "1 GiB, 3,000 edits and 300 MiB moved: patchbuild ${a}s, xdelta3 -0 -B 1 GiB ${b}s: $(ratio "$a" "$b")x (goal <= 1.0)"
echo "  archive $(stat -c %s "$large/ours.kpa") bytes, xdelta3 $(stat -c %s "$large/x3.xd") bytes; private memory peak $((peak / 1024)) MiB (goal <= 256 MiB)"

zeros=$data/zeros
mkdir -p "$zeros/old" "$zeros/new"
if [[ ! -f "$zeros/new/z.bin" ]]; then
    head -c 100000000 /dev/zero >"$zeros/old/z.bin"
    cp "$zeros/old/z.bin" "$zeros/new/z.bin"
    printf 'x' | dd of="$zeros/new/z.bin" bs=1 seek=55555555 conv=notrunc status=none
fi
"$bin/patchbuild" -o "$zeros/ours.kpa" "$zeros/old" "$zeros/new" 2>/dev/null
xdelta3 -e -9 -f -s "$zeros/old/z.bin" "$zeros/new/z.bin" "$zeros/x3.xd"
echo "one byte changed in 100 MB of zeros: archive $(stat -c %s "$zeros/ours.kpa") bytes (goal < 1000), xdelta3 -9 $(stat -c %s "$zeros/x3.xd") bytes"

huge=$data/huge
mkdir -p "$huge/old" "$huge/new"
if [[ ! -f "$huge/new/huge.bin" ]]; then
    "$benchbin/bench_inputs" edits 3072 20 "$huge/old/huge.bin" "$huge/new/huge.bin"
fi
start=$(date +%s.%N)
peak=$(peak_private "$bin/patchbuild" -o "$huge/ours.kpa" "$huge/old" "$huge/new")
end=$(date +%s.%N)
echo "3 GiB, 20 edits: archive $(stat -c %s "$huge/ours.kpa") bytes in $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.1f", b - a}')s, private memory peak $((peak / 1024)) MiB (goal <= 256 MiB)"

fi

if want 8; then
echo
echo "== 8. No silent console on long work"
silence=$data/silence
mkdir -p "$silence/v1" "$silence/v2" "$silence/v3"
if [[ ! -f "$silence/v3/game.pak" ]]; then
    "$benchbin/bench_inputs" edits 1536 2000 "$silence/v1/game.pak" "$silence/v2/game.pak"
    cp "$silence/v2/game.pak" "$silence/v3/game.pak"
    for at in 100000000 700000000 1400000000; do
        printf 'release 3 at %d' "$at" | dd of="$silence/v3/game.pak" bs=1 seek="$at" conv=notrunc status=none
    done
fi
read -r quiet total status < <("$benchbin/longest_silence" "$bin/patchbuild" -o "$silence/release.kpa" \
    "$silence/v1" "$silence/v2" "$silence/v3")
echo "patchbuild, 3 releases of 1.5 GiB: longest silence ${quiet}s of ${total}s (exit $status; goal: about 1 s)"
# The updater works in its own folder, as the launcher places it.
rm -rf "$silence/install"
mkdir -p "$silence/install"
cp "$silence/v1/game.pak" "$silence/release.kpa" "$bin/updater" "$silence/install/"
read -r quiet total status < <(cd "$silence/install" && "$benchbin/longest_silence" ./updater release.kpa)
same=$(cmp -s "$silence/install/game.pak" "$silence/v3/game.pak" && echo "the newest version" || echo "NOT the newest version")
echo "updater, 1.5 GiB two versions forward: longest silence ${quiet}s of ${total}s (exit $status, $same; goal: about 1 s)"
rm -rf "$silence/install"

fi

if want 9; then
echo
echo "== 9. Many files in one folder"
# Every file of one folder changed and a quarter as many created there: the updater's time must
# grow with the files, not with their square.
folder=$data/folder
declare -A seconds
for files in 2000 20000; do
    if [[ ! -f "$folder/$files/update.kpa" ]]; then
        rm -rf "$folder/$files"
        "$benchbin/bench_inputs" folder "$files" $((files / 4)) "$folder/$files"
    fi
    # The best of three runs: the disk's flushes make single runs noisy on a shared machine.
    seconds[$files]=
    for run in 1 2 3; do
        rm -rf "$folder/run"
        cp -r "$folder/$files" "$folder/run"
        cp "$bin/updater" "$folder/run/"
        start=$(date +%s.%N)
        (cd "$folder/run" && ./updater update.kpa >/dev/null 2>&1) || echo "updater failed on $files files"
        end=$(date +%s.%N)
        took=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}')
        if [[ -z ${seconds[$files]} ]] || awk -v a="$took" -v b="${seconds[$files]}" 'BEGIN{exit !(a < b)}'; then
            seconds[$files]=$took
        fi
    done
    echo "$files files changed, $((files / 4)) created, one folder: ${seconds[$files]} s"
    rm -rf "$folder/run"
done
echo "20,000 files against 2,000: $(awk -v a="${seconds[2000]}" -v b="${seconds[20000]}" 'BEGIN{printf "%.2f", b / a}')x the time (goal < 10x)"

fi
if want 10; then
echo
echo "== 10. Program images (PE, 32- and 64-bit): the approximate-copy form against bsdiff and HDiffPatch"
# Consecutive releases of Windows programs and DLLs that npm packages ship prebuilt (x86 and x64:
# compiled by MSVC, Go and a MinGW toolchain; the 64-bit 7-Zip pair is the shared fixture's), and
# the Windows-format EFI loaders that Debian ships in two versions. The goals are judged on the
# programs; the loaders are small and reported apart. The size peer is HDiffPatch's algorithm with
# LZMA (../shared/peers/hdiffpatch); without it its column says '-'.
npm_cache=$cache/npm
mkdir -p "$npm_cache"
npm_file() { # package@version path-inside-the-package -> path of the file
    local tgz=$npm_cache/$(echo "${1#@}" | tr '/@' '--').tgz dir=$npm_cache/x/$(echo "${1#@}" | tr '/@' '--')
    if [[ ! -f $tgz ]]; then
        local got
        got=$(cd "$npm_cache" && npm pack "$1" --silent 2>/dev/null | tail -1) && [[ -f $npm_cache/$got ]] &&
            mv "$npm_cache/$got" "$tgz" || { echo "cannot fetch $1 from npm; its pair is skipped" >&2; return 1; }
    fi
    [[ -d $dir ]] || { mkdir -p "$dir" && tar -xzf "$tgz" -C "$dir"; }
    [[ -f $dir/package/$2 ]] && echo "$dir/package/$2"
}
# kind name package old-version new-version file
npm_pairs=("x86 7za.exe 7zip-bin 5.1.1 5.2.0 win/ia32/7za.exe"
    "x86 rollup.node @rollup/rollup-win32-ia32-msvc 4.69.3 4.70.0 rollup.win32-ia32-msvc.node"
    "x86 esbuild.exe @esbuild/win32-ia32 0.28.1 0.28.2 esbuild.exe"
    "x86 libvips-42.dll @img/sharp-win32-ia32 0.35.5 0.35.6 lib/libvips-42.dll"
    "x86 sentry-cli.exe @sentry/cli-win32-i686 3.8.0 3.8.2 bin/sentry-cli.exe"
    "x86 swc.node @swc/core-win32-ia32-msvc 1.16.22 1.16.30 swc.win32-ia32-msvc.node"
    "x86 tauri-cli.node @tauri-apps/cli-win32-ia32-msvc 2.12.5 2.12.6 cli.win32-ia32-msvc.node"
    "x64 7za.exe 7zip-bin 5.1.1 5.2.0 win/x64/7za.exe"
    "x64 rollup.node @rollup/rollup-win32-x64-msvc 4.69.3 4.70.0 rollup.win32-x64-msvc.node"
    "x64 esbuild.exe @esbuild/win32-x64 0.28.1 0.28.2 esbuild.exe"
    "x64 libvips-42.dll @img/sharp-win32-x64 0.35.5 0.35.6 lib/libvips-42.dll"
    "x64 sentry-cli.exe @sentry/cli-win32-x64 3.8.0 3.8.2 bin/sentry-cli.exe"
    "x64 lightningcss.node lightningcss-win32-x64-msvc 1.32.0 1.33.0 lightningcss.win32-x64-msvc.node"
    "x64 tauri-cli.node @tauri-apps/cli-win32-x64-msvc 2.12.5 2.12.6 cli.win32-x64-msvc.node")
debs=$cache/debs
mkdir -p "$debs" "$cache/x"
pe_packages=("grub-efi-amd64-signed 1+2.06+13+deb12u1 amd64" "grub-efi-amd64-signed 1+2.06+13+deb12u2 amd64"
    "grub-efi-ia32-signed 1+2.06+13+deb12u1 i386" "grub-efi-ia32-signed 1+2.06+13+deb12u2 i386"
    "systemd-boot-efi 252.38-1~deb12u1 amd64" "systemd-boot-efi 252.39-1~deb12u2 amd64"
    "systemd-boot-efi 252.38-1~deb12u1 i386" "systemd-boot-efi 252.39-1~deb12u2 i386")
for p in "${pe_packages[@]}"; do
    read -r name version arch <<<"$p"
    ls "$debs/${name}_${version//:/%3a}_${arch}.deb" >/dev/null 2>&1 ||
        (cd "$debs" && apt-get download -q "$name:$arch=$version" >/dev/null 2>&1) ||
        echo "cannot download $name:$arch=$version; its pairs are skipped"
done
pe_extract() { # package version arch file -> path of the file
    local deb=$debs/${1}_${2//:/%3a}_$3.deb dir=$cache/x/${1}_${2}_$3
    [[ -f "$deb" ]] || return 1
    [[ -d "$dir" ]] || dpkg-deb -x "$deb" "$dir"
    find "$dir" -name "$4" -type f | head -1
}
grub="1+2.06+13+deb12u1 1+2.06+13+deb12u2"
boot="252.38-1~deb12u1 252.39-1~deb12u2"
pe_pairs=("efi64 grub-efi-amd64-signed $grub amd64 grubx64.efi.signed" "efi64 grub-efi-amd64-signed $grub amd64 gcdx64.efi.signed"
    "efi64 grub-efi-amd64-signed $grub amd64 grubnetx64.efi.signed" "efi64 grub-efi-amd64-signed $grub amd64 grubnetx64-installer.efi.signed"
    "efi64 systemd-boot-efi $boot amd64 systemd-bootx64.efi" "efi64 systemd-boot-efi $boot amd64 linuxx64.efi.stub"
    "efi32 grub-efi-ia32-signed $grub i386 grubia32.efi.signed" "efi32 grub-efi-ia32-signed $grub i386 gcdia32.efi.signed"
    "efi32 grub-efi-ia32-signed $grub i386 grubnetia32.efi.signed" "efi32 grub-efi-ia32-signed $grub i386 grubnetia32-installer.efi.signed"
    "efi32 systemd-boot-efi $boot i386 systemd-bootia32.efi" "efi32 systemd-boot-efi $boot i386 linuxia32.efi.stub")
hdiff=$root/../shared/peers/hdiffpatch
pe=$data/pe
declare -A pe_sum
for kind in x86 x64 efi32 efi64; do for k in approx bsdiff hdiff; do pe_sum[$kind.$k]=0; done; done
pe_build=0 pe_bsdiff_build=0 pe_heaviest=0 pe_heaviest_apply=- pe_peak=0 pe_worst_b=0 pe_worst_h=0
printf '%-5s %-34s %9s %9s %9s %9s %7s %7s %6s\n' kind file new approx bsdiff hdiffpatch xbsdiff xhdiff peakKiB
run_pe_pair() { # kind name old-file new-file
    rm -rf "$pe" && mkdir -p "$pe/old" "$pe/new" "$pe/inst"
    cp "$3" "$pe/old/p" && cp "$4" "$pe/new/p" && chmod u+w "$pe/old/p" "$pe/new/p"
    hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pe/b.csv" \
        "$bin/patchbuild -o $pe/approx.kpa --compress=approx $pe/old $pe/new" \
        "bsdiff $pe/old/p $pe/new/p $pe/b.diff" >/dev/null 2>&1 || { echo "patchbuild failed on $2"; return; }
    pe_build=$(awk -v a="$pe_build" -v b="$(mean_of "$pe/b.csv" 1)" 'BEGIN{print a + b}')
    pe_bsdiff_build=$(awk -v a="$pe_bsdiff_build" -v b="$(mean_of "$pe/b.csv" 2)" 'BEGIN{print a + b}')
    local sh=-
    if [[ -x $hdiff ]] && "$hdiff" "$pe/old/p" "$pe/new/p" "$pe/h.diff" >/dev/null 2>&1; then
        sh=$(stat -c %s "$pe/h.diff")
    fi
    local sa sb rb rh=-
    sa=$(stat -c %s "$pe/approx.kpa") sb=$(stat -c %s "$pe/b.diff")
    pe_sum[$1.approx]=$((pe_sum[$1.approx] + sa)) pe_sum[$1.bsdiff]=$((pe_sum[$1.bsdiff] + sb))
    [[ $sh == - ]] || pe_sum[$1.hdiff]=$((pe_sum[$1.hdiff] + sh))
    rb=$(ratio "$sa" "$sb")
    [[ $sh == - ]] || rh=$(ratio "$sa" "$sh")
    if [[ $1 == x* ]]; then  # the goals' pairs
        pe_worst_b=$(awk -v a="$pe_worst_b" -v b="$rb" 'BEGIN{print (b > a) ? b : a}')
        [[ $rh == - ]] || pe_worst_h=$(awk -v a="$pe_worst_h" -v b="$rh" 'BEGIN{print (b > a) ? b : a}')
    fi
    # The updater applies it (checked), at what peak of memory.
    cp "$bin/updater" "$pe/inst/updater" && cp "$pe/approx.kpa" "$pe/inst/u.kpa" && cp "$pe/old/p" "$pe/inst/p"
    local peak
    peak=$(cd "$pe/inst" && /usr/bin/time -f '%M' ./updater u.kpa 2>&1 >/dev/null </dev/null | tail -1)
    cmp -s "$pe/inst/p" "$pe/new/p" || echo "the updater did not rebuild $2"
    [[ $peak -gt $pe_peak ]] && pe_peak=$peak
    printf '%-5s %-34s %9d %9d %9d %9s %7s %7s %6s\n' "$1" "$2" "$(stat -c %s "$pe/new/p")" "$sa" "$sb" "$sh" "$rb" "$rh" "$peak"
    # The heaviest program step's apply time against xdelta3 -d's.
    if [[ $1 == x* && $sa -gt $pe_heaviest ]]; then
        pe_heaviest=$sa
        xdelta3 -e -9 -f -s "$pe/old/p" "$pe/new/p" "$pe/x.xd"
        hyperfine -N --warmup 1 --runs "$runs" --export-csv "$pe/a.csv" \
            --prepare "cp $pe/old/p $pe/inst/p" "$pe/inst/updater u.kpa" \
            "xdelta3 -d -f -s $pe/old/p $pe/x.xd $pe/x.out" >/dev/null 2>&1 ||
            { pe_heaviest_apply="$2: timing failed (hyperfine)"; return; }
        pe_heaviest_apply="$2: updater $(mean_of "$pe/a.csv" 1)s, xdelta3 -d $(mean_of "$pe/a.csv" 2)s, $(ratio "$(mean_of "$pe/a.csv" 1)" "$(mean_of "$pe/a.csv" 2)")x"
    fi
}
for pair in "${npm_pairs[@]}"; do
    read -r kind name pkg old new file <<<"$pair"
    a=$(npm_file "$pkg@$old" "$file") && b=$(npm_file "$pkg@$new" "$file") || continue
    run_pe_pair "$kind" "$name $old -> $new" "$a" "$b"
done
for pair in "${pe_pairs[@]}"; do
    read -r kind pkg old new arch file <<<"$pair"
    a=$(pe_extract "$pkg" "$old" "$arch" "$file") && b=$(pe_extract "$pkg" "$new" "$arch" "$file") || continue
    [[ -n "$a" && -n "$b" ]] || continue
    run_pe_pair "$kind" "$file" "$a" "$b"
done
for kind in x86 x64 efi32 efi64; do
    a=${pe_sum[$kind.approx]} b=${pe_sum[$kind.bsdiff]} h=${pe_sum[$kind.hdiff]}
    [[ $a -gt 0 ]] || continue
    goals=
    [[ $kind == x* ]] && goals=" (goals <= 0.6 and <= 0.75)"
    echo "  $kind total: approx $a, bsdiff $b, HDiffPatch $h: $(ratio "$a" "$b")x bsdiff's," \
        "$( [[ $h -gt 0 ]] && ratio "$a" "$h" || echo -)x HDiffPatch's$goals"
done
echo "  worst program pair: ${pe_worst_b}x bsdiff's (goal <= 0.9), ${pe_worst_h}x HDiffPatch's (goal <= 1.0)"
echo "  apply, the heaviest step: $pe_heaviest_apply (goal <= 0.6); peak memory of every step at most $((pe_peak / 1024)) MiB (goal < 16 MiB)"
echo "  build: patchbuild ${pe_build}s, bsdiff ${pe_bsdiff_build}s in all: $(ratio "$pe_build" "$pe_bsdiff_build")x bsdiff's time (goal <= 1.0)"
rm -rf "$pe"

fi
