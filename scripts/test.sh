#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, end to end) with a
# real X server and sound server started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
if [[ -f package.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
bash scripts/build.sh
exec bash scripts/with-test-env.sh ctest --test-dir build --output-on-failure "$@"
