"""k60sim from Python: a simulated K60 tower board for firmware tests.

    from k60sim import Board
    with Board("Orvane_k60_tower.elf", reset_cause="watchdog") as board:
        board.expect_exact("Hello World!!", timeout="20ms")

The pytest plugin (k60sim.pytest_plugin, registered by installing the package)
gives tests a `board` fixture.
"""

from .board import Board, RunStopped, SimulationError, Timeout, picoseconds

__all__ = ["Board", "RunStopped", "SimulationError", "Timeout", "picoseconds"]
