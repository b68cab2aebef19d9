using System;
using System.Linq;
using System.Threading;
using Xunit;

namespace Quorvane.Tests
{
    // Kept apart from PlanningTests, which changes the process's time limit and wisdom. Each test
    // uses lengths of its own, so no other test's measurement puts them in the wisdom first.
    [Collection(NativeCountCollection.Name)]
    public class PlanningModeTests
    {
        public static TheoryData<PlanningMode, Window, int> ModesWindowsAndLengths()
        {
            var data = new TheoryData<PlanningMode, Window, int>();
            foreach (PlanningMode mode in Enum.GetValues(typeof(PlanningMode)))
            {
                data.Add(mode, Window.Rectangular, 64);
                data.Add(mode, Window.Hann, 15);
                data.Add(mode, Window.FlatTop, 1);
            }
            return data;
        }

        [Theory]
        [MemberData(nameof(ModesWindowsAndLengths))]
        public void EveryModeMatchesTheReferenceBeforeAndAfterTheMeasurement(PlanningMode mode, Window window, int n)
        {
            short[] samples = Helpers.RandomSamples(n, seed: 7 * n + (int)mode);
            double[] asDouble = samples.Select(s => s / 32768.0).ToArray();
            double[] expected = RealSpectrumTests.Reference(asDouble, window);

            using var engine = new RealSpectrum(n, window, mode);
            Assert.Equal((n, window, mode), (engine.Length, engine.Window, engine.Mode));
            var spectrum = new double[engine.Bins];
            engine.Compute(asDouble, spectrum);  // on whichever plan the engine starts with
            SpectrumTests.AssertClose(expected, spectrum, n);
            engine.WaitUntilMeasured();
            engine.Compute(samples, spectrum);   // from here on, a measured plan for EstimateThenMeasure
            SpectrumTests.AssertClose(expected, spectrum, n);
        }

        [Fact]
        public void EachModeReportsWhetherItsPlanIsMeasured()
        {
            // Lengths no other test plans, so the wisdom does not have them.
            using var measured = new RealSpectrum(130, Window.Hann, PlanningMode.Measure);
            Assert.True(measured.IsMeasured);
            Assert.True(measured.WaitUntilMeasured(TimeSpan.Zero));

            using var estimated = new RealSpectrum(132, Window.Hann, PlanningMode.Estimate);
            Assert.False(estimated.IsMeasured);
            Assert.False(estimated.WaitUntilMeasured(Timeout.InfiniteTimeSpan));  // nothing pending: at once
            Assert.False(estimated.IsMeasured);

            using var later = new RealSpectrum(134, Window.Hann, PlanningMode.EstimateThenMeasure);
            later.WaitUntilMeasured();
            Assert.True(later.IsMeasured);
            Assert.True(later.WaitUntilMeasured(TimeSpan.Zero));
            Assert.True(later.WaitUntilMeasured(TimeSpan.MaxValue));  // the longest finite timeout is accepted

            // The wisdom has 134 now: an estimating engine of it starts on the measured plan.
            using var fromWisdom = new RealSpectrum(134, Window.Rectangular, PlanningMode.Estimate);
            Assert.True(fromWisdom.IsMeasured);
        }

        [Fact]
        public void DisposeDuringTheBackgroundMeasurementReturnsAndLaterCallsThrow()
        {
            // 2^14 takes FFTW long enough to measure that the Dispose usually lands during it; the
            // test holds either way (it asks nothing of the timing).
            const int n = 1 << 14;
            var engine = new RealSpectrum(n, Window.Hann, PlanningMode.EstimateThenMeasure);
            var spectrum = new double[engine.Bins];
            engine.Compute(new float[n], spectrum);
            engine.Dispose();
            engine.Dispose();
            Assert.Throws<ObjectDisposedException>(() => engine.IsMeasured);
            Assert.Throws<ObjectDisposedException>(() => engine.WaitUntilMeasured());
            Assert.Throws<ObjectDisposedException>(() => engine.WaitUntilMeasured(TimeSpan.Zero));
            Assert.Throws<ObjectDisposedException>(() => engine.Compute(new float[n], spectrum));

            // The planner carries on: a new engine of the same length still gets its measured plan.
            using var next = new RealSpectrum(n, Window.Hann, PlanningMode.EstimateThenMeasure);
            next.WaitUntilMeasured();
            Assert.True(next.IsMeasured);
        }

        [Theory]
        [InlineData(3)]
        [InlineData(-1)]
        [InlineData(int.MinValue)]
        public void AModeOutsideTheEnumIsRejected(int mode)
        {
            var e = Assert.Throws<ArgumentOutOfRangeException>(() => new RealSpectrum(8, Window.Hann, (PlanningMode)mode));
            Assert.Equal("mode", e.ParamName);
            Assert.Contains(mode.ToString(), e.Message);
        }

        [Theory]
        [InlineData(-1L)]                       // one tick
        [InlineData(-2 * TimeSpan.TicksPerMillisecond)]
        [InlineData(-10001L)]                   // -1 ms and one tick: near InfiniteTimeSpan, not it
        [InlineData(long.MinValue)]
        public void ANegativeTimeoutOtherThanInfiniteIsRejected(long ticks)
        {
            using var engine = new RealSpectrum(8, Window.Hann, PlanningMode.EstimateThenMeasure);
            var e = Assert.Throws<ArgumentOutOfRangeException>(() => engine.WaitUntilMeasured(TimeSpan.FromTicks(ticks)));
            Assert.Equal("timeout", e.ParamName);
            Assert.True(engine.WaitUntilMeasured(Timeout.InfiniteTimeSpan));
        }
    }
}
