# Zorvane: every target does its own set-up on a fresh Debian 12 machine.
#   make run    build, then start the program (ARGS="--port 8080" to pass options)
#   make test   build, then run the unit, compile-fail and browser tests
#   make build  set-up and build only
#   make bench  build and run the benchmarks (the analytics one side by side with its JavaScript twin,
#               and page loads in headless Chromium: PAGE_BENCH_ARGS="--runs 20 --baseline other/zorvane")
#   make install     build, then install into PREFIX (default /usr/local; DESTDIR for staging)
#   make package     build, then make the Debian package in BUILD_DIR (what the updater installs)

BUILD_DIR ?= build
ARGS ?=
PAGE_BENCH_ARGS ?=
PREFIX ?= /usr/local
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
UI_DIR := assets/ui
UI_STAMP := $(UI_DIR)/node_modules/.zorvane-installed
DEPS_STAMP := $(BUILD_DIR)/.deps-installed

.PHONY: all deps npm configure build run test bench install package clean

all: build

$(DEPS_STAMP): tools/install-deps.sh
	./tools/install-deps.sh
	@mkdir -p $(BUILD_DIR) && touch $@

deps: $(DEPS_STAMP)

# The page-script packages, exactly as pinned in package-lock.json.
$(UI_STAMP): $(UI_DIR)/package-lock.json $(UI_DIR)/package.json | $(DEPS_STAMP)
	npm ci --prefix $(UI_DIR) --no-audit --no-fund
	@touch $@

npm: $(UI_STAMP)

$(BUILD_DIR)/build.ninja: CMakeLists.txt | $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD_DIR)/build.ninja

build: $(UI_STAMP) $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/zorvane $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

bench: build
	for b in $(BUILD_DIR)/bench/*_bench; do [ "$$(basename $$b)" = analytics_bench ] && continue; echo "== $$b"; $$b || exit 1; done
	BUILD_DIR=$(BUILD_DIR) ./bench/run_analytics_bench.sh
	ZORVANE_BIN=$(BUILD_DIR)/zorvane node bench/page_load_bench.mjs $(PAGE_BENCH_ARGS)
	ZORVANE_BIN=$(BUILD_DIR)/zorvane node bench/crypto_stream_bench.mjs $(CRYPTO_BENCH_ARGS)

# The program, its desktop entry (the zorvane:// handler) and its icons.
install: build
	$(SUDO) env DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip
	$(SUDO) env DESTDIR="$(DESTDIR)" ./packaging/after-install.sh $(PREFIX)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
