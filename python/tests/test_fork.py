"""fork() beside the library: a measurement in progress does not hold it up, and a child can plan,
compute and push with objects it inherited (an analyser's worker threads stay in the parent)."""
import multiprocessing
import os
import time

import numpy as np
import pytest

import quorvane

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork() here")


def wait_or_kill(pid, seconds=60):
    """The child's exit code; None if it had not ended after `seconds` (then it is killed)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_fork_returns_during_a_measurement_and_the_child_plans_and_exits():
    # Measuring this N takes seconds; the engine computes on its estimate meanwhile.
    n = 1000002
    engine = quorvane.RealSpectrum(n, "hann", planning="estimate-then-measure")
    engine.compute(np.ones(n))
    time.sleep(1.0)  # the measurement has started
    if engine.is_measured:
        # Natively it takes seconds. An FFTW without a cycle counter (the arm64 package's) times
        # nothing and ranks plans by their estimated cost: its measurement ends at once.
        engine.release()
        pytest.skip("the measurement of N ended within a second: nothing to fork beside")
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            x = np.ones(64)
            first = quorvane.RealSpectrum(64, "hann", planning="estimate").compute(x)
            own = quorvane.RealSpectrum(64, "hann", planning="estimate-then-measure").compute(x)
            code = 0 if np.array_equal(first, own) else 3
        finally:
            os._exit(code)
    # Had fork() waited for the measurement, the engine would be measured by now.
    measured_at_fork = engine.is_measured
    code = wait_or_kill(pid)
    engine.release()
    assert code == 0, "the child had not ended a minute after fork()" if code is None else f"child exit code {code}"
    assert not measured_at_fork, "fork() returned only once the measurement had ended"


def push_in_child(analyser, x, connection):
    connection.send_bytes(analyser.push(x).tobytes())
    connection.close()


@pytest.mark.parametrize("threads", [1, 3])
def test_an_analysers_push_in_a_multiprocessing_fork_child_gives_the_parents_bits(rng, threads):
    analyser = quorvane.SpectrumAnalyser(256, 64, threads=threads, planning="estimate")
    analyser.push(rng.standard_normal(1024))  # the worker threads run in the parent
    x = rng.standard_normal(64 * 40)
    context = multiprocessing.get_context("fork")
    receiving, sending = context.Pipe(duplex=False)
    child = context.Process(target=push_in_child, args=(analyser, x, sending))
    child.start()
    sending.close()
    got = receiving.recv_bytes() if receiving.poll(60) else None
    child.join(60)
    if child.is_alive():
        child.kill()
        child.join()
    assert got is not None, "the child's push had not returned after a minute"
    assert child.exitcode == 0
    expected = analyser.push(x)
    assert np.frombuffer(got, dtype=np.float64).reshape(expected.shape).tobytes() == expected.tobytes()
