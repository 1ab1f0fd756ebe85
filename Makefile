# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc)
# Extra -D settings for every configure step (CI passes its own).
CONFIGURE_ARGS ?=

.PHONY: all deps build test test-plain test-portable test-clang test-arm64 run fuzz bench clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release $(CONFIGURE_ARGS)
	cmake --build --preset release -j $(JOBS)

# Builds the optimised and the sanitizer configurations and runs every test in both.
test: deps
	cmake --preset release $(CONFIGURE_ARGS)
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)
	cmake --preset asan $(CONFIGURE_ARGS)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# Runs the core's tests of the optimised build again with every vector path
# forced to its plain form, the one processors without those instructions run.
test-plain:
	VORLANTA_ISA=plain ctest --preset release -j $(JOBS) \
	  -L '^(base|codec|raster|widgets|prefs|library|editor|video|net|ui|app|fuzz_replay)$$'

# The core and its tests built with clang and libc++, and cross-built for
# arm64 and run under qemu-aarch64, each in its own build folder.
test-portable: test-clang test-arm64

test-clang:
	bash scripts/install-deps.sh --clang
	cmake --preset clang $(CONFIGURE_ARGS)
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

test-arm64:
	bash scripts/install-deps.sh --arm64
	cmake --preset arm64 $(CONFIGURE_ARGS)
	cmake --build --preset arm64 -j $(JOBS)
	ctest --preset arm64 -j $(JOBS)

run: build
	bash scripts/run.sh

fuzz:
	bash scripts/install-deps.sh --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# ISA=avx2 (or plain, baseline) caps the vector code the benchmarks use.
bench: build
	VORLANTA_ISA=$(ISA) bash scripts/bench.sh build/release

# The same benchmarks built from the portable code alone, as arm64 builds it.
.PHONY: bench-portable
bench-portable: deps
	cmake --preset portable
	cmake --build --preset portable -j $(JOBS) --target benchmarks
	bash scripts/bench.sh build/portable

clean:
	rm -rf build
