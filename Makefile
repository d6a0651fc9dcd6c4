# A thin layer over CMake. `make demo` and `make test` are all a newcomer needs.
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build configure deps test test-sanitize check-valgrind check-format format fuzz fuzz-smoke bench demo install clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

deps:
	./scripts/install-deps

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-asan -DGEOS_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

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

bench: build
	./scripts/bench $(BUILD)

demo: deps build
	./scripts/demo $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-valgrind
