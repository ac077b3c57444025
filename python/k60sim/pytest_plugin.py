"""pytest plugin: a `board` fixture on a firmware image.

The image is the one `@pytest.mark.k60sim(image=PATH, **settings)` names on the
test (or its class or module), else the one `--k60sim-image PATH` names; the
marker's other keywords are Board() settings, and an indirect parametrization
of `board` with a dict adds settings per case. The board is closed after the
test; when the test fails, its console is attached to the report.
"""

import pytest

from .board import Board

BOARD_KEY = pytest.StashKey()


def pytest_addoption(parser):
    parser.addoption("--k60sim-image", metavar="PATH",
                     help="firmware image of the k60sim `board` fixture")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "k60sim(image=None, **settings): the image and Board() settings of the "
        "`board` fixture")


@pytest.fixture
def board(request):
    settings = {}
    marker = request.node.get_closest_marker("k60sim")
    image = request.config.getoption("--k60sim-image")
    if marker is not None:
        settings.update(marker.kwargs)
        image = settings.pop("image", marker.args[0] if marker.args else image)
    settings.update(getattr(request, "param", {}))
    if image is None:
        pytest.fail("the board fixture needs an image: --k60sim-image PATH or "
                    "@pytest.mark.k60sim(image=PATH)", pytrace=False)
    opened = Board(image, **settings)
    request.node.stash[BOARD_KEY] = opened
    yield opened
    opened.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    opened = item.stash.get(BOARD_KEY, None)
    if report.failed and opened is not None:
        report.sections.append(("k60sim console", opened.console or "(nothing)"))
