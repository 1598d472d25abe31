# Thin wrapper over CMake. `make test` and `make run` install missing packages first.
BUILD := build
JOBS ?= $(shell nproc)
CMAKE_FLAVOURS := $(BUILD) $(BUILD)/asan $(BUILD)/stress $(BUILD)/fuzz
# Seconds each fuzz target runs under `make fuzz`: by default an hour shared among the targets.
FUZZ_TARGETS := $(words $(wildcard fuzz/*.cpp))
FUZZ_SECONDS ?= $(shell expr 3600 / $(FUZZ_TARGETS))

.PHONY: all build setup test run fuzz bench clean

all: build

setup:
	@bash tools/setup.sh

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
$(BUILD)/asan/Makefile:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON
$(BUILD)/stress/Makefile:
	cmake -S . -B $(BUILD)/stress -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_GC_STRESS=ON

$(BUILD)/fuzz/Makefile:
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

build: setup $(BUILD)/Makefile
	cmake --build $(BUILD) -j$(JOBS)

# Every flavour builds and runs its suite: plain, sanitizers, collector stress, and a short run
# of each fuzz target.
test: setup $(addsuffix /Makefile,$(CMAKE_FLAVOURS))
	@set -e; for d in $(CMAKE_FLAVOURS); do \
	    echo "== $$d"; \
	    cmake --build $$d -j$(JOBS); \
	    (cd $$d && ctest --output-on-failure -j$(JOBS)); \
	done

# The long robustness runs: every fuzz target for FUZZ_SECONDS, then the out-of-memory sweep in
# fine heap steps with the sanitizers and under collector stress. Each part runs even when an
# earlier one failed; the executions of each target are summed up at the end.
fuzz: setup $(BUILD)/fuzz/Makefile $(BUILD)/stress/Makefile
	cmake --build $(BUILD)/fuzz -j$(JOBS)
	cmake --build $(BUILD)/stress -j$(JOBS) --target quillon
	@status=0; \
	(cd $(BUILD)/fuzz && QUILLON_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure --timeout 0) || status=1; \
	for q in $(BUILD)/fuzz/quillon $(BUILD)/stress/quillon; do \
	    echo "== out-of-memory sweep: $$q"; \
	    python3 tools/oom_sweep.py --quillon $$q --growth 1.03 --step 256 || status=1; \
	done; \
	echo "== fuzz targets"; cat $(BUILD)/fuzz/corpus/*.summary; \
	exit $$status

# Speed and memory against CPython over the benchmark programs (not part of `make test`).
BENCH_DIR ?= ../shared/bench
bench: build
	python3 tools/bench.py --quillon $(BUILD)/quillon --bench-dir $(BENCH_DIR) --json $(BUILD)/bench.json

run: build
	@tools/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
