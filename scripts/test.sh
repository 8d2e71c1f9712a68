#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: once in
# the Release build, once in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak detection on), then the fuzz targets for a
# short while each.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
./scripts/deps.sh

echo "== Release build and tests"
./scripts/build.sh build
(cd build && ctest --output-on-failure --timeout 900)

echo "== Sanitizer build and tests"
SAN_FLAGS="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [ ! -f build-asan/CMakeCache.txt ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build build-asan --parallel "$(nproc)"
# allocator_may_return_null: the rasterizer's tests ask for absurd page
# sizes on purpose and expect the failed allocation to be reported.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure --timeout 1800)
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

if [ -x fuzz/run.sh ]; then
    echo "== Fuzzing"
    FUZZ_SECONDS="${FUZZ_SECONDS:-30}" ./fuzz/run.sh
fi
echo "All tests passed."
