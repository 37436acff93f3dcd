#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs a command with a private X server (Xvfb, 1920x1080) and a PulseAudio server whose default
# sink is a null sink "spk" (what is played there can be recorded from "spk.monitor").
# Both are stopped, by PID, when the command ends.
set -uo pipefail

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [[ -n "${PULSE_RUNTIME_PATH:-}" ]] && rm -rf "$PULSE_RUNTIME_PATH"
}
trap cleanup EXIT

if command -v Xvfb >/dev/null; then
    for n in $(seq 90 120); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        pids+=($!)
        export DISPLAY=":$n"
        # The tests' screen is this X server, even when they are started from a Wayland desktop
        # (whose screen would otherwise be captured through its portal).
        export XDG_SESSION_TYPE=x11
        unset WAYLAND_DISPLAY
        for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
        break
    done
else
    echo "with-test-env: Xvfb not installed; tests that need a display will skip" >&2
fi

if command -v pulseaudio >/dev/null; then
    export PULSE_RUNTIME_PATH
    PULSE_RUNTIME_PATH=$(mktemp -d /tmp/glimmora-pulse.XXXXXX)
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$PULSE_RUNTIME_PATH}"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
        -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
        -L "module-null-sink sink_name=spk rate=48000 channels=2" \
        -L "module-always-sink" >/dev/null 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl set-default-sink spk >/dev/null 2>&1 || true
else
    echo "with-test-env: pulseaudio not installed; tests that need sound will skip" >&2
fi

"$@"
