"""The pytest cases that bench/python/figures.py times: the boot of the
delivered image, the banner over every reset cause and a range of
identification values, and the scheduler image's shell. They check what they
see, as tests do; the timing is figures.py's."""

import os
import time

import pytest

FIRMWARE = os.environ["K60SIM_FIRMWARE"]
SCHEDULER = os.path.join(os.environ["K60SIM_TEST_IMAGES"], "scheduler.elf")

RESET_CAUSES = {
    "power-on": "Power-on Reset",
    "external-pin": "External Pin Reset",
    "watchdog": "Watchdog(COP) Reset",
    "loss-of-clock": "Loss of Clock Reset",
    "low-voltage": "Low-voltage Detect Reset",
    "llwu": "LLWU Reset",
    "software": "Software Reset",
    "core-lockup": "Core Lockup Event Reset",
    "jtag": "JTAG Reset",
    "none": None,
}
# 20 silicon revisions (SIM_SDID REVID, bits 15:12) of the 144-pin K60 per cause.
REVISIONS = range(20)
BANNER_CASES = [({"reset_cause": cause, "sdid": (revision % 16) << 12 | 0x04A}, cause, revision % 16)
                for cause in RESET_CAUSES for revision in REVISIONS]

# (simulated seconds, wall seconds) of each shell exchange.
exchanges = []


@pytest.mark.k60sim(image=FIRMWARE)
def test_boot_hello(board):
    board.expect_exact("Hello World!!", timeout="20ms")


@pytest.mark.k60sim(image=FIRMWARE)
@pytest.mark.parametrize("board, cause, revision", BANNER_CASES, indirect=["board"])
def test_banner(board, cause, revision):
    line = RESET_CAUSES[cause]
    if line:
        board.expect_exact(line, timeout="5ms")
    assert board.expect(r"rev (\d+)\r\n", timeout="5ms").group(1) == str(revision)
    board.expect_exact("Hello World!!", timeout="20ms")


@pytest.mark.k60sim(image=SCHEDULER)
def test_scheduler_exchange(board):
    board.expect_exact("> ", timeout="5ms")
    for _ in range(50):
        started, wall = board.time, time.perf_counter()
        board.write("ping\r")
        board.expect_exact("pong\r\n> ", timeout="20ms")
        exchanges.append((board.time - started, time.perf_counter() - wall))
