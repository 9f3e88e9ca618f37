#!/usr/bin/env bash
# Proves that tests catch what they are for: applies each deliberate fault below to a scratch
# copy of the source tree, builds only the targets the fault's tests need, runs those tests and
# prints which of them fail. The real tree is never touched; the scratch copy and its build are
# removed at the end (kept with --keep).
#
#   scripts/inject-faults.sh [--keep] [--tests-from REV] [FAULT...]
#
#   FAULT             names from the table below; all of them when none are given
#   --tests-from REV  the tests (tests/, cli/tests/) as they were at REV, with today's sources:
#                     shows what an older suite let through
#   --list            prints the faults and exits
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root="$VELMORA_ROOT"

# name ~~ file ~~ sed script ~~ build target ~~ ctest regex ~~ what the fault does
faults=(
  "aligned-new-in-block~~processor/BlockDriver.cpp~~/^void BlockDriver::process (juce::AudioProcessor/,/^{/s/^{/{ { struct alignas (64) Scratch { float lanes[16]; }; auto* s = new Scratch(); asm volatile (\"\" : : \"g\"(s) : \"memory\"); delete s; }/~~velmora_plugin_tests~~^RealtimeRules~~an over-aligned new in every block"
  "nanosleep-in-block~~processor/BlockDriver.cpp~~1i #include <ctime>
/^void BlockDriver::process (juce::AudioProcessor/,/^{/s/^{/{ const timespec pause { 0, 1 }; nanosleep (\\&pause, nullptr);/~~velmora_plugin_tests~~^RealtimeRules~~a nanosleep in every block"
  "lv2-overflow-allocates~~plugin/Lv2Entry.cpp~~s/if (used + sizeof (PatchSetEvent) > capacity)/if (used + sizeof (PatchSetEvent) > capacity \\&\\& std::vector<size_t> (1, i).size() == 1)/~~velmora_host_lv2_tests~~Lv2Values~~an allocation when the announcements overflow the host's buffer"
  "lv2-announce-all-allocates~~plugin/Lv2Entry.cpp~~s/if (announceAll.exchange (false))/if (announceAll.exchange (false) \\&\\& ! std::vector<char> (wanted).empty())/~~velmora_host_lv2_tests~~Lv2Values~~an allocation when every value is announced (first run, restore)"
  "refusal-chmods-input~~cli/Render.cpp~~1i #include <sys/stat.h>
s/err << \"velmora-render: \" << oneLine (e.what())/::chmod (\"in.wav\", 0600); err << \"velmora-render: \" << oneLine (e.what())/~~velmora_cli_tests~~^(RenderErrors.FailWithOneLine|RenderInputs.HostileFiles|RenderState.BadPresetOrState)~~a refusal that changes its input's mode"
  "refusal-writes-home~~cli/Render.cpp~~s/err << \"velmora-render: \" << oneLine (e.what())/juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (\".velmora-note\").replaceWithText (\"refused\"); err << \"velmora-render: \" << oneLine (e.what())/~~velmora_cli_tests~~^(RenderErrors.FailWithOneLine|RenderInputs.HostileFiles|RenderState.BadPresetOrState)~~a refusal that writes a file into HOME"
)

field() { # field FAULT INDEX: the sed script may span lines, the other fields do not
  awk -v RS='\001' -v i="$2" '{ n = split($0, f, "~~"); printf "%s", f[i] }' <<<"$1"
}

keep=0
testsFrom=""
wanted=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --tests-from) testsFrom="${2:?--tests-from needs a revision}"; shift ;;
    --list)
      for f in "${faults[@]}"; do echo "$(field "$f" 1): $(field "$f" 6)"; done
      exit 0 ;;
    -*) echo "usage: scripts/inject-faults.sh [--keep] [--tests-from REV] [--list] [FAULT...]" >&2; exit 2 ;;
    *) wanted+=("$1") ;;
  esac
  shift
done

selected=()
for f in "${faults[@]}"; do
  name="$(field "$f" 1)"
  if [ "${#wanted[@]}" -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then selected+=("$f"); fi
done
for w in "${wanted[@]}"; do
  found=0
  for f in "${faults[@]}"; do [ "$(field "$f" 1)" = "$w" ] && found=1; done
  [ "$found" -eq 1 ] || { echo "inject-faults: no fault named '$w' (see --list)" >&2; exit 2; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmora-faults.XXXXXX")"
cleanup() { if [ "$keep" -eq 0 ]; then rm -rf "$scratch"; else echo "kept: $scratch"; fi; }
trap cleanup EXIT
src="$scratch/src"
mkdir -p "$src"
# The tracked files as they stand, uncommitted edits included; no build output comes along.
git -C "$root" ls-files -z | (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$src"
if [ -n "$testsFrom" ]; then
  git -C "$root" archive "$testsFrom" tests cli/tests | tar -xf - -C "$src"
fi
cp -a "$src" "$scratch/pristine"

targets="$(for f in "${selected[@]}"; do field "$f" 4; echo; done | sort -u | tr '\n' ' ')"
echo "== building the untouched copy ($targets) in $scratch/build"
(
  source "$src/scripts/common.sh" # its own root, so ccache's relative paths match the real tree's
  velmora_configure "$scratch/build" -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" 2>&1
  # shellcheck disable=SC2086
  cmake --build "$scratch/build" --parallel "$JOBS" --target $targets >"$scratch/build.log" 2>&1
) || { tail -30 "$scratch/build.log" >&2; exit 1; }

runTests() { # runTests REGEX LOG: prints the failing tests, one a line
  # A HOME of their own: a fault, or an older suite, may write there.
  rm -rf "$scratch/home" && mkdir "$scratch/home"
  HOME="$scratch/home" ctest --test-dir "$scratch/build" -R "$1" --parallel "$JOBS" --timeout 600 >"$2" 2>&1 || true
  sed -E -n '/tests FAILED:/,$s/^[[:space:]]*[0-9]+ - (.*) \((Failed|Subprocess aborted|SEGFAULT|Timeout|Exception|Child aborted|Not Run)\)$/\1/p' "$2" |
    sed -E 's/ +# GetParam\(\).*//'
}

summary=()
for f in "${selected[@]}"; do
  name="$(field "$f" 1)"; file="$(field "$f" 2)"; script="$(field "$f" 3)"
  target="$(field "$f" 4)"; regex="$(field "$f" 5)"; what="$(field "$f" 6)"
  echo "== $name: $what"
  cp "$src/$file" "$scratch/before"
  sed -i -e "$script" "$src/$file"
  if cmp -s "$src/$file" "$scratch/before"; then
    echo "   the fault no longer applies to $file: its sed script changed nothing" >&2
    summary+=("$name: NOT APPLIED")
    continue
  fi
  if ! cmake --build "$scratch/build" --parallel "$JOBS" --target "$target" >"$scratch/$name.build.log" 2>&1; then
    tail -20 "$scratch/$name.build.log" >&2
    summary+=("$name: DOES NOT BUILD")
  else
    failing="$(runTests "$regex" "$scratch/$name.test.log")"
    ran="$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1 of \2 failed/p' "$scratch/$name.test.log")"
    if [ -z "$failing" ]; then
      summary+=("$name: MISSED (${ran:-no tests ran})")
      echo "   no test failed (${ran:-no tests ran})"
    else
      summary+=("$name: caught, ${ran}")
      sed 's/^/   fails: /' <<<"$failing"
    fi
  fi
  cp "$scratch/pristine/$file" "$src/$file"
done

echo "== summary${testsFrom:+ (tests as at $testsFrom)}"
printf '%s\n' "${summary[@]}"
