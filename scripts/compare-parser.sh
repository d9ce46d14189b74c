#!/bin/bash
# Compares the query language front end of the working tree with that of another revision:
# builds scripts/parser_compare/parse_dump.cpp over each side's src/query_language, runs both on
# the same generated texts and fails on the first byte where verdicts, messages, positions,
# trees or the scanner's own complaints differ.
# Usage: scripts/compare-parser.sh [REVISION (main)] [COUNT (560000)] [BUILD (build)]
set -euo pipefail
REV=${1:-main}
COUNT=${2:-560000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${3:-$ROOT/build}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

[ -f "$BUILD/lib/libhmihost.so" ] || { echo "no $BUILD/lib/libhmihost.so: build first" >&2; exit 2; }

build_side() { # name, tree holding src/query_language
    local side=$WORK/$1 src=$2/src/query_language
    mkdir -p "$side/gen"
    bison -Wno-precedence --defines="$side/gen/query_grammar.h" -o "$side/gen/query_grammar.cpp" "$src/query_grammar.y"
    flex -o "$side/gen/query_lexer.cpp" "$src/query_lexer.l"
    g++ -std=c++20 -O1 -w -I"$2/src" -I"$ROOT/src" -I"$side/gen" \
        "$ROOT/scripts/parser_compare/parse_dump.cpp" "$src"/*.cpp "$side"/gen/*.cpp \
        -L"$BUILD/lib" -lhmihost -Wl,-rpath,"$BUILD/lib" -o "$side/parse_dump"
}

mkdir -p "$WORK/old-tree"
git -C "$ROOT" archive "$REV" src/query_language | tar -x -C "$WORK/old-tree"
build_side old "$WORK/old-tree" &
build_side new "$ROOT" &
wait %1 && wait %2

python3 "$ROOT/scripts/parser_compare/gen_texts.py" "$COUNT" > "$WORK/texts.bin"
for side in old new; do
    "$WORK/$side/parse_dump" < "$WORK/texts.bin" > "$WORK/$side.out" 2> "$WORK/$side.err"
done
if cmp "$WORK/old.out" "$WORK/new.out" && cmp "$WORK/old.err" "$WORK/new.err"; then
    accepted=$(grep -c '^## [0-9]* ok' "$WORK/new.out" || true)
    echo "same results for $COUNT texts ($accepted accepted) against $REV"
else
    diff "$WORK/old.out" "$WORK/new.out" | head -40
    exit 1
fi
