# The two entry points: `make run` starts the application, `make test` runs every suite.
BUILD ?= build

.PHONY: setup build run test bench clean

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

clean:
	rm -rf $(BUILD)
