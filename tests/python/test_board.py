"""The board from Python: the console both ways, a button and an LED, the PWM,
memory and calls, on the project's test images and the delivered image."""

import pytest

from k60sim import Board
from conftest import FIRMWARE, image_path


@pytest.mark.k60sim(image=image_path("echo_irq.elf"))
def test_a_typed_command_is_echoed_at_the_lines_pace(board):
    board.expect_exact("> ", timeout="5ms")
    typed_at = board.time
    board.write("help\r")
    board.expect_exact("help\r", timeout="5ms")
    # Five characters in and out at 115200 baud: at least 5 x 86.8 us.
    assert board.time - typed_at >= 5 * 10 / 115200
    assert board.console == "> help\r"


@pytest.mark.k60sim(image=image_path("scheduler.elf"))
def test_the_scheduler_images_shell_answers_over_its_console(board):
    board.expect_exact("> ", timeout="5ms")
    board.write("ping\r")
    board.expect_exact("pong\r\n> ", timeout="20ms")
    board.write("pong\r")
    board.expect_exact("?\r\n> ", timeout="20ms")
    assert board.read32(board.symbol("unexpected_exception")) == 0


@pytest.mark.k60sim(image=image_path("button_irq.elf"))
def test_a_press_of_sw1_toggles_the_blue_led(board):
    board.run_for("1ms")
    assert not board.led("blue") and board.pin("PTA10")
    board.press("SW1", duration="20ms")
    assert board.led("blue")
    assert board.pin("PTA10") is False, "lit while low"
    assert [board.led(name) for name in ("orange", "yellow", "green")] == [False] * 3
    board.run_for("10ms")  # released long enough for the filter to see it
    board.press("sw1", duration=0.02)
    assert not board.led("blue")
    assert board.read32(board.symbol("presses")) == 2


def test_a_press_shorter_than_the_filter_does_nothing():
    with Board(image_path("button_irq.elf")) as board:
        board.run_for("1ms")
        board.press("SW1", duration="2ms")
        board.run_for("10ms")
        assert not board.led("blue")


@pytest.mark.k60sim(image=FIRMWARE)
def test_the_delivered_images_clocks_pwm_and_memory(board):
    assert board.run_until_idle()
    assert board.pwm("PTC1") == pytest.approx((10e6, 0.4))
    assert board.pin("PTC17"), "the console's line idles high"
    address = board.symbol("core_clk_khz")
    assert board.read32(address) == 100_000
    board.write32(address, 0xDEADBEEF)
    assert board.read(address, 4) == bytes.fromhex("efbeadde")


def test_a_pwm_not_running_reads_zero_and_time_only_moves_by_runs():
    with Board(FIRMWARE) as board:
        assert board.time == 0 and board.pwm() == (0.0, 0.0)
        board.run_for(0.001)
        assert 10**9 <= board.picoseconds < 10**9 + 10**7


def test_calls_pass_arguments_and_return_r0():
    with Board(image_path("calls.elf")) as board:
        assert board.call("add_one", 41) == 42
        assert board.call("take_eight", 1, 2, 3, 4, 5, 6, 7, 8) == board.call(
            "sum_varargs", 8, 1, 2, 3, 4, 5, 6, 7, 8)
        assert board.call("add_one", -1) == 0, "a negative int is its 32-bit pattern"


def test_an_interrupt_line_raised_from_python_pends_in_the_nvic():
    with Board(image_path("exception_model.elf")) as board:
        board.write32(board.symbol("scenario"), 3)  # asleep in WFI, no line enabled
        assert board.run_until_idle()
        board.irq(5)
        assert board.run_until_idle()
        assert board.read32(0xE000E200) == 1 << 5, "ISPR0: pending, not taken"
        assert board.read32(board.symbol("log_count")) == 0
