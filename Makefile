# Entry points. Each target installs the Debian packages it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo format bench test-asan test-tsan

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bin/qf demo

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQF_SANITIZE=asan -DCMAKE_BUILD_TYPE=Debug"

test-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DQF_SANITIZE=tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

format:
	@bash scripts/install-deps.sh
	find src tests tools bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

bench:
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DQF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
	build-bench/bin/qf_bench $(ARGS)
