#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite.
#   scripts/test.sh             Release build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  "" | --sanitize) ;;
  *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
esac
if [ "$#" -gt 1 ]; then echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2; fi

"$VELMORA_ROOT/scripts/install-deps.sh"

if [ "${1:-}" = "--sanitize" ]; then
  build="$VELMORA_ROOT/build-asan"
  velmora_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=OFF
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_odr_violation=0"
  export LSAN_OPTIONS="suppressions=$VELMORA_ROOT/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  build="$VELMORA_ROOT/build"
  velmora_configure "$build" -DCMAKE_BUILD_TYPE=Release
fi

cmake --build "$build" --parallel "$JOBS"
ctest --test-dir "$build" --output-on-failure --parallel "$JOBS" --timeout 600
