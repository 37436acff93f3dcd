#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ (the whole library instrumented) and runs each for a number of seconds.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# Targets: fuzz_http_request_head, fuzz_signal_message, fuzz_beacon (default: all three). Each
# builds only the layer it tests. The corpus grows in
# build-fuzz/corpus/<target>/, seeded from fuzz/corpus/<target>/; inputs that crash are written
# to build-fuzz/artifacts/. Exits non-zero when any target found a crash. Installs the project's
# build packages, clang and the fuzzer runtime when they are missing (needs root then).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_http_request_head fuzz_signal_message fuzz_beacon)
build="${GLIMMORA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

bash "$root/scripts/deps.sh"
if ! command -v clang++ >/dev/null ||
    ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "Installing clang and the libFuzzer runtime"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi

# Coverage instrumentation and sanitizers for everything; the fuzz targets add the fuzzer's own
# main. Frame pointers make the sanitizers' stacks readable; a UBSan finding stops the run.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DGLIMMORA_BUILD_FUZZ=ON -DGLIMMORA_BUILD_TESTS=OFF -DGLIMMORA_BUILD_BENCH=OFF
cmake --build "$build" --target "${targets[@]}"

dict_of() {
    case "$1" in
    fuzz_http_request_head) echo "$root/fuzz/http.dict" ;;
    fuzz_signal_message | fuzz_beacon) echo "$root/fuzz/json.dict" ;;
    esac
}

failed=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts"
    mkdir -p "$corpus" "$artifacts"
    dict=()
    [[ -n "$(dict_of "$target")" ]] && dict=(-dict="$(dict_of "$target")")
    echo "== $target for $seconds s =="
    # The first directory receives new inputs; the seeds in the source tree stay as they are.
    if ! UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/$target" \
        -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$artifacts/$target-" "${dict[@]}" \
        "$corpus" "$root/fuzz/corpus/$target"; then
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "Crashes found by: ${failed[*]} (inputs in $build/artifacts/)"
    exit 1
fi
echo "No crashes found."
