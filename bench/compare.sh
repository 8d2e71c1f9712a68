#!/usr/bin/env bash
# Times the route people take by hand today on the same pages as the
# rasterizer job: pdftoppm at 300 dpi, Pillow's Lanczos filter down to 1600
# pixels wide, JPEG at quality 95 with 300 dpi recorded. Prints both timings
# and how many times faster the job is.
#
#   bench/compare.sh PDF [--pages N] [--repeat R] [--format ppm|png]
#
# --format is what pdftoppm writes between the two steps: ppm (default, the
# quickest hand-made route) or png (what most scripts use). The job's time
# comes from dornavy-bench; set DORNAVY_BENCH to its path when it is not in
# a build folder of this checkout or on PATH. Installs poppler-utils and
# python3-pil from Debian when they are missing.

set -euo pipefail

usage() {
    sed -n '8,9p' "$0" | sed 's/^#   //' >&2
    exit 2
}

pdf=""
pages=10
repeat=3
format=ppm
while [ $# -gt 0 ]; do
    case "$1" in
        --pages) [ $# -ge 2 ] || usage; pages=$2; shift 2 ;;
        --repeat) [ $# -ge 2 ] || usage; repeat=$2; shift 2 ;;
        --format) [ $# -ge 2 ] || usage; format=$2; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "compare.sh: unknown option $1" >&2; usage ;;
        *) [ -z "$pdf" ] || usage; pdf=$1; shift ;;
    esac
done
[ -n "$pdf" ] || usage
[ -f "$pdf" ] || { echo "compare.sh: $pdf: no such file" >&2; exit 2; }
case "$pages$repeat" in *[!0-9]*) usage ;; esac
[ "$pages" -ge 1 ] && [ "$repeat" -ge 1 ] || usage
case "$format" in ppm|png) ;; *) usage ;; esac
pdf=$(realpath "$pdf")

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

# ----------------------------------------------------------------- tools

install_debian() {
    local run=()
    [ "$(id -u)" -eq 0 ] || run=(sudo)
    echo "compare.sh: installing $* from Debian" >&2
    export DEBIAN_FRONTEND=noninteractive
    if ! "${run[@]}" apt-get install -y --no-install-recommends "$@" >/dev/null; then
        "${run[@]}" apt-get update >/dev/null
        "${run[@]}" apt-get install -y --no-install-recommends "$@" >/dev/null
    fi
}

# A python3 that has Pillow: the one on PATH, else Debian's (python3-pil
# installs into Debian's own python3, which PATH may not lead to).
find_python() {
    local p
    for p in "$(command -v python3 || true)" /usr/bin/python3; do
        if [ -x "$p" ] && "$p" -c 'import PIL' 2>/dev/null; then
            echo "$p"
            return
        fi
    done
}

missing=()
command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null || missing+=(poppler-utils)
python=$(find_python)
[ -n "$python" ] || missing+=(python3-pil)
[ ${#missing[@]} -eq 0 ] || install_debian "${missing[@]}"
[ -n "$python" ] || python=$(find_python)
[ -n "$python" ] || { echo "compare.sh: no python3 with Pillow" >&2; exit 1; }

bench=${DORNAVY_BENCH:-}
if [ -z "$bench" ]; then
    for candidate in "$root"/build*/dornavy-bench "$(command -v dornavy-bench || true)"; do
        if [ -x "$candidate" ]; then
            bench=$candidate
            break
        fi
    done
fi
[ -n "$bench" ] && [ -x "$bench" ] || {
    echo "compare.sh: dornavy-bench not found; build it or set DORNAVY_BENCH" >&2
    exit 2
}

# The same pages as the job: the first N, at most ten.
count=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
[ -n "$count" ] && [ "$count" -ge 1 ] || { echo "compare.sh: $pdf: no pages" >&2; exit 1; }
[ "$pages" -le "$count" ] || pages=$count
[ "$pages" -le 10 ] || pages=10

# -------------------------------------------------------- hand-made route

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/resize.py" <<'PY'
import glob, os, sys
from PIL import Image

lanczos = getattr(Image, "Resampling", Image).LANCZOS
folder = sys.argv[1]
for path in sorted(glob.glob(os.path.join(folder, "page-*"))):
    with Image.open(path) as page:
        page = page.convert("RGB")
        width, height = page.size
        out = page.resize((1600, int(height * (1600 / width))), lanczos)
        out.save(os.path.splitext(path)[0] + ".jpg", "JPEG", quality=95, dpi=(300, 300))
PY

ppm_flag=()
[ "$format" = png ] && ppm_flag=(-png)

# The two routes take turns, so that both see the same load on the machine.
hand_times=()
job_times=()
for ((r = 0; r < repeat; r++)); do
    out="$scratch/run$r"
    mkdir "$out"
    start=$(date +%s%N)
    pdftoppm -r 300 -f 1 -l "$pages" "${ppm_flag[@]}" "$pdf" "$out/page"
    "$python" "$scratch/resize.py" "$out"
    end=$(date +%s%N)
    made=$(find "$out" -name 'page-*.jpg' | wc -l)
    [ "$made" -eq "$pages" ] || { echo "compare.sh: hand-made route wrote $made of $pages pages" >&2; exit 1; }
    hand_times+=("$(( (end - start) / 1000 ))")
    rm -rf "$out"

    job=$("$bench" "$pdf" --pages "$pages" --repeat 1 --stages render-job --raw |
          awk '$1 == "render-job" { printf "%d", $3 * 1000 }')
    [ -n "$job" ] || { echo "compare.sh: dornavy-bench gave no time" >&2; exit 1; }
    job_times+=("$job")
done

stats() {  # microseconds in, "min median" in ms out
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 / 1000 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.1f %.1f\n", v[1], m }'
}
read -r hand_min hand_median < <(stats "${hand_times[@]}")
read -r job_min job_median < <(stats "${job_times[@]}")

printf 'compare.sh: %s, %d page(s), %d repeat(s), pdftoppm writing %s\n' \
    "$(basename "$pdf")" "$pages" "$repeat" "$format"
printf '%-36s %10s %10s %10s\n' route "min ms" "median ms" "ms/page"
printf '%-36s %10.1f %10.1f %10.1f\n' "pdftoppm + Pillow Lanczos + JPEG 95" \
    "$hand_min" "$hand_median" "$(awk -v t="$hand_median" -v n="$pages" 'BEGIN { print t / n }')"
printf '%-36s %10.1f %10.1f %10.1f\n' "rasterizer job" \
    "$job_min" "$job_median" "$(awk -v t="$job_median" -v n="$pages" 'BEGIN { print t / n }')"
awk -v h="$hand_min" -v j="$job_min" -v hm="$hand_median" -v jm="$job_median" 'BEGIN {
    printf "the job is %.2fx faster (min), %.2fx (median)\n", h / j, hm / jm }'
