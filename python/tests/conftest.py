import importlib.util

import numpy as np
import pytest

# The modules that compare with scipy (and Dask) need it: where only numpy is installed (a wheel
# tested on Debian's python3 with numpy alone) they are not collected.
collect_ignore = [] if importlib.util.find_spec("scipy") else ["test_analyser.py", "test_dask.py", "test_real_spectrum.py"]


@pytest.fixture
def rng():
    return np.random.default_rng(20261224)


def full_scale_int16(rng, size):
    """Random int16 samples over the whole range, both extremes included."""
    samples = rng.integers(-32768, 32768, size=size, dtype=np.int16)
    samples.flat[0] = -32768
    if samples.size > 1:
        samples.flat[1] = 32767
    return samples


def tolerance(n):
    """How far a bin may be from numpy's, for samples within full scale: a few eps * log2(N)."""
    return 8 * np.finfo(float).eps * max(1.0, np.log2(n))


def unaligned(values):
    """A writeable copy of values one byte into a buffer, so misaligned for its dtype (as
    numpy.frombuffer(b, offset=1) gives one)."""
    values = np.asarray(values)
    copy = np.frombuffer(bytearray(values.nbytes + 1), values.dtype, count=values.size, offset=1).reshape(values.shape)
    copy[...] = values
    assert not copy.flags.aligned
    return copy


# scipy's cases in test_scipy_spectral.py that fail by design: quorvane.signal raises
# NotImplementedError for complex input. strict: each must still fail, and for that reason.
SCIPY_COMPLEX_CASES = {
    "TestPeriodogram::test_complex",
    "TestPeriodogram::test_complex_32",
    "TestWelch::test_complex",
    "TestWelch::test_complex_32",
}


def pytest_configure(config):
    config.addinivalue_line("markers", "new_interpreter: starts Python interpreters of its own, each importing numpy "
                            "anew (seconds each under qemu-user, where the aarch64 wheels' tests leave them out)")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.nodeid.split("test_scipy_spectral.py::")[-1] in SCIPY_COMPLEX_CASES:
            item.add_marker(pytest.mark.xfail(raises=NotImplementedError, strict=True,
                                              reason="complex input is not implemented"))
