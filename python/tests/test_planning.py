"""The planning controls: wisdom files and the time limit, and their errors."""

import math
import os
import stat
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quorvane


@pytest.mark.new_interpreter
def test_exported_wisdom_makes_the_same_plan_in_another_process(tmp_path):
    # FFTW_MEASURE picks among algorithms by timing them, so two processes can round differently;
    # with this process's wisdom imported, another process makes the same plan: the same bits
    # (there on the default planning, which takes the wisdom's plan at once).
    n = 1024
    x = np.random.default_rng(5).uniform(-1, 1, size=(20, n))
    np.save(tmp_path / "x.npy", x)
    here = quorvane.RealSpectrum(n, "hann", planning="measure").compute(x)
    np.save(tmp_path / "here.npy", here)
    wisdom = tmp_path / "wisdom"
    quorvane.export_wisdom(wisdom)
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(os.stat(wisdom).st_mode) == 0o644 & ~umask  # a new file
    os.chmod(wisdom, 0o600)
    quorvane.export_wisdom(wisdom)
    assert stat.S_IMODE(os.stat(wisdom).st_mode) == 0o600  # a replaced file keeps its mode
    assert wisdom.read_text().startswith("(fftw-3")
    script = textwrap.dedent(
        f"""
        import numpy as np, quorvane
        quorvane.import_wisdom({str(wisdom)!r})
        x = np.load({str(tmp_path / "x.npy")!r})
        print(np.array_equal(quorvane.RealSpectrum({n}, "hann").compute(x), np.load({str(tmp_path / "here.npy")!r})))
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.stdout.strip() == "True", result.stderr


def test_paths_may_be_str_bytes_or_path_like(tmp_path):
    for path in (str(tmp_path / "a"), os.fsencode(tmp_path / "b"), tmp_path / "c"):
        quorvane.export_wisdom(path)
        quorvane.import_wisdom(path)


# (what the file holds, or None for no file)
BAD_WISDOM = [None, "", "not wisdom at all", "(fftw-3.3.10 fftw_wisdom #x1 #x2 #x3 #x4\n  (fftw_codelet_n1_4 0"]


@pytest.mark.parametrize("content", BAD_WISDOM)
def test_import_of_a_bad_file_raises_wisdom_file_error(tmp_path, content):
    path = tmp_path / "wisdom"
    if content is not None:
        path.write_text(content)
    with pytest.raises(quorvane.WisdomFileError) as raised:
        quorvane.import_wisdom(path)
    assert isinstance(raised.value, OSError)
    assert raised.value.path == str(path)
    assert str(path) in str(raised.value)


def test_export_into_a_missing_directory_raises_and_creates_nothing(tmp_path):
    path = tmp_path / "missing" / "wisdom"
    with pytest.raises(quorvane.WisdomFileError, match="missing"):
        quorvane.export_wisdom(path)
    assert not (tmp_path / "missing").exists()


def _fifo(path):
    os.mkfifo(path)


def _character_device(path):
    if os.geteuid() != 0:
        pytest.skip("only root may make a device node with mknod")
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # /dev/null's numbers


def _socket(path):
    import socket

    listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listening.bind(str(path))
    return listening


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file kinds")
@pytest.mark.parametrize("make, kind", [(_fifo, "a FIFO"), (_character_device, "a character device"),
                                        (_socket, "a socket"), (os.mkdir, "a directory")])
@pytest.mark.parametrize("through_a_link", [False, True])
def test_export_refuses_a_target_that_is_not_a_regular_file(tmp_path, make, kind, through_a_link):
    node = tmp_path / "node"
    keep = make(node)
    path = node
    if through_a_link:
        path = tmp_path / "link"
        os.symlink("node", path)
    before = os.lstat(node)
    with pytest.raises(quorvane.WisdomFileError, match=f"it is {kind}, not a regular file") as raised:
        quorvane.export_wisdom(path)
    assert raised.value.path == str(path)
    after = os.lstat(node)
    assert (after.st_ino, after.st_mode, after.st_rdev) == (before.st_ino, before.st_mode, before.st_rdev)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["node"] + (["link"] if through_a_link else []))
    if keep is not None:
        keep.close()


def test_import_system_wisdom_answers_whether_there_was_one():
    assert quorvane.import_system_wisdom() == os.path.exists("/etc/fftw/wisdom")


def test_time_limit_values():
    try:
        for seconds in (0.0, 0.5, -1.0, math.inf):
            quorvane.set_planning_time_limit(seconds)
            assert quorvane.RealSpectrum(12, "hann").n == 12
        with pytest.raises(ValueError, match="NaN|nan"):
            quorvane.set_planning_time_limit(math.nan)
    finally:
        quorvane.clear_planning_time_limit()


@pytest.mark.parametrize("call", [quorvane.import_wisdom, quorvane.export_wisdom])
@pytest.mark.parametrize("form", [str, os.fsencode])
def test_a_nul_inside_a_path_is_refused_as_open_refuses_it(tmp_path, call, form):
    path = form(str(tmp_path / "wisdom\0.txt"))
    with pytest.raises(ValueError, match="embedded null byte"):
        open(path)
    with pytest.raises(ValueError, match="embedded null byte"):
        call(path)
    assert not any(tmp_path.iterdir())  # nothing written at the path cut at its NUL
