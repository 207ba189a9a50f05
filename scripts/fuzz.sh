#!/usr/bin/env bash
# Runs the fuzz targets, each first over its seed corpus, then for SECONDS more: the archive loader,
# the encoders' round trip through the updater's interpreter, and the launcher's settings reader.
# Usage: fuzz.sh SECONDS   (needs build/ for the archive seeds and build-fuzz/ for the targets)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# fuzz TARGET CORPUS MAX_LEN: prints the number of executions.
fuzz() {
    local fuzzer=build-fuzz/bin/$1 corpus=$2 log=build-fuzz/$1.log
    "$fuzzer" -runs=0 "$corpus" >"$log" 2>&1 || { cat "$log"; exit 1; }
    "$fuzzer" -max_total_time="$seconds" -max_len="$3" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 "$corpus" >"$log" 2>&1 || { tail -n 60 "$log"; exit 1; }
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz: ${runs:-?} executions of $1 in ${seconds}s, no crash, leak or hang"
}

corpus=build-fuzz/corpus
mkdir -p "$corpus"
if [[ -x build/bin/make_fuzz_seeds ]]; then build/bin/make_fuzz_seeds "$corpus"; fi
fuzz load_archive_fuzzer "$corpus" 8192

# Round trips: a few pairs to start from (an old version, then an edit script).
trips=build-fuzz/round-trip-corpus
mkdir -p "$trips"
head -c 4000 /dev/urandom >"$trips/random.bin"
for form in 0 1 2 3 4 5 6 7; do
    { printf "\\x0$form\\x00\\x08"; head -c 2048 /bin/ls
      printf '\x02\x10\x00\x05\x00\x20\x01\x03\x03\x40\x00\x10'; } >"$trips/program-$form.bin"
done
fuzz round_trip_fuzzer "$trips" 8192

settings=build-fuzz/settings-corpus
mkdir -p "$settings"
printf "; settings\r\n[SETUP\r\nCAPTION = 'Product update'\r\nREGISTRY_KEY = 'SOFTWARE\\\\Example'\r\n\
REGISTRY_NAME = \"InstallDir\"\r\nDEFAULT_DIR = 'C:\\\\Example', DESC = { 'one' 'two' { n = -5 } }\r\n\
PATCH = 'update.exe'\r\n] %% the rest\r\n" >"$settings/sample.ini"
# Nesting deeper than the reader goes, and long lists of entries and elements.
{ printf '[SETUP X='; head -c 3000 /dev/zero | tr '\0' '{'; } >"$settings/deep.ini"
{ printf '[SETUP '; for i in $(seq 1 250); do printf 'K%d=%d ' "$i" "$i"; done
  printf 'DESC={'; for i in $(seq 1 250); do printf "'d' "; done; printf '}]'; } >"$settings/long.ini"
fuzz settings_parser_fuzzer "$settings" 4096
