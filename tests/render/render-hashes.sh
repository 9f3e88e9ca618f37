#!/usr/bin/env bash
# Renders a fixed set of settings through the real velmora-render and compares the sha256 of each
# output file with tests/render/expected-hashes.txt. Any change in what the plug-in outputs, even in
# the last bit, fails it. Refactors keep these hashes; a change meant to alter the sound records
# new ones with --record and says why in its commit.
#   render-hashes.sh VELMORA_RENDER MAKE_INPUT [--record]
set -euo pipefail
render="$(realpath "$1")"
make_input="$(realpath "$2")"
record="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
expected="$here/expected-hashes.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for rate in 44100 48000 96000; do
  "$make_input" main "$rate" "$work/in-$rate.wav"
  "$make_input" key "$rate" "$work/key-$rate.wav"
done

# name | rate (or "demo" for the built-in demo) | velmora-render options
cases() {
  cat <<'CASES'
demo-default        | demo  |
demo-kick           | demo  | --set modo=KICK
demo-snare          | demo  | --set modo=SNARE --set sangrado=60
demo-toms           | demo  | --set modo=TOMS --set suaves=1
demo-general-eq     | demo  | --set eqOn=1 --set eqGraves=1 --set eqAgudos=1 --set eqC1=1 --set eqC1Db=9 --set eqC2=1 --set eqC2Db=-12 --set eqC2Q=4
CASES
  for rate in 44100 48000 96000; do
    cat <<CASES
gate-peak-$rate      | $rate |
gate-transient-$rate | $rate | --set detector=TRANSIENT --set umbral=-50
gate-rms-$rate       | $rate | --set detector=RMS --set rmsMs=5 --set tolerancia=6 --set rodilla=6 --set ratio=4
duck-$rate           | $rate | --set funcion=DUCK --set umbral=-30 --set reduccion=-20 --set hold=50 --set mantener=1
boost-$rate          | $rate | --set funcion=BOOST --set umbral=-35 --set ratioSubir=4 --set subida=9 --set lookahead=0
kick-$rate           | $rate | --set modo=KICK --set umbral=-30
snare-$rate          | $rate | --set modo=SNARE --set umbral=-30 --set sangrado=40 --set suaves=1
toms-$rate           | $rate | --set modo=TOMS --set umbral=-30 --set largo=800 --set procesar=SIDE
routing-$rate        | $rate | --set detectar=SIDE --set procesar=MID --set mezcla=70 --set faseHumedo=1 --set lookahead=3 --set eqOn=1 --set eqC1=1 --set eqC1Db=12 --double --block 100
output-$rate         | $rate | --set procesar=L --set delta=1 --set salida=-6 --set reduccion=-120 --raw --bits 24
CASES
  done
  cat <<'CASES'
sidechain-48000      | 48000 | --sidechain KEY --set detectar=R --set eqOn=1 --set eqGraves=1 --set eqGravesHz=200
sidechain-kick-48000 | 48000 | --sidechain KEY --set modo=KICK --set umbral=-30 --block 64
listen-48000         | 48000 | --listen --set eqOn=1 --set eqAgudos=1 --set eqAgudosHz=2000
bypass-96000         | 96000 | --set bypass=1 --set lookahead=3
CASES
}

actual="$work/actual.txt"
: > "$actual"
while IFS='|' read -r name rate options; do
  name="$(echo "$name" | xargs)"
  rate="$(echo "$rate" | xargs)"
  [ -n "$name" ] || continue
  out="$work/$name.wav"
  # shellcheck disable=SC2086
  set -- $options
  args=()
  for a in "$@"; do
    [ "$a" = KEY ] && a="$work/key-$rate.wav"
    args+=("$a")
  done
  if [ "$rate" = demo ]; then
    (cd "$work" && "$render" -o "$out" "${args[@]}" >/dev/null)
  else
    "$render" "$work/in-$rate.wav" -o "$out" "${args[@]}" >/dev/null
  fi
  echo "$(sha256sum "$out" | cut -d' ' -f1)  $name" >> "$actual"
done < <(cases)

if [ "$record" = --record ]; then
  cp "$actual" "$expected"
  echo "recorded $(wc -l < "$actual") hashes in $expected"
  exit 0
fi

failed=0
passed=0
while read -r hash name; do
  want="$(awk -v n="$name" '$2 == n { print $1 }' "$expected")"
  if [ "$hash" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "CHANGED: $name (expected ${want:-nothing}, got $hash)"
    failed=$((failed + 1))
  fi
done < "$actual"
missing="$(awk 'NR == FNR { seen[$2] = 1; next } !($2 in seen) { print $2 }' "$actual" "$expected")"
for name in $missing; do
  echo "NOT RENDERED: $name"
  failed=$((failed + 1))
done
echo "$passed renders unchanged, $failed changed"
[ "$failed" -eq 0 ]
