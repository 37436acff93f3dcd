#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs what is needed, builds, and runs Glimmora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [[ -x build/src/host/glimmora ]]; then
    exec build/src/host/glimmora "$@"
fi
# Until the desktop application lands, the receiver's signaling server runs on its own.
exec build/tools/glimmora-server "$@"
