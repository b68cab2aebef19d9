"""Two threads on one object, and Ctrl-C during planning.

Every pair of calls that can meet on one object goes on: no call waits for the object's lock while
it holds the GIL. Each case runs in a child process: a deadlock holds the GIL, and with it any
timeout of the test's own thread, so the child's timeout is what turns a hang into a failure. The
children end with os._exit(), leaving a measurement still running in the background behind."""

import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.new_interpreter

CHILD_TIMEOUT = 60  # seconds; the cases take well under one


def run_child(script):
    try:
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                                timeout=CHILD_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the child hung (more than {CHILD_TIMEOUT} s); its output: {e.stdout!r} {e.stderr!r}")
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


# (the object, the call that computes, a batch of samples)
OBJECTS = {
    "RealSpectrum": ("quorvane.RealSpectrum(64, 'hann', planning='estimate-then-measure')", "o.compute(x)",
                     "np.ones((4, 64))"),
    "SpectrumAnalyser push": ("quorvane.SpectrumAnalyser(64, 16, planning='estimate-then-measure')", "o.push(x)",
                              "np.ones(640)"),
    "SpectrumAnalyser feed": ("quorvane.SpectrumAnalyser(64, 16, threads=2, planning='estimate-then-measure')",
                              "o.feed(x)", "np.ones(640)"),
    "FFTCalculator": ("quorvane.FFTCalculator(64, np.ones(64, np.int16), np.zeros(33))", "o.calculate()", "None"),
}
# The other thread's calls, each made many times while the first computes.
OTHER_CALLS = {
    "RealSpectrum": ["o.is_measured", "o.wait_until_measured(0.001)", "o.n, o.bins, o.window, o.released, repr(o)"],
    "SpectrumAnalyser push": ["o.is_measured", "o.wait_until_measured(0.001)", "o.blocks, o.spectra_for(100)",
                              "o.latest()", "o.n, o.hop, o.closed, repr(o)"],
    "SpectrumAnalyser feed": ["o.is_measured", "o.reset()", "o.blocks"],
    "FFTCalculator": ["o.n, o.bins, o.disposed, o.samples, repr(o)"],
}
PAIRS = [(name, call) for name, calls in OTHER_CALLS.items() for call in calls]


@pytest.mark.parametrize("name, other", PAIRS)
def test_a_computing_thread_and_another_call_on_one_object_both_go_on(name, other):
    # The second thread computes until the object is released; the first makes `other` again and
    # again for half a second, then releases it under the computing thread, which then sees
    # DisposedError.
    make, compute, samples = OBJECTS[name]
    release = "o.dispose()" if name == "FFTCalculator" else "o.close()" if "Analyser" in name else "o.release()"
    output = run_child(f"""
        import os, threading, time
        import numpy as np, quorvane
        o = {make}
        x = {samples}
        computed = []

        def work():
            try:
                while True:
                    {compute}
                    computed.append(1)
            except quorvane.DisposedError:
                pass

        worker = threading.Thread(target=work)
        worker.start()
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            {other}
        {release}
        worker.join()
        print("ok", len(computed) > 0)
        os._exit(0)
    """)
    assert output == ["ok", "True"]


# A measurement that takes far longer than the test: an odd N of a large prime factor.
SLOW_N = 2**21 + 17


@pytest.mark.parametrize("make", [
    f"quorvane.RealSpectrum({SLOW_N}, 'rect', planning='estimate-then-measure')",
    f"quorvane.SpectrumAnalyser({SLOW_N}, planning='estimate-then-measure')",
])
def test_calls_go_on_while_another_thread_waits_until_measured(make):
    # While one thread waits for the measurement, another's is_measured and timed wait answer
    # (False: still measuring) and its release ends the wait.
    release = "o.close()" if "Analyser" in make else "o.release()"
    output = run_child(f"""
        import os, threading, time
        import quorvane
        o = {make}
        waited = []
        worker = threading.Thread(target=lambda: waited.append(o.wait_until_measured()), daemon=True)
        worker.start()
        time.sleep(0.2)
        print(o.is_measured, o.wait_until_measured(0.05))
        {release}
        worker.join()
        print(waited)
        os._exit(0)
    """)
    assert output[:2] == ["False", "False"]  # still measuring; a timed wait of its own gives up
    assert output[2] in ("[False]", "[]")  # an analyser's wait after close() raises DisposedError


ENGINE = f"quorvane.RealSpectrum({SLOW_N}, 'rect', planning='estimate-then-measure')"
ANALYSER = f"quorvane.SpectrumAnalyser({SLOW_N}, {SLOW_N}, window='rect', planning='estimate-then-measure')"


@pytest.mark.parametrize("setup, call", [
    ("None", f"quorvane.RealSpectrum({SLOW_N}, 'hann', planning='measure')"),
    ("None", f"quorvane.SpectrumAnalyser({SLOW_N}, planning='measure')"),
    (ENGINE, "o.wait_until_measured()"),
    (ANALYSER, "o.wait_until_measured()"),
])
def test_ctrl_c_interrupts_planning(setup, call):
    # SIGINT half a second into a measurement of minutes: KeyboardInterrupt comes from the call
    # (the child's timeout is the bound); an engine that was waited on is still usable, on its
    # estimate plan.
    use = "o.compute(np.ones(n))[0]" if "RealSpectrum" in setup else "o.push(np.ones(n))[0, 0]"
    output = run_child(f"""
        import os, signal, threading
        import numpy as np, quorvane
        n = {SLOW_N}
        o = {setup}
        # Python raises KeyboardInterrupt only where it found SIGINT at its default; a child of a
        # background job (as CI may start it) inherits it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            {call}
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
        if o is not None:
            print(o.is_measured, round({use}, 9))
        os._exit(0)
    """)
    assert output == (["interrupted"] if setup == "None" else ["interrupted", "False", "1.0"])
