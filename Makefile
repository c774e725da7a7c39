# The two commands of the README. Both install what is missing, configure and build first.
#   make run   - runs the demo: the host with a simulated 1-Wire bus
#   make test  - runs every test
#   make bench - the benchmarks (a store of a year of minute values for 100 variables is made once)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Quiet builds: no "Entering directory" of the make that CMake generates (the flag reaches it
# through MAKEFLAGS), no "Built target" per target, no autogen line per target. Compiler output
# and what is being built still show.
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

.PHONY: all deps configure build run test bench install package clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_TARGET_MESSAGES=OFF $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) | { grep --line-buffered -v '%\] Automatic MOC and UIC for target ' || true; }

run: build
	@echo "$(BUILD)/bin/zulkernel --demo"
	@$(BUILD)/bin/zulkernel --demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

BENCH_STORE ?= $(BUILD)/bench-store
bench: build
	@[ -f $(BENCH_STORE)/zulkernel.db ] || bench/make-history-store.sh $(BUILD)/bin/zulkernel $(BENCH_STORE)
	ZUL_BENCH_STORE=$(BENCH_STORE) $(BUILD)/bin/history_bench
	ZUL_TMEX_LIBRARY=$(BUILD)/bin/plugins/libibfs32.so $(BUILD)/bin/onewire_bench

# make install PREFIX=/opt/zulkernel (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD): sudo dpkg -i $(BUILD)/zulkernel_*.deb
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
