#!/usr/bin/env bash
# Checks the include graph against src/layers.txt: every #include "dir/..." in
# a folder of src/ (or in tools/qf) must name the folder itself or one that its
# line in layers.txt allows, and every allowed folder must stand lower in the
# file. Prints each offending include as file:line and fails if there is one.
# Usage: check_layers.sh [root], root defaulting to the repository.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers="$root/src/layers.txt"

declare -A allowed rank
order=()
while IFS= read -r line; do
    line=${line%%#*}
    [[ $line =~ ^[[:space:]]*$ ]] && continue
    name=${line%%:*}
    name=${name//[[:space:]]/}
    deps=${line#*:}
    rank[$name]=${#order[@]}
    order+=("$name")
    allowed[$name]=" $name $(echo $deps) "
done <"$layers"

status=0
for name in "${order[@]}"; do
    for dep in ${allowed[$name]}; do
        [[ $dep == "$name" ]] && continue
        if [[ -z ${rank[$dep]+x} || ${rank[$dep]} -ge ${rank[$name]} ]]; then
            echo "layers.txt: '$name' may include '$dep', which does not stand below it" >&2
            status=1
        fi
    done
done

# Folders under src/ that the file does not place are an error too.
for dir in "$root"/src/*/; do
    name=$(basename "$dir")
    if [[ -z ${rank[$name]+x} ]]; then
        echo "src/$name: not placed in src/layers.txt" >&2
        status=1
    fi
done

for name in "${order[@]}"; do
    if [[ $name == */* ]]; then dir="$root/$name"; else dir="$root/src/$name"; fi
    [[ -d $dir ]] || continue
    while IFS=: read -r file lineno target; do
        [[ -z $file ]] && continue
        if [[ ${allowed[$name]} != *" $target "* ]]; then
            echo "${file#"$root"/}:$lineno: includes $target/, which $name may not use" >&2
            status=1
        fi
    done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" \
                 --include='*.h' --include='*.cpp' --include='*.y' --include='*.l' |
             sed -E 's/^([^:]+):([0-9]+):.*"([a-z_]+)\/$/\1:\2:\3/')
done
if [[ $status -eq 0 ]]; then
    echo "layers: clean (${#order[@]} layers)"
fi
exit $status
