#!/usr/bin/env bash
# Velmora next to the gates Debian ships (LSP, Calf, ZamAudio), through one LV2 host (lv2bench,
# in bench/lv2bench) on the same generated drum-like signal, from one run. Prints every report,
# then one Markdown table: ns per stereo frame, each Velmora row's ratio to the peers it competes
# with, and whether its goal holds; under it the editor-open rows (velmora_processor_bench, in
# process: the LV2 host has no editor). The CPU's name and vector level head the table, so
# figures from different machines are not mixed.
#
# Usage: bench/compare.sh [build-dir]          (default: build/ in the checkout)
#        bench/compare.sh --no-build [build-dir]   measure the bundle already built there
# Environment: VELMORA_BUILD (build folder), ROUNDS (3), BENCH_SECONDS (20, seconds of signal per
# pass), BENCH_RUNS (5, timed passes per process), JOBS (2, build jobs), SKIP_INSTALL=1 (no apt),
# PIN_CPU (the CPU every process runs on; the last one by default),
# QUIET_WAIT (60) / QUIET_WAIT_EACH (15) / QUIET_BUDGET (180): seconds to wait for a quiet machine
# at the start, before each process, and in all.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_VELMORA=1
if [ "${1:-}" = "--no-build" ]; then
    BUILD_VELMORA=0
    shift
fi
BUILD=${1:-${VELMORA_BUILD:-$ROOT/build}}
mkdir -p "$BUILD" && BUILD=$(cd "$BUILD" && pwd)
ROUNDS=${ROUNDS:-3}
# The last CPU: on virtual machines the first usually takes the interrupts and runs slower.
PIN=${PIN_CPU:-$(($(nproc) - 1))}
SECS=${BENCH_SECONDS:-20}
RUNS=${BENCH_RUNS:-5}
VELMORA=https://corvenal.audio/plugins/velmora
BUNDLES=$BUILD/plugin/Velmora_artefacts/Release/LV2

# 1. What the measurement needs: the peers, lilv and the LV2 headers.
if [ "${SKIP_INSTALL:-0}" != 1 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    pkgs=(lsp-plugins-lv2 calf-plugins zam-plugins liblilv-dev lv2-dev pkg-config build-essential cmake)
    missing=()
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "# installing ${missing[*]}"
        $SUDO apt-get update -qq || exit 1
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || exit 1
    fi
fi

# 2. Velmora's LV2 bundle, Release.
if [ "$BUILD_VELMORA" = 1 ]; then
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release || exit 1
    fi
    cmake --build "$BUILD" --target Velmora_LV2 velmora_processor_bench --parallel "${JOBS:-2}" || exit 1
fi
[ -f "$BUNDLES/Velmora.lv2/manifest.ttl" ] || { echo "no Velmora.lv2 in $BUNDLES" >&2; exit 1; }

# 3. The timing host.
mkdir -p "$BUILD/lv2bench"
make -s -C "$ROOT/bench/lv2bench" OUT="$BUILD/lv2bench" || exit 1
HOST=$BUILD/lv2bench/lv2bench

# 4. The suite: label|rate|uri|settings. Velmora's gate acts on the signal (threshold -30 dB, so
# the gaps between hits close), lookahead 5 ms; drum modes with bleed 100 %, so the bands differ.
GATE=0.0316 # -30 dBFS for the peers that take a linear threshold
V=(-B "$BUNDLES" -P umbral=-30 -P lookahead=1)
EQ=(-P eqOn=1 -P eqGraves=1 -P eqAgudos=1 -P eqC1=1 -P eqC2=1 -P eqC1Db=6 -P eqC2Db=-4)
lsp_mb=(-c envb=0)
for k in 0 1 2 3 4 5 6 7; do lsp_mb+=(-c "gt_$k=$GATE" -c "at_$k=1" -c "rt_$k=50"); done
calf_mb=()
for k in 0 1 2 3; do
    calf_mb+=(-c "bypass$k=0" -c "threshold$k=$GATE" -c "ratio$k=20" -c "attack$k=1" -c "release$k=50" -c "makeup$k=1")
done
# The 96 kHz rows hear the 48 kHz signal upsampled: made at 96 kHz, its noise would reach 48 kHz,
# the drum modes' top band would hear more of it, and they would be timed on other audio.
# Measured in this order, so each ratio's two sides run close together in time: the rows with
# EQ on next to the row without, the full-band peers among the GENERAL rows, the 4-band peers
# among the drum modes, each drum mode's two rates back to back. The table keeps the order of
# TABLE_ORDER.
SUITE=(
    "Velmora GENERAL PEAK|48000|$VELMORA|${V[*]} -P modo=3 -P detector=0"
    "Velmora GENERAL PEAK, sidechain EQ on|48000|$VELMORA|${V[*]} -P modo=3 -P detector=0 ${EQ[*]}"
    "LSP Gate Stereo|48000|http://lsp-plug.in/plugins/lv2/gate_stereo|-c gt=$GATE -c at=1 -c rt=50"
    "Calf Gate|48000|http://calf.sourceforge.net/plugins/Gate|-c threshold=$GATE -c ratio=20 -c attack=1 -c release=50"
    "Velmora GENERAL RMS|48000|$VELMORA|${V[*]} -P modo=3 -P detector=2"
    "Velmora GENERAL TRANSIENT|48000|$VELMORA|${V[*]} -P modo=3 -P detector=1"
    "ZamGateX2|48000|urn:zamaudio:ZamGateX2|-c thr=-30 -c att=1 -c rel=50"
    "Velmora KICK|48000|$VELMORA|${V[*]} -P modo=0 -P sangrado=100"
    "Velmora KICK|96000|$VELMORA|-G 48000 ${V[*]} -P modo=0 -P sangrado=100"
    "Velmora SNARE|48000|$VELMORA|${V[*]} -P modo=1 -P sangrado=100"
    "Velmora SNARE|96000|$VELMORA|-G 48000 ${V[*]} -P modo=1 -P sangrado=100"
    "LSP Multiband Gate Stereo (4 bands)|48000|http://lsp-plug.in/plugins/lv2/mb_gate_stereo|${lsp_mb[*]}"
    "Calf Multiband Gate (4 bands)|48000|http://calf.sourceforge.net/plugins/MultibandGate|${calf_mb[*]}"
    "Velmora TOMS|48000|$VELMORA|${V[*]} -P modo=2 -P sangrado=100"
    "Velmora TOMS|96000|$VELMORA|-G 48000 ${V[*]} -P modo=2 -P sangrado=100"
    "floor: copy L+R|48000|builtin:copy|"
)
TABLE_ORDER=(
    "Velmora GENERAL PEAK" "Velmora GENERAL RMS" "Velmora GENERAL TRANSIENT" "Velmora GENERAL PEAK, sidechain EQ on"
    "Velmora KICK" "Velmora SNARE" "Velmora TOMS" "LSP Gate Stereo" "Calf Gate" "ZamGateX2"
    "LSP Multiband Gate Stereo (4 bands)" "Calf Multiband Gate (4 bands)" "floor: copy L+R"
)

# Busy percentage of all CPUs over 2 s.
busy_pct() {
    local a b
    read -r -a a < <(awk '$1 == "cpu" { t = 0; for (i = 2; i <= 9; i++) t += $i; print t - $5 - $6, t }' /proc/stat)
    sleep 2
    read -r -a b < <(awk '$1 == "cpu" { t = 0; for (i = 2; i <= 9; i++) t += $i; print t - $5 - $6, t }' /proc/stat)
    echo $(((b[1] - a[1]) > 0 ? 100 * (b[0] - a[0]) / (b[1] - a[1]) : 0))
}
budget=${QUIET_BUDGET:-180}
busy=?
wait_quiet() { # at most $1 seconds, and at most what is left of the budget; leaves the load in busy
    local waited=0
    while busy=$(busy_pct) && [ "$busy" -gt 10 ] && [ "$waited" -lt "$1" ] && [ "$budget" -gt 0 ]; do
        sleep 3
        waited=$((waited + 5))
        budget=$((budget - 5))
    done
}

wait_quiet "${QUIET_WAIT:-60}"
echo "# Velmora side by side  $(date -u '+%Y-%m-%d %H:%M UTC')"
CPU_NAME=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
# The widest vector unit the engine's dispatch can use here.
flags=$(grep -m 1 '^flags' /proc/cpuinfo || true)
VECTOR_LEVEL="SSE2 (2 doubles)"
case " $flags " in
    *" avx512f "*) VECTOR_LEVEL="AVX-512 (8 doubles)" ;;
    *" avx2 "*) VECTOR_LEVEL="AVX2 (4 doubles)" ;;
esac
echo "# cpu: $CPU_NAME, nproc $(nproc), vector level $VECTOR_LEVEL; busy before start ${busy}%"
echo "# lv2bench -s $SECS -r $RUNS -w 1 -p $PIN; rounds: $ROUNDS"
ROWS=$(mktemp)
EDITOR=$(mktemp)
trap 'rm -f "$ROWS" "$EDITOR"' EXIT
PROCESSOR_BENCH=$BUILD/bench/velmora_processor_bench
# Each entry's two block sizes back to back, so a machine that changes speed between them (a
# virtual machine's neighbours) moves both alike and their ratio stays fair.
for round in $(seq 1 "$ROUNDS"); do
    for entry in "${SUITE[@]}"; do
        IFS='|' read -r label rate uri settings <<<"$entry"
        read -r -a opts <<<"$settings"
        for block in 512 64; do
            wait_quiet "${QUIET_WAIT_EACH:-15}"
            echo
            echo "## round $round: $label, $rate Hz, block $block (machine ${busy}% busy before)"
            out=$("$HOST" -s "$SECS" -r "$RUNS" -w 1 -p "$PIN" -R "$rate" -b "$block" "${opts[@]}" "$uri" 2>&1) || true
            echo "$out"
            r=$(printf '%s\n' "$out" | grep '^RESULT' | head -n 1) || true
            printf '%s\t%s\t%s\t%s\n' "$label" "$rate" "$block" "${r:-FAILED}" >>"$ROWS"
        done
    done
    # The editor open against closed, in process, each mode's two back to back.
    if [ -x "$PROCESSOR_BENCH" ]; then
        wait_quiet "${QUIET_WAIT_EACH:-15}"
        echo
        echo "## round $round: editor open against closed (machine ${busy}% busy before)"
        out=$(taskset -c "$PIN" "$PROCESSOR_BENCH" --benchmark_filter='BM_EditorOpen' --benchmark_min_time=2 \
            --benchmark_format=csv 2>/dev/null) || true
        echo "$out"
        printf '%s\n' "$out" | awk -F, -v round="$round" '
            /^name,/ { for (i = 1; i <= NF; i++) if ($i == "items_per_second") col = i; next }
            /BM_EditorOpen/ && col {
                gsub(/"/, "", $1)
                split($1, part, "/"); open = part[2]; mode = part[3]; sub(/.*:/, "", open); sub(/.*:/, "", mode)
                if ($col + 0 > 0) printf "%s\t%s\t%s\t%.4f\n", round, mode, open, 1e9 / $col
            }' >>"$EDITOR"
    fi
done

echo
echo "# load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "CPU: $CPU_NAME · vector level: $VECTOR_LEVEL · $(nproc) cores · rounds: $ROUNDS"
echo
# ROWS: label rate block RESULT uri block median min max rtf changed burst gap cpu cpu/wall
awk -F'\t' -v display="$(IFS='|'; echo "${TABLE_ORDER[*]}")" '
    function median(s,   v, n, i, j, t) {
        n = split(s, v, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j-1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j-1]; v[j-1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function has(k) { return (k in med) }
    function ratio(a, b) { return (has(a) && has(b)) ? sprintf("%.2f", med[a] / med[b]) : "–" }
    # The median of the ratios of the rounds: each round measured both rows close together in time.
    function paired(a, b,   x, y, n, m, i, s) {
        if (!has(a) || !has(b)) return ""
        n = split(vals[a], x, " "); m = split(vals[b], y, " ")
        if (n != m) return med[a] / med[b]
        s = ""
        for (i = 1; i <= n; i++) s = s " " (x[i] / y[i])
        return median(s)
    }
    function shown(v) { return v == "" ? "–" : sprintf("%.2f", v) }
    function key(l, r, b) { return l SUBSEP r SUBSEP b }
    {
        k = key($1, $2, $3)
        if (!(k in seen)) { seen[k] = 1; order[++n] = k; lab[k] = $1; rt[k] = $2; blk[k] = $3 }
        if ($4 != "RESULT") next
        vals[k] = vals[k] " " $7
        gap[k] = $13
    }
    END {
        for (i = 1; i <= n; i++) { k = order[i]; if (k in vals) med[k] = median(vals[k]) }
        full[1] = "LSP Gate Stereo"; full[2] = "Calf Gate"; full[3] = "ZamGateX2"
        band[1] = "LSP Multiband Gate Stereo (4 bands)"; band[2] = "Calf Multiband Gate (4 bands)"
        print "| row | rate | block | ns/frame | gap change dB | ÷ LSP Gate | ÷ Calf Gate | ÷ ZamGateX2 | ÷ LSP MB Gate | ÷ Calf MB Gate | goal | holds |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
        # Rows in the order of TABLE_ORDER, the rates of each label in the order measured.
        nd = split(display, disp, "|"); m = 0
        for (d = 1; d <= nd; d++) for (i = 1; i <= n; i++) if (lab[order[i]] == disp[d]) { shownRow[order[i]] = 1; rows[++m] = order[i] }
        for (i = 1; i <= n; i++) if (!(order[i] in shownRow)) rows[++m] = order[i]
        for (pass = 1; pass <= 2; pass++)
        for (i = 1; i <= m; i++) {
            k = rows[i]; l = lab[k]; r = rt[k]; b = blk[k]
            if ((pass == 1) != (b == 512)) continue
            ns = has(k) ? sprintf("%.2f", med[k]) : "failed"
            c1 = c2 = c3 = c4 = c5 = "–"; goal = ""; ok = ""
            if (l ~ /^Velmora/ && b == 64) {
                # Short blocks: the cost of each call against the same row at 512.
                drum = (l ~ /KICK|SNARE|TOMS/)
                if (r == 48000 && !drum) {
                    c1 = ratio(k, key(full[1], r, b)); c2 = ratio(k, key(full[2], r, b)); c3 = ratio(k, key(full[3], r, b))
                } else if (r == 48000) {
                    c4 = ratio(k, key(band[1], r, b)); c5 = ratio(k, key(band[2], r, b))
                }
                fastest = ""
                for (j = 1; j <= 2; j++) { f = key(band[j], r, b); if (has(f) && (fastest == "" || med[f] < med[fastest])) fastest = f }
                if (l ~ /KICK/ && r == 48000 && fastest != "") {
                    p = paired(k, fastest)
                    goal = "≤ 0.15 × fastest 4-band peer (" shown(p) ")"
                    ok = (p != "" && p <= 0.15) ? "yes" : "no"
                } else {
                    p = paired(k, key(l, r, 512))
                    goal = "≤ 1.25 × block 512 (" shown(p) ")"
                    ok = (p != "" && p <= 1.25) ? "yes" : "no"
                }
            } else if (l ~ /^Velmora/) {
                drum = (l ~ /KICK|SNARE|TOMS/)
                if (r == 48000 && !drum) {
                    c1 = ratio(k, key(full[1], r, b)); c2 = ratio(k, key(full[2], r, b)); c3 = ratio(k, key(full[3], r, b))
                    fastest = ""
                    for (j = 1; j <= 3; j++) { f = key(full[j], r, b); if (has(f) && (fastest == "" || med[f] < med[fastest])) fastest = f }
                    if (l ~ /EQ on/) {
                        p = paired(k, key("Velmora GENERAL PEAK", r, b))
                        goal = "≤ 1.25 × GENERAL PEAK without EQ (" shown(p) ")"
                        ok = (p != "" && p <= 1.25) ? "yes" : "no"
                    } else if (fastest != "") {
                        p = paired(k, fastest)
                        goal = "≤ 0.30 × fastest full-band peer (" shown(p) ")"
                        ok = (p != "" && p <= 0.30) ? "yes" : "no"
                    }
                } else if (r == 48000) {
                    c4 = ratio(k, key(band[1], r, b)); c5 = ratio(k, key(band[2], r, b))
                    fastest = ""
                    for (j = 1; j <= 2; j++) { f = key(band[j], r, b); if (has(f) && (fastest == "" || med[f] < med[fastest])) fastest = f }
                    if (fastest != "") {
                        p = paired(k, fastest)
                        goal = "≤ 0.12 × fastest 4-band peer (" shown(p) ")"
                        ok = (p != "" && p <= 0.12) ? "yes" : "no"
                    }
                } else {
                    p = paired(k, key(l, 48000, b))
                    goal = "per frame ≤ its 48 kHz cost (" shown(p) ")"
                    ok = (p != "" && p <= 1.0) ? "yes" : "no"
                }
            }
            printf "| %s | %d kHz | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", l, r / 1000, b, ns, (k in gap) ? gap[k] : "", c1, c2, c3, c4, c5, goal, ok
        }
    }' "$ROWS"

# EDITOR: round mode open ns/frame. Open ÷ closed per round, then the median of the rounds.
if [ -s "$EDITOR" ]; then
    echo
    echo "| editor (in process, float, block 512) | closed ns/frame | open ns/frame | open ÷ closed | goal | holds |"
    echo "|---|---:|---:|---:|---|---|"
    awk -F'\t' '
        function median(s,   v, n, i, j, t) {
            n = split(s, v, " ")
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j-1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j-1]; v[j-1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        { ns[$2, $3, $1] = $4; rounds[$1] = 1; modes[$2] = 1 }
        END {
            for (m in modes) {
                c = o = r = ""
                for (k in rounds) if (((m, 0, k) in ns) && ((m, 1, k) in ns)) {
                    c = c " " ns[m, 0, k]; o = o " " ns[m, 1, k]; r = r " " ns[m, 1, k] / ns[m, 0, k]
                }
                if (r == "") continue
                p = median(r)
                printf "| Velmora %s | %.2f | %.2f | %.3f | ≤ 1.05 × closed | %s |\n", m == 3 ? "GENERAL PEAK" : "KICK", median(c), median(o), p, p <= 1.05 ? "yes" : "no"
            }
        }' "$EDITOR"
fi
