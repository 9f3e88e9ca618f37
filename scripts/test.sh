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

# The editor tests draw in real windows: without a display, one virtual X server serves the run.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  if [ -s "$display_file" ]; then export DISPLAY=":$(head -n 1 "$display_file")"; fi
  rm -f "$display_file"
fi
ctest --test-dir "$build" --output-on-failure --parallel "$JOBS" --timeout 600
