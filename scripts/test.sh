#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, end to end) with a
# real X server and sound server started for the run; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit and integration tests there
# (scripts/test-sanitizers.sh). Skip that second run with GLIMMORA_SKIP_SANITIZERS=1.
# Each stage ends with a line that says how long it took, so that a slow run shows where.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage_start=$SECONDS
stage_done() {
    echo "== $1: $((SECONDS - stage_start)) s (run so far: $((SECONDS - started)) s)"
    stage_start=$SECONDS
}
bash scripts/deps.sh --test
if [[ -f package.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
stage_done "packages"
bash scripts/build.sh
stage_done "build"
status=0
bash scripts/with-test-env.sh ctest --test-dir build -j2 --output-on-failure "$@" || status=1
stage_done "tests"
if [[ "${GLIMMORA_SKIP_SANITIZERS:-0}" != 1 ]]; then
    bash scripts/test-sanitizers.sh || status=1
    stage_done "sanitizer build and tests"
fi
exit $status
