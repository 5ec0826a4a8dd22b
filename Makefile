# The two entry points: `make run` starts the application, `make test` runs every suite.
# $(BUILD) is the optimised build: `make run`, `make bench` and the end-to-end suite use it.
# $(CHECK) builds the C++ suites with assertions on and warnings as errors (QUORVANE_CHECKS);
# `make test` runs CTest there.
BUILD ?= build
CHECK ?= build-check

.PHONY: setup page build app check run test bench clean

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
	@cmake -S . -B $(CHECK) -G Ninja -DQUORVANE_CHECKS=ON >/dev/null
	@cmake --build $(CHECK)

run: app
	@$(BUILD)/bin/quorvane

test: app check
	@bash scripts/test.sh $(BUILD) $(CHECK)

bench: build
	@$(BUILD)/core/core_bench
	@$(BUILD)/apps/desktop/native/native_bench

clean:
	rm -rf $(BUILD) $(CHECK)
