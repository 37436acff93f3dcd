#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds and runs the latency benchmark and prints its table. Options go to the benchmark, e.g.
#   bash bench/latency/run.sh --modes 1080p60 --senders floor,screen --seconds 20
#   bash bench/latency/run.sh --senders chromium
#   bash bench/latency/run.sh --wayland --modes 1080p60     # screen sender through the portal
#   bash bench/latency/run.sh --modes 720p30 --senders pattern --loss 3   # 3 % of UDP dropped
#   bash bench/latency/run.sh --modes 1080p30 --senders pattern --loss 5 --burst 10   # in runs of 10
#   bash bench/latency/run.sh --senders pattern --rate 4 --bitrate 6000   # UDP policed to 4 Mbit/s
#
# X and sound come from scripts/with-test-env.sh (the app sender shares that X screen; the
# screen senders and the floor start private ones of the mode's size). With --wayland the screen
# sender captures a headless Wayland desktop through its ScreenCast portal instead
# (tests/support/with-wayland-env.sh). Chromium ignores loopback for ICE: when it is asked for,
# everything runs in a network namespace of its own holding only loopback and a veth pair (no
# packet can leave the machine), which needs root. --loss and --rate impair UDP with nftables,
# which the benchmark sets up inside that namespace only, so they run there too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${GLIMMORA_BUILD_DIR:-$root/build}
bench=$build/bench/latency/glimmora-bench-latency

[[ -f $build/build.ninja || -f $build/Makefile ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target glimmora-bench-latency

wayland=0
chromium=0
impair=0
args=()
for arg in "$@"; do
    case $arg in
    --wayland) wayland=1 ;;
    *chromium*) chromium=1; args+=("$arg") ;;
    --loss | --loss=* | --burst | --burst=* | --rate | --rate=*) impair=1; args+=("$arg") ;;
    *) args+=("$arg") ;;
    esac
done
export QT_LOGGING_RULES="glimmora.*.debug=false;glimmora.*.info=false"

if ((wayland && impair)); then
    echo "run.sh: --loss and --rate need the network namespace, not the Wayland desktop" >&2
    exit 2
fi
if ((wayland)); then
    size=1920x1080
    exec bash "$root/tests/support/with-wayland-env.sh" --size "$size" --no-picture \
        "$bench" --capture wayland --senders screen "${args[@]}"
fi

if ((!chromium && !impair)); then
    exec bash "$root/scripts/with-test-env.sh" "$bench" "${args[@]}"
fi

# Chromium is driven by playwright-core from the repository's npm packages.
if ((chromium)) && [[ -f $root/package.json ]] &&
    ! (cd "$root" && node -e "require.resolve('playwright-core')") >/dev/null 2>&1; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null; then
    echo "run.sh: Chromium, --loss and --rate need a network namespace (root and iproute2)" >&2
    exit 2
fi
ns=glm-lat-$$-$RANDOM
address=10.213.$((RANDOM % 250 + 1)).1
ip netns add "$ns"
trap 'ip netns del "$ns" 2>/dev/null' EXIT
ip -n "$ns" link set lo up
# A veth pair with both ends inside: an ordinary interface for ICE, a dead end for anything else.
ip -n "$ns" link add bench0 type veth peer name bench1
ip -n "$ns" addr add "$address/24" dev bench0
ip -n "$ns" link set bench0 up
ip -n "$ns" link set bench1 up
GLIMMORA_BENCH_NETNS=$ns ip netns exec "$ns" bash "$root/scripts/with-test-env.sh" "$bench" \
    --ice-address "$address" "${args[@]}"
