#!/usr/bin/env bash
# Sending-side glass-to-glass latency at 1080p, the application's X11 capture next to its Wayland
# portal capture in the same run: each under its own private display (scripts/with-test-env.sh,
# tests/support/with-wayland-env.sh), one after the other.
#   bash bench/send_latency/run.sh [--fps 60] [--seconds 10]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench=${BUILD_DIR:-$root/build}/bench/send_latency/glimmora-bench-send-latency
fps=60
seconds=10
while (($#)); do
    case $1 in
    --fps) fps=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
[[ -x "$bench" ]] || { echo "build it first: cmake --build build --target glimmora-bench-send-latency" >&2; exit 1; }
export QT_LOGGING_RULES="glimmora.*.debug=false;glimmora.*.info=false"

echo "Sending-side latency at 1920x1080, ${fps} fps: stamp painted to frame decoded, ${seconds} s after 2 s warm-up"
bash "$root/scripts/with-test-env.sh" \
    "$bench" --fps "$fps" --seconds "$seconds" --label X11 2>/dev/null
bash "$root/tests/support/with-wayland-env.sh" --size 1920x1080 --no-picture \
    env QT_QPA_PLATFORM=offscreen \
    "$bench" --fps "$fps" --seconds "$seconds" --label Wayland --painter-platform wayland 2>/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
