#!/usr/bin/env bash
# Instructions per stereo frame, counted by callgrind through the same LV2 host as compare.sh: what
# a shared, loaded machine cannot move. Two runs of 1 and 2 seconds of signal; their difference,
# divided by the frames it adds, leaves out loading, planning and the first blocks. Prints the
# plug-in's whole run() and each function outside the host (self cost) taking at least 0.5 per frame.
#
# Usage: bench/count.sh BUNDLE_DIR URI [lv2bench options...]   (e.g. -b 64 -R 96000 -G 48000 -P modo=0)
# Environment: LV2BENCH (the host; default build/lv2bench/lv2bench), KEEP (folder for the profiles).
# Valgrind hides AVX-512 from the program, so the counts are those of the AVX2 paths.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST=${LV2BENCH:-$ROOT/build/lv2bench/lv2bench}
BUNDLE=$1
URI=$2
shift 2
rate=48000
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do [ "${args[$i]}" = -R ] && rate=${args[$((i + 1))]}; done
OUT=${KEEP:-$(mktemp -d)}
for s in 1 2; do
    valgrind --tool=callgrind --callgrind-out-file="$OUT/cg.$s" "$HOST" -s "$s" -r 1 -w 0 -B "$BUNDLE" "$@" "$URI" \
        >"$OUT/log.$s" 2>&1
    callgrind_annotate --auto=no --threshold=100 "$OUT/cg.$s" >"$OUT/self.$s"
    callgrind_annotate --auto=no --inclusive=yes --threshold=100 "$OUT/cg.$s" >"$OUT/incl.$s"
done
# One checked and one timed pass over the signal: two frames processed per frame of signal.
frames=$((2 * rate))
awk -v frames="$frames" '
    function cost(line) { gsub(/,/, "", line); split(line, f, " "); return f[1] + 0 }
    function name(line) { sub(/^ *[0-9,]+ *\([^)]*\) */, "", line); sub(/ \[.*$/, "", line); sub(/^\?\?\?:/, "", line); return line }
    FNR == 1 { file++ }
    # The plug-in run(): the function of its library that the host calls for each block.
    file <= 2 && /LV2PluginInstance::run\(|lambda\(void\*, unsigned int\)#3/ && !/Thread/ {
        k = name($0); v = cost($0); if (file == 1) inc1[k] = v; else inc2[k] = v
    }
    file >= 3 && /\[/ && !/PROGRAM TOTALS/ && !/lv2bench\]|libserd|libsord|liblilv/ {
        k = name($0); v = cost($0); if (file == 3) s1[k] = v; else s2[k] = v
    }
    END {
        for (k in inc2) if (k in inc1) printf "run total  %8.1f  %s\n", (inc2[k] - inc1[k]) / frames, k
        for (k in s2) { d = (s2[k] - s1[k]) / frames; if (d >= 0.5) printf "self       %8.1f  %s\n", d, k }
    }' "$OUT/incl.1" "$OUT/incl.2" "$OUT/self.1" "$OUT/self.2" | sort -k1,1 -k3,3nr | cut -c1-200
