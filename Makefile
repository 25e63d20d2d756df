# OrvanLink Launcher — the two set-up commands are `make run` and `make test`.
SHELL := /bin/bash
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-asan test-tsan run bench fmt tidy clean install package windows package-windows fuzz

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The whole suite: native tests (unit, integration, page, window).
test: build
	@bash scripts/test.sh

test-asan:
	@$(MAKE) --no-print-directory PRESET=asan build
	@ctest --preset asan -j 2

test-tsan:
	@$(MAKE) --no-print-directory PRESET=tsan build
	@ctest --preset tsan -j 2

run: build
	@bash scripts/run.sh

bench: build
	@bash scripts/bench.sh

install: build
	@cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX),)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

windows: deps
	@bash scripts/windows-test.sh

# The Windows installer: build-windows/OrvanLink-Launcher-<version>-x64.msi (wixl).
package-windows: deps
	@bash scripts/package-windows.sh

fuzz: deps
	@bash scripts/fuzz.sh

# The naming check (clang-tidy over the native build's compile database).
tidy: build
	@bash scripts/tidy.sh

fmt:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-windows
