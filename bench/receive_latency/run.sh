#!/usr/bin/env bash
# Runs the receive-path latency benchmark and prints its table. Options go to the benchmark, e.g.
#   bash bench/receive_latency/run.sh --modes 1080p60 --senders gstreamer --seconds 20
#   bash bench/receive_latency/run.sh --modes 720p30 --loss 3      # 3 % of UDP datagrams dropped
#   bash bench/receive_latency/run.sh --rate 4 --bitrate 6000      # UDP policed to 4 Mbit/s
#
# Everything runs in a network namespace of its own holding only loopback and a veth pair,
# so that no packet can leave the machine (Chromium's page may name a public STUN server; ICE
# ignores loopback, so the peers meet on the veth's address). X and sound come from
# scripts/with-test-env.sh. Needs root for the namespace; without it, only the GStreamer sender
# runs, on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${GLIMMORA_BUILD_DIR:-$root/build}
bench=$build/bench/receive_latency/glimmora-bench-receive-latency

if [[ ! -x $bench ]]; then
    [[ -f $build/build.ninja || -f $build/Makefile ]] ||
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target glimmora-bench-receive-latency
fi

# Chromium is driven by playwright-core from the repository's npm packages.
if [[ -f $root/package.json ]] && ! (cd "$root" && node -e "require.resolve('playwright-core')") \
    >/dev/null 2>&1; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi

if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null; then
    echo "run.sh: no network namespace (needs root and iproute2): GStreamer sender on loopback only" >&2
    exec bash "$root/scripts/with-test-env.sh" "$bench" --ice-address 127.0.0.1 \
        --senders gstreamer "$@"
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

# --loss and --rate impair UDP inside this namespace only (nftables, set up by the benchmark).
GLIMMORA_BENCH_NETNS=$ns ip netns exec "$ns" bash "$root/scripts/with-test-env.sh" "$bench" \
    --ice-address "$address" "$@"
