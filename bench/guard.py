#!/usr/bin/env python3
"""Guarded recordings against simulated boxes whose Philo stops by itself:
for each kind of stop (the prompt that pauses the player, the fall back to
the home screen, the stream that drops), STOPS recordings side by side,
each tuned once, then watched by a watchdog run every PERIOD_S seconds, as
a scheduler would start it. Each stop comes at another point of the
watchdog's period. For each kind it counts the stops mended (Philo playing
channel 5 again) and gives the median and the worst time from the stop to
that play, then the target: every stop mended within one watchdog period
plus the look (GuardLookTime) and a tune.

  bench/guard.py BUILD_DIR [STOPS]

BUILD_DIR holds zapline and tools/zapline-sim (say build/release). The
simulators play on 127.0.2.x, one a recording, all of one kind at once:
nothing leaves the machine. Not a test: it takes a minute or two of real
waits.
"""

import os
import pathlib
import statistics
import subprocess
import sys
import time

import simulated

KINDS = ["prompt", "home", "drop"]
CHANNEL = 5
PERIOD_S = 5.0  # the watchdog's period: short, so that the benchmark takes minutes
LOOK_MS = 3000  # GuardLookTime
FIRST_STOP_MS = 4000  # the first stop's time into the play; each next one later
# What a confirmed tune of channel 5 takes on these waits and this player:
# Home, the launch, the guide's waits, the player's start, and a second
# to spare.
TUNE_S = (300 + 300 + 300 + (CHANNEL - 1) * 100 + 300 + 300) / 1000 + 1
SETTINGS = ("[Roku1]\r\nAppID=12345\r\nHomeWaitTime=300\r\nLaunchWaitTime=300\r\n"
            "MenuDrawWaitTime=300\r\nMenuScrollWaitTime=100\r\nPlayWaitTime=0\r\n"
            f"ConfirmTune=1\r\nGuardRecording=1\r\nGuardLookTime={LOOK_MS}\r\n")


def one_recording(build, address, kind, stop_ms, result):
    """Starts a simulator that records and stops Philo `stop_ms` into each
    play, tunes it once, and runs the watchdog every PERIOD_S until Philo
    plays again or the bound is long past."""
    folder = simulated.program_folder(build, "zapline-guard-", SETTINGS)
    env = {**os.environ, "LC_ALL": "C"}
    try:
        sim = simulated.Simulator(build, folder, address, 300,
                                  ["--recording", "--startup", "100", "--buffer", "200",
                                   "--stop-after", str(stop_ms), "--stop-as", kind])
        plays = sim.plays
        run = lambda *args: subprocess.run([str(folder / "zapline"), *args],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           timeout=300, env=env)
        run("Roku1", str(CHANNEL), address)
        tick = time.monotonic()
        if not plays:
            sim.stop()
            result.update(mended=False, seconds=None)
            return
        stop = plays[0][0] + stop_ms / 1000
        give_up = stop + 3 * (PERIOD_S + LOOK_MS / 1000 + TUNE_S)
        while len(plays) < 2 and time.monotonic() < give_up:
            run("Roku1", "0", address, address)
            # The next start on the scheduler's beat; one still running is
            # not started twice, as Task Scheduler and systemd timers do.
            tick += PERIOD_S
            while tick < time.monotonic():
                tick += PERIOD_S
            time.sleep(max(0.0, tick - time.monotonic()))
        sim.stop()
        again = plays[1] if len(plays) > 1 else None
        result.update(mended=bool(again) and again[1] == CHANNEL,
                      seconds=(again[0] - stop) if again else None)
    finally:
        simulated.remove(folder)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1]).resolve()
    stops = int(argv[2]) if len(argv) > 2 else 10
    bound = PERIOD_S + LOOK_MS / 1000 + TUNE_S
    rows, missed = [], []
    for kind in KINDS:
        # Spread over one period, so that each stop meets the watchdog at
        # another point of it.
        results = simulated.side_by_side(stops, lambda i, r: one_recording(
            build, f"127.0.2.{10 + i}", kind, FIRST_STOP_MS + int(i * PERIOD_S * 1000 / stops), r))
        good = [r["seconds"] for r in results if r.get("mended")]
        median = statistics.median(good) if good else None
        worst = max(good) if good else None
        rows.append((kind, len(good), stops, median, worst))
        if len(good) < stops:
            missed.append(f"{kind}: {len(good)} of {stops} stops mended")
        if worst is None or worst > bound:
            missed.append(f"{kind}: worst {worst} s over {bound:.1f} s")
    print(f"{'stop':8} {'mended':>10} {'median s':>9} {'worst s':>8}")
    for kind, good, total, median, worst in rows:
        fmt = lambda v: "-" if v is None else f"{v:.1f}"
        print(f"{kind:8} {good:>4} of {total:<3} {fmt(median):>9} {fmt(worst):>8}")
    print()
    print(f"target: every stop mended within one watchdog period ({PERIOD_S:.0f} s) plus the look"
          f" ({LOOK_MS / 1000:.0f} s) and a tune ({TUNE_S:.1f} s): {bound:.1f} s")
    for line in missed:
        print("  missed:", line)
    print("  all met" if not missed else f"  {len(missed)} missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
