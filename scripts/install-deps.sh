#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need, and only the missing ones.
# Usage: install-deps.sh [build|check|bench]   (default: check)
# check includes the Windows cross compilers (32-bit programs, 64-bit patchbuild) and Wine (32- and
# 64-bit, so the i386 architecture is added).
set -euo pipefail

purpose=${1:-check}
# The default build configures the tests too, so their libraries come with it.
# zlib and the LZMA SDK's sources are linked into the programs.
build_pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libssl-dev zlib1g-dev lzma-dev)
# The Wine suites need an X server, window automation, a screenshot tool, the Japanese locale's
# sources, a Japanese font, and a code signer with its certificate tool.
check_pkgs=(xdelta xdelta3 clang libclang-rt-14-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine32:i386 wine64 file
    xvfb xdotool imagemagick locales fonts-ipafont-gothic osslsigncode openssl)
# The HDiffPatch size peer (../shared/peers/hdiffpatch) builds a Python module and imports these.
bench_pkgs=(libbenchmark-dev hyperfine time rsync bsdiff zstd python3-dev python3-bitstruct python3-humanfriendly
    python3-pyelftools python3-zstandard python3-lz4)

case "$purpose" in
build) wanted=("${build_pkgs[@]}") ;;
check) wanted=("${build_pkgs[@]}" "${check_pkgs[@]}") ;;
bench) wanted=("${build_pkgs[@]}" "${check_pkgs[@]}" "${bench_pkgs[@]}") ;;
*) echo "install-deps.sh: unknown purpose '$purpose' (build, check or bench)" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps.sh: run as root, or install these packages first: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
