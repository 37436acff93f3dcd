#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# with-atspi-bus.sh <command...>: runs the command the way a screen reader meets the program: on
# a private D-Bus session bus with the accessibility bus on it (at-spi-bus-launcher, which starts
# its own bus and the registry), Qt's AT-SPI bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) and the
# xcb platform, on the X display it is given (scripts/with-test-env.sh gives one). Every process
# is started here and stopped here by its PID.
#
# When a piece is missing the command still runs, with GLIMMORA_ATSPI_MISSING set to the reason,
# so that the test can say why it skips.
set -uo pipefail

runtime=$(mktemp -d /tmp/glimmora-atspi.XXXXXX)
chmod 700 "$runtime"
pids=()
command_pid=""
cleanup() {
    [[ -n "$command_pid" ]] && kill "$command_pid" 2>/dev/null
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$runtime"
}
trap cleanup EXIT
trap "exit 143" TERM
trap "exit 130" INT

launcher=${GLIMMORA_ATSPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}
python=${GLIMMORA_ATSPI_PYTHON:-/usr/bin/python3}
missing=""
if [[ -z "${DISPLAY:-}" ]]; then
    missing="no X display (run it under scripts/with-test-env.sh)"
elif ! command -v dbus-daemon >/dev/null; then
    missing="dbus-daemon is not installed (dbus)"
elif [[ ! -x "$launcher" ]]; then
    missing="$launcher is not installed (at-spi2-core)"
elif ! "$python" -c 'import pyatspi' 2>/dev/null; then
    missing="$python cannot import pyatspi (python3-pyatspi)"
fi

# Nothing of the caller's desktop may leak in: a screen reader of the user must never see a test.
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
export XDG_RUNTIME_DIR=$runtime
if [[ -z "$missing" ]]; then
    cat >"$runtime/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$runtime/bus.conf" --nofork --nopidfile >"$runtime/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
    for _ in $(seq 50); do [[ -S "$runtime/bus" ]] && break; sleep 0.1; done
    if [[ ! -S "$runtime/bus" ]]; then
        missing="the private D-Bus session bus did not start"
    else
        "$launcher" --launch-immediately >"$runtime/launcher.log" 2>&1 &
        pids+=($!)
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
                org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
            sleep 0.1
        done
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
            missing="at-spi-bus-launcher did not start ($(tail -n1 "$runtime/launcher.log"))"
    fi
fi
[[ -n "$missing" ]] && echo "with-atspi-bus: $missing" >&2

export GLIMMORA_ATSPI_MISSING=$missing
export GLIMMORA_ATSPI_PYTHON=$python
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The AT-SPI bridge lives in the xcb platform; without a display the command only says why it
# skips, which it can do offscreen.
if [[ -n "${DISPLAY:-}" ]]; then
    export QT_QPA_PLATFORM=xcb
else
    export QT_QPA_PLATFORM=offscreen
fi
"$@" &
command_pid=$!
wait "$command_pid"
rc=$?
command_pid=""
exit "$rc"
