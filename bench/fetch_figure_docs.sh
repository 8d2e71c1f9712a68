#!/bin/sh
# Fetches the Debian documentation packages that hold the labelled PDFs of a
# labels file and unpacks them, for score-figures:
#
#   bench/fetch_figure_docs.sh [LABELS] [DIR]
#   score-figures --root DIR/root LABELS
#
# LABELS defaults to tests/data/figures/dev-labels.json, DIR to
# /tmp/dornavy-figure-docs. The PDFs stay out of the repository.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
labels=${1:-$here/tests/data/figures/dev-labels.json}
dir=${2:-/tmp/dornavy-figure-docs}
mkdir -p "$dir/root"
packages=$(sed -n 's/.*"package": *"\([^"]*\)".*/\1/p' "$labels" | sort -u)
cd "$dir"
for p in $packages; do
    if ! ls "${p}"_*.deb >/dev/null 2>&1; then
        apt-get download "$p"
    fi
    dpkg-deb -x "$(ls "${p}"_*.deb | head -n 1)" root
done
echo "unpacked into $dir/root"
