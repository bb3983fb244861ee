# Developer targets beside the CMake build. Tests: bash scripts/test.

BUILD ?= build
BENCH_ARGS ?=

.PHONY: bench fuzz

# Builds kalviro without tests and runs it beside calcurse in a pseudo-terminal.
# BENCH_ARGS passes options on, e.g. make bench BENCH_ARGS="--runs 3 --idle 5".
bench:
	bash bench/install-deps
	cmake -S . -B $(BUILD) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) --target kalviro -j 8
	python3 bench/bench.py --binary $(BUILD)/src/shell/kalviro $(BENCH_ARGS)

# fuzz: see fuzz/
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# Builds the libFuzzer targets with clang in $(FUZZ_BUILD) and runs each for
# FUZZ_SECONDS on a copy of its seed corpus (new inputs stay in $(FUZZ_BUILD));
# fails when any target finds a crash.
fuzz:
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)
