using System;
using System.Collections.Generic;
using Microsoft.Win32.SafeHandles;
using Xunit;

namespace Quorvane.Tests
{
    public class DisposedNameTests
    {
        // Each public member that reaches the native side, called after Dispose.
        public static IEnumerable<object[]> DisposedCalls()
        {
            Func<FFTCalculator> calculator = () => new FFTCalculator(8, new short[8], new double[5]);
            Func<RealSpectrum> engine = () => new RealSpectrum(8, Window.Hann, PlanningMode.Estimate);
            Func<SpectrumAnalyser> analyser = () => new SpectrumAnalyser(new AnalyserOptions { N = 8, Hop = 4 });
            yield return Case("FFTCalculator", calculator, c => c.Calculate());
            yield return Case("RealSpectrum", engine, e => e.Compute(new short[8], new double[5]));
            yield return Case("RealSpectrum", engine, e => e.Compute(new double[8].AsSpan(), new double[5].AsSpan()));
            yield return Case("RealSpectrum", engine, e => _ = e.IsMeasured);
            yield return Case("RealSpectrum", engine, e => e.WaitUntilMeasured(TimeSpan.Zero));
            yield return Case("SpectrumAnalyser", analyser, a => a.Push(new double[8]));
            yield return Case("SpectrumAnalyser", analyser, a => a.Latest(new double[5]));
            yield return Case("SpectrumAnalyser", analyser, a => a.Reset());
        }

        private static object[] Case<T>(string owner, Func<T> make, Action<T> call) where T : IDisposable =>
            new object[] { owner, (Func<IDisposable>)(() => make()), (Action<IDisposable>)(o => call((T)o)) };

        [Theory]
        [MemberData(nameof(DisposedCalls))]
        public void ACallAfterDisposeNamesThePublicClass(string owner, Func<IDisposable> make, Action<IDisposable> call)
        {
            IDisposable target = make();
            target.Dispose();
            var e = Assert.Throws<ObjectDisposedException>(() => call(target));
            Assert.Equal(owner, e.ObjectName);
        }

        // The path a Dispose on another thread takes between a member's own closed check and its
        // add-ref: the handle's own exception would name the handle's type.
        [Fact]
        public void AFailedAddRefNamesTheOwnerNotTheHandle()
        {
            var handle = new SafeFileHandle(new IntPtr(1), ownsHandle: false);
            handle.Dispose();
            bool referenced = false;
            var e = Assert.Throws<ObjectDisposedException>(() => NativeHandles.AddRef(handle, "RealSpectrum", ref referenced));
            Assert.Equal("RealSpectrum", e.ObjectName);
            Assert.False(referenced);
        }
    }

    public class NativeBytesTests
    {
        // Worked by hand from the memory notes of quorvane/RealSpectrum.h and SpectrumAnalyser.h.
        [Theory]
        [InlineData(8, Window.Rectangular, 8 * 8 + 16 * 5)]
        [InlineData(8, Window.Hann, 8 * 8 + 16 * 5 + 8 * 8)]
        [InlineData(9, Window.Rectangular, 32 * 9)]
        [InlineData(9, Window.FlatTop, 32 * 9 + 8 * 9)]
        [InlineData(1, Window.Hamming, 32 + 8)]
        [InlineData(1 << 20, Window.BlackmanHarris, 8 * (1 << 20) + 16 * ((1 << 19) + 1) + 8 * (1 << 20))]
        public void AnEngineReportsItsArraysAndItsWindowTable(int n, Window window, long expected)
        {
            Assert.Equal(expected, NativeHandles.RealSpectrumBytes(n, window));
        }

        [Theory]
        // One thread: the engine (Hann, 24592 bytes at N = 1024), samples of N + max(N, H, min(4N, 2^18)), two rows.
        [InlineData(1024, 256, 1, 24592 + 8 * (1024 + 4096 + 2 * 513))]
        // Two threads: batches of 32 blocks of min(N, H) samples, two sets of 32 rows.
        [InlineData(1024, 256, 2, 2 * 24592 + 8 * (1024 + 32 * 256 + 2 * 32 * 513 + 2 * 513))]
        // A large N: a batch holds as many blocks as 64 MB allows (5 of 12 MB), at least one per thread.
        [InlineData(1 << 20, 1 << 20, 4, 4 * (8L * (1 << 20) + 16 * ((1 << 19) + 1) + 8 * (1 << 20))
            + 8L * ((1 << 20) + 5 * (1L << 20) + 2 * 5 * ((1 << 19) + 1) + 2 * ((1 << 19) + 1)))]
        public void AnAnalyserReportsItsEnginesSamplesAndRows(int n, int hop, int threads, long expected)
        {
            Assert.Equal(expected, NativeHandles.AnalyserBytes(n, hop, Window.Hann, threads));
        }
    }

    [Collection(NativeCountCollection.Name)]
    public class LiveCountTests
    {
        [Fact]
        public void EachKindIsCountedAloneFromConstructionToDispose()
        {
            long calculators = Diagnostics.LiveCalculators;
            long engines = Diagnostics.LiveEngines;
            long analysers = Diagnostics.LiveAnalysers;

            var engine = new RealSpectrum(8, Window.Hann, PlanningMode.Estimate);
            Assert.Equal((calculators, engines + 1, analysers),
                (Diagnostics.LiveCalculators, Diagnostics.LiveEngines, Diagnostics.LiveAnalysers));

            // Three threads, three engines inside: the analyser counts once, its engines not at all.
            var analyser = new SpectrumAnalyser(new AnalyserOptions { N = 8, Hop = 4, Threads = 3 });
            Assert.Equal((calculators, engines + 1, analysers + 1),
                (Diagnostics.LiveCalculators, Diagnostics.LiveEngines, Diagnostics.LiveAnalysers));

            engine.Dispose();
            analyser.Dispose();
            analyser.Dispose();  // again: counted down once
            Assert.Equal((calculators, engines, analysers),
                (Diagnostics.LiveCalculators, Diagnostics.LiveEngines, Diagnostics.LiveAnalysers));
        }
    }
}
