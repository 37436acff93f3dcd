#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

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
# What the build needs comes first; what only the tests need (a browser, a Wayland desktop, the
# package checkers: the larger half of the packages) installs while the build runs.
bash scripts/deps.sh
stage_done "packages for the build"
background=()
stop_background() {
    local pid
    for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
# Each background job in its own process group, so that a run cut short takes it all down.
trap stop_background EXIT
mkdir -p build
setsid bash -c 'bash scripts/deps.sh --test-only && if [[ -f package.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error; fi' >build/deps-test.log 2>&1 &
test_deps=$!
background+=("$test_deps")
bash scripts/build.sh
stage_done "build"
if ! wait "$test_deps"; then
    tail -n 50 build/deps-test.log
    echo "Installing the tests' packages failed (whole log: build/deps-test.log)."
    exit 1
fi
# A machine without Node.js got it only now: configure again so that the browser tests register.
if grep -q '^NODE_EXECUTABLE:FILEPATH=.*NOTFOUND' build/CMakeCache.txt; then
    cmake build >/dev/null
fi
stage_done "the tests' packages (the part left after the build)"
status=0
# The sanitizer build runs beside the tests, which leave much of the processor idle (they wait on
# timers, sockets and each other); started beside the normal build instead, which keeps both
# cores busy, it only slowed that build down (measured: the run took some 170 s longer). Being a
# session of its own (setsid), the kernel's autogroup scheduling gives it about half of the
# processor against the tests when both want it, in spite of SCHED_IDLE, which orders it only
# within its own group; the tests' time bounds allow for that, as the sanitizer stage's scaled
# ones do. Its output goes to build-asan/build.log, shown if it fails.
sanitizers=0
if [[ "${GLIMMORA_SKIP_SANITIZERS:-0}" != 1 ]]; then
    sanitizers=1
    mkdir -p build-asan
    setsid chrt --idle 0 bash scripts/build-sanitizers.sh >build-asan/build.log 2>&1 &
    sanitizer_build=$!
    background+=("$sanitizer_build")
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
