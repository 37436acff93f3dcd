#!/usr/bin/env bash
# Runs the application's own glass-to-glass benchmark and prints its table, e.g.
#   bash bench/sender_app_latency/run.sh --seconds 20
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${GLIMMORA_BUILD_DIR:-$root/build}
bench=$build/bench/sender_app_latency/glimmora-bench-sender-app-latency
cmake --build "$build" --target glimmora-bench-sender-app-latency
exec bash "$root/scripts/with-test-env.sh" "$bench" "$@"
