"""Planning modes of RealSpectrum and SpectrumAnalyser: what each reports, outputs within rounding of
numpy's whichever plan ran, the switch to the measured plan, and bad arguments. Each case uses an n
that no other test plans, so that the process's wisdom does not have it at first."""

import math

import numpy as np
import pytest

import quorvane
from conftest import tolerance


def windowed_reference(x, n):
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)  # periodic Hann
    return np.abs(np.fft.rfft(w * x)) / w.sum()


@pytest.mark.parametrize(
    "n, planning, measured_at_once",
    [(1410, "measure", True), (1412, "estimate", False), (1414, "estimate-then-measure", False)],
)
def test_real_spectrum_modes_compute_within_rounding_before_and_after_the_switch(rng, n, planning, measured_at_once):
    engine = quorvane.RealSpectrum(n, "hann", planning=planning)
    assert engine.planning == planning
    assert engine.is_measured == measured_at_once
    x = rng.uniform(-1.0, 1.0, n)
    reference = windowed_reference(x, n)
    np.testing.assert_allclose(engine.compute(x), reference, rtol=0, atol=tolerance(n))
    assert engine.wait_until_measured() == (planning != "estimate")
    assert engine.is_measured == (planning != "estimate")
    np.testing.assert_allclose(engine.compute(x), reference, rtol=0, atol=tolerance(n))
    engine.release()
    assert not engine.is_measured
    assert not engine.wait_until_measured(0.0)  # released: at once


@pytest.mark.parametrize("planning", ["estimate", "estimate-then-measure"])
def test_analyser_modes_agree_with_measure_and_switch_between_pushes(rng, planning):
    n = 1420 if planning == "estimate" else 1422
    x = rng.uniform(-1.0, 1.0, 20 * n)
    measured = quorvane.SpectrumAnalyser(n + 100, n // 4, threads=2).push(x)  # n + 100: keeps n out of the wisdom
    assert measured.shape[0] > 0
    analyser = quorvane.SpectrumAnalyser(n, n // 4, threads=3, planning=planning)
    assert analyser.planning == planning
    assert not analyser.is_measured
    before = analyser.push(x[: 10 * n])
    assert analyser.wait_until_measured(timeout=3600) == (planning != "estimate")
    after = analyser.push(x[10 * n :])
    reference = quorvane.SpectrumAnalyser(n, n // 4, planning="measure").push(x)
    np.testing.assert_allclose(np.concatenate([before, after]), reference, rtol=0, atol=tolerance(n))


@pytest.mark.parametrize("make", [lambda p: quorvane.RealSpectrum(64, planning=p),
                                  lambda p: quorvane.SpectrumAnalyser(64, planning=p)])
def test_unknown_planning_names_are_refused(make):
    with pytest.raises(ValueError, match="planning 'fast'"):
        make("fast")


@pytest.mark.parametrize("timeout", [-1.0, math.nan])
@pytest.mark.parametrize("make", [lambda: quorvane.RealSpectrum(64, planning="estimate-then-measure"),
                                  lambda: quorvane.SpectrumAnalyser(64, planning="estimate-then-measure")])
def test_bad_timeouts_are_refused_with_their_value(make, timeout):
    with pytest.raises(ValueError, match="timeout must be None or at least 0 seconds, got"):
        make().wait_until_measured(timeout)


@pytest.mark.parametrize("make", [lambda: quorvane.RealSpectrum(1430, "hann"),
                                  lambda: quorvane.SpectrumAnalyser(1430, 300)])
def test_the_default_planning_is_estimate_then_measure(make):
    # Ready at once whatever N; the measured plan comes later (docs/python.md).
    assert make().planning == "estimate-then-measure"


@pytest.mark.parametrize("n, run", [
    (1434, lambda n, planning, x: quorvane.RealSpectrum(n, "hann", planning=planning).compute(x[:n])),
    (1438, lambda n, planning, x: quorvane.SpectrumAnalyser(n, n // 4, planning=planning).push(x)),
])
def test_measure_runs_the_measured_plan_from_the_first_call(rng, n, run):
    # "measure" waits for the background measurement, then plans from the wisdom: the first call
    # gives the bits that every later engine of n, taking the same plan from the wisdom, gives.
    x = rng.uniform(-1.0, 1.0, 8 * n)
    first = run(n, "measure", x)
    for planning in ("estimate", "estimate-then-measure", "measure"):
        assert np.array_equal(run(n, planning, x), first)
