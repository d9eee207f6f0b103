# Set-up and everyday commands. `make run` and `make test` install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
EXAMPLE ?= examples/h2o_hf_ccpvdz.fchk
ARGS ?= -i $(EXAMPLE)
JOBS ?= $(shell nproc)
SANITIZE ?= OFF

.PHONY: run test deps build bench clean

run: build
	./$(BUILD_DIR)/pravik $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPRAVIK_SANITIZE=$(SANITIZE) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVIK_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
