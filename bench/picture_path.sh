#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The receiver's picture path in one run: the receiver grid (UI delay and frame rates of one and
# of four 1080p30 tiles fed by replaying senders, and the receiver's CPU), then the latency
# benchmark's floor and application columns at 1080p30 and 1080p60 (delay, frames delivered, and
# the time from "paired" to the first decoded frame), then the figures side by side with the goals.
#   bash bench/picture_path.sh [--seconds 12]
# Run it on a quiet machine: every figure is a time on shared cores. Nothing is asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GLIMMORA_BUILD_DIR:-$root/build}
seconds=12
while (($#)); do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    *) echo "picture_path.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

[[ -f $build/build.ninja || -f $build/Makefile ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target glimmora-bench-receiver-grid glimmora-bench-latency
export QT_LOGGING_RULES="glimmora.*.debug=false;glimmora.*.info=false"
env=("$root/scripts/with-test-env.sh")
out=$(mktemp -d /tmp/glimmora-picture-path.XXXXXX)
trap 'rm -rf "$out"' EXIT

for tiles in 1 4; do
    echo "== receiver grid: $tiles × 1920x1080@30"
    bash "${env[@]}" "$build/bench/receiver_grid/glimmora-bench-receiver-grid" --senders "$tiles" \
        --width 1920 --height 1080 --fps 30 --seconds "$seconds" 2>/dev/null |
        tee "$out/grid$tiles.txt"
done
for mode in 1080p30 1080p60; do
    echo "== latency: $mode, floor and the application"
    bash "${env[@]}" "$build/bench/latency/glimmora-bench-latency" --modes "$mode" \
        --senders floor,app --seconds "$seconds" 2>/dev/null | tee "$out/$mode.txt"
done

# One table row's cells after its label (the benchmarks print fixed labels).
cells() {
    awk -v l="$2" 'index($0, l) == 1 { print substr($0, length(l) + 1); exit }' "$out/$1.txt" |
        xargs
}
range() { tr ' ' '\n' <<<"$1" | sort -n | sed -n '1p;$p' | paste -sd- | sed 's/^\(.*\)-\1$/\1/'; }
cpu() { grep -m1 '^receiver CPU' "$out/$1.txt" | grep -o '[0-9]* %' | head -1; }

echo
echo "== the picture path against its goals (this machine; a GPU changes most of it)"
printf '%-44s %-22s %s\n' "figure" "measured" "goal"
printf '%-44s %-22s %s\n' "UI delay median, one 1080p30 tile (ms)" \
    "$(range "$(cells grid1 'UI delay median (ms)')")" "<= 17"
printf '%-44s %-22s %s\n' "UI delay median, four 1080p30 tiles (ms)" \
    "$(range "$(cells grid4 'UI delay median (ms)')")" "<= 33"
printf '%-44s %-22s %s\n' "decoded to glass, one / four tiles (ms)" \
    "$(range "$(cells grid1 'decoded to glass median (ms)')") / $(range "$(cells grid4 \
        'decoded to glass median (ms)')")" "reported (copy or upload included)"
printf '%-44s %-22s %s\n' "presented, one tile (fps)" "$(cells grid1 'fps presented')" ">= 29"
printf '%-44s %-22s %s\n' "presented, four tiles (fps each)" \
    "$(range "$(cells grid4 'fps presented')")" ">= 25"
printf '%-44s %-22s %s\n' "receiver CPU, one / four tiles (% of a core)" \
    "$(cpu grid1) / $(cpu grid4)" "reported"
read -r floor60 app60 <<<"$(cells 1080p60 'frames decoded/s')"
printf '%-44s %-22s %s\n' "1080p60 frames delivered, floor / app (fps)" "$floor60 / $app60" \
    "app >= floor"
first30=$(cells 1080p30 'paired -> first frame (ms)' | awk '{print $NF}')
first60=$(cells 1080p60 'paired -> first frame (ms)' | awk '{print $NF}')
printf '%-44s %-22s %s\n' "paired -> first decoded frame, app (ms)" \
    "$first30 (30) / $first60 (60)" "<= 400 median, plus the UI delay"
echo "(One run each: the first frame varies by ±50 ms from run to run; repeat it for a median.)"
