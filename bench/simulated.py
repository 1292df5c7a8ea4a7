"""What the benchmarks beside this file share: a program folder with a copy
of zapline and its settings, and a simulator started on a loopback address
whose "[philo] plays channel N" lines are noted as they come."""

import pathlib
import shutil
import subprocess
import tempfile
import threading
import time


def program_folder(build, prefix, settings):
    """A fresh folder holding zapline and a zapline.ini of `settings`."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    shutil.copy(build / "zapline", folder / "zapline")
    (folder / "zapline.ini").write_bytes(settings.encode())
    return folder


class Simulator:
    """zapline-sim on `address` with `options`, ready once started; `plays`
    holds (monotonic time, channel) for each channel that came to play."""

    def __init__(self, build, folder, address, seconds, options):
        ready = folder / f"ready-{address}"
        self.process = subprocess.Popen(
            [str(build / "tools" / "zapline-sim"), "--address", address, "--seconds", str(seconds),
             *options, "--ready-file", str(ready)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.plays = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        for _ in range(200):
            if ready.exists():
                break
            time.sleep(0.05)

    def _read(self):
        for line in self.process.stdout:
            if "[philo] plays channel " in line:
                self.plays.append((time.monotonic(), int(line.rsplit(" ", 1)[1])))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=5)


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)


def side_by_side(count, one):
    """Runs one(i, result) for i in 0..count-1, each on a thread of its
    own, all at once; returns the results, each a dict it filled."""
    results = [{} for _ in range(count)]
    threads = [threading.Thread(target=one, args=(i, r)) for i, r in enumerate(results)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results
