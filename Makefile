# The two commands of the README. Both install what is missing, configure and build first.
#   make run   - runs the demo: the host with a simulated 1-Wire bus
#   make test  - runs every test
#   make bench - the benchmarks (a store of a year of minute values for 100 variables is made once)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zulkernel --demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

BENCH_STORE ?= $(BUILD)/bench-store
bench: build
	@[ -f $(BENCH_STORE)/zulkernel.db ] || bench/make-history-store.sh $(BUILD)/bin/zulkernel $(BENCH_STORE)
	ZUL_BENCH_STORE=$(BENCH_STORE) $(BUILD)/bin/history_bench

clean:
	rm -rf $(BUILD)
