#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for SECONDS seconds on its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS] [target...]
# Env: FUZZ_BUILD (build folder, default build-fuzz), JOBS (build jobs),
# FUZZ_SEED (first random seed, default 1; target i runs with FUZZ_SEED + i,
# so that a failure reproduces with the same command).
# New inputs go to a scratch corpus beside the build; crashes are written to
# FUZZ_BUILD/crashes and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
seed=${FUZZ_SEED:-1}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
all_targets=(fuzz_parser_round_trip fuzz_filter_evaluation fuzz_cache_processor fuzz_compiled_filter
             fuzz_csv_data_file fuzz_csv_changes_file fuzz_value_literal)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

cc=${FUZZ_CC:-clang-14}
cxx=${FUZZ_CXX:-clang++-14}
# clang does not enable sized deallocation by default; the host layer uses it.
flags="-fsanitize=fuzzer-no-link -gline-tables-only -fsized-deallocation"
cmake -S . -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_SANITIZE=asan -DQF_BUILD_TESTS=OFF \
    -DQF_BUILD_TOOLS=OFF -DQF_FUZZ=ON -DCMAKE_PROJECT_QueryFilter_INCLUDE="$PWD/fuzz/build_hook.cmake" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets run side by side, each in one process.
pids=()
for t in "${targets[@]}"; do
    seeds="fuzz/corpus/${t#fuzz_}"
    scratch="$build/corpus/${t#fuzz_}"
    mkdir -p "$scratch" "$seeds"
    target_seed=$((seed + ${#pids[@]}))
    echo "fuzz: $t for ${seconds}s, seed $target_seed"
    # -close_fd_mask=3 silences the targets' own output; libFuzzer still reports.
    "$build/fuzz/bin/$t" "$scratch" "$seeds" -max_total_time="$seconds" -timeout=10 \
        -seed="$target_seed" \
        -rss_limit_mb=4096 -max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$t-" >"$build/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    log="$build/$t.log"
    if ! wait "${pids[$i]}"; then
        status=1
        echo "fuzz: $t FAILED; see $log and $build/crashes" >&2
        tail -40 "$log" >&2
        # The target's own message was silenced above: replay the input once more.
        artifact=$(ls -t "$build/crashes/$t-"* 2>/dev/null | head -1 || true)
        if [ -n "$artifact" ]; then
            echo "fuzz: replaying $artifact" >&2
            "$build/fuzz/bin/$t" "$artifact" 2>&1 | grep -v '^    #' | head -20 >&2 || true
        fi
    fi
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz: $t executions: ${runs:-0}"
done
exit $status
