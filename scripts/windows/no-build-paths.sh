#!/usr/bin/env bash
# Fails when a file given, or a file in a folder given, names a folder of the machine that built
# it: its home folder, the clone of the project, or the Windows toolchain's cache, found in the
# file's printable strings of either encoding (8-bit, and UTF-16 as Windows writes paths). Each
# hit is written with its file and encoding.
# Usage: scripts/windows/no-build-paths.sh FILE|FOLDER...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${KORVADEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvadel-windows}
paths=("$HOME/" "$root" "$cache")
for path in "$HOME" "$root" "$cache"; do
    real=$(realpath -m "$path")
    [ "$real" = "$path" ] || paths+=("$real")
done

patterns=$(mktemp)
trap 'rm -f "$patterns"' EXIT
printf '%s\n' "${paths[@]}" >"$patterns"
hits=0
files=0
while IFS= read -r -d '' file; do
    files=$((files + 1))
    for encoding in s l; do
        if found=$(strings -a -e "$encoding" "$file" | grep -F -f "$patterns" | head -n 3); then
            hits=$((hits + 1))
            echo "$file ($([ $encoding = s ] && echo 8-bit || echo UTF-16)) names a folder of this machine:" >&2
            echo "$found" | sed 's/^/    /' >&2
        fi
    done
done < <(find "$@" -type f -print0)
if [ "$hits" -gt 0 ]; then
    exit 1
fi
echo "no folder of this machine in $files file(s) (looked for: ${paths[*]})"
