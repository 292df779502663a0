#!/usr/bin/env python3
"""ospush7.exe under wine against the Linux ospush7 in the same rig: the time to the first screen
(a cold start of wine and warm ones) and the download rate over a pseudo-terminal (no line to
pace it) to the CPU simulator, whose --timing gives the seconds from the first image byte to the
last. A benchmark, not a test: it prints figures and passes no judgement.

Usage: bash bench/wine_bench.sh [build-dir-prefix]     (builds, makes the wine prefix, runs this)
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "wine"))
import wine_e2e as rig_lib  # noqa: E402


def linux_env(rig):
    # The Linux binary's own names for COM1 and COM2: the simulator's line, and nothing.
    return {"OSPUSH7_COM1": os.path.join(rig.rig, "ttyCOM1"),
            "OSPUSH7_COM2": os.path.join(rig.rig, "ttyCOM2")}


def first_screen(rig, program=None):
    """Seconds from starting the pane to step (1) on it."""
    d = rig_lib.case_dir(rig, {"OS.IMG": b"abc"})
    sim = rig_lib.Sim(rig)
    env = linux_env(rig) if program else None
    started = time.monotonic()
    run = rig_lib.Run(rig, ["1", "OS.IMG"], d, env, program)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if any("(1) Connect" in row for row in run.screen()):
                return time.monotonic() - started
            time.sleep(0.005)
        raise SystemExit("no first screen")
    finally:
        run.close()
        sim.stop()


def download(rig, size, program=None):
    """Bytes per second over the pseudo-terminal, by the simulator's clock."""
    image = rig_lib.sample(size)
    d = rig_lib.case_dir(rig, {"OS.IMG": image})
    sim = rig_lib.Sim(rig, "--timing")
    env = linux_env(rig) if program else None
    run = rig_lib.Run(rig, ["1", "OS.IMG"], d, env, program)
    try:
        run.answer(("(2)", ["Enter"]), ("(3)", ["Enter"]))
        status = run.wait_for_exit(timeout=600)
        report = sim.report()
        if status != 0 or report["saved"] != image:
            raise SystemExit("download failed: status %r, %d bytes" % (status, len(report["saved"])))
        return size / float(report["seconds"])
    finally:
        run.close()
        sim.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("--size", type=int, default=1 << 20)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    rig = rig_lib.Rig(os.path.abspath(options.exe), os.path.abspath(options.sim),
                      os.path.abspath(options.rig))
    linux = os.path.abspath(options.linux)
    try:
        subprocess.run(["wineserver", "-k"], env=rig.env, check=False)
        cold = first_screen(rig)
        warm = [first_screen(rig) for _ in range(options.repeat)]
        native = [first_screen(rig, linux) for _ in range(options.repeat)]
        print("first screen: wine cold %.3f s, wine warm median %.3f s, Linux median %.3f s"
              % (cold, statistics.median(warm), statistics.median(native)))
        wine_rates = [download(rig, options.size) for _ in range(options.repeat)]
        linux_rates = [download(rig, options.size, linux) for _ in range(options.repeat)]
        print("download of %d bytes over a pseudo-terminal, median of %d: wine %.0f bytes/s, "
              "Linux %.0f bytes/s (9600 baud 8O1 is 873 bytes/s)"
              % (options.size, options.repeat, statistics.median(wine_rates),
                 statistics.median(linux_rates)))
    finally:
        rig.close()


if __name__ == "__main__":
    main()
