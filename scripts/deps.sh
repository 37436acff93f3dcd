#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs every Debian package that building, running and testing Glimmora needs. Needs root.
# Does nothing when everything is already installed.
#   deps.sh              what building and running need
#   deps.sh --test       that, and what the tests need
#   deps.sh --test-only  only what the tests add (the test command installs these while it builds)
set -euo pipefail

mode=${1:-}
packages=(
    # build
    cmake ninja-build g++ pkg-config git
    # the Debian package: cpack computes its dependencies with dpkg-shlibdeps
    dpkg-dev file
    qt6-base-dev qt6-websockets-dev qt6-declarative-dev qt6-multimedia-dev qcoro-qt6-dev
    nlohmann-json3-dev libssl-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
    libxrandr-dev libxcb-randr0-dev
    # the translations: lupdate and lrelease, and CMake's qt_add_translations
    qt6-l10n-tools qt6-tools-dev
    # run
    qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtquick-templates qml6-module-qtquick-dialogs qml6-module-qtmultimedia
    qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtqml
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-tools
    gstreamer1.0-x gstreamer1.0-pulseaudio
    # screen capture on Wayland: the PipeWire stream that the ScreenCast portal hands out
    gstreamer1.0-pipewire
    # the picture drawn from GL textures (qml6glsink and its Qt Quick item, glupload); without
    # them the screens draw video with Qt's VideoOutput
    gstreamer1.0-qt6 gstreamer1.0-gl
    # the screens' texts use emoji, which show as empty boxes without a colour emoji font
    fonts-noto-color-emoji
    # Qt's own texts (its dialogs, its controls) in Turkish and English
    qt6-translations-l10n
)
test_packages=()
if [[ "$mode" == --test || "$mode" == --test-only ]]; then
    test_packages+=(
        # a real X server, sound server, browser and network namespaces for the tests
        xvfb x11-utils x11-xserver-utils xauth pulseaudio pulseaudio-utils chromium iproute2 procps openssl
        # a headless Wayland desktop with the ScreenCast portal (tests/support/with-wayland-env.sh)
        sway xdg-desktop-portal xdg-desktop-portal-wlr pipewire wireplumber dbus gcc
        # the latency benchmark's painter window on that Wayland desktop
        qt6-wayland
        # the package's test: validators for its desktop entry and metainfo, Debian's package
        # checker, hardening-check (devscripts), man to render the manual page, and curl
        desktop-file-utils appstream lintian devscripts man-db curl
        # the licence check of every file (reuse lint)
        reuse
        # the lossy-link test and the benchmark's --loss/--rate impair UDP inside a namespace
        nftables
        # the screens read as a screen reader reads them (tst_accessibility): the accessibility
        # bus with its launcher and registry, and pyatspi to read it
        at-spi2-core python3-pyatspi
    )
    # Node.js drives the browser tests; the machine's own Node.js is used when it has one.
    command -v npm >/dev/null || test_packages+=(nodejs npm)
fi
if [[ "$mode" == --test-only ]]; then
    packages=("${test_packages[@]}")
else
    packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing ${#missing[@]} packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
