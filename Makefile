# Two entry points for a fresh machine:
#   make demo   builds everything (ophost, the plug-ins, the frei0r modules, ...), renders every operator on built-in pictures into demo/
#   make test   builds everything and runs the tests
# Both install missing Debian packages first (scripts/install-deps.sh).

BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DOPS_WERROR=ON

.PHONY: all deps configure build test demo web bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	@$(BUILD)/bin/ophost demo demo
	@if command -v emcmake >/dev/null; then $(MAKE) --no-print-directory web; fi

# The live preview page in $(BUILD)/web (needs emscripten); scripts/preview.sh serves it.
web: configure
	@cmake --build $(BUILD) -j $(JOBS) --target web
	@echo "the live preview: scripts/preview.sh, then open http://127.0.0.1:8117/"

bench: build
	@$(BUILD)/bin/opbench

clean:
	rm -rf $(BUILD) demo
