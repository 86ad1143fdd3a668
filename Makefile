# Front door of the project.  `make test` is what CI runs.
JOBS     ?= $(shell nproc)
GEN      := -G Ninja
BUILD    ?= build
CMAKE_RELEASE := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test test-release test-asan format format-check demo bench fuzz package clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(GEN) $(CMAKE_RELEASE)
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite twice from scratch: an optimised build, then a debug build
# under AddressSanitizer + UndefinedBehaviorSanitizer (with clang, which also
# builds the fuzz targets and replays their corpora).  The format check runs
# first so the run ends with CTest's summary.
test: deps format-check
	rm -rf build-test build-asan
	$(MAKE) --no-print-directory test-release test-asan

test-release:
	cmake -S . -B build-test $(GEN) $(CMAKE_RELEASE)
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test-asan:
	CXX=clang++ cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DQV_SANITIZE=ON -DQV_BUILD_FUZZ=ON -DQV_BUILD_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

format:
	scripts/format.sh

format-check:
	scripts/format.sh --check

# The real road on the samples: rovaved serves samples/setup.json, vididada
# --headless --once decodes the sample raw file and saves the items, which
# are printed from the saved item files; rovaved is stopped at the end.
# Everything (home, runtime directory, registry, position file, quality log)
# lives in $(BUILD)/demo, so every demo starts afresh; no display needed.
demo: build
	scripts/demo.sh $(BUILD)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# libFuzzer targets: make fuzz, then e.g. build-fuzz/fuzz/fuzz_scan_text -max_total_time=300
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	  -DQV_SANITIZE=ON -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

# The Debian package quovelle_<version>_<arch>.deb, left in the top folder
# (install it with: sudo apt install ./quovelle_*.deb).  The decoder's
# desktop program and its unit are part of it, so the GUI is built.
package: deps
	cmake -S . -B $(BUILD) $(GEN) $(CMAKE_RELEASE) -DQV_BUILD_GUI=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/quovelle_*.deb .

clean:
	rm -rf build build-test build-asan build-fuzz
