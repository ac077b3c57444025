"""The pytest plugin, run on small test files of its own (pytester): where the
board fixture takes its image and settings, that it closes the board, and the
console in the report of a failed test."""

from conftest import FIRMWARE

pytest_plugins = ["pytester"]


def run(pytester, source, *arguments):
    pytester.makepyfile(source)
    return pytester.runpytest("-p", "k60sim.pytest_plugin", "-p", "no:cacheprovider", *arguments)


def test_the_marker_names_the_image_and_its_settings(pytester):
    result = run(pytester, f"""
        import pytest

        @pytest.mark.k60sim(image={FIRMWARE!r}, reset_cause="jtag")
        def test_banner(board):
            board.expect_exact("JTAG Reset")

        @pytest.mark.k60sim({FIRMWARE!r})
        @pytest.mark.parametrize("board", [{{"reset_cause": "llwu"}}], indirect=True)
        def test_parametrized(board):
            board.expect_exact("LLWU Reset")
    """)
    result.assert_outcomes(passed=2)


def test_the_option_names_the_image_of_unmarked_tests(pytester):
    source = """
        def test_banner(board):
            board.expect_exact("Power-on Reset")
    """
    run(pytester, source, f"--k60sim-image={FIRMWARE}").assert_outcomes(passed=1)
    result = run(pytester, source)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*the board fixture needs an image: --k60sim-image PATH*"])


def test_the_board_is_closed_after_its_test(pytester):
    result = run(pytester, f"""
        import pytest
        seen = []

        @pytest.mark.k60sim(image={FIRMWARE!r})
        def test_opens(board):
            seen.append(board)

        def test_after():
            with pytest.raises(ValueError, match="the board is closed"):
                seen[0].run_for("1ms")
    """)
    result.assert_outcomes(passed=2)


def test_a_failed_test_reports_the_console(pytester):
    result = run(pytester, f"""
        import pytest

        @pytest.mark.k60sim(image={FIRMWARE!r}, reset_cause="software")
        def test_fails(board):
            board.expect_exact("rev 1")
            assert board.time > 1

        @pytest.mark.k60sim(image={FIRMWARE!r})
        def test_passes(board):
            board.expect_exact("rev 1")
    """, "-rA")
    result.assert_outcomes(passed=1, failed=1)
    text = result.stdout.str()
    assert text.count("k60sim console") == 1
    result.stdout.fnmatch_lines(["*- k60sim console -*", "Software Reset", "", "K60-144pin",
                                 "rev 1"])
