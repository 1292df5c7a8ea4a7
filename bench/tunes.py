#!/usr/bin/env python3
"""Tunes side by side against simulated boxes under load: the tune on the
waits alone (the defaults) and the confirmed tune (ConfirmTune=1), each
20 times to channel 5 for each launch delay, every delay jittered by a
fifth either way. For each it counts the tunes that ended with Philo
playing channel 5 and gives the median and the worst time from the run's
start to that play, then the targets.

  bench/tunes.py BUILD_DIR [TUNES]

BUILD_DIR holds zapline and tools/zapline-sim (say build/linux-package, the
programs users run). The simulators play on 127.0.1.x, one a tune, all the
tunes of one row at once: nothing leaves the machine. Not a test: it takes
a few minutes of real waits.
"""

import os
import pathlib
import statistics
import subprocess
import sys
import time

import simulated

DELAYS_MS = [500, 2000, 5000, 8000, 12000, 20000]
CHANNEL = 5
# The defaults' guide waits: MenuDrawWaitTime, and MenuScrollWaitTime for
# each Down.
GUIDE_MS = 2000 + (CHANNEL - 1) * 150
STARTUP_MS, BUFFER_MS = 300, 700  # the simulated player's, after the last Select
MODES = {"waits alone": "", "confirmed": "ConfirmTune=1\r\n"}


def one_tune(build, address, delay, seed, settings, result):
    """Starts a simulator, runs one tune against it, and notes when (and
    whether) Philo played channel 5."""
    low, high = int(delay * 0.8), int(delay * 1.2)
    folder = simulated.program_folder(build, "zapline-tunes-", "[Roku1]\r\n" + settings)
    try:
        sim = simulated.Simulator(build, folder, address, 120,
                                  ["--launch-delay", f"{low}-{high}", "--seed", str(seed),
                                   "--startup", str(STARTUP_MS), "--buffer", str(BUFFER_MS)])
        plays = sim.plays
        start = time.monotonic()
        subprocess.run([str(folder / "zapline"), "Roku1", str(CHANNEL), address],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       env={**os.environ, "LC_ALL": "C"})
        ended = time.monotonic()
        # The player's startup and buffering may outlast the run.
        time.sleep((STARTUP_MS + BUFFER_MS) / 1000 + 1)
        sim.stop()
        last = plays[-1] if plays else None
        result.update(played=bool(last) and last[1] == CHANNEL,
                      seconds=(last[0] - start) if last else None, run=ended - start)
    finally:
        simulated.remove(folder)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1]).resolve()
    tunes = int(argv[2]) if len(argv) > 2 else 20
    rows, missed = [], []
    for mode, settings in MODES.items():
        for delay in DELAYS_MS:
            results = simulated.side_by_side(tunes, lambda i, r: one_tune(
                build, f"127.0.1.{10 + i}", delay, 1000 + i, settings, r))
            good = [r["seconds"] for r in results if r.get("played")]
            median = statistics.median(good) if good else None
            worst = max(good) if good else None
            rows.append((mode, delay, len(good), tunes, median, worst))
            if mode == "confirmed":
                if len(good) < tunes:
                    missed.append(f"confirmed, {delay} ms launch: {len(good)} of {tunes} play channel 5")
                bound = (delay + GUIDE_MS + STARTUP_MS + BUFFER_MS) / 1000 + 1
                if median is None or median > bound:
                    missed.append(f"confirmed, {delay} ms launch: median {median} s over {bound:.1f} s")
    print(f"{'tune':12} {'launch':>7} {'plays ch.5':>11} {'median s':>9} {'worst s':>8}")
    for mode, delay, good, total, median, worst in rows:
        fmt = lambda v: "-" if v is None else f"{v:.1f}"
        print(f"{mode:12} {delay / 1000:>6.1f}s {good:>5} of {total:<3} {fmt(median):>9} {fmt(worst):>8}")
    print()
    print("targets: the confirmed tune plays channel 5 in every tune up to a 20 s launch, and its")
    print("median time to play is within 1 s of the launch delay plus the guide waits"
          f" ({GUIDE_MS} ms) and the player's start ({STARTUP_MS + BUFFER_MS} ms)")
    for line in missed:
        print("  missed:", line)
    print("  all met" if not missed else f"  {len(missed)} missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
