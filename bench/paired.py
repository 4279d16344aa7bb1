#!/usr/bin/env python3
"""Times two commands in turn - ours, the peer, ours, the peer... - so that a
machine whose speed drifts during the run slows both sides alike.

  paired.py RUNS PREPARE OURS PEER

Each command is a shell command line; PREPARE runs before every timed run
(untimed).  One warm-up pair is not counted; then pairs are run until there
are RUNS of them and, for quick commands, until each side has run for three
seconds.  Prints "OURS s | PEER s | RATIOx": the median time of each side and
the median of the pairs' ratios.
"""
import statistics
import subprocess
import sys
import time


def timed(command, prepare):
    subprocess.run(prepare, shell=True, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.perf_counter()
    subprocess.run("exec " + command, shell=True, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    runs, prepare, ours, peer = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    timed(ours, prepare)
    timed(peer, prepare)
    a, b = [], []
    while len(a) < runs or (sum(a) < 3 and sum(b) < 3 and len(a) < 1000):
        a.append(timed(ours, prepare))
        b.append(timed(peer, prepare))
    ratio = statistics.median(x / y for x, y in zip(a, b) if y > 0)
    print(f"{statistics.median(a):.3f} s | {statistics.median(b):.3f} s | {ratio:.2f}x")
    print(f"{len(a)} pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
