#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the project a second time with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/: only what scripts/test-sanitizers.sh runs. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Only what this stage runs is built (the `sanitizer_tests` target: no program, no application
# library, no end-to-end tests). Instrumented code runs several times slower: every test's own
# time-out is scaled for it. -O1, as the sanitizers' own documentation advises: reports keep
# their stacks, and the instrumented code compiles much faster than at -O2. Line tables only
# (-g1): a report still names files and lines, and the compiler spends 10-20 % less time than
# with full debug information. (The normal build keeps scripts/build.sh's flags, so that the two
# share one build folder.)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DGLIMMORA_BUILD_BENCH=OFF -DGLIMMORA_TIMEOUT_SCALE=3 "$@"
cmake --build build-asan --target sanitizer_tests
