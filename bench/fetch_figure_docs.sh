#!/bin/sh
# Fetches the Debian documentation packages that hold the labelled PDFs of a
# labels file and unpacks only those PDFs, for score-figures:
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
# "package" and "file" stand on consecutive lines of each document; a file's
# name may hold spaces, so the pairs are split at a tab.
pairs=$(awk -F'"' '/"package":/ { p = $4 } /"file":/ { print p "\t" $4 }' "$labels")
packages=$(echo "$pairs" | cut -f1 | sort -u)
cd "$dir"
for p in $packages; do
    if ! ls "${p}"_*.deb >/dev/null 2>&1; then
        apt-get download "$p"
    fi
    deb=$(ls "${p}"_*.deb | head -n 1)
    list=$(mktemp)
    echo "$pairs" | awk -F'\t' -v p="$p" '$1 == p { print "./" $2 }' | sort -u >"$list"
    # Some of these packages unpack to gigabytes; take the labelled files only.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C root -T "$list" 2>/dev/null || true
    # A few packages ship a PDF gzipped, as FILE.pdf.gz: take that and unpack it.
    while IFS= read -r f; do
        if [ ! -f "root/$f" ]; then
            dpkg-deb --fsys-tarfile "$deb" | tar -x -C root "$f.gz"
            gunzip -f "root/$f.gz"
        fi
    done <"$list"
    rm -f "$list"
done
echo "unpacked into $dir/root"
