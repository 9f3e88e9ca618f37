#!/usr/bin/env bash
# Fuzzes the state and preset loaders and the renderer's audio file reader with libFuzzer (clang,
# AddressSanitizer) in build-fuzz/.
#   scripts/fuzz.sh [seconds]   each fuzzer runs this long (default 60) from the seed corpus
# Every file in fuzz/crashes/ is replayed first as a regression input. The repository is not
# changed: the fuzzers grow a copy of the seeds; what they find lands in build-fuzz/findings/,
# and belongs in fuzz/crashes/ once fixed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$VELMORA_ROOT/scripts/install-deps.sh"

seconds="${1:-60}"
build="$VELMORA_ROOT/build-fuzz"
velmora_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
# Serialised with any other build on this machine.
flock /tmp/velmora-build.lock cmake --build "$build" --parallel "$JOBS" \
  --target velmora_fuzz_state velmora_fuzz_preset velmora_fuzz_audio

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export ASAN_OPTIONS="abort_on_error=1:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$VELMORA_ROOT/scripts/lsan.supp:print_suppressions=0"
findings="$build/findings"
mkdir -p "$findings"

crashes=()
while IFS= read -r -d '' f; do crashes+=("$f"); done \
  < <(find "$VELMORA_ROOT/fuzz/crashes" -type f ! -name .gitkeep -print0 | sort -z)

for kind in state preset audio; do
  fuzzer="$build/fuzz/velmora_fuzz_$kind"
  if [ "${#crashes[@]}" -gt 0 ]; then
    echo "== $kind: ${#crashes[@]} regression inputs"
    "$fuzzer" -timeout=10 "${crashes[@]}"
  fi
  cp -R "$VELMORA_ROOT/fuzz/corpus/$kind" "$work/corpus-$kind"
  echo "== $kind: fuzzing for $seconds s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$kind-" "$work/corpus-$kind"
done
echo "Fuzzing found nothing."
