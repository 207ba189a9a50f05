#!/usr/bin/env bash
# Demonstration on a sample installation: builds three versions of a small product, makes an
# archive with patchbuild, attaches it to a copy of the updater, runs that copy inside a version 1
# installation and checks that the result equals version 3; then the launcher does the same for an
# installation that a Wine prefix's registry names, its dialog answered through standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

echo "== Three releases of a sample product"
# Version 1: a program (a copy of a real binary), a data file in a subfolder and a text file.
mkdir -p releases/1.0/data releases/2.0/data releases/3.0/data
cp /bin/ls releases/1.0/game.exe
head -c 300000 /dev/urandom >releases/1.0/data/levels.dat
printf 'Sample product\nversion 1.0\n' >releases/1.0/readme.txt
# Version 2: the program patched in two places, the data file grown.
cp -r releases/1.0/. releases/2.0/
printf 'PATCHED-2.0' | dd of=releases/2.0/game.exe bs=1 seek=4096 conv=notrunc status=none
printf 'PATCHED-2.0' | dd of=releases/2.0/game.exe bs=1 seek=60000 conv=notrunc status=none
head -c 5000 /dev/urandom >>releases/2.0/data/levels.dat
# Version 3: more program changes, a block of the data file rewritten, a new readme.
cp -r releases/2.0/. releases/3.0/
printf 'RELEASE-3.0' | dd of=releases/3.0/game.exe bs=1 seek=20000 conv=notrunc status=none
head -c 2000 /dev/urandom | dd of=releases/3.0/data/levels.dat bs=1 seek=100000 conv=notrunc status=none
printf 'Sample product\nversion 3.0\nnow with more levels\n' >releases/3.0/readme.txt
touch -d '2026-01-01 12:00' releases/1.0/* releases/1.0/data/*
touch -d '2026-06-01 12:00' releases/2.0/* releases/2.0/data/*
touch -d '2026-12-01 12:00' releases/3.0/* releases/3.0/data/*

echo "== patchbuild makes the archive"
"$bin/patchbuild" -o update.kpa releases/1.0 releases/2.0 releases/3.0
"$bin/patchbuild" --attach "$bin/updater" -o update update.kpa
ls -l update.kpa update

echo "== The archive, as the updater lists it"
TZ=UTC "$bin/updater" -F "$PWD/update.kpa"

echo "== A version 1.0 installation, updated by the updater copy that carries the archive"
cp -r releases/1.0 installed
cp update installed/update
./installed/update
rm installed/update

echo "== The installation now equals release 3.0"
diff -r --exclude='*.old' installed releases/3.0
cmp installed/game.old releases/2.0/game.exe
echo "installed/ equals releases/3.0 (and game.old holds version 2.0)"

echo "== Checksum line of the updated program"
"$bin/updater" -I installed/game.exe

echo "== The launcher: a Wine prefix whose registry names a version 1.0 installation"
mkdir -p prefix launcher
cp -r releases/1.0 "Program Files"
install_dir="Z:${PWD//\//\\}\\Program Files"  # the folder as Windows names it
{
    printf 'WINE REGISTRY Version 2\n\n[Software\\\\Sample\\\\Product] 1700000000\n'
    printf '"InstallDir"="%s"\n' "${install_dir//\\/\\\\}"  # backslashes escaped, as Wine writes them
} >prefix/system.reg
cat prefix/system.reg
cp "$bin/patcher" launcher/patcher
cp update launcher/update.exe
printf "[SETUP\nCAPTION = 'Sample product update'\nREGISTRY_KEY = 'SOFTWARE\\\\Sample\\\\Product'\n" >launcher/patcher.ini
printf "REGISTRY_NAME = 'InstallDir'\nDEFAULT_DIR = 'C:\\\\Sample'\nPATCH = 'update.exe'\n" >>launcher/patcher.ini
printf "DESC = { 'This update brings the sample product to version 3.0.' }\n]\n" >>launcher/patcher.ini
cat launcher/patcher.ini
echo "ok" | WINEPREFIX=$PWD/prefix KESTRANE_DEBUG_OUTPUT=1 ./launcher/patcher
diff -r --exclude='*.old' "Program Files" releases/3.0
test ! -e "Program Files/update.exe"
echo "Program Files/ equals releases/3.0, and the launcher deleted its copy of the updater"
