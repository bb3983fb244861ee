# Developer targets beside the CMake build. A bare `make` lists them; each build has a
# folder of its own, so none of them changes what another one configured.

BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: help test try bench fuzz

# First, so that a bare `make` only prints this and installs or runs nothing.
help:
	@echo 'make targets:'
	@echo '  help    this list (the default)'
	@echo '  test    bash scripts/test: format check, both builds, every test (about 3 minutes)'
	@echo '  try     bash scripts/try: builds in build-try/ and starts the calendar in try/'
	@echo '  bench   builds in $(BENCH_BUILD)/ and runs the benchmark beside calcurse (about 4 minutes)'
	@echo '          options: BENCH_ARGS="--runs 3 --idle 5"'
	@echo '  fuzz    builds the libFuzzer targets in $(FUZZ_BUILD)/ and runs each for $(FUZZ_SECONDS) s'
	@echo '          options: FUZZ_SECONDS=300 FUZZ_BUILD=build-fuzz'

test:
	bash scripts/test

try:
	bash scripts/try

# Builds kalviro and its helpers without tests and runs them beside calcurse in a
# pseudo-terminal.
bench:
	bash bench/install-deps
	cmake -S . -B $(BENCH_BUILD) -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) --target kalviro kalviro-exchange kalviro-alarms kalviro-sync -j 8
	python3 bench/bench.py --binary $(BENCH_BUILD)/bin/kalviro $(BENCH_ARGS)

# Builds the libFuzzer targets with clang in $(FUZZ_BUILD) and runs each for
# FUZZ_SECONDS on a copy of its seed corpus (new inputs stay in $(FUZZ_BUILD));
# fails when any target finds a crash.
fuzz:
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)
