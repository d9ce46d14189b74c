# Entry points. Each target installs the Debian packages it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo format bench test-asan test-tsan fuzz lint install

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# make install PREFIX=/opt/queryfilter: the plug-in, the host library (with its
# soname link), the headers, the CMake package, the pkg-config file, qf and
# its manual page.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

demo: build
	$(BUILD)/bin/qf demo

# The plug-in loads Qt Core, which loads libgomp (through libb2); libgomp keeps
# its 8-byte start-up cpuset for the life of the process, so when a host
# unloads the plug-in LeakSanitizer reports it as lost from an unknown module.
# Preloading libgomp (after the ASan runtime, which must come first) keeps it
# resident. LeakSanitizer's exit-time scan itself crashes now and then under heavy
# load ("Tracer caught signal 11", after the test passed), so a failed test is
# run once more. tools.package_consumer builds a host without sanitizers against
# the sanitized libraries, which cannot run; it runs in `make test`.
ASAN_PRELOAD = $(shell g++ -print-file-name=libasan.so):$(shell ldconfig -p | awk '/libgomp.so.1 / {print $$NF; exit}')

test-asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DQF_SANITIZE=asan -DCMAKE_BUILD_TYPE=Debug"
	cd build-asan && LD_PRELOAD="$(ASAN_PRELOAD)" UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --repeat until-pass:2 -E '^tools.package_consumer$$'

test-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DQF_SANITIZE=tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	cd build-tsan && TSAN_OPTIONS=second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS) -L concurrency

# libFuzzer targets (clang, ASan+UBSan) on fuzz/corpus, each for SECONDS seconds, side by side.
SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) bash scripts/fuzz.sh $(SECONDS)

# clang-tidy with .clang-tidy over every translation unit of the tree.
lint: deps
	JOBS=$(JOBS) bash scripts/lint.sh

format:
	@bash scripts/install-deps.sh
	find src tests tools bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

bench:
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DQF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
	build-bench/bin/qf_bench $(ARGS)
