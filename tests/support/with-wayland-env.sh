#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs a command inside a private Wayland desktop that needs no user: a headless sway, a plain
# colour shown on its one output, PipeWire with WirePlumber, and the ScreenCast portal backed by
# xdg-desktop-portal-wlr, which picks the output itself. Everything talks over a private D-Bus
# session bus and a private XDG_RUNTIME_DIR; every process is started here and stopped by its PID
# when the command ends.
#
# Environment given to the command:
#   WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, DBUS_SESSION_BUS_ADDRESS
#   SWAYSOCK                  sway's IPC socket
#   GLIMMORA_WAYLAND_COLOR    the colour on the output, as #rrggbb
#   GLIMMORA_WAYLAND_CHOICE   a file: the output that the portal's chooser takes, as the user
#                             would pick it; "made" takes the one a share made (the output that
#                             $XDG_RUNTIME_DIR/glimmora-sway-output names). Empty or absent: the
#                             --portal-output one
#   GLIMMORA_WAYLAND_MISSING  set (to the reason) when a piece could not be started; the command
#                             still runs, so that a test can say why it skips
#
# Options (before the command): --color '#rrggbb' (default #ff0000), --size WxH (default
# 1280x720), --no-picture (the command shows its own), --portal-output NAME (default HEADLESS-1)
#
# Read from the caller's environment: GLIMMORA_WAYLAND_LOG (a folder to keep the services' logs
# in), GLIMMORA_WAYLAND_PORTAL_LOG_LEVEL (xdg-desktop-portal-wlr's, INFO unless given: DEBUG
# shows its stream negotiation)
set -uo pipefail

color='#ff0000'
size=1280x720
picture=1
portal_output=HEADLESS-1
while (($#)); do
    case $1 in
    --color) color=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --no-picture) picture=0; shift ;;
    --portal-output) portal_output=$2; shift 2 ;;
    *) break ;;
    esac
done

pids=()
sway_runtime=""
runtime=$(mktemp -d /tmp/glimmora-wayland.XXXXXX)
chmod 700 "$runtime"
command_pid=""
cleanup() {
    [[ -n "$command_pid" ]] && kill "$command_pid" 2>/dev/null
    # Last started, first stopped: the portal before PipeWire, the compositor, then the bus.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$runtime" "$sway_runtime"
}
trap cleanup EXIT
# A test runner that gives up on the command stops this script: still stop everything.
trap "exit 143" TERM
trap "exit 130" INT

missing=""
miss() {
    [[ -z "$missing" ]] && missing=$1
    echo "with-wayland-env: $1" >&2
}
need() {
    for program in "$@"; do
        command -v "$program" >/dev/null || [[ -x "$program" ]] || {
            miss "$program is not installed"
            return 1
        }
    done
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds
wait_for() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
log=${GLIMMORA_WAYLAND_LOG:-$runtime/log}
mkdir -p "$log"

# Nothing of the caller's desktop may leak in: a test must never touch the user's real session.
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE PULSE_SERVER
export XDG_RUNTIME_DIR=$runtime
export XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=sway # selects the wlr portal back end
# The services keep state (granted screen casts, mixer settings) under these; none of it may
# outlive the run.
export XDG_CONFIG_HOME=$runtime/config XDG_DATA_HOME=$runtime/data XDG_STATE_HOME=$runtime/state
export XDG_CACHE_HOME=$runtime/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"

portal=/usr/libexec/xdg-desktop-portal
portal_wlr=/usr/libexec/xdg-desktop-portal-wlr
permission_store=/usr/libexec/xdg-permission-store

start_bus() {
    need dbus-daemon || return 1
    # A bus with no service folders starts nothing by itself: every service on it is started
    # here and stopped here by its PID.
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
    dbus-daemon --config-file="$runtime/bus.conf" --nofork --nopidfile >"$log/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
    wait_for 5 test -S "$runtime/bus" || { miss "the D-Bus session bus did not start"; return 1; }
}

start_compositor() {
    need sway || return 1
    # sway keeps its sockets in a folder of its own: under root it runs as nobody (it refuses to
    # run as root), and the others find it by the full path in WAYLAND_DISPLAY.
    sway_runtime=$(mktemp -d /tmp/glimmora-sway.XXXXXX)
    chmod 700 "$sway_runtime"
    local as_user=()
    if ((EUID == 0)); then
        need setpriv || return 1
        chown nobody "$sway_runtime"
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    fi
    cat >"$sway_runtime/sway.conf" <<CONF
xwayland disable
output HEADLESS-1 resolution $size position 0 0
default_border none
CONF
    XDG_RUNTIME_DIR=$sway_runtime HOME=$sway_runtime WLR_BACKENDS=headless WLR_RENDERER=pixman \
        WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
        "${as_user[@]}" sway --config "$sway_runtime/sway.conf" >"$log/sway.log" 2>&1 &
    pids+=($!)
    local socket
    for _ in $(seq 100); do
        socket=$(cd "$sway_runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n1)
        [[ -n "$socket" ]] && break
        sleep 0.1
    done
    [[ -n "$socket" ]] || { miss "sway did not start (see its log: $(tail -n1 "$log/sway.log"))"; return 1; }
    export WAYLAND_DISPLAY=$sway_runtime/$socket
    # As sway gives it to the programs it starts.
    local ipc
    wait_for 5 eval "ls '$sway_runtime'/sway-ipc.*.sock" ||
        { miss "sway's IPC socket did not appear"; return 1; }
    ipc=$(ls "$sway_runtime"/sway-ipc.*.sock | head -n1)
    export SWAYSOCK=$ipc
}

show_picture() {
    # A video of one colour, which sway tiles over the whole output, rather than a wallpaper: the compositor lets a
    # screen copy wait for the next change of the output, and the output of a still picture never
    # changes again; a video repaints it every frame.
    need gst-launch-1.0 || return 1
    gst-launch-1.0 -q videotestsrc is-live=true pattern=solid-color \
        foreground-color=$((0xff000000 | 16#${color#\#})) ! \
        video/x-raw,width=320,height=180,framerate=30/1 ! waylandsink \
        >"$log/picture.log" 2>&1 &
    local picture=$!
    pids+=($picture)
    # Shown once sway has mapped its window.
    wait_for 10 eval "swaymsg -s '$SWAYSOCK' -t get_tree | grep -q '\"pid\": $picture,'" ||
        { miss "the picture did not show on the Wayland output"; return 1; }
    export GLIMMORA_WAYLAND_COLOR=$color
}

start_pipewire() {
    need pipewire wireplumber || return 1
    pipewire >"$log/pipewire.log" 2>&1 &
    pids+=($!)
    wait_for 5 test -S "$runtime/pipewire-0" || { miss "PipeWire did not start"; return 1; }
    wireplumber >"$log/wireplumber.log" 2>&1 &
    pids+=($!)
}

start_portal() {
    need "$portal_wlr" "$portal" "$permission_store" || return 1
    mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
    # The chooser picks as a user would, without asking anybody: the output that the command
    # names in the choice file, else the --portal-output one. It reads the list the portal gives
    # it (the outputs' names, one a line) to the end, as a menu would.
    export GLIMMORA_WAYLAND_CHOICE=$runtime/portal-choice
    cat >"$runtime/chooser" <<CHOOSER
#!/bin/sh
listed=\$(cat)
choice=\$(head -n1 "$GLIMMORA_WAYLAND_CHOICE" 2>/dev/null)
[ "\$choice" = made ] && choice=\$(head -n1 "$runtime/glimmora-sway-output" 2>/dev/null)
[ -n "\$choice" ] || choice=$portal_output
printf '%s\\n' "\$listed" | grep -qx "\$choice" || exit 1
printf '%s\\n' "\$choice"
CHOOSER
    chmod +x "$runtime/chooser"
    cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
chooser_type=dmenu
chooser_cmd=$runtime/chooser
max_fps=60
CONF
    # 0.7 cannot cast from a compositor that renders in software without help (see the file).
    local preload=""
    if dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null | grep -q '^0\.7'; then
        need cc || return 1
        preload=$runtime/xdpw_shm_only.so
        cc -shared -fPIC -O2 -o "$preload" "$(dirname "${BASH_SOURCE[0]}")/xdpw_shm_only.c" -ldl ||
            { miss "the xdg-desktop-portal-wlr helper does not compile"; return 1; }
    fi
    LD_PRELOAD=$preload "$portal_wlr" -r -l "${GLIMMORA_WAYLAND_PORTAL_LOG_LEVEL:-INFO}" >"$log/portal-wlr.log" 2>&1 &
    pids+=($!)
    wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.impl.portal.desktop.wlr ||
        { miss "xdg-desktop-portal-wlr did not start (see its log: $(tail -n1 "$log/portal-wlr.log"))"; return 1; }
    # Where the portal keeps what a restore token stands for.
    "$permission_store" --replace >"$log/permission-store.log" 2>&1 &
    pids+=($!)
    wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.impl.portal.PermissionStore ||
        { miss "xdg-permission-store did not start"; return 1; }
    "$portal" -r >"$log/portal.log" 2>&1 &
    pids+=($!)
    wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.portal.Desktop &&
        wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.portal.ScreenCast string:version ||
        { miss "the ScreenCast portal is not offered (see its log: $(tail -n1 "$log/portal.log"))"; return 1; }
}

start_bus && start_compositor && { ((picture == 0)) || show_picture; } && start_pipewire && start_portal
[[ -n "$missing" ]] && export GLIMMORA_WAYLAND_MISSING=$missing

# In the background, so that a TERM from a test runner that gives up is handled at once.
"$@" &
command_pid=$!
wait "$command_pid"
