#!/usr/bin/python3
"""Runs dornavy-batch over a list of documents on a Dask cluster.

    dornavy_dask.py LIST --scheduler ADDRESS [--out DIR] [--chunk K]
                    [--manifest FILE] [--batch PATH] [-- BATCH OPTIONS...]

The list (one path a line, '-' for standard input) is cut into chunks of K
paths; each chunk is one Dask task that runs dornavy-batch on whichever worker
the scheduler picks. Dask does the distribution, the retries and the worker
management; this driver only chunks the list and merges what the chunks
recorded into one manifest, one line per input in list order.

Workers and driver must see the same files under the same paths: the inputs,
DIR and the dornavy-batch program. Each chunk keeps its own manifest under
DIR/.manifests/, and dornavy-batch runs with --resume on it, so a chunk
retried after its worker died skips the documents it had already finished;
running the driver again with the same list and DIR resumes the same way.

Exit code: 0 when every document was done, 1 when any failed or was never
recorded, 2 when the run could not be made (bad arguments, no scheduler).
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

from distributed import Client, as_completed

EXIT_DONE, EXIT_FAILED, EXIT_USAGE = 0, 1, 2

# dornavy-batch options that the driver sets for each chunk itself.
OWN_OPTIONS = {"--manifest", "--out", "--from", "--shard", "--json"}

# How often Dask runs a chunk again after it raised. A chunk whose worker died
# is moved to another worker by the scheduler on its own (up to its
# distributed.scheduler.allowed-failures setting).
RETRIES = 2


def run_chunk(batch, chunk_list, chunk_manifest, out_dir, extra):
    """The task: one chunk through dornavy-batch, on a worker.

    One document at a time: Dask already runs as many tasks at once as the
    worker has threads. A document that fails is recorded as failed in the chunk's manifest and is
    no reason to run the chunk again; anything else (the program missing, a
    usage error, a crash) raises, so that Dask retries the chunk.
    """
    command = [batch, "--quiet", "--jobs", "1", "--manifest", chunk_manifest, "--resume",
               "--out", out_dir, "--from", chunk_list] + extra
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    if done.returncode not in (EXIT_DONE, EXIT_FAILED):
        raise RuntimeError("%s ended with code %d: %s"
                           % (batch, done.returncode, done.stderr.strip()[-2000:]))
    return done.returncode


def read_list(path):
    """The inputs as absolute paths, in order, each once."""
    # Paths are bytes to the system: any that are not UTF-8 go through as
    # they are.
    source = sys.stdin if path == "-" else open(path, encoding="utf-8", errors="surrogateescape")
    with source:
        lines = [line.rstrip("\r\n") for line in source]
    inputs = []
    seen = set()
    for line in lines:
        if not line:
            continue
        # Workers start in folders of their own; they get the path as it is
        # here, relative to where the driver was started.
        absolute = os.path.abspath(line)
        if absolute not in seen:
            seen.add(absolute)
            inputs.append(absolute)
    return inputs


def chunk_name(paths):
    """A chunk's files are named by its paths, so that a run again over the
    same list finds the manifests of the run before."""
    return "chunk-" + hashlib.sha256("\n".join(paths).encode(errors="surrogateescape")).hexdigest()[:16]


def read_records(manifest):
    """The last record of each input in one chunk's manifest, as its line."""
    records = {}
    try:
        with open(manifest, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue  # a line cut short when its worker was killed
                if isinstance(record, dict) and isinstance(record.get("input"), str):
                    records[record["input"]] = (record, line.rstrip("\n") + "\n")
    except FileNotFoundError:
        pass  # the chunk never finished a document
    return records


def write_merged(path, lines):
    # Under a temporary name first: a driver killed while writing leaves the
    # previous manifest whole.
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(
        description="Runs dornavy-batch over a list of documents on a Dask cluster.",
        epilog="Options after -- go to dornavy-batch (for example --pages all or --detector ink).")
    parser.add_argument("list", metavar="LIST", help="the inputs, one path a line; - for standard input")
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS",
                        help="the Dask scheduler, for example tcp://10.0.0.1:8786")
    parser.add_argument("--out", default="dornavy-out", metavar="DIR",
                        help="the output folder every worker can write to (default: dornavy-out)")
    parser.add_argument("--chunk", type=int, default=8, metavar="K",
                        help="documents per task (default: 8)")
    parser.add_argument("--manifest", metavar="FILE",
                        help="the merged manifest (default: DIR/manifest.jsonl)")
    parser.add_argument("--batch", default="dornavy-batch", metavar="PATH",
                        help="dornavy-batch as the workers find it (default: on their PATH)")
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        at = argv.index("--")
        argv, extra = argv[:at], argv[at + 1:]
    args = parser.parse_args(argv)
    if args.chunk < 1:
        parser.error("--chunk takes a whole number from 1")
    for option in extra:
        if option.split("=", 1)[0] in OWN_OPTIONS:
            parser.error("%s is set for each chunk by this driver" % option)

    out_dir = os.path.abspath(args.out)
    manifest = os.path.abspath(args.manifest or os.path.join(out_dir, "manifest.jsonl"))
    batch = os.path.abspath(args.batch) if os.sep in args.batch else args.batch
    try:
        inputs = read_list(args.list)
        manifests_dir = os.path.join(out_dir, ".manifests")
        os.makedirs(manifests_dir, exist_ok=True)
        # One list file per chunk, named after its paths, beside its manifest.
        chunks = []
        for start in range(0, len(inputs), args.chunk):
            paths = inputs[start:start + args.chunk]
            base = os.path.join(manifests_dir, chunk_name(paths))
            with open(base + ".list", "w", encoding="utf-8", errors="surrogateescape") as f:
                f.writelines(p + "\n" for p in paths)
            chunks.append((paths, base + ".list", base + ".jsonl"))
    except OSError as e:
        print("dornavy_dask: %s" % e, file=sys.stderr)
        return EXIT_USAGE

    # The reason each chunk that Dask gave up on failed, by its list file.
    lost = {}
    try:
        with Client(args.scheduler, timeout="30s") as client:
            futures = {client.submit(run_chunk, batch, chunk_list, chunk_manifest, out_dir, extra,
                                     key="dornavy-" + os.path.basename(chunk_list)[:-5],
                                     retries=RETRIES): chunk_list
                       for _, chunk_list, chunk_manifest in chunks}
            for future in as_completed(futures):
                if future.status == "error":
                    lost[futures[future]] = str(future.exception())
                elif future.status != "finished":
                    lost[futures[future]] = "the task was " + future.status
    except OSError as e:
        print("dornavy_dask: scheduler %s: %s" % (args.scheduler, e), file=sys.stderr)
        return EXIT_USAGE

    # One line per input: its last record, or a failed one when no chunk
    # recorded it at all.
    failed = 0
    lines = []
    for paths, chunk_list, chunk_manifest in chunks:
        records = read_records(chunk_manifest)
        for path in paths:
            if path in records:
                record, line = records[path]
            else:
                reason = lost.get(chunk_list, "its chunk stopped early")
                record = {"input": path, "status": "failed", "error": path + ": never recorded: " + reason}
                line = json.dumps(record, ensure_ascii=False) + "\n"
            if record.get("status") != "ok":
                # As dornavy-batch does: one line each, naming the file.
                failed += 1
                print(record.get("error") or path + ": failed", file=sys.stderr)
            lines.append(line)
    try:
        write_merged(manifest, lines)
    except OSError as e:
        print("dornavy_dask: %s: %s" % (manifest, e), file=sys.stderr)
        return EXIT_FAILED
    return EXIT_FAILED if failed else EXIT_DONE


if __name__ == "__main__":
    sys.exit(main())
