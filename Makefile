# OrvanLink Launcher — the two set-up commands are `make run` and `make test`.
SHELL := /bin/bash
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build release test test-asan test-tsan run bench fmt tidy clean install package windows package-windows fuzz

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

# What ships is built in a tree of its own with ORVANLINK_RELEASE on (preset "release"): no web
# inspector, context menu, developer tools or browser keys. `make run` and the tests use the
# development tree (build/).
RELEASE_DIR := build-release

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

install: release
	@cmake --install $(RELEASE_DIR) $(if $(PREFIX),--prefix $(PREFIX),)

# build-release/orvanlink-launcher_<version>_amd64.deb
package: release
	@cd $(RELEASE_DIR) && cpack -G DEB

windows: deps
	@bash scripts/windows-test.sh

# The Windows installer: build-windows/OrvanLink-Launcher-<version>-x64.msi (wixl). The Windows
# preset is a release build.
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
	rm -rf build build-asan build-tsan build-windows build-release
