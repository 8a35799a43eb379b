# Two entry points for a fresh machine:
#   make demo   builds everything (ophost, the plug-ins, the frei0r modules, ...), renders every operator on built-in pictures into demo/
#   make test   builds everything and runs the tests
#   make package  builds the Debian package build-deb/video-operators_*.deb (a build of its own for /usr)
# Both install missing Debian packages first (scripts/install-deps.sh).

BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DOPS_WERROR=ON
# More for ctest, such as CI's --repeat until-pass:2.
CTEST_FLAGS ?=

.PHONY: all deps configure build test demo web bench package clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure $(CTEST_FLAGS)

demo: build
	@$(BUILD)/bin/ophost demo demo

# The live preview page in $(BUILD)/web (needs emscripten); scripts/preview.sh serves it.
web: configure
	@cmake --build $(BUILD) -j $(JOBS) --target web
	@echo "the live preview: scripts/preview.sh, then open http://127.0.0.1:8117/"

# A build of its own for the prefix /usr, so that the library folder is
# Debian's multiarch one; no tests or benchmarks in it.
DEB_BUILD ?= build-deb
package: deps
	@cmake -S . -B $(DEB_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DOPS_WERROR=ON \
	  -DOPS_BUILD_TESTS=OFF -DOPS_BUILD_BENCH=OFF -DOPS_BUILD_WEB=OFF >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@cd $(DEB_BUILD) && cpack -G DEB

bench: build
	@$(BUILD)/bin/opbench

clean:
	rm -rf $(BUILD) $(DEB_BUILD) demo
