#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, end to end) with a
# real X server and sound server started for the run; then runs the unit and integration tests
# again built with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/build-sanitizers.sh,
# scripts/test-sanitizers.sh). Skip that second run with GLIMMORA_SKIP_SANITIZERS=1.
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
# The sanitizer build starts now, at idle priority (SCHED_IDLE): it gets only the processor time
# that the tests leave, which is much of it (they wait on timers, sockets and each other), and
# takes none from a test that wants it, so no timing inside a test changes. Its output goes to
# build-asan/build.log, shown if it fails.
sanitizers=0
if [[ "${GLIMMORA_SKIP_SANITIZERS:-0}" != 1 ]]; then
    sanitizers=1
    mkdir -p build-asan
    # Its own process group, so that a run cut short takes the whole build down with it.
    setsid chrt --idle 0 bash scripts/build-sanitizers.sh >build-asan/build.log 2>&1 &
    sanitizer_build=$!
    trap 'kill -- "-$sanitizer_build" 2>/dev/null || true' EXIT
fi
bash scripts/with-test-env.sh ctest --test-dir build -j2 --output-on-failure "$@" || status=1
stage_done "tests"
if ((sanitizers)); then
    if wait "$sanitizer_build"; then
        stage_done "sanitizer build (the part left after the tests)"
        bash scripts/test-sanitizers.sh --no-build || status=1
        stage_done "sanitizer tests"
    else
        tail -n 100 build-asan/build.log
        echo "The sanitizer build failed (whole log: build-asan/build.log)."
        status=1
    fi
fi
exit $status
