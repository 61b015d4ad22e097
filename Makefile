# The two commands a newcomer runs on a fresh Debian machine; each does its own set-up first.
#   make run    dvsd on the simulated board (board root under build/board)
#   make test   every test through CTest
BUILD ?= build
JOBS ?= $(shell nproc)
# CTest runs this many test slots per job: most whole-program tests wait rather than compute, and a
# test that computes holds a whole job's slots (tests/CMakeLists.txt). Under the address sanitizer
# a whole-program test keeps about a third of a core busy (a quarter without): there a slot is a
# third of a core.
TEST_SLOTS_PER_JOB := 4
ASAN_TEST_SLOTS_PER_JOB := 3
ctest_jobs = $(shell echo $$(( $(JOBS) * $(1) )))
configure_tests = -DDVS_TEST_SLOTS_PER_CORE=$(1)
# The sanitizer builds keep their assertions and optimise lightly (-O1), as the sanitizers advise.
# Their debug information is the line tables (-g1), all a report's stack needs, which compiles in
# four fifths of the time of full information.
SANITIZER_BUILD := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"

.PHONY: all deps build run test screens asan-build asan-test tsan-build tsan-test bench fuzz fuzz-corpus format format-check clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(call configure_tests,$(TEST_SLOTS_PER_JOB)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@DVS_BUILD_DIR=$(abspath $(BUILD)) scripts/run-board

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(call ctest_jobs,$(TEST_SLOTS_PER_JOB))

# What the TV shows at each step of a first use of a fresh board, as docs/screens/*.png (README).
screens: build
	@DVS_BUILD_DIR=$(abspath $(BUILD)) python3 scripts/make_screens.py docs/screens

# The same tests built with the address and undefined-behaviour sanitizers.
ASAN_CONFIGURE = cmake -S . -B $(BUILD)-asan -G Ninja $(SANITIZER_BUILD) -DDVS_SANITIZE=address,undefined $(call configure_tests,$(ASAN_TEST_SLOTS_PER_JOB)) >/dev/null
asan-build: deps
	@$(ASAN_CONFIGURE)
	@cmake --build $(BUILD)-asan -j $(JOBS)

asan-test: asan-build
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(call ctest_jobs,$(ASAN_TEST_SLOTS_PER_JOB))

# The unit tests under the thread sanitizer, for the code shared between threads.
TSAN_CONFIGURE = cmake -S . -B $(BUILD)-tsan -G Ninja $(SANITIZER_BUILD) -DDVS_SANITIZE=thread $(call configure_tests,$(TEST_SLOTS_PER_JOB)) >/dev/null
tsan-build: deps
	@$(TSAN_CONFIGURE)
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target unit_tests relay_tests

tsan-test: tsan-build
	@# Forked test children end with _exit while worker threads still run: not a race, so no leak reports.
	@cd $(BUILD)-tsan && TSAN_OPTIONS="report_thread_leaks=0 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(call ctest_jobs,$(TEST_SLOTS_PER_JOB)) -E '^system\.'

# The component benchmarks, then dvsd as a whole on a fresh board (bench/dvsd_load.py), its
# playback of a recording (bench/playback_load.py), relaymate's relay (bench/relay_load.py) and a
# client's download over the board's LAN beside cat (bench/download_load.py).
bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/dvsd_load.py"; DVS_BUILD_DIR=$(abspath $(BUILD)) python3 bench/dvsd_load.py
	@echo "== bench/playback_load.py"; DVS_BUILD_DIR=$(abspath $(BUILD)) python3 bench/playback_load.py
	@echo "== bench/relay_load.py"; DVS_BUILD_DIR=$(abspath $(BUILD)) python3 bench/relay_load.py
	@echo "== bench/download_load.py"; DVS_BUILD_DIR=$(abspath $(BUILD)) python3 bench/download_load.py

# Every libFuzzer target (tests/fuzz) for FUZZ_SECONDS each, or only TARGET (make fuzz
# TARGET=ini_fuzz), starting from its committed corpus (tests/fuzz/corpus/NAME), which it reads
# only: what a run adds goes to $(BUILD)-fuzz/corpus/NAME, a finding to $(BUILD)-fuzz/findings.
# Needs clang; not part of CI, whose unit tests run the same targets over their corpus folders,
# seeds and mutations. make fuzz-corpus writes each target's seeds (files named *seed*) into its
# corpus folder again; reproducers of findings, named otherwise, stay.
FUZZ_SECONDS ?= 60
FUZZ_CORPUS = tests/fuzz/corpus
# Configures the clang build and builds the targets chosen, named in $$targets.
FUZZ_BUILD = command -v clang++ >/dev/null || { echo "make fuzz needs clang++ (apt-get install clang)"; exit 1; }; \
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVS_FUZZ=ON -DDVS_SANITIZE=address,undefined >/dev/null && \
	targets="$$(tr ';' ' ' < $(BUILD)-fuzz/fuzz-targets.txt)"; \
	if [ -n "$(TARGET)" ]; then \
		case " $$targets " in *" $(TARGET) "*) targets="$(TARGET)" ;; \
		*) echo "no fuzz target $(TARGET); the targets: $$targets"; exit 2 ;; esac; \
	fi; \
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $$targets

fuzz: deps
	@$(FUZZ_BUILD) && \
	for t in $$targets; do \
		echo "== $$t"; mkdir -p $(BUILD)-fuzz/corpus/$$t $(BUILD)-fuzz/findings; \
		$(BUILD)-fuzz/tests/$$t -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=1 \
			-artifact_prefix=$(BUILD)-fuzz/findings/$$t- $(BUILD)-fuzz/corpus/$$t $(FUZZ_CORPUS)/$$t || exit 1; \
	done

fuzz-corpus: deps
	@$(FUZZ_BUILD) && \
	for t in $$targets; do \
		mkdir -p $(FUZZ_CORPUS)/$$t && rm -f $(FUZZ_CORPUS)/$$t/*seed*; \
		DVS_FUZZ_SEEDS=$(FUZZ_CORPUS)/$$t $(BUILD)-fuzz/tests/$$t -runs=0 >/dev/null 2>&1 || exit 1; \
		echo "$$t: $$(ls $(FUZZ_CORPUS)/$$t | wc -l) files, $$(du -sk $(FUZZ_CORPUS)/$$t | cut -f1) KB"; \
	done

# The long runs, not part of CI. First a week on the board clock (tests/soak/week.py, or DAYS board
# days): nightly reboots, a daily and a weekly scheduled recording and a client each board hour, in a
# few minutes, ending with its figures. Then the storm over the whole box under the thread sanitizer
# (soak-storm) and the leak check (soak-leaks). Then the fuzz campaign: every target (or TARGET)
# under ASan and UBSan for CAMPAIGN_SECONDS each (30 minutes by default, some nine hours in all; 0
# skips it).
CAMPAIGN_SECONDS ?= 1800
.PHONY: soak soak-storm
soak: build
	@DVS_BUILD_DIR=$(abspath $(BUILD)) python3 tests/soak/week.py $(if $(DAYS),--days $(DAYS))
	@$(MAKE) --no-print-directory soak-storm
	@$(MAKE) --no-print-directory soak-leaks
	@if [ "$(CAMPAIGN_SECONDS)" != 0 ]; then $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(CAMPAIGN_SECONDS); fi

# A seeded storm over dvsd built with the thread sanitizer (tests/soak/storm.py): clients, remote keys,
# recordings, scans, disks and clock moves at once for STORM_SECONDS (default 180; STORM_SEED repeats a
# run's choices), ending with "no problems" or the summary of each report.
soak-storm: deps
	@$(TSAN_CONFIGURE)
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target dvsd dvs-board relaymate
	@DVS_BUILD_DIR=$(abspath $(BUILD)-tsan) python3 tests/soak/storm.py

# The leak check of dvsd as a whole (tests/soak/leaks.py): the address and undefined-behaviour build
# runs a short day on a fresh board (a recording, clients, keys) and is stopped by SIGTERM, which
# in the sanitizer builds joins every thread and returns from main, so LeakSanitizer looks at the
# end. Ends with "no problems", or with the reports and a non-zero status.
.PHONY: soak-leaks
soak-leaks: deps
	@$(ASAN_CONFIGURE)
	@cmake --build $(BUILD)-asan -j $(JOBS) --target dvsd dvs-board relaymate
	@DVS_BUILD_DIR=$(abspath $(BUILD)-asan) python3 tests/soak/leaks.py

# One clang-format version for everyone, since versions disagree on details; drivers/ keeps the
# kernel's style (drivers/.clang-format).
CLANG_FORMAT ?= clang-format-14
format: deps
	@git ls-files '*.cpp' '*.h' '*.c' | xargs $(CLANG_FORMAT) -i

format-check: deps
	@git ls-files '*.cpp' '*.h' '*.c' | xargs $(CLANG_FORMAT) --dry-run -Werror

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
