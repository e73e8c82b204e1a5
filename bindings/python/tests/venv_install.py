"""pip install of the package into a fresh virtual environment, then an
import of the installed copy, which must find the library installed beside
it. Run by CTest (python_package):

    venv_install.py WORK_DIR PACKAGE_DIR LIBRARY

The package folder is copied to WORK_DIR first, so that the build leaves
nothing in the source tree; pip reaches no index (--no-index) and builds
with the system's setuptools (--no-build-isolation), as Debian has them.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

CHECK = """
import os, sys, zelvane
here = os.path.dirname(os.path.abspath(zelvane.__file__))
assert here.startswith(sys.prefix), (here, sys.prefix)
assert os.path.isfile(os.path.join(here, "py.typed")), "py.typed is not installed"
assert os.path.dirname(zelvane.library_path()) == here, zelvane.library_path()
print("installed zelvane", zelvane.__version__, "at", here)
print("library", zelvane.library_path(), "version", zelvane.version())
print("code -4:", zelvane.error_text(-4))
"""


def run(*command: str, cwd: Path, env: "dict[str, str]") -> None:
    print("+", " ".join(command), flush=True)
    subprocess.run(command, cwd=cwd, env=env, check=True, timeout=600)


def main() -> int:
    work, package, library = (Path(arg).resolve() for arg in sys.argv[1:4])
    if work.exists():
        shutil.rmtree(work)
    source = work / "source"
    shutil.copytree(
        package, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", ".pytest_cache")
    )
    # Shipped beside the package, as a host's installer would put it.
    shutil.copy(library, source / "src" / "zelvane" / "libzelvane.so")

    env = {k: v for k, v in os.environ.items() if k not in ("ZELVANE_LIBRARY", "PYTHONPATH", "PYTHONHOME")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    venv = work / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv), cwd=work, env=env)
    bin_dir = venv / ("Scripts" if os.name == "nt" else "bin")
    run(str(bin_dir / "pip"), "install", "--no-build-isolation", "--no-index", "--no-cache-dir", str(source),
        cwd=work, env=env)
    run(str(bin_dir / "python"), "-c", CHECK, cwd=work, env=env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
