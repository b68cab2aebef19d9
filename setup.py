"""Builds quorvane's extension module with CMake; the package's metadata is in pyproject.toml.

build_ext configures the repository's CMake tree with only the library and the Python module
(the library static, so the module carries it and needs only FFTW at run time), builds the target
quorvane_python for this interpreter and puts the module where setuptools packs it.

Environment: QUORVANE_CMAKE_ARGS adds arguments to the configure step (split as a shell would),
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs, CMAKE_GENERATOR the generator.

The version is the library's: the VERSION of the project() call in CMakeLists.txt, which CMake
also writes into quorvane/_version.py.
"""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The VERSION of the project() call in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*Quorvane\b[^)]*?\bVERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text, re.MULTILINE)
    if found is None:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'} has no project(Quorvane VERSION x.y.z)")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str, target: str) -> None:
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not isinstance(ext, CMakeExtension):
            super().build_extension(ext)
            return
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake",
            "-S", str(ROOT),
            "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DQUORVANE_PYTHON=ON",
            "-DQUORVANE_SHARED=OFF",
            "-DQUORVANE_TESTS=OFF",
            "-DQUORVANE_TOOLS=OFF",
            "-DQUORVANE_BENCH=OFF",
            "-DQUORVANE_INSTALL=OFF",
            "-DQUORVANE_DOTNET=OFF",
        ]
        configure += shlex.split(os.environ.get("QUORVANE_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        # One job per processor this process may run on (make's default is one job in all).
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(
            len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "--parallel", jobs], check=True)

        built = build_dir / "python" / "quorvane" / Path(self.get_ext_filename(ext.name)).name
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(destination))
        self.copy_file(str(built.with_name("_version.py")), str(destination.with_name("_version.py")))


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("quorvane._quorvane", target="quorvane_python")],
    cmdclass={"build_ext": CMakeBuild},
)
