"""The delivered image's boot banner, through the board fixture: one case per
reset cause, and the identification registers it reports."""

import pytest

from conftest import FIRMWARE

pytestmark = pytest.mark.k60sim(image=FIRMWARE)

RESET_CAUSES = [
    ("power-on", "Power-on Reset"),
    ("external-pin", "External Pin Reset"),
    ("watchdog", "Watchdog(COP) Reset"),
    ("loss-of-clock", "Loss of Clock Reset"),
    ("low-voltage", "Low-voltage Detect Reset"),
    ("llwu", "LLWU Reset"),
    ("software", "Software Reset"),
    ("core-lockup", "Core Lockup Event Reset"),
    ("jtag", "JTAG Reset"),
]


@pytest.mark.parametrize("board, line",
                         [({"reset_cause": cause}, line) for cause, line in RESET_CAUSES],
                         indirect=["board"], ids=[cause for cause, _ in RESET_CAUSES])
def test_the_banner_names_the_reset_cause(board, line):
    board.expect_exact(f"\r\n{line}\r\n", timeout="5ms")
    board.expect_exact("Hello World!!", timeout="20ms")
    assert board.console.count("Reset\r\n") == 1


IDENTITIES = [
    # SIM_SDID (REVID 15:12, PINID 3:0), SIM_FCFG1 (PFSIZE 27:24), SIM_SOPT1 (RAMSIZE 15:12)
    ({}, "144pin", "1", "512 kBytes of P-flash\t 128 kBytes of RAM"),
    ({"sdid": 0x0000304A, "fcfg1": "0x0B000000", "sopt1": 0x8000}, "144pin", "3",
     "448 kBytes of P-flash\t 96 kBytes of RAM"),
    ({"sdid": "0x0000F048", "fcfg1": 0x07000000, "sopt1": 0x5000}, "100pin", "15",
     "192 kBytes of P-flash\t 32 kBytes of RAM"),
]


@pytest.mark.parametrize("board, package, revision, memories", IDENTITIES, indirect=["board"])
def test_the_banner_reports_the_identification_registers(board, package, revision, memories):
    board.expect_exact(f"K60-{package}\r\n", timeout="5ms")
    assert board.expect(r"rev (\d+)\r\n", timeout="2ms").group(1) == revision
    board.expect_exact(memories, timeout="5ms")
