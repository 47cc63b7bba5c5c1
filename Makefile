# Corvane: the two commands of the README, plus the benchmark, the sanitizer
# run, the Debian package and the Clang build.
BUILD       ?= build
BUILD_SAN   ?= build-sanitize
BUILD_PKG   ?= build-package
BUILD_CLANG ?= build-clang
JOBS        ?= 2
# Warnings are errors where we choose: .ci/run sets WERROR=ON, and the
# CI-only targets (sanitize-test, clang-build) always build with it.
WERROR      ?= OFF
CMAKE_ARGS  ?=

.PHONY: all deps build test run bench sanitize-test package clang-build clean

all: build

deps:
	@scripts/install-deps

# Configured on every run, so that WERROR and CMAKE_ARGS always take effect.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

run: build
	scripts/demo $(BUILD)

bench: build
	scripts/run-benchmarks $(BUILD)

sanitize-test: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
		-DCORVANE_BENCH=OFF -DCORVANE_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -LE no-sanitize

# The .deb of a Release build with Debian's build flags, checked by lintian.
package: deps
	WERROR=$(WERROR) JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" scripts/package $(BUILD_PKG)

# Every target (tests and benchmarks included) built once more with Clang.
clang-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_CLANG) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCORVANE_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_CLANG) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_PKG) $(BUILD_CLANG)
