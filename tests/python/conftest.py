"""The images of the project's Python tests, as the build tree has them
(CTest passes their places in K60SIM_FIRMWARE and K60SIM_TEST_IMAGES)."""

import os
import pathlib

import pytest

FIRMWARE = os.environ["K60SIM_FIRMWARE"]
TEST_IMAGES = pathlib.Path(os.environ["K60SIM_TEST_IMAGES"])


def image_path(name):
    return str(TEST_IMAGES / name)


@pytest.fixture
def firmware():
    return FIRMWARE
