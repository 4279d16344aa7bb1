#!/usr/bin/env python3
"""Times two commands in turn - ours, the peer, ours, the peer... - so that a
machine whose speed drifts during the run slows both sides alike.

  paired.py RUNS PREPARE OURS PEER [SPREAD]

Each command is a shell command line; PREPARE runs before every timed run
(untimed).  One warm-up pair is not counted; then pairs are run until there
are RUNS of them and, for quick commands, until each side has run for three
seconds; with SPREAD (a fraction, 0.10 for 10%) pairs are added, up to 100
(or PAIRS_MAX from the environment, for runs of seconds), until the spread of
the pairs' ratios is below it.  Prints "OURS s | PEER s |
RATIOx | SPREAD% of N pairs | CPUx": the median time of each side, the median
of the pairs' ratios and their spread, the interquartile range of the ratios
over their median, and the median ratio of the processor time (user and
system, every process of the command) of each pair.  On a loaded machine
the processor time tells more than the time on the clock: a pipeline of
three processes gets three shares of the processors where one process gets
one.
"""
import os
import resource
import statistics
import subprocess
import sys
import time


def timed(command, prepare):
    subprocess.run(prepare, shell=True, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run("exec " + command, shell=True, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu.append(now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime)
    return wall


cpu = []  # processor time of every timed run, in turn


def spread(ratios):
    if len(ratios) < 4:
        return float("inf")
    q = statistics.quantiles(ratios, n=4)
    return (q[2] - q[0]) / statistics.median(ratios)


def main():
    runs, prepare, ours, peer = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    aim = float(sys.argv[5]) if len(sys.argv) > 5 else None
    most = int(os.environ.get("PAIRS_MAX", "100"))
    timed(ours, prepare)
    timed(peer, prepare)
    del cpu[:]
    a, b = [], []

    def ratios():
        return [x / y for x, y in zip(a, b) if y > 0]

    while (len(a) < runs or (sum(a) < 3 and sum(b) < 3 and len(a) < 1000)
           or (aim is not None and len(a) < most and spread(ratios()) >= aim)):
        a.append(timed(ours, prepare))
        b.append(timed(peer, prepare))
    r = ratios()
    c = [x / y for x, y in zip(cpu[0::2], cpu[1::2]) if y > 0]
    print(f"{statistics.median(a):.3f} s | {statistics.median(b):.3f} s | "
          f"{statistics.median(r):.2f}x | {100 * spread(r):.0f}% of {len(a)} pairs | "
          f"{statistics.median(c):.2f}x")


if __name__ == "__main__":
    main()
