#!/bin/sh
# Runs dornavy-batch over PDFs with both detectors and records what it made:
# the --json output (timings and the scratch folder taken out) and a hash of
# every page image and crop file. Two records compared tell whether a change
# to the program changed any page, box or crop file:
#
#   bench/same_output.sh BATCH OUT.txt PDF...
#   diff before.txt after.txt
set -eu
batch=$(realpath "$1")
out=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$out"
for pdf in "$@"; do
    for detector in ink figures; do
        rm -rf "$work/run"
        mkdir -p "$work/run"
        cp "$pdf" "$work/run/doc.pdf"
        code=0
        (cd "$work/run" && "$batch" --quiet --json --detector "$detector" doc.pdf > json.txt 2> errors.txt) || code=$?
        {
            echo "== $(basename "$pdf") $detector exit $code"
            sed -e 's/"times_ms":{[^}]*}//' -e "s|$work/run/||g" "$work/run/json.txt"
            sed -e "s|$work/run/||g" "$work/run/errors.txt"
            (cd "$work/run" && find resources crop -type f -print0 2>/dev/null | sort -z | xargs -0 -r sha1sum)
        } >> "$out"
    done
done
