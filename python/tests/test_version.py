"""The package's version is the library's: the project() line of the repository's CMakeLists.txt."""

import importlib.metadata
import pathlib
import re

import quorvane


def project_version():
    cmake = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    found = re.search(r"^project\(\s*Quorvane\b[^)]*?\bVERSION\s+([0-9.]+)", cmake.read_text(), re.MULTILINE)
    assert found, f"no project(Quorvane VERSION ...) in {cmake}"
    return found.group(1)


def test_version_is_the_librarys():
    assert quorvane.__version__ == project_version()


def test_installed_metadata_has_the_same_version():
    # Installed (pip), the distribution's metadata says it too; a build tree has none to ask.
    init = pathlib.Path(quorvane.__file__).resolve()
    for dist in importlib.metadata.distributions():
        if dist.metadata["Name"] == "quorvane" and any(
                pathlib.Path(dist.locate_file(f)).resolve() == init for f in dist.files or ()):
            assert dist.version == project_version()
            return
