# Entry points. Each target installs the Debian packages it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo serve-demo format format-check bench test-asan test-tsan test-oom fuzz lint install soak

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

# The demo plant behind the browser page: open http://127.0.0.1:8080/ (PORT=N for another port).
PORT ?= 8080
serve-demo: build
	$(BUILD)/bin/qf serve --demo --port $(PORT)

# The plug-in loads Qt Core, which loads libgomp (through libb2); libgomp keeps
# its 8-byte start-up cpuset for the life of the process, so when a host
# unloads the plug-in LeakSanitizer reports it as lost from an unknown module.
# Preloading libgomp (after the ASan runtime, which must come first) keeps it
# resident. A report of any sanitizer ends the process with status 99, never
# with 1, which is qf's own failure status that the end-to-end tests expect.
# scripts/ctest-sanitized.py fails on every failed test; it runs a test once
# more only when its output shows that it passed and that LeakSanitizer's own
# exit-time tracer then crashed ("Tracer caught signal"), with no report.
# tools.package_consumer builds a host without sanitizers against the
# sanitized libraries, which cannot run; it runs in `make test`.
ASAN_PRELOAD = $(shell g++ -print-file-name=libasan.so):$(shell ldconfig -p | awk '/libgomp.so.1 / {print $$NF; exit}')
SANITIZER_STATUS = exitcode=99

test-asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DQF_SANITIZE=asan -DCMAKE_BUILD_TYPE=Debug"
	SANITIZER_PRELOAD="$(ASAN_PRELOAD)" ASAN_OPTIONS=$(SANITIZER_STATUS) LSAN_OPTIONS=$(SANITIZER_STATUS) \
		UBSAN_OPTIONS=print_stacktrace=1:$(SANITIZER_STATUS) \
		python3 scripts/ctest-sanitized.py build-asan -j $(JOBS) -E '^tools.package_consumer$$'

# Out of memory at every allocation in turn (ctest label oom), in the ASan
# tree, whose leak checker runs after every swept operation; prints the
# allocation points failed per operation.
test-oom:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DQF_SANITIZE=asan -DCMAKE_BUILD_TYPE=Debug"
	SANITIZER_PRELOAD="$(ASAN_PRELOAD)" ASAN_OPTIONS=$(SANITIZER_STATUS) LSAN_OPTIONS=$(SANITIZER_STATUS) \
		UBSAN_OPTIONS=print_stacktrace=1:$(SANITIZER_STATUS) \
		python3 scripts/ctest-sanitized.py build-asan -j $(JOBS) -L oom -V

test-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DQF_SANITIZE=tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo"
	cd build-tsan && TSAN_OPTIONS=second_deadlock_stack=1:$(SANITIZER_STATUS) ctest --output-on-failure -j $(JOBS) -L concurrency

# libFuzzer targets (clang, ASan+UBSan) on fuzz/corpus, each for SECONDS seconds, side by side.
SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) bash scripts/fuzz.sh $(SECONDS)

# clang-tidy with .clang-tidy over every translation unit of the tree.
lint: deps
	JOBS=$(JOBS) bash scripts/lint.sh

# The C++ files that clang-format keeps in shape.
FORMAT_FILES = find src tests tools bench fuzz -name '*.h' -o -name '*.cpp'

format: deps
	$(FORMAT_FILES) | xargs clang-format -i

# Fails on the first file that clang-format would change.
format-check: deps
	$(FORMAT_FILES) | xargs clang-format --dry-run --Werror

# The full soak: 1,000,000 update batches against twenty subscriptions, heap
# and resident memory flat after warm-up (the suite runs 10,000 batches).
SOAK_BATCHES ?= 1000000
soak:
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"
	build-bench/bin/reliability_soak $(SOAK_BATCHES)

bench:
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DQF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
	build-bench/bin/qf_bench $(ARGS)
