# Front door: `make demo`, `make check`, `make bench`, `make fuzz`. Each installs what it is missing.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build demo check check-native check-asan check-tsan check-fuzz check-windows bench fuzz format clean

all: build

deps:
	bash scripts/install-deps.sh check

build:
	bash scripts/install-deps.sh build
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

demo: build
	bash scripts/demo.sh

check: deps check-native check-asan check-tsan check-fuzz check-windows

check-native:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer, the programs that the
# end-to-end tests run included; but the fault loops, which run the programs at each of hundreds
# of failure points (natively a minute each, over a quarter of an hour each here), and the run
# under a limit of 24 open files, which leaves the sanitizer's own runtime short of descriptors.
check-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -E '^(FaultInjection|MachineLimits)\.'


# The tests of the concurrent parts under ThreadSanitizer: the first pass's workers, the work queue,
# the read-ahead decoder, the background hash, and patchbuild's workers (its end-to-end tests).
TSAN_TESTS = OrderedWork|DigestPrefetch|ReadAheadDecoder|BackgroundMd5|ApproxForm|Md5Lanes|Patchbuild|Progress|Releases
check-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -R '$(TSAN_TESTS)'


# The fuzz targets (the archive loader, the encoders' round trip, the settings reader) over their
# seed corpora, then a short bounded run each.
check-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh 30

# The Windows programs, cross-built and run under Wine (code page 932, windows on Xvfb), and the
# updater again on a Windows of code page 1252.
check-windows:
	cmake --preset win
	cmake --build --preset win -j $(JOBS)
	bash tests/images/decoders_only_test.sh windows build-win/bin
	bash tests/wine/updater_wine_test.sh
	bash tests/wine/patcher_wine_test.sh
	bash tests/wine/updater_wine_1252_test.sh
	bash tests/wine/updater_wine_names_test.sh
	KESTRANE_WINE_CODEPAGE=1252 bash tests/wine/updater_wine_names_test.sh

fuzz:
	bash scripts/install-deps.sh check
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

bench:
	bash scripts/install-deps.sh bench
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh

format:
	find common platform digest format updater patcher tools tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-win
