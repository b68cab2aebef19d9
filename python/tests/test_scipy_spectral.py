"""scipy's own tests of periodogram, welch and spectrogram, run against quorvane.signal.

The classes come unmodified from the scipy installed with the system (Debian's python3-scipy
ships scipy/signal/tests/test_spectral.py); the module's periodogram, welch and spectrogram are
replaced by quorvane.signal's for the tests collected here. The cases that fail by design are
marked in conftest.py (complex input, which quorvane.signal does not compute).
"""

import pytest

import quorvane.signal

scipy_tests = pytest.importorskip("scipy.signal.tests.test_spectral")

TestPeriodogram = scipy_tests.TestPeriodogram
TestWelch = scipy_tests.TestWelch
TestSpectrogram = scipy_tests.TestSpectrogram


@pytest.fixture(autouse=True)
def quorvane_functions(monkeypatch):
    for name in ("periodogram", "welch", "spectrogram"):
        monkeypatch.setattr(scipy_tests, name, getattr(quorvane.signal, name))
