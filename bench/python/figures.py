#!/usr/bin/python3
"""Figures of firmware tests in Python: runs bench/python/cases.py with pytest
in this process (the k60sim package of a build tree, its plugin loaded as the
entry point would) and prints each figure beside its goal.

    bench/python/figures.py [BUILD_TREE]     (default out/host)

Wall time of a test: pytest's own durations of its setup (the board fixture
opens the board), call and teardown (closes it). Real time of an exchange: the
simulated time from the command's first character to the end of the answer,
which a real board's line takes as well."""

import os
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TREE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "out/host").resolve()
os.environ.setdefault("K60SIM_FIRMWARE", str(TREE / "cross/FLASH_512KB_PFLASH/Orvane_k60_tower.elf"))
os.environ.setdefault("K60SIM_TEST_IMAGES", str(TREE / "cross/TEST_IMAGES"))
os.environ["PYTEST_DISABLE_PLUGIN_AUTOLOAD"] = "1"
sys.path.insert(0, str(TREE / "python"))
sys.dont_write_bytecode = True

import pytest  # noqa: E402  (after the package's path)


class TestTimes:
    def __init__(self):
        self.wall = {}  # node id -> seconds of setup + call + teardown
        self.failed = []

    def pytest_runtest_logreport(self, report):
        self.wall[report.nodeid] = self.wall.get(report.nodeid, 0.0) + report.duration
        if report.failed:
            self.failed.append(report.nodeid)


def run_cases(selection):
    """One pytest session of the cases named: their times, and the session's wall time."""
    times = TestTimes()
    arguments = ["-qq", "-p", "k60sim.pytest_plugin", "-p", "no:cacheprovider",
                 f"{HERE / 'cases.py'}::{selection}"]
    started = time.perf_counter()
    status = pytest.main(arguments, plugins=[times])
    if status != 0 or times.failed:
        sys.exit(f"figures: the cases fail ({', '.join(times.failed) or status})")
    return times, time.perf_counter() - started


def row(figure, measured, goal="", verdict=""):
    return figure, measured, goal, verdict


def main():
    rows = []
    # A fresh process's first board pays for loading the engine: the first
    # session's test shows it, the repeats show a test among others.
    cold = sum(run_cases("test_boot_hello")[0].wall.values())
    warm = statistics.median(sum(run_cases("test_boot_hello")[0].wall.values())
                             for _ in range(20))
    rows.append(row("Boot + expect 'Hello World!!', one pytest test: wall",
                    f"{warm * 1e3:.2f} ms (median of 20; the first in a fresh process "
                    f"{cold * 1e3:.2f} ms)",
                    "under 10 ms", "met" if max(warm, cold) < 0.010 else "missed"))

    banners, session = run_cases("test_banner")
    boots = [w for node, w in banners.wall.items() if "test_banner" in node]
    total = sum(boots)
    rows.append(row(f"Banner, {len(boots)} boots (10 reset causes x 20 revisions): wall",
                    f"{total:.3f} s in the tests, {session:.3f} s the whole pytest session",
                    "under 2 s for 200", "met" if session < 2 else "missed"))

    import cases  # the module pytest ran, for what its exchanges recorded
    cases.exchanges.clear()
    run_cases("test_scheduler_exchange")
    simulated = sum(s for s, _ in cases.exchanges)
    wall = sum(w for _, w in cases.exchanges)
    ratio = simulated / wall
    rows.append(row(f"Scheduler shell 'ping' -> 'pong', {len(cases.exchanges)} exchanges",
                    f"{simulated / len(cases.exchanges) * 1e3:.3f} ms simulated / "
                    f"{wall / len(cases.exchanges) * 1e6:.1f} us wall = {ratio:.0f}x real time",
                    "at least 100x", "met" if ratio >= 100 else "missed"))

    widths = [max(len(r[i]) for r in rows + [("Figure", "Measured", "Goal", "Verdict")])
              for i in range(4)]
    for line in [("Figure", "Measured", "Goal", "Verdict"), tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(cell.ljust(w) for cell, w in zip(line, widths)) + " |")


if __name__ == "__main__":
    main()
