# Corvane: the two commands of the README, plus the benchmark and the sanitizer run.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
JOBS       ?= 2
CMAKE_ARGS ?=

.PHONY: all deps build test run bench sanitize-test clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

run: build
	scripts/demo $(BUILD)

bench: build
	scripts/run-benchmarks $(BUILD)

sanitize-test: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -LE no-sanitize

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
