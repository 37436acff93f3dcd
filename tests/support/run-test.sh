#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# run-test.sh <program> [arguments...]: runs one test program for CTest and reports a skip as a
# skip. Qt Test and node's runner both exit 0 when they skipped, so CTest alone would count a
# suite that never ran as passed. A run that failed stays failed; a run that passed but skipped
# (a Qt "SKIP   :" line; a "GLIMMORA-E2E-SKIP:" line from a node suite; a "GLIMMORA-SKIP:" line
# from a test that ran but left a check out for want of a facility; exit code 77 from a script)
# exits 77, which the tests register as their SKIP_RETURN_CODE.
#
# Under CI (CI=true) the test command has installed every facility a test can ask for (root is
# given, Xvfb, the sound server, Chromium, node, dbus, sway), so a skip there means a broken
# machine and fails the run instead.
set -uo pipefail

log=$(mktemp /tmp/glimmora-test-log.XXXXXX)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}

skipped=0
if ((rc == 77)); then
    skipped=1
elif ((rc == 0)) && grep -Eq '^SKIP   :|GLIMMORA-(E2E-)?SKIP:' "$log"; then
    skipped=1
fi
if ((skipped)); then
    if [[ "${CI:-}" == true ]]; then
        echo "run-test: skipped under CI=true, where the test command installs what this test needs: failing" >&2
        exit 1
    fi
    exit 77
fi
exit "$rc"
