"""Board: one simulated K60 tower board running a firmware image.

Time is the simulation's: every duration and timeout is simulated time, a
string with a unit ("50ms", "1.5us", "2s") or a number of seconds. Runs are
deterministic: the same image, settings and calls give the same console at
the same simulated times, however loaded the host is.
"""

import decimal
import math
import os
import re

from . import _k60sim

PICOSECONDS_PER_SECOND = 10**12

# The command line's options that are not settings of the board but ways to
# run it, which Board's methods are (run_for(), press(), write(), ...), or
# instruments around the run.
RUN_OPTIONS = ("until_idle", "limit", "run_for", "inject", "irq", "press", "input", "input_file",
               "console", "vcd", "vcd_limit", "svg", "window", "pins", "gdb", "quiet", "help")

# Board() keywords: every other option of the command line, by its name with
# underscores ("reference_hz" is --reference-hz). Flags take True or False.
OPTIONS = {name[2:].replace("-", "_"): (name, takes_value)
           for name, takes_value in _k60sim.options()}
SETTINGS = {name: option for name, option in OPTIONS.items() if name not in RUN_OPTIONS}

LEDS = ("orange", "yellow", "green", "blue")
CONSOLE_TAIL = 400  # characters of the console a failure message shows

# How far a run goes before the console is searched again: about one character
# at 115200 baud, so that expect() returns soon after its match arrives.
EXPECT_SLICE = "100us"
DEFAULT_TIMEOUT = "1s"


class SimulationError(Exception):
    """A run of the board did not go as the test asked."""


class Timeout(SimulationError):
    """expect() saw no match within its timeout of simulated time."""

    def __init__(self, message, pattern, time, console):
        super().__init__(message)
        self.pattern = pattern
        self.time = time
        self.console = console


class RunStopped(SimulationError):
    """The run ended before its time: a diagnosis (a chip rule broken, a poll
    that can never end), a fault the core cannot continue from, or the firmware
    ending the run by semihosting. `reason` is "diagnosis", "fault" or
    "exited"; `exit_status` is the firmware's status for "exited"."""

    def __init__(self, message, reason, detail, exit_status, time, console):
        super().__init__(message)
        self.reason = reason
        self.detail = detail
        self.exit_status = exit_status
        self.time = time
        self.console = console


def picoseconds(value, what):
    """Simulated time in picoseconds: "50ms" as the command line reads it, or
    a number of seconds (exactly as written: 0.1 is 100 ms)."""
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise TypeError(f"{what} is a time such as '50ms' or a number of seconds, "
                        f"not {type(value).__name__}")
    if isinstance(value, str):
        return _k60sim.parse_duration(value, what)
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"{what} must be a finite time, not {value}")
    # The number's shortest decimal text, so that the parser's rules (and words)
    # apply: no negative times, none finer than a picosecond.
    text = format(decimal.Decimal(repr(value)), "f")
    return _k60sim.parse_duration(text + "s", what)


def setting_arguments(settings):
    arguments = []
    for name, value in settings.items():
        if name not in SETTINGS:
            raise TypeError(f"Board() has no setting '{name}' (settings: {', '.join(SETTINGS)})")
        option, takes_value = SETTINGS[name]
        if not takes_value:
            if not isinstance(value, bool):
                raise TypeError(f"{name} is a flag: True or False, not {value!r}")
            if value:
                arguments.append(option)
            continue
        if isinstance(value, bool):
            raise TypeError(f"{name} takes a value, not {value!r}")
        if name == "reset_cause":
            if isinstance(value, (list, tuple)):
                value = ",".join(value)
            value = value.replace("_", "-")
        arguments.append(f"{option}={os.fspath(value) if isinstance(value, os.PathLike) else value}")
    return arguments


def pin_name(name):
    match = re.fullmatch(r"PT([A-E])(\d{1,2})", name.upper()) if isinstance(name, str) else None
    if not match or int(match.group(2)) > 31:
        raise ValueError(f"no pin '{name}' on the chip (PTA0 to PTE31)")
    return match.group(1), int(match.group(2))


class Board:
    """The board, loaded with `image` and reset, not yet run.

    Settings are the command line's (k60sim --help), as keywords:
    reset_cause="watchdog" (or a list of causes), srsh=, srsl=, sdid=, fcfg1=,
    sopt1= (numbers, or text such as "0x104A"), reference_hz=, no_reference=True,
    pll_never_locks=True, no_skip=True, semihosting=True, semihosting_dir=,
    semihosting_write_limit=, semihosting_cmdline=, format="bin", trace=PATH.
    """

    def __init__(self, image, **settings):
        path = os.fspath(image)
        self._machine = _k60sim.Machine([path] + setting_arguments(settings))
        self.image = path
        self._searched_from = 0  # expect() looks at the console from here on
        self._console = ""

    # Life cycle.
    def close(self):
        """Frees the simulation; the console stays readable."""
        if self._machine is not None:
            self._console = self.console
            self._machine = None

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    @property
    def _sim(self):
        if self._machine is None:
            raise ValueError("the board is closed")
        return self._machine

    # Time.
    @property
    def time(self):
        """Simulated seconds since power-on."""
        return self._sim.now / PICOSECONDS_PER_SECOND

    @property
    def picoseconds(self):
        return self._sim.now

    @property
    def instructions(self):
        return self._sim.instructions

    def run_for(self, duration):
        """Runs `duration` of simulated time. Raises RunStopped if the run ends
        before (a diagnosis, a fault, the firmware's exit)."""
        self._check(self._sim.run_for(picoseconds(duration, "run_for")))

    def _run_picoseconds(self, length):
        self._check(self._sim.run_for(length))

    def run_until_idle(self, limit=DEFAULT_TIMEOUT):
        """Runs until the core idles (a branch to itself with nothing pending):
        True; or until `limit` has passed: False. Raises RunStopped as run_for."""
        reason = self._check(self._sim.run_until_idle(picoseconds(limit, "limit")))
        return reason == "idle"

    # The console (UART3).
    @property
    def console(self):
        """Every byte the console sent so far, one character each (Latin-1)."""
        if self._machine is None:
            return self._console
        return self._machine.console_from(0).decode("latin-1")

    def write(self, data):
        """Sends `data` (str as UTF-8, or bytes) to the console's receiver from
        now on, one character after another at the line's pace, while the
        simulation runs (expect() or run_for())."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"write() sends str or bytes, not {type(data).__name__}")
        self._sim.send_to_console(bytes(data))

    def expect(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Runs the simulation until the console, after the previous expect()'s
        match, matches `pattern` (a regular expression, str or compiled):
        returns the re.Match, on the console text from 0 (m.start() is an
        offset in board.console). A match is taken as soon as the console holds
        it, so end a pattern with what follows it: r"rev (\d+)\r\n", not
        r"rev (\d+)", which "rev 1" matches before a "2" comes. Raises Timeout
        after `timeout` of simulated time, RunStopped if the run ends before."""
        regex = re.compile(pattern)
        return self._expect(regex, regex.pattern, timeout)

    def expect_exact(self, text, timeout=DEFAULT_TIMEOUT):
        """expect() of a plain text."""
        return self._expect(re.compile(re.escape(text)), text, timeout)

    def _expect(self, regex, shown, timeout):
        machine = self._sim
        deadline = machine.now + picoseconds(timeout, "timeout")
        slice_length = picoseconds(EXPECT_SLICE, "slice")
        text = machine.console_from(0).decode("latin-1")
        while True:
            match = regex.search(text, self._searched_from)
            if match:
                self._searched_from = match.end()
                return match
            if machine.now >= deadline:
                raise self._timeout(shown, timeout, text)
            self._run_picoseconds(min(slice_length, deadline - machine.now))
            if machine.console_size() != len(text):
                text += machine.console_from(len(text)).decode("latin-1")

    def _timeout(self, shown, timeout, text):
        now = self._sim.now
        waited = f"{timeout} s" if isinstance(timeout, (int, float)) else timeout
        message = (f"expect({shown!r}) timed out after {waited} at "
                   f"{_k60sim.format_duration(now)} of simulated time\n"
                   + console_tail(text, self._searched_from))
        return Timeout(message, shown, now / PICOSECONDS_PER_SECOND, text)

    def _check(self, outcome):
        reason, detail, exit_status = outcome
        if reason in ("diagnosis", "fault", "exited"):
            now = self._sim.now
            what = f"the firmware exited with status {exit_status}" if reason == "exited" else (
                f"{reason}: {detail}")
            text = self.console
            message = (f"the run stopped at {_k60sim.format_duration(now)} of simulated time: "
                       f"{what}\n" + console_tail(text, 0))
            raise RunStopped(message, reason, detail, exit_status,
                             now / PICOSECONDS_PER_SECOND, text)
        return reason

    # The board around the chip.
    def press(self, button, duration="100ms", wait=True):
        """Holds push button "SW1" (PTA19) or "SW2" (PTE26) down from now for
        `duration`; with wait (the default) runs the simulation until it is let
        go, so that what the press did shows at once."""
        length = picoseconds(duration, "duration")
        self._sim.press_button(button, length)
        if wait:
            self._run_picoseconds(length)

    def led(self, name):
        """True while the LED ("orange", "yellow", "green", "blue") is lit."""
        for led, lit in self._sim.leds():
            if led == name:
                return lit
        raise ValueError(f"no LED '{name}' on the board ({', '.join(LEDS)})")

    def pin(self, name):
        """The level of a pin ("PTC1") now: True high."""
        return self._sim.pin_level(*pin_name(name))

    def pwm(self, name="PTC1"):
        """(frequency in Hz, duty 0..1) of the PWM on the pin; (0.0, 0.0) while
        none runs. Measured on PTC1 (FTM0 channel 0) only."""
        if pin_name(name) != ("C", 1):
            raise ValueError(f"pwm: only PTC1 (FTM0 channel 0) is measured, not '{name}'")
        return self._sim.pwm()

    def irq(self, line, duration=None):
        """Drives interrupt line `line` (0-94) high from now, as a peripheral
        would: for `duration`, or without one a pulse that pends it once."""
        length = None if duration is None else picoseconds(duration, "duration")
        self._sim.raise_interrupt(line, length)

    # Memory and the image's symbols.
    def read32(self, address):
        return int.from_bytes(self.read(address, 4), "little")

    def write32(self, address, value):
        self._sim.write_memory(address, word_bytes(value, "write32"))

    def read(self, address, length):
        return self._sim.read_memory(address, length)

    def write_memory(self, address, data):
        self._sim.write_memory(address, bytes(data))

    def symbol(self, name):
        """The address of an ELF symbol of the image."""
        address = self._sim.symbol(name)
        if address is None:
            raise ValueError(f"no symbol '{name}' in {self.image}")
        return address

    def call(self, function, *args, limit=DEFAULT_TIMEOUT):
        """Calls a firmware function by name with up to 32-bit arguments (AAPCS)
        and runs until it returns: its r0."""
        words = [int.from_bytes(word_bytes(a, f"call argument {i + 1}"), "little")
                 for i, a in enumerate(args)]
        return self._sim.call(function, words, picoseconds(limit, "limit"))

    # What else the run left.
    @property
    def diagnostics(self):
        """Diagnoses and guest errors so far, one line each."""
        return self._sim.diagnostics()

    def semihosting_output(self, stream="stdout"):
        """What the firmware wrote by semihosting to "stdout" or "stderr"."""
        if stream not in ("stdout", "stderr"):
            raise ValueError(f"semihosting_output: stdout or stderr, not '{stream}'")
        return self._sim.semihosting_output(stream == "stderr")


def word_bytes(value, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} takes an int, not {type(value).__name__}")
    if not -(2**31) <= value < 2**32:
        raise ValueError(f"{what}: {value} does not fit in 32 bits")
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


def console_tail(text, searched_from):
    tail = text[-CONSOLE_TAIL:]
    lines = [f"console ({len(text)} characters, searched from {searched_from}; "
             f"the last {len(tail)}):"]
    lines.append(repr(tail) if tail else "(nothing)")
    return "\n".join(lines)
