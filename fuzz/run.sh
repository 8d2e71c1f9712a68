#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for FUZZ_SECONDS
# seconds (default 30) on a copy of its committed seed corpus. Exits
# non-zero when any target finds a crash, a broken property, a leak or a
# hang. Usage: fuzz/run.sh [settings|rasterizer|detector ...]
#   FUZZ_SECONDS=600 fuzz/run.sh rasterizer   run one target longer
#   FUZZ_KEEP_CORPUS=1                       keep growing the working corpus
#                                            from earlier runs
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="$ROOT/build-fuzz"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then TARGETS=(settings rasterizer detector); fi

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz/run.sh: clang++ is missing (Debian packages clang and libclang-rt-14-dev)" >&2
    exit 1
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    GEN=()
    if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
    CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=
fi
cmake --build "$BUILD" --parallel "${FUZZ_JOBS:-$(nproc)}"

# A small quarantine keeps ASan from touching fresh pages on every run; the
# harnesses write their temporary files to memory where it can.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

failed=()
for target in "${TARGETS[@]}"; do
    case "$target" in
        settings)   opts=(-max_len=4096 -len_control=0 -timeout=30 "-dict=$ROOT/fuzz/settings.dict") ;;
        # PDFs need room to grow from the first run on.
        rasterizer) opts=(-max_len=16384 -len_control=0 -timeout=60) ;;
        detector)   opts=(-max_len=16384 -timeout=30) ;;
        *) echo "fuzz/run.sh: unknown target $target" >&2; exit 2 ;;
    esac
    work="$BUILD/run/$target"
    if [ "${FUZZ_KEEP_CORPUS:-0}" != 1 ]; then rm -rf "$work"; fi
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -n "$ROOT/fuzz/corpus/$target/"* "$work/corpus/"
    echo "== fuzz_$target for ${FUZZ_SECONDS}s"
    # The settings harness works inside its own folder, so every path
    # given to libFuzzer is absolute.
    if "$BUILD/fuzz_$target" "${opts[@]}" -max_total_time="$FUZZ_SECONDS" \
        -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log.txt" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$work/log.txt" || true
    else
        failed+=("$target")
        # The report of what went wrong, without libFuzzer's progress lines.
        grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse|INITED)' "$work/log.txt" | tail -n 80
        echo "fuzz_$target FAILED; inputs kept in $work/artifacts (log: $work/log.txt)"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing found problems in: ${failed[*]}" >&2
    exit 1
fi
echo "Fuzzing found nothing."
