#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, end to end) with a
# real X server and sound server started for the run; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit and integration tests there
# (scripts/test-sanitizers.sh). Skip that second run with GLIMMORA_SKIP_SANITIZERS=1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
if [[ -f package.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
# The test builds carry line tables only (-g1): a sanitizer report still names files and lines,
# and the compiler spends about a tenth less time than with full debug information.
test_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
bash scripts/build.sh "${test_flags[@]}"
status=0
bash scripts/with-test-env.sh ctest --test-dir build -j2 --output-on-failure "$@" || status=1
if [[ "${GLIMMORA_SKIP_SANITIZERS:-0}" != 1 ]]; then
    bash scripts/test-sanitizers.sh "${test_flags[@]}" || status=1
fi
exit $status
