# The launcher's two everyday commands: `make run` and `make test`. Both install what is missing
# (Debian packages, through scripts/install-deps.sh) and build first.

BUILD      := build
BUILD_ASAN := build-asan
JOBS       ?= $(shell nproc)
# make run's options (native/demo/demo.py --help), e.g. DEMO_FLAGS=--previous-copy
DEMO_FLAGS ?=
SOURCES     = $(shell find native/src native/tests native/tools native/bench -name '*.cpp' -o -name '*.hpp' 2>/dev/null)

.PHONY: all deps build build-asan run test test-unit test-asan bench package format format-check lint clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset default -S native >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake --preset asan -S native >/dev/null
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# Builds the launcher and what it embeds (not the tests), then starts it on the sample mod: two
# loopback mirrors and a master server, and a sandbox home whose Steam library holds the game
# (native/demo/demo.py). Without a display it runs on a virtual one (Xvfb), and says so.
run: deps
	cmake --preset default -S native >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zelvo-launcher zelvo-manifest
	python3 native/demo/demo.py $(DEMO_FLAGS) $(BUILD)

test: format-check lint test-unit test-asan

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure --timeout 300 -j $(JOBS)

# Speed and memory figures: the benchmark programs at full size, the side-by-side comparisons, then
# the launcher window's start-up time and memory.
bench: build
	$(BUILD)/bin/zelvo_hash_bench --hash_bytes=1073741824
	$(BUILD)/bin/zelvo_comparison_bench
	$(BUILD)/bin/zelvo_repair_bench
	$(BUILD)/bin/zelvo_vdf_bench
	ZELVO_BUILD_DIR=$(BUILD) native/bench/compare.sh
	ZELVO_BUILD_DIR=$(BUILD) native/bench/launcher_bench.py

# The Debian package, build/packages/zelvo-launcher_<version>_<arch>.deb, made by CPack from the
# install rules (native/cmake/Packaging.cmake): only the launcher has to be built for it.
package: deps
	cmake --preset default -S native >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zelvo-launcher
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/packages

format:
	clang-format -i $(SOURCES)

format-check: deps
	clang-format --dry-run -Werror $(SOURCES)

# clang-tidy with .clang-tidy over native/src and native/tools, as the default build compiles them
# (the build writes $(BUILD)/compile_commands.json).
lint: build
	BUILD_DIR=$(BUILD) JOBS=$(JOBS) scripts/lint.sh

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
