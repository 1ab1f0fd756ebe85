# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc)

.PHONY: all deps build test run fuzz bench clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Builds the optimised and the sanitizer configurations and runs every test in both.
test: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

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
