# The two entry points: `make run` starts the application, `make test` runs every suite.
# $(BUILD) is the optimised build: `make run`, `make bench` and the end-to-end suite use it.
# $(CHECK) builds the C++ suites with assertions on, warnings as errors (QUORVANE_CHECKS) and
# the address and undefined-behaviour sanitizers (QUORVANE_SANITIZE); `make test` runs CTest
# there. `make fuzz` runs the fuzz targets for FUZZ_TIME seconds in all (fuzz/README.md).
BUILD ?= build
CHECK ?= build-check
FUZZ_TIME ?= 600
FUZZ_JOBS ?= 4
FUZZ_ONLY ?=

.PHONY: setup page build app check run test bench fuzz clean

setup:
	@bash scripts/setup.sh

page: setup
	@cd apps/desktop/ui && npm run build --silent

build: page
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

# The application, for the end-to-end suite, with the server double and the keyring tool it
# signs in with.
app: page
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target quorvane server_double_program store_refresh_token

check: page
	@cmake -S . -B $(CHECK) -G Ninja -DQUORVANE_CHECKS=ON -DQUORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(CHECK)

run: app
	@$(BUILD)/bin/quorvane

test: app check
	@bash scripts/test.sh $(BUILD) $(CHECK)

bench: build
	@$(BUILD)/core/core_bench
	@$(BUILD)/apps/desktop/native/native_bench
	@$(BUILD)/apps/desktop/native/server_bench

fuzz: setup
	@FUZZ_TIME=$(FUZZ_TIME) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_ONLY="$(FUZZ_ONLY)" bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(CHECK)
