"""quorvane.FFTCalculator: bound to the caller's arrays, numpy's numbers, and each failure point."""

import gc
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pytest

import quorvane
from conftest import full_scale_int16, tolerance, unaligned


def reference(samples, n):
    return np.abs(np.fft.rfft(samples[:n] / 32768.0)) / n


@pytest.mark.parametrize("n", [1, 2, 3, 8, 17, 64, 1000, 1024])
def test_matches_numpy_rfft_over_n(rng, n):
    samples = full_scale_int16(rng, n)
    spectrum = np.zeros(n // 2 + 1)
    with quorvane.FFTCalculator(n, samples, spectrum) as calculator:
        calculator.calculate()
    np.testing.assert_allclose(spectrum, reference(samples, n), rtol=0, atol=tolerance(n))


def test_reads_and_writes_the_bound_arrays_in_place(rng):
    # Longer arrays than needed: only samples[:n] is read and spectrum[:bins] written.
    n = 64
    samples = full_scale_int16(rng, n + 5)
    spectrum = np.full(n // 2 + 1 + 3, -1.0)
    calculator = quorvane.FFTCalculator(n, samples, spectrum)
    assert calculator.samples is samples and calculator.spectrum is spectrum
    for _ in range(2):  # new samples in place between calls, no rebinding
        samples[:] = full_scale_int16(rng, samples.size)
        calculator.calculate()
        np.testing.assert_allclose(spectrum[: n // 2 + 1], reference(samples, n), rtol=0, atol=tolerance(n))
        assert np.all(spectrum[n // 2 + 1 :] == -1.0)
    calculator.dispose()


def test_read_only_samples_are_fine():
    samples = np.full(8, 1000, dtype=np.int16)
    samples.flags.writeable = False
    spectrum = np.zeros(5)
    quorvane.FFTCalculator(8, samples, spectrum).calculate()
    assert spectrum[0] == pytest.approx(1000 / 32768)


def test_keeps_the_arrays_alive_until_dispose():
    samples = np.full(16, 16384, dtype=np.int16)
    spectrum = np.zeros(9)
    samples_ref, spectrum_ref = weakref.ref(samples), weakref.ref(spectrum)
    calculator = quorvane.FFTCalculator(16, samples, spectrum)
    del samples, spectrum
    gc.collect()
    assert samples_ref() is not None and spectrum_ref() is not None
    calculator.calculate()
    assert calculator.spectrum[0] == 0.5
    with pytest.raises(ValueError, match="resize"):  # numpy refuses: the calculator holds a reference
        spectrum_ref().resize(1000)
    calculator.dispose()
    assert calculator.samples is None and calculator.spectrum is None
    gc.collect()
    assert samples_ref() is None and spectrum_ref() is None


# (what is passed, the error, a piece of its message)
BAD_ARGUMENTS = [
    (dict(n=0), ValueError, "got 0"),
    (dict(n=-5), ValueError, "got -5"),
    (dict(n=2**31), ValueError, "got 2147483648"),
    (dict(samples=np.zeros(8, np.float64)), ValueError, "samples must have dtype int16, got float64"),
    (dict(samples=np.zeros(8, np.int32)), ValueError, "got int32"),
    (dict(samples=np.zeros(8, ">i2")), ValueError, "got >i2"),
    (dict(samples=np.zeros(16, np.int16)[::2]), ValueError, "samples must be C-contiguous, its stride is 4"),
    (dict(samples=np.zeros((2, 8), np.int16)), ValueError, "samples must be 1-dimensional, got 2"),
    (dict(samples=[0] * 8), TypeError, "samples must be a numpy.ndarray of int16, got list"),
    (dict(spectrum=np.zeros(5, np.float32)), ValueError, "spectrum must have dtype float64, got float32"),
    (dict(spectrum=np.zeros(10)[::2]), ValueError, "spectrum must be C-contiguous"),
    (dict(spectrum=np.zeros(5).view(np.int64)), ValueError, "got int64"),
    (dict(spectrum=None), TypeError, "got NoneType"),
]


@pytest.mark.parametrize("changed, error, message", BAD_ARGUMENTS)
def test_construction_refuses(changed, error, message):
    arguments = dict(n=8, samples=np.zeros(8, np.int16), spectrum=np.zeros(5))
    arguments.update(changed)
    with pytest.raises(error, match=message):
        quorvane.FFTCalculator(arguments["n"], arguments["samples"], arguments["spectrum"])


def test_construction_refuses_a_read_only_spectrum():
    spectrum = np.zeros(5)
    spectrum.flags.writeable = False
    with pytest.raises(ValueError, match="spectrum must be writeable"):
        quorvane.FFTCalculator(8, np.zeros(8, np.int16), spectrum)


def test_short_samples_raise_index_error_and_write_nothing(rng):
    samples = full_scale_int16(rng, 63)
    spectrum = np.full(33, -1.0)
    calculator = quorvane.FFTCalculator(64, samples, spectrum)
    for _ in range(2):  # the same failure while the arrays are as they are
        with pytest.raises(IndexError, match="samples has 63 elements, n = 64 needs 64; nothing was written"):
            calculator.calculate()
        assert np.all(spectrum == -1.0)


@pytest.mark.parametrize("length", [0, 1, 20, 32])
def test_short_spectrum_raises_index_error_after_writing_what_fits(rng, length):
    # The spectrum is the front of a larger buffer, so a write past its end would show.
    n = 64
    samples = full_scale_int16(rng, n)
    buffer = np.full(40, -1.0)
    calculator = quorvane.FFTCalculator(n, samples, buffer[:length])
    with pytest.raises(IndexError, match=f"spectrum has {length} elements, n = 64 needs 33"):
        calculator.calculate()
    np.testing.assert_allclose(buffer[:length], reference(samples, n)[:length], rtol=0, atol=tolerance(n))
    assert np.all(buffer[length:] == -1.0)


def test_an_empty_samples_array_is_short_not_null():
    calculator = quorvane.FFTCalculator(4, np.zeros(0, np.int16), np.zeros(3))
    with pytest.raises(IndexError, match="samples has 0 elements"):
        calculator.calculate()


def test_dispose_then_calculate_raises_disposed_error():
    spectrum = np.full(5, -1.0)
    calculator = quorvane.FFTCalculator(8, np.ones(8, np.int16), spectrum)
    calculator.dispose()
    calculator.dispose()  # again: nothing
    assert calculator.disposed
    with pytest.raises(quorvane.DisposedError, match="after it has been disposed") as raised:
        calculator.calculate()
    assert isinstance(raised.value, ValueError)
    assert np.all(spectrum == -1.0)
    assert repr(calculator) == "FFTCalculator(n=8, disposed)"


def test_context_manager_disposes_also_on_error():
    with pytest.raises(KeyError):
        with quorvane.FFTCalculator(8, np.ones(8, np.int16), np.zeros(5)) as calculator:
            raise KeyError("inside")
    assert calculator.disposed
    with pytest.raises(quorvane.DisposedError):
        calculator.calculate()


@pytest.mark.new_interpreter
def test_fftw_allocation_failure_raises_memory_error():
    # In a child limited to 2 GiB of address space, where FFTW's two arrays of 16 * 2^28 bytes
    # cannot be had; the arrays themselves are tiny, as construction does not check them.
    script = textwrap.dedent(
        """
        import resource, numpy as np, quorvane
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        for make in (lambda: quorvane.FFTCalculator(1 << 28, np.zeros(1, np.int16), np.zeros(1)),
                     lambda: quorvane.RealSpectrum(1 << 28)):
            try:
                make()
                print("constructed")
            except MemoryError as e:
                print("MemoryError:", e)
        """
    )
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=environment, timeout=120
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines == [
        "MemoryError: FFTCalculator: FFTW could not allocate two arrays of 16 * N = 4294967296 bytes each "
        "for N = 268435456",
        "MemoryError: RealSpectrum: FFTW could not allocate two arrays of 16 * N = 4294967296 bytes each "
        "for N = 268435456",
    ]


def test_eight_threads_one_calculator_each(rng):
    n, rounds = 1024, 200
    inputs = [full_scale_int16(rng, (rounds, n)) for _ in range(8)]
    results = [np.zeros((rounds, n // 2 + 1)) for _ in range(8)]
    errors = []
    start = threading.Barrier(8)

    def work(index):
        try:
            samples = np.zeros(n, np.int16)
            spectrum = np.zeros(n // 2 + 1)
            with quorvane.FFTCalculator(n, samples, spectrum) as calculator:
                start.wait()
                for r in range(rounds):
                    samples[:] = inputs[index][r]
                    calculator.calculate()
                    results[index][r] = spectrum
        except BaseException as e:  # reported below, on the test's thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for index in range(8):
        expected = np.abs(np.fft.rfft(inputs[index] / 32768.0, axis=1)) / n
        np.testing.assert_allclose(results[index], expected, rtol=0, atol=tolerance(n))


def test_dispose_on_another_thread_during_calculates():
    # Every calculate() either completes or raises DisposedError; none runs on freed FFTW arrays.
    n = 4096
    samples = np.ones(n, np.int16)
    spectrum = np.zeros(n // 2 + 1)
    for _ in range(20):
        calculator = quorvane.FFTCalculator(n, samples, spectrum)
        outcomes = []
        running = threading.Event()

        def calculate_until_disposed():
            running.set()
            while True:
                try:
                    calculator.calculate()
                    outcomes.append("done")
                except quorvane.DisposedError:
                    outcomes.append("disposed")
                    return

        worker = threading.Thread(target=calculate_until_disposed)
        worker.start()
        running.wait()
        calculator.dispose()
        worker.join()
        assert outcomes[-1] == "disposed" and set(outcomes[:-1]) <= {"done"}


def test_calculate_releases_the_gil():
    # With a switch interval of a minute, the test's thread gets the GIL back while the worker is
    # still inside calculate() only if calculate() lets go of it.
    n = 1 << 16
    spectrum = np.zeros(n // 2 + 1)
    calculator = quorvane.FFTCalculator(n, np.ones(n, np.int16), spectrum)
    started, finished = threading.Event(), []

    def work():
        started.set()
        for _ in range(300):
            calculator.calculate()
        finished.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        seen_running = not finished
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    calculator.dispose()
    assert seen_running


@pytest.mark.parametrize("which", ["samples", "spectrum"])
def test_misaligned_arrays_are_refused(which):
    arrays = {"samples": np.zeros(8, np.int16), "spectrum": np.zeros(5)}
    arrays[which] = unaligned(arrays[which])
    with pytest.raises(ValueError, match=f"{which} must be aligned for .*, its data is 1 bytes past a multiple of"):
        quorvane.FFTCalculator(8, arrays["samples"], arrays["spectrum"])


@pytest.mark.parametrize("which", ["samples", "spectrum"])
def test_bound_arrays_cannot_be_resized_until_dispose(which):
    # resize(refcheck=False) would move the data away from under the calculator.
    arrays = {"samples": np.ones(64, np.int16), "spectrum": np.zeros(33)}
    calculator = quorvane.FFTCalculator(64, arrays["samples"], arrays["spectrum"])
    with pytest.raises(ValueError, match="cannot resize"):
        arrays[which].resize(1 << 20, refcheck=False)
    calculator.calculate()
    assert arrays["spectrum"][0] == pytest.approx(1 / 32768)
    calculator.dispose()
    arrays[which].resize(1 << 20, refcheck=False)
