"""What a test sees when its arguments are wrong, when expect() waits in vain
and when the firmware's run ends early: Python exceptions with the command
line's words, never a crash of the interpreter."""

import pytest

from k60sim import Board, RunStopped, Timeout
from conftest import FIRMWARE, image_path

BAD_SETTINGS = [
    ({"sdid": 2**32}, ValueError, "--sdid value '4294967296' is too large (at most 4294967295)"),
    ({"srsl": "0x1zz"}, ValueError, "--srsl needs a decimal or 0x hex number, not '0x1zz'"),
    ({"reset_cause": "brown-out"}, ValueError, "--reset-cause: unknown cause 'brown-out'"),
    ({"reference_hz": 0}, ValueError, "--reference-hz must be above 0"),
    ({"format": "elf"}, ValueError, "--format wants auto or bin, not 'elf'"),
    ({"semihosting_cmdline": "x"}, ValueError, "--semihosting-cmdline needs --semihosting"),
    ({"semihosting_write_limit": "1MB"}, ValueError,
     "--semihosting-write-limit needs --semihosting"),
    ({"pll_never_locks": "yes"}, TypeError, "pll_never_locks is a flag"),
    ({"sdid": True}, TypeError, "sdid takes a value"),
    ({"colour": "red"}, TypeError, "Board() has no setting 'colour'"),
    ({"run_for": "1ms"}, TypeError, "Board() has no setting 'run_for'"),
]


@pytest.mark.parametrize("settings, error, words", BAD_SETTINGS)
def test_bad_settings_raise_with_the_command_lines_words(settings, error, words):
    with pytest.raises(error) as raised:
        Board(FIRMWARE, **settings)
    assert words in str(raised.value)


def test_a_missing_image_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError, match="cannot open the image file"):
        Board(tmp_path / "absent.elf")
    with pytest.raises(ValueError, match="--sdid value") as raised:
        Board(tmp_path / "absent.elf", sdid=2**40)  # the settings are read first
    assert not isinstance(raised.value, FileNotFoundError)


def test_an_unreadable_image_is_a_value_error(tmp_path):
    junk = tmp_path / "junk.elf"
    junk.write_bytes(b"\x7fELF but not really")
    with pytest.raises(ValueError):
        Board(junk)


BAD_CALLS = [
    (lambda b: b.run_for("5 ms"), ValueError, "run_for needs a time with a unit"),
    (lambda b: b.run_for(-1), ValueError, "run_for needs a time like 20ms"),
    (lambda b: b.run_for(1e-13), ValueError, "finer than a picosecond"),
    (lambda b: b.run_for(float("inf")), ValueError, "run_for must be a finite time"),
    (lambda b: b.run_for(None), TypeError, "run_for is a time"),
    (lambda b: b.expect("x", timeout="soon"), ValueError, "timeout needs a time"),
    (lambda b: b.press("SW3"), ValueError, "no button 'SW3' on the board (SW1, SW2)"),
    (lambda b: b.led("red"), ValueError, "no LED 'red' on the board"),
    (lambda b: b.pin("PTF1"), ValueError, "no pin 'PTF1' on the chip"),
    (lambda b: b.pin("PTA32"), ValueError, "no pin 'PTA32' on the chip"),
    (lambda b: b.pwm("PTC2"), ValueError, "only PTC1"),
    (lambda b: b.irq(95), ValueError, "95"),
    (lambda b: b.symbol("no_such_symbol"), ValueError, "no symbol 'no_such_symbol'"),
    (lambda b: b.call("no_such_function"), ValueError, "no_such_function"),
    (lambda b: b.call("main", 2**32), ValueError, "call argument 1: 4294967296 does not fit"),
    (lambda b: b.write32(0xE000E100, 1), ValueError, "not inside program flash or SRAM"),
    (lambda b: b.write(42), TypeError, "write() sends str or bytes"),
    (lambda b: b.semihosting_output("stdin"), ValueError, "stdout or stderr"),
]


@pytest.mark.parametrize("act, error, words", BAD_CALLS)
def test_bad_calls_raise_and_the_board_goes_on(act, error, words):
    with Board(FIRMWARE) as board:
        with pytest.raises(error) as raised:
            act(board)
        assert words in str(raised.value)
        board.expect_exact("Hello World!!", timeout="20ms")


def test_a_closed_board_refuses_runs_but_keeps_its_console():
    board = Board(FIRMWARE)
    board.expect_exact("rev 1")
    board.close()
    with pytest.raises(ValueError, match="the board is closed"):
        board.run_for("1ms")
    assert "rev 1" in board.console


def test_a_timeout_shows_the_pattern_the_simulated_time_and_the_consoles_end():
    with Board(FIRMWARE) as board:
        board.expect_exact("Hello World!!", timeout="20ms")
        started = board.time
        with pytest.raises(Timeout) as raised:
            board.expect(r"Goodbye \w+", timeout="5ms")
        now = board.time
    message = str(raised.value)
    assert "expect('Goodbye \\\\w+') timed out after 5ms" in message
    assert raised.value.time == now
    assert f"at {raised.value.time * 1e3:.1f} ms of simulated time" in message
    assert message.endswith(repr("Hello World!!\r\n")[1:])
    assert started + 0.005 <= now < started + 0.005 + 1e-6, "5 ms of simulated time"


def test_expect_takes_each_match_once_in_console_order():
    with Board(FIRMWARE) as board:
        first = board.expect(r"\r\n")
        second = board.expect(r"\r\n")
        assert first.start() < second.start()
        assert board.expect(r"rev (\d+)").group(1) == "1"
        with pytest.raises(Timeout):
            board.expect_exact("K60-144pin", timeout="20ms")  # already behind


def test_a_diagnosis_ends_the_run_with_run_stopped():
    with Board(FIRMWARE, pll_never_locks=True) as board:
        with pytest.raises(RunStopped) as raised:
            board.expect_exact("Hello World!!")
        diagnostics = board.diagnostics
    stop = raised.value
    assert stop.reason == "diagnosis"
    assert "LOCK (bit 6) never sets" in stop.detail and "diagnosis:" in str(stop)
    assert "stuck: pll_init polls MCG_S" in diagnostics[0]


def test_a_lockup_ends_the_run_with_run_stopped():
    with Board(image_path("faults.elf")) as board:
        board.write32(board.symbol("handler_mode"), 1)  # fault again in the handler
        with pytest.raises(RunStopped) as raised:
            board.run_for("10ms")
        assert raised.value.reason == "fault"
        assert raised.value.time < 0.01


def test_a_firmware_exit_by_semihosting_gives_its_status_and_output():
    with Board(image_path("semihosting.elf"), semihosting=True) as board:
        with pytest.raises(RunStopped) as raised:
            board.run_for("1s")
        assert raised.value.reason == "exited" and raised.value.exit_status == 3
        assert "exited with status 3" in str(raised.value)
        assert board.semihosting_output("stdout").startswith(b"semihosting: hello\n")
        assert board.semihosting_output("stderr") == b"to standard error through a handle\n"
