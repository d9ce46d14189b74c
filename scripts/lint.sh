#!/usr/bin/env bash
# Checks the layering of the include graph (scripts/check_layers.sh), then runs
# clang-tidy with the repository's .clang-tidy over every translation unit of
# the tree (sources, tests, tools; not the generated lexer and parser). Fails on
# any finding.
# Env: LINT_BUILD (build folder for the compile database, default build-lint),
# JOBS (parallel clang-tidy processes).
set -euo pipefail
cd "$(dirname "$0")/.."

# The include graph first: it needs no build.
bash scripts/check_layers.sh

build=${LINT_BUILD:-build-lint}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQF_BUILD_BENCH=ON >/dev/null
# The generated grammar header is included by the front end's sources.
cmake --build "$build" -j "$jobs" --target qf_query_language >/dev/null

# Only the project's own files; the generated sources live in the build folder.
files=$(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/.*"\([^"]*\)"$/\1/' |
    grep "^$PWD/" | grep -v "^$PWD/build" | sort -u)

# clang needs sized deallocation switched on to read the host layer as g++ does;
# tests assign values to themselves on purpose.
status=0
echo "$files" | xargs -P "$jobs" -n 4 clang-tidy-14 -p "$build" --quiet \
    --extra-arg=-fsized-deallocation --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-Wno-self-assign-overloaded \
    >"$build/lint.log" 2>&1 || status=1
grep -E 'warning:|error:' "$build/lint.log" | sort -u || true
if [ $status -ne 0 ]; then
    echo "lint: clang-tidy found problems (full output in $build/lint.log)" >&2
    exit 1
fi
echo "lint: clean ($(echo "$files" | wc -l) files)"
