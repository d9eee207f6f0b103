# Set-up and everyday commands. `make run` and `make test` install what is missing first:
# `make run` only what the program needs, and builds only the program; `make test` also the test
# and fuzzing tools, and builds everything.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
EXAMPLE ?= examples/h2o_hf_ccpvdz.fchk
ARGS ?= -i $(EXAMPLE)
JOBS ?= $(shell nproc)
SANITIZE ?= OFF
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30

.PHONY: run test program build bench clean fuzz fuzz-smoke

run: program
	./$(BUILD_DIR)/pravik $(ARGS)

# The tests, the fuzz smoke run, and one closing line: how many tests were skipped and why.
test: build
	cd $(BUILD_DIR) && bash -o pipefail -c 'ctest --output-on-failure -j $(JOBS) --timeout 900 | tee ctest.out'
	@$(MAKE) --no-print-directory fuzz-smoke
	@./scripts/test_summary.sh $(BUILD_DIR)/ctest.out

# The program alone. A new build directory is configured without the tests (GoogleTest need not
# be installed); one that `make test` configured keeps them, but only the program is built.
program:
	@./scripts/install-deps.sh run
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPRAVIK_SANITIZE=$(SANITIZE) \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DPRAVIK_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target pravik

# The program and the tests.
build:
	@./scripts/install-deps.sh test
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPRAVIK_SANITIZE=$(SANITIZE) \
	  -DPRAVIK_TESTS=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

bench:
	@./scripts/install-deps.sh bench
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVIK_BENCH=ON \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DPRAVIK_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# libFuzzer harnesses of tests/fuzz (clang, AddressSanitizer + UndefinedBehaviorSanitizer).
fuzz:
	@./scripts/install-deps.sh test
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DPRAVIK_FUZZ=ON -DPRAVIK_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

# Each harness for FUZZ_SECONDS on its seeds, at most JOBS at a time; fails on any crash.
fuzz-smoke: fuzz
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_JOBS=$(JOBS) ./scripts/fuzz.sh smoke $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
