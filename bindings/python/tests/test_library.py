"""Where the package finds the library: each case in a fresh interpreter."""
from __future__ import annotations

import ctypes.util
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import pytest

from conftest import PACKAGE_SOURCE

SHOW = "import zelvane; print(zelvane.library_path()); print(zelvane.version())"


@pytest.fixture(scope="module")
def built_library() -> Path:
    named = os.environ.get("ZELVANE_LIBRARY")
    if not named:
        pytest.skip("ZELVANE_LIBRARY names no library")
    return Path(named)


def _run(code: str, package_parent: Path, library: Optional[str], cwd: Path) -> "subprocess.CompletedProcess[str]":
    env: Dict[str, str] = {k: v for k, v in os.environ.items() if k not in ("ZELVANE_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package_parent)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if library is not None:
        env["ZELVANE_LIBRARY"] = library
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.fixture
def package_copy(tmp_path: Path) -> Path:
    """A copy of the package, without a library beside it: its parent folder."""
    parent = tmp_path / "site"
    shutil.copytree(PACKAGE_SOURCE / "zelvane", parent / "zelvane", ignore=shutil.ignore_patterns("__pycache__"))
    return parent


def test_the_variable_names_the_library(built_library: Path, package_copy: Path, tmp_path: Path) -> None:
    elsewhere = tmp_path / "lib" / "libzelvane-test.so"
    elsewhere.parent.mkdir()
    shutil.copy(built_library, elsewhere)
    done = _run(SHOW, package_copy, str(elsewhere), tmp_path)
    assert done.returncode == 0, done.stderr
    path, version = done.stdout.splitlines()
    assert path == str(elsewhere)
    assert version.startswith("(")


def test_a_library_beside_the_package_is_found(built_library: Path, package_copy: Path, tmp_path: Path) -> None:
    beside = package_copy / "zelvane" / "libzelvane.so"
    shutil.copy(built_library, beside)
    done = _run(SHOW, package_copy, None, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == str(beside)


def test_the_variable_wins_and_a_wrong_one_is_an_error(built_library: Path, package_copy: Path, tmp_path: Path) -> None:
    shutil.copy(built_library, package_copy / "zelvane" / "libzelvane.so")
    missing = tmp_path / "no-such" / "libzelvane.so"
    code = (
        "import zelvane\n"
        "try:\n"
        "    zelvane.version()\n"
        "except zelvane.LibraryNotFound as error:\n"
        "    print('not found:', error)\n"
    )
    done = _run(code, package_copy, str(missing), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("not found:")
    assert str(missing) in done.stdout


def test_import_needs_no_library(package_copy: Path, tmp_path: Path) -> None:
    code = (
        "import zelvane\n"
        "print(zelvane.DeviceType.MODBUS_RTU == 1, issubclass(zelvane.NoAnswer, zelvane.ZelvaneError))\n"
    )
    done = _run(code, package_copy, str(tmp_path / "none.so"), tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True"]


def test_without_any_library_the_error_says_where_it_looked(package_copy: Path, tmp_path: Path) -> None:
    if ctypes.util.find_library("zelvane"):
        pytest.skip("a libzelvane is installed on the system")
    code = (
        "import zelvane\n"
        "try:\n"
        "    zelvane.library_path()\n"
        "except zelvane.LibraryNotFound as error:\n"
        "    print(error)\n"
    )
    done = _run(code, package_copy, None, tmp_path)
    assert done.returncode == 0, done.stderr
    assert "ZELVANE_LIBRARY" in done.stdout
    assert str(package_copy / "zelvane") in done.stdout
