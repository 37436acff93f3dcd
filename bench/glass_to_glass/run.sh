#!/usr/bin/env bash
# Runs the glass-to-glass benchmark and prints its table. Options go to the benchmark, e.g.
#   bash bench/glass_to_glass/run.sh --modes 1080p60 --seconds 20
# Both peers meet on 127.0.0.1; X and sound come from scripts/with-test-env.sh (each run also
# starts a private Xvfb of its mode's size).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${GLIMMORA_BUILD_DIR:-$root/build}
bench=$build/bench/glass_to_glass/glimmora-bench-glass-to-glass
cmake --build "$build" --target glimmora-bench-glass-to-glass
exec bash "$root/scripts/with-test-env.sh" "$bench" "$@"
