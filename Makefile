# The two commands of the README. Both install what is missing, configure and build first.
#   make run   - runs the demo: the host with a simulated 1-Wire bus
#   make test  - runs every test
#   make bench - the benchmarks (a store of a year of minute values for 100 variables is made once;
#                the host's side of a reading with MQTT off and on)
#   make bench-host - the whole host on simulated buses of 50 to 300 sensors (about five minutes)
#   make bench-web  - 50 clients of the web page's live stream beside 250 sensors (about four minutes)
# The checks kept with the project, each in a build folder of its own:
#   make test-asan - every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-tsan - the tests whose threads are ours, under ThreadSanitizer
#   make fuzz      - the fuzz targets of fuzz/, with clang's libFuzzer, FUZZ_SECONDS each
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Quiet builds: no "Entering directory" of the make that CMake generates (the flag reaches it
# through MAKEFLAGS), no "Built target" per target, no autogen line per target. Compiler output
# and what is being built still show.
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
SANITIZER_JOBS ?= $(JOBS)
# The tests that run threads of our own: driver sessions, the arbiter's queue, the sensor's
# reader, the kernel's variables set from reader threads.
TSAN_TESTS ?= ^(Tmex|BusGate|Reader|SensorBus|SensorNode|Host(Kernel|Settings|Variables|Routing|Lifecycle))
FUZZ_TARGETS = bus_description port_config host_options ds2480b_stream w1_messages ds2480b_replies

.PHONY: all deps configure build run test bench bench-host bench-web install package clean test-asan test-tsan fuzz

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
	bench/history-csv.sh $(BUILD)/bin/zulkernel $(BENCH_STORE)
	ZUL_TMEX_LIBRARY=$(BUILD)/lib/zulkernel/plugins/libibfs32.so ZUL_PLUGIN_DIR=$(BUILD)/lib/zulkernel/plugins $(BUILD)/bin/onewire_bench
	ZUL_BENCH_PLUGINS=$(BUILD)/lib/zulkernel/plugins $(BUILD)/bin/host_reading_bench

# MINUTES=4: how long the hosts run; the table of figures goes to standard output.
MINUTES ?= 4
bench-host: build
	ZUL_TMEX_LIBRARY=$(BUILD)/lib/zulkernel/plugins/libibfs32.so bench/whole-host.sh $(BUILD)/bin $(MINUTES)
bench-web: build
	bench/web-clients.sh $(BUILD)/bin 60 50

# make install PREFIX=/opt/zulkernel (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD): sudo dpkg -i $(BUILD)/zulkernel_*.deb
package: build
	@cd $(BUILD) && cpack -G DEB

test-asan:
	@./tools/install-deps.sh
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZUL_SANITIZE=address,undefined >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(SANITIZER_JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tools/sanitizers/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(SANITIZER_JOBS) --timeout 900

test-tsan:
	@./tools/install-deps.sh
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZUL_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(SANITIZER_JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tools/sanitizers/tsan-qt.supp \
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(SANITIZER_JOBS) --timeout 900 -R '$(TSAN_TESTS)'

fuzz:
	@./tools/install-deps.sh --fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DZUL_FUZZ=ON -DZUL_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s" && \
		$(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_BUILD)/fuzz/$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/seeds/$$t 2>$(FUZZ_BUILD)/fuzz/$$t.log \
		|| { tail -40 $(FUZZ_BUILD)/fuzz/$$t.log; exit 1; }; \
		grep -hE "stat::(number_of_executed_units|average_exec_per_sec)" $(FUZZ_BUILD)/fuzz/$$t.log; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
