# A thin layer over CMake. `make demo` and `make test` are all a newcomer needs.
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
# Twice as many tests as cores run at once: most of the slow ones wait on a terminal.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=

.PHONY: all build configure deps deps-build test test-sanitize check-valgrind check-format format fuzz fuzz-smoke fuzz-campaign bench demo install uninstall clean

all: build

# Every target that builds installs the Debian packages building needs first (deps-build);
# those that test, benchmark, fuzz or check the layout install the rest too (deps). As root
# the packages are installed with apt-get, otherwise the command to run is printed.
deps-build:
	./scripts/install-deps build

deps:
	./scripts/install-deps test

configure: deps-build
	cmake -S . -B "$(BUILD)" -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS)

build: configure
	cmake --build "$(BUILD)" -j$(JOBS)

# The test packages go in before the build is configured, so that it finds GoogleTest.
test: deps
	$(MAKE) build
	ctest --test-dir "$(BUILD)" --output-on-failure -j$(TEST_JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-asan -DGEOS_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(TEST_JOBS)

# The whole suite again, every run of a built program under valgrind's memcheck (errors and
# leaks fail the test), in build-valgrind; VALGRIND_EVERY=N checks every Nth run only.
VALGRIND_EVERY ?= 1
check-valgrind: deps
	JOBS=$(JOBS) VALGRIND_EVERY=$(VALGRIND_EVERY) ./scripts/check-valgrind build-valgrind

# Every C++ file as .clang-format lays it out: check-format fails on any difference, format
# rewrites the files.
check-format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# libFuzzer builds of every fuzz target; fuzz-smoke fuzzes each one for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DGEOS_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS) --target fuzz_all

fuzz-smoke: deps
	./scripts/fuzz-smoke $(FUZZ_SECONDS) build-fuzz

# Long runs of every fuzz target (CAMPAIGN_SECONDS each, several at once) from the saved
# corpora, merging into them what the runs reached and keeping any finding in fuzz/crashers/.
CAMPAIGN_SECONDS ?= 1200
fuzz-campaign: fuzz
	./scripts/fuzz-campaign --seconds $(CAMPAIGN_SECONDS)

# The benchmark programs need Google Benchmark, so bench installs what testing needs.
# BENCH_FLAGS go to the timing scripts, for example BENCH_FLAGS=--quick (bench/dorvane.py).
BENCH_FLAGS ?=
bench: deps
	$(MAKE) build
	./scripts/bench "$(BUILD)" $(BENCH_FLAGS)

demo: build
	./scripts/demo "$(BUILD)"

# What install puts under PREFIX is listed in $(BUILD)/install_manifest.txt; uninstall
# removes exactly those files.
install: build
	cmake --install "$(BUILD)" --prefix "$(PREFIX)"

uninstall:
	./scripts/uninstall "$(BUILD)" "$(PREFIX)"

clean:
	rm -rf "$(BUILD)" build-asan build-fuzz build-valgrind
