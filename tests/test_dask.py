"""The cluster driver on a local Dask cluster, with a worker killed mid-run.

    python3 test_dask.py --driver scale/dornavy_dask.py --batch dornavy-batch
                         --bench dornavy-bench

A scheduler and two workers run on 127.0.0.1. The driver takes a small
collection of its own making (one bad document among them) in chunks; when the
first chunk has recorded a document, a worker that is running a chunk is
killed with everything it started, as when its machine goes down. The merged
manifest and the crop files must then equal those of one dornavy-batch run
over the same list: every document once, nothing lost.
Exits 77 (skipped) when Dask's distributed cannot be imported.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

try:
    from distributed import Client
except ImportError:
    print("skipped: Dask's distributed cannot be imported (scripts/deps.sh installs it)")
    sys.exit(77)

DEADLINE_S = 120  # for each wait; a run that takes longer is stuck


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    # The port is free when we let it go; nothing else here takes ports.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        check(time.monotonic() < deadline, "timed out waiting for " + what)
        time.sleep(0.05)


def make_collection(bench, folder):
    """Documents of one to three pages, one name in two folders, and a bad
    'PDF' in the middle of the list. Returns the list's paths."""
    samples = []
    for pages in (1, 2, 3):
        path = os.path.join(folder, "sample-%d.pdf" % pages)
        subprocess.run([bench, "--make-sample", path, "--pages", str(pages)], check=True,
                       stdout=subprocess.DEVNULL, timeout=DEADLINE_S)
        samples.append(path)
    paths = []
    for i in range(8):
        sub = os.path.join(folder, "shelf-%d" % (i % 2))
        os.makedirs(sub, exist_ok=True)
        paths.append(os.path.join(sub, "paper-%d.pdf" % (i // 2)))
        shutil.copyfile(samples[i % 3], paths[-1])
    bad = os.path.join(folder, "shelf-0", "damaged.pdf")
    with open(bad, "wb") as f:
        f.write(b"%PDF-1.4\nthis is no PDF after its first line\n")
    paths.insert(len(paths) // 2, bad)
    return paths


def records(manifest, out_dir):
    """The manifest's records in order, the run's own parts made comparable:
    times dropped, page and crop paths taken relative to the output folder."""
    found = []
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            record = json.loads(line)
            record.pop("times_ms", None)
            record["crops"] = [os.path.relpath(c, out_dir) for c in record["crops"]]
            for page in record["pages"]:
                page["path"] = os.path.relpath(page["path"], out_dir)
            found.append(record)
    return found


def crop_files(out_dir):
    """Every file under a crop folder of the output, by its path in the output."""
    files = {}
    for root, _, names in os.walk(out_dir):
        if os.path.basename(root) != "crop":
            continue
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, out_dir)] = f.read()
    return files


def run(args, work):
    python = sys.executable
    listed = make_collection(args.bench, work)
    list_path = os.path.join(work, "list.txt")
    with open(list_path, "w", encoding="utf-8") as f:
        # Relative paths: the driver hands the workers absolute ones.
        f.writelines(os.path.relpath(p, work) + "\n" for p in listed)

    # What one machine makes of the list.
    single_out = os.path.join(work, "single")
    single_manifest = os.path.join(work, "single.jsonl")
    single = subprocess.run([args.batch, "--quiet", "--jobs", "1", "--manifest", single_manifest,
                             "--out", single_out] + listed,
                            cwd=work, stderr=subprocess.PIPE, text=True, timeout=DEADLINE_S)
    check(single.returncode == 1, "the single run ended with %d, not 1 for its bad document: %s"
          % (single.returncode, single.stderr))

    processes = []

    def start(name, command):
        log = open(os.path.join(work, name + ".log"), "w")
        # A session of its own, so that killing it takes what it started too.
        processes.append(subprocess.Popen(command, cwd=work, stdout=log, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL, start_new_session=True))
        log.close()
        return processes[-1]

    try:
        scheduler = "tcp://127.0.0.1:%d" % free_port()
        start("scheduler", [python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                            "--port", scheduler.rsplit(":", 1)[1], "--no-dashboard",
                            # its plain HTTP server would take 8787, maybe another's
                            "--dashboard-address", "127.0.0.1:0"])
        workers = {}
        for i in range(2):
            address = "tcp://127.0.0.1:%d" % free_port()
            workers[address] = start("worker-%d" % i, [
                python, "-m", "distributed.cli.dask_worker", scheduler, "--host", "127.0.0.1",
                "--worker-port", address.rsplit(":", 1)[1], "--nthreads", "1", "--no-nanny",
                "--no-dashboard", "--local-directory", os.path.join(work, "worker-%d" % i)])
        with Client(scheduler, timeout="%ds" % DEADLINE_S) as client:
            client.wait_for_workers(2, timeout=DEADLINE_S)

            dask_out = os.path.join(work, "dask")
            driver = start("driver", [python, args.driver, "list.txt", "--scheduler", scheduler,
                                      "--out", "dask", "--chunk", "2", "--batch", args.batch])

            # Once a chunk has recorded a document, a worker in the middle of
            # a chunk goes down.
            manifests = os.path.join(dask_out, ".manifests")

            def one_recorded():
                check(driver.poll() is None, "the driver ended before a worker could be killed")
                return os.path.isdir(manifests) and any(
                    name.endswith(".jsonl") and os.path.getsize(os.path.join(manifests, name)) > 0
                    for name in os.listdir(manifests))
            wait_for(one_recorded, "a chunk's first record")
            busy = [address for address, keys in client.processing().items() if keys]
            check(busy, "no worker was running a chunk after the first record")
            victim = workers[busy[0]]
            os.killpg(victim.pid, signal.SIGKILL)
            victim.wait()

            try:
                code = driver.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                raise Failure("the driver did not finish after a worker was killed")
            check(code == 1, "the driver ended with %d, not 1 for the bad document" % code)
            check(len(client.scheduler_info()["workers"]) == 1,
                  "the killed worker is still known to the scheduler")

        expected = records(single_manifest, single_out)
        merged = records(os.path.join(dask_out, "manifest.jsonl"), dask_out)
        check([r["input"] for r in expected] == listed, "the single run did not record the list in order")
        check([r["input"] for r in merged] == listed,
              "the merged manifest does not hold each input once, in list order:\n%s"
              % "\n".join(r["input"] for r in merged))
        for want, got in zip(expected, merged):
            check(got == want, "%s: merged record differs:\n  %s\nsingle run:\n  %s" % (want["input"], got, want))
        check(sum(r["status"] == "failed" for r in merged) == 1, "not exactly the bad document failed")
        # The killed worker's chunk resumed on the other: the documents it had
        # finished were not done again.
        recorded = []
        for name in os.listdir(manifests):
            if name.endswith(".jsonl"):
                recorded += [r["input"] for r in records(os.path.join(manifests, name), dask_out)]
        check(sorted(recorded) == sorted(listed),
              "the chunks did not record each document once:\n%s" % "\n".join(sorted(recorded)))
        check(any(r["crops"] for r in merged), "the collection gave no crops to compare")

        want_files, got_files = crop_files(single_out), crop_files(dask_out)
        check(sorted(got_files) == sorted(want_files), "crop files differ:\n  dask: %s\n  single: %s"
              % (sorted(got_files), sorted(want_files)))
        for name, data in want_files.items():
            check(got_files[name] == data, "%s: crop bytes differ" % name)
    finally:
        for process in processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--bench", required=True)
    args = parser.parse_args()
    # The programs run from the test's own folder.
    args.driver, args.batch, args.bench = map(os.path.abspath, (args.driver, args.batch, args.bench))
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    work = tempfile.mkdtemp(prefix="test_dask-")
    try:
        run(args, work)
    except Failure as e:
        print("FAIL: %s" % e)
        for name in ("driver", "scheduler", "worker-0", "worker-1"):
            log = os.path.join(work, name + ".log")
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    print("--- %s.log (end)\n%s" % (name, f.read()[-3000:]))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS: the merged manifest and crops equal a single run's, with a worker killed mid-run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
