#!/usr/bin/env bash
# Demonstration on a sample installation: builds three versions of a small product, makes an
# archive with patchbuild, attaches it to a copy of the updater, runs that copy inside a version 1
# installation and checks that the result equals version 3.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

echo "== The updater's checksum line of a file holding 'abc'"
printf abc > abc.txt
"$bin/updater" -I abc.txt
