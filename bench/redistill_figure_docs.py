#!/usr/bin/env python3
"""Writes the labelled pages of a labels file again through Ghostscript's PDF
writer, for scoring the figure detector on the same pages as another writer
makes them (fonts rewritten, text shown a piece at a time, other font boxes):

    bench/redistill_figure_docs.py LABELS ROOT OUT_DIR
    score-figures --root OUT_DIR/root OUT_DIR/labels.json

ROOT is the folder bench/fetch_figure_docs.sh unpacked the documents into.
Only the labelled pages are kept, in their order, so OUT_DIR/labels.json
numbers them anew; the page images, and so the boxes, stay the same. Needs
`gs` (Debian's ghostscript package), which the program itself never uses.
"""
import json
import os
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    labels, root, out = sys.argv[1:]
    with open(labels, encoding="utf-8") as f:
        src = json.load(f)
    result = {"about": src["about"], "documents": {}}
    for name, doc in src["documents"].items():
        pages = sorted(doc["pages"], key=int)
        target = os.path.join(out, "root", doc["file"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # The pages' own rotation stays: Ghostscript would otherwise turn a
        # page to suit its text.
        done = subprocess.run(
            ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
             "-dAutoRotatePages=/None", "-sPageList=" + ",".join(pages),
             "-o", target, os.path.join(root, doc["file"])],
            capture_output=True, timeout=600)
        if done.returncode != 0:
            print(f"{name}: left out, Ghostscript failed: {done.stderr.decode(errors='replace')[:200]}",
                  file=sys.stderr)
            continue
        entry = dict(doc)
        entry["pages"] = {str(i + 1): doc["pages"][p] for i, p in enumerate(pages)}
        result["documents"][name] = entry
    with open(os.path.join(out, "labels.json"), "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
