#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Every file of the tree says under which licence it is, in its own header or in .reuse/dep5: a
# new file without one fails here, before a package is built that would not say the truth.
set -uo pipefail
if ! command -v reuse >/dev/null; then
    echo "GLIMMORA-SKIP: the reuse tool is not installed (Debian package reuse)"
    exit 77
fi
cd "$1" || exit 1
out=$(reuse lint 2>&1)
rc=$?
if ((rc != 0)); then
    printf '%s\n' "$out"
    exit 1
fi
echo "reuse lint: every file is licensed"
