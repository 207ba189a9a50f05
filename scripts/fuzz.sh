#!/usr/bin/env bash
# Runs the archive loader's fuzz target: first over the seed corpus, then for SECONDS more.
# Usage: fuzz.sh SECONDS   (needs build/ for the seeds and build-fuzz/ for the target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
fuzzer=build-fuzz/bin/load_archive_fuzzer
corpus=build-fuzz/corpus
mkdir -p "$corpus"
if [[ -x build/bin/make_fuzz_seeds ]]; then build/bin/make_fuzz_seeds "$corpus"; fi
log=build-fuzz/fuzz.log
"$fuzzer" -runs=0 "$corpus" >"$log" 2>&1 || { cat "$log"; exit 1; }
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$corpus" >"$log" 2>&1 || { tail -n 60 "$log"; exit 1; }
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
echo "fuzz: ${runs:-?} executions of the archive loader in ${seconds}s, no crash, leak or hang"
