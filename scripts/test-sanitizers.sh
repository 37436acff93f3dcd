#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the project a second time with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the unit and integration tests there, with a real X server and sound
# server. A memory error, a leak of the project's own memory or undefined behaviour fails the
# run; lsan.supp names the few outside functions whose memory lives as long as the process.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# The build is scripts/build-sanitizers.sh; --no-build runs what an earlier call of it built (the
# test command builds it alongside the normal tests).
if [[ "${1:-}" == --no-build ]]; then
    shift
else
    bash scripts/build-sanitizers.sh "$@"
fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# GLib's slice allocator hides allocations from the sanitizer; plain malloc lets it see them.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

# The tests that draw through OpenGL or run whole media pipelines load drivers and plug-ins that
# leave memory behind at exit, some of it from modules already unloaded, whose stacks name no
# library to suppress; the tests that show the application's real window leave Qt's font
# engines, glyph caches and scene-graph textures to the end of the process. They run with every
# memory and undefined-behaviour check, leak detection excepted; every other test runs with leak
# detection on. They also keep the fast unwinder: with whole stacks unwound on every allocation,
# a window's render thread and the main thread deadlocked in the C++ runtime's unwinder lock
# (seen with the screens' translation test, which then hung until its time-out).
media_tests="^tst_(receive_media|send_media|video_output|wayland_capture|x11_virtual_monitor|browser_answer|media_lifecycle|receiver_window|sender_screen|screen_translations|accessibility|keyboard_access|contrast|missing_plugin|host_startup)$"
# Leak reports need whole stacks: GLib and OpenSSL are built without frame pointers, so the fast
# unwinder stops at their first frame, and lsan.supp, which names outside functions only, could
# not match. Full unwinding of every allocation costs the key-exchange test, which makes millions
# of small ones in OpenSSL, two minutes: it keeps the fast one (it loads nothing whose memory
# needs suppressing, so any leak there is reported all the same).
crypto_tests="^tst_spake2$"
status=0
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
    bash scripts/with-test-env.sh ctest --test-dir build-asan -j2 -L "unit|integration" \
    -E "$media_tests|$crypto_tests" --output-on-failure || status=1
bash scripts/with-test-env.sh ctest --test-dir build-asan -L "unit|integration" \
    -R "$crypto_tests" --output-on-failure || status=1
ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" \
    bash scripts/with-test-env.sh ctest --test-dir build-asan -j2 -L "unit|integration" \
    -R "$media_tests" --output-on-failure || status=1
exit $status
