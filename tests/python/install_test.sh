#!/usr/bin/env bash
# Installs the k60sim package directory with pip, with no download, into a new
# virtual environment, and runs a test there that uses only the installed
# package: `board` comes from the plugin's entry point.
#   install_test.sh PYTHON PACKAGE_DIR WORK_DIR IMAGE
set -euo pipefail
python=$1 package=$2 work=$3 image=$4

rm -rf "$work"
mkdir -p "$work"
# pip builds in the directory it installs: a copy, so that the build tree the
# other tests import from stays as it is.
cp -r "$package" "$work/package"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index "$work/package"

cat >"$work/test_installed.py" <<TEST
import k60sim

def test_the_installed_plugin_gives_the_board(board):
    assert k60sim.__file__.startswith("$work/venv/")
    board.expect_exact("Hello World!!", timeout="20ms")
TEST
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
    --k60sim-image "$image" test_installed.py
