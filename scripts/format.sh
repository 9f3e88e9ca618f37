#!/usr/bin/env bash
# Formats the project's own C++ sources with clang-format and the checkout's .clang-format.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  changes nothing; lists the files that differ and fails if any do
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter="${CLANG_FORMAT:-clang-format}"
command -v "$formatter" >/dev/null || { echo "format.sh: $formatter not found (apt-get install clang-format)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!:bench/lv2bench/*')
case "${1:-}" in
  "") "$formatter" -i "${files[@]}" ;;
  --check)
    bad=0
    for f in "${files[@]}"; do
      if ! "$formatter" "$f" | cmp -s - "$f"; then
        echo "not formatted: $f"
        bad=1
      fi
    done
    exit "$bad" ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
