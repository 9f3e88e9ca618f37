#!/usr/bin/env bash
# Builds the concurrency test with ThreadSanitizer in build-tsan/ and runs it: host threads save
# and restore the state while audio runs and the message thread loads presets.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$VELMORA_ROOT/scripts/install-deps.sh"

build="$VELMORA_ROOT/build-tsan"
velmora_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON -DVELMORA_BUILD_BENCH=OFF
# Serialised with any other build on this machine.
flock /tmp/velmora-build.lock cmake --build "$build" --parallel "$JOBS" --target velmora_concurrency_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/tests/plugin/velmora_concurrency_tests"
