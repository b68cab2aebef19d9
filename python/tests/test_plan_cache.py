"""The persistent plan cache: its default path, loading, the locked merge, the detached
measurement, and their errors.

Whether a process holds a measured plan for N is read structurally: planning="estimate" takes
the plan from the process's wisdom when it has one for N (is_measured is then True at once) and
never measures, so it tells what a load brought in without timing anything."""

import contextlib
import os
import subprocess
import sys
import textwrap
import time

import pytest

import quorvane

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="the cache's lock is POSIX")


def run_python(script, env=None, timeout=120):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                            env=env, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def environment(home, xdg_cache_home=None):
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CACHE_HOME")}
    env["HOME"] = str(home)
    if xdg_cache_home is not None:
        env["XDG_CACHE_HOME"] = str(xdg_cache_home)
    return env


def measured_in_a_fresh_process(path, sizes, env=None):
    """For each N: whether a fresh process has its plan before and after loading the cache."""
    script = f"""
        import quorvane
        sizes = {list(sizes)!r}
        before = [quorvane.RealSpectrum(n, "hann", planning="estimate").is_measured for n in sizes]
        print(quorvane.load_plan_cache({path!r}))
        print(*before, *(quorvane.RealSpectrum(n, "hann", planning="estimate").is_measured for n in sizes))
        """
    loaded, *flags = run_python(script, env)
    return loaded == "True", [f == "True" for f in flags[:len(sizes)]], [f == "True" for f in flags[len(sizes):]]


# (XDG_CACHE_HOME, or None for unset; the path expected, "{home}" standing for HOME)
DEFAULT_PATHS = [
    ("/var/tmp/xdg", "/var/tmp/xdg/quorvane/wisdom"),
    (None, "{home}/.cache/quorvane/wisdom"),
    ("", "{home}/.cache/quorvane/wisdom"),
    ("relative/xdg", "{home}/.cache/quorvane/wisdom"),  # the XDG rules ignore a relative path
]


@pytest.mark.parametrize("xdg_cache_home, expected", DEFAULT_PATHS)
@pytest.mark.new_interpreter
def test_the_default_path_follows_xdg_cache_home_then_home(tmp_path, xdg_cache_home, expected):
    (path,) = run_python("import quorvane; print(quorvane.plan_cache_path())", environment(tmp_path, xdg_cache_home))
    assert path == expected.format(home=tmp_path)


def test_loading_a_missing_cache_returns_false_and_makes_its_directories(tmp_path):
    path = tmp_path / "xdg" / "quorvane" / "wisdom"
    assert quorvane.load_plan_cache(path) is False
    assert path.parent.is_dir() and not path.exists()
    with pytest.raises(quorvane.WisdomFileError, match="cannot create directory"):
        quorvane.load_plan_cache(tmp_path / "missing" / "xdg" / "quorvane" / "wisdom")
    assert not (tmp_path / "missing").exists()  # nothing made above the two levels it may make


@pytest.mark.new_interpreter
def test_a_merged_plan_is_used_by_a_later_process_without_measuring(tmp_path):
    n = 120
    env = environment(tmp_path, tmp_path / "xdg")
    # The default path (XDG_CACHE_HOME's) on both sides, the second naming it explicitly.
    run_python(f"""
        import quorvane
        assert not quorvane.load_plan_cache()
        quorvane.RealSpectrum({n}, "hann", planning="measure")
        quorvane.merge_into_plan_cache()
        """, env)
    path = tmp_path / "xdg" / "quorvane" / "wisdom"
    assert path.read_text().startswith("(fftw-3")
    loaded, before, after = measured_in_a_fresh_process(str(path), [n, n + 2], env)
    assert loaded
    assert before == [False, False]  # the fresh process had no plan of its own
    assert after == [True, False]  # the cache's N, and only that


@pytest.mark.new_interpreter
def test_processes_merging_at_once_lose_none_of_each_others_plans(tmp_path):
    # Each process measures its own N, says so, and merges when all have measured, so that the
    # merges overlap as closely as processes can make them.
    path = tmp_path / "cache" / "quorvane" / "wisdom"
    quorvane.load_plan_cache(path)  # makes the directories
    sizes = [96 + 4 * i for i in range(8)]
    script = f"""
        import sys, quorvane
        quorvane.RealSpectrum(int(sys.argv[1]), "hann", planning="measure")
        print("measured", flush=True)
        sys.stdin.readline()
        quorvane.merge_into_plan_cache({str(path)!r})
        """
    processes = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), str(n)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for n in sizes]
    try:
        for process in processes:
            assert process.stdout.readline() == "measured\n", process.stderr.read()
        for process in processes:
            process.stdin.write("go\n")
            process.stdin.flush()
        for process in processes:
            _, errors = process.communicate(timeout=120)
            assert process.returncode == 0, errors
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    loaded, before, after = measured_in_a_fresh_process(str(path), sizes)
    assert loaded and not any(before)
    assert [n for n, kept in zip(sizes, after) if not kept] == []
    assert sorted(p.name for p in path.parent.iterdir()) == ["wisdom", "wisdom.lock"]  # no temporary left


@pytest.mark.new_interpreter
def test_merge_waits_for_another_merge_without_holding_the_gil(tmp_path):
    # The lock is held here, on another open file description, while a thread merges: the main
    # thread gets to run (and let the lock go) only if the waiting merge released the GIL; if it
    # did not, the process hangs and the timeout turns that into a failure.
    path = str(tmp_path / "wisdom")
    waited, written = run_python(f"""
        import fcntl, os, threading, time, quorvane
        lock = open({path + ".lock"!r}, "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        merging = threading.Thread(target=quorvane.merge_into_plan_cache, args=({path!r},))
        merging.start()
        time.sleep(0.2)
        waited = merging.is_alive() and not os.path.exists({path!r})
        fcntl.flock(lock, fcntl.LOCK_UN)
        merging.join()
        print(waited, os.path.exists({path!r}))
        """, timeout=30)
    assert (waited, written) == ("True", "True")


@pytest.mark.parametrize("call", [quorvane.load_plan_cache, quorvane.merge_into_plan_cache])
@pytest.mark.parametrize("form", [str, os.fsencode])
def test_a_nul_inside_a_cache_path_is_refused_as_open_refuses_it(tmp_path, call, form):
    with pytest.raises(ValueError, match="embedded null byte"):
        call(form(str(tmp_path / "quorvane" / "wisdom\0.txt")))
    assert not any(tmp_path.iterdir())  # nothing made at the path cut at its NUL


@pytest.mark.parametrize("call, message", [(quorvane.load_plan_cache, "cannot read wisdom file .*: Is a directory"),
                                           (quorvane.merge_into_plan_cache, "it is a directory, not a regular file")])
def test_a_directory_as_the_cache_raises_wisdom_file_error_and_stays(tmp_path, call, message):
    path = tmp_path / "wisdom"
    path.mkdir()
    (path / "inside").write_text("kept")
    with pytest.raises(quorvane.WisdomFileError, match=message) as raised:
        call(path)
    assert isinstance(raised.value, OSError)
    assert raised.value.path == str(path)
    assert path.is_dir() and (path / "inside").read_text() == "kept"


@pytest.mark.parametrize("call", [quorvane.load_plan_cache, quorvane.merge_into_plan_cache])
def test_an_empty_cache_path_raises_wisdom_file_error_and_makes_nothing(tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)  # where a lock file of the empty name would go
    with pytest.raises(quorvane.WisdomFileError, match="the plan cache path is empty") as raised:
        call("")
    assert raised.value.path == ""
    assert not any(tmp_path.iterdir())


def test_merging_into_a_missing_directory_raises_and_creates_nothing(tmp_path):
    path = tmp_path / "missing" / "wisdom"
    with pytest.raises(quorvane.WisdomFileError, match="lock file") as raised:
        quorvane.merge_into_plan_cache(path)
    assert raised.value.path == str(path)
    assert not (tmp_path / "missing").exists()


@contextlib.contextmanager
def claims_held_by_another_process(path):
    """Another process holds a record lock over the whole of the cache's claims file
    (path + ".measuring"), which conflicts with the claim of every N."""
    script = f"""
        import fcntl, sys
        claims = open({str(path) + ".measuring"!r}, "a")
        fcntl.lockf(claims, fcntl.LOCK_EX)
        print("held", flush=True)
        sys.stdin.read()
        """
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n", holder.stderr.read()
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


def wait_for_the_claims(path, timeout=60):
    """Waits until no process holds a claim of the cache at path (the detached measurement holds
    its claim until it has merged); fails after `timeout` seconds, which stands for never."""
    import fcntl  # POSIX only, as this module's tests are

    deadline = time.monotonic() + timeout
    while True:
        with open(str(path) + ".measuring", "a") as claims:
            try:
                fcntl.lockf(claims, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except OSError:
                pass
        assert time.monotonic() < deadline, "the measuring process never let go of its claim"
        time.sleep(0.01)


@pytest.mark.new_interpreter
def test_a_detached_measurement_puts_n_into_the_cache_unless_another_process_measures_it(tmp_path):
    n = 136  # planned by no other test in this process
    path = tmp_path / "wisdom"
    log = tmp_path / "wisdom.log"
    assert not quorvane.RealSpectrum(n, "hann", planning="estimate").is_measured
    with claims_held_by_another_process(path):
        assert quorvane.measure_into_plan_cache_detached(path, n) is False
    assert not path.exists() and not log.exists()

    assert quorvane.measure_into_plan_cache_detached(path, n) is True
    wait_for_the_claims(path)
    assert not log.exists() or log.read_text() == ""  # nothing failed
    assert not quorvane.RealSpectrum(n, "hann", planning="estimate").is_measured  # measured elsewhere only
    loaded, before, after = measured_in_a_fresh_process(str(path), [n, n + 2])
    assert loaded and before == [False, False]
    assert after == [True, False]


@pytest.mark.new_interpreter
def test_a_detached_measurement_into_none_goes_to_the_per_user_cache(tmp_path):
    env = environment(tmp_path, tmp_path / "xdg")
    (started,) = run_python("""
        import quorvane
        quorvane.load_plan_cache()  # makes the directories
        print(quorvane.measure_into_plan_cache_detached(None, 144))
        """, env)
    assert started == "True"
    path = tmp_path / "xdg" / "quorvane" / "wisdom"
    wait_for_the_claims(path)
    loaded, _, after = measured_in_a_fresh_process(str(path), [144])
    assert loaded and after == [True]


# (path, with {tmp} for the test's directory; n; the error; what its message says)
DETACHED_ERRORS = [
    ("{tmp}/wisdom", 0, ValueError, "n must be from 1 to 2147483647, got 0"),
    ("{tmp}/wisdom", -64, ValueError, "got -64"),
    ("{tmp}/wisdom", 2**31, ValueError, "got 2147483648"),
    ("{tmp}/wisdom", True, TypeError, "n must be an int, got bool"),
    ("{tmp}/wisdom", 64.0, TypeError, "incompatible function arguments"),
    ("", 64, quorvane.WisdomFileError, "the plan cache path is empty"),
    ("{tmp}/wis\0dom", 64, ValueError, "embedded null byte"),
]


@pytest.mark.parametrize("path, n, error, message", DETACHED_ERRORS)
def test_a_detached_measurement_refuses_bad_arguments_and_makes_nothing(tmp_path, monkeypatch, path, n, error,
                                                                        message):
    monkeypatch.chdir(tmp_path)  # where files of an empty name would go
    with pytest.raises(error, match=message):
        quorvane.measure_into_plan_cache_detached(path.format(tmp=tmp_path), n)
    assert not any(tmp_path.iterdir())


@pytest.mark.parametrize("where", ["missing/wisdom", "."])
def test_a_detached_measurement_without_a_usable_cache_path_starts_nothing(tmp_path, where):
    assert quorvane.measure_into_plan_cache_detached(tmp_path / where, 64) is False
    assert not any(tmp_path.iterdir())
