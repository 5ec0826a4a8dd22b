# The two entry points: `make run` starts the application, `make test` runs every suite.
# `make fuzz` runs the fuzz targets for FUZZ_TIME seconds in all (fuzz/README.md).
BUILD ?= build
FUZZ_TIME ?= 600
FUZZ_JOBS ?= 4
FUZZ_ONLY ?=

.PHONY: setup build run test bench fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	@cd apps/desktop/ui && npm run build --silent
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/bin/quorvane

test: build
	@bash scripts/test.sh $(BUILD)

bench: build
	@$(BUILD)/core/core_bench
	@$(BUILD)/apps/desktop/native/native_bench

fuzz: setup
	@FUZZ_TIME=$(FUZZ_TIME) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_ONLY="$(FUZZ_ONLY)" bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD)
