using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Threading;
using Xunit;
using static Quorvane.Tests.Helpers;

namespace Quorvane.Tests
{
    /// <summary>The tests that read the process-wide native live count run alone.</summary>
    [CollectionDefinition(Name, DisableParallelization = true)]
    public class NativeCountCollection
    {
        public const string Name = "native live count";
    }

    /// <summary>A thread of its own (not the pool's, so barriers cannot starve) whose exception Join rethrows.</summary>
    internal sealed class Worker
    {
        private readonly Thread mThread;
        private Exception? mError;

        public Worker(Action action)
        {
            mThread = new Thread(() =>
            {
                try
                {
                    action();
                }
                catch (Exception e)
                {
                    mError = e;
                }
            });
            mThread.Start();
        }

        public void Join()
        {
            mThread.Join();
            if (mError != null)
            {
                throw new AggregateException(mError);
            }
        }
    }

    public class DisposalProtocolTests
    {
        private sealed class Recording : FFTCalculator
        {
            public readonly List<bool> Calls = new List<bool>();

            public Recording(int n, short[] samples, double[] spectrum) : base(n, samples, spectrum)
            {
            }

            public void DisposeWithoutReleasing() => Dispose(false);

            protected override void Dispose(bool disposing)
            {
                Calls.Add(disposing);
                base.Dispose(disposing);
            }
        }

        [Fact]
        public void DisposeReachesTheOverrideWithTrueAndReleases()
        {
            double[] spectrum = Filled(5);
            var calculator = new Recording(8, new short[8], spectrum);
            ((IDisposable)calculator).Dispose();
            Assert.Equal(new[] { true }, calculator.Calls);

            Assert.Throws<ObjectDisposedException>(calculator.Calculate);
            Assert.All(spectrum, value => Assert.Equal(Sentinel, value));
            calculator.Dispose();  // again: nothing more to release
            Assert.Equal(new[] { true, true }, calculator.Calls);
        }

        [Fact]
        public void DisposeFalseReleasesNothing()
        {
            var calculator = new Recording(8, new short[] { 1, 2, 3, 4, 5, 6, 7, 8 }, new double[5]);
            calculator.DisposeWithoutReleasing();
            calculator.Calculate();
            Assert.Equal(new[] { false }, calculator.Calls);
            calculator.Dispose();
        }

        [Fact]
        public void TwoCalculatorsOnTheSameArraysAreIndependent()
        {
            short[] samples = { 100, 200, 300, 400 };
            double[] spectrum = new double[3];
            var first = new FFTCalculator(4, samples, spectrum);
            using var second = new FFTCalculator(4, samples, spectrum);
            first.Dispose();
            second.Calculate();
            Assert.Equal(1000.0 / 4 / 32768, spectrum[0], 15);
        }
    }

    [Collection(NativeCountCollection.Name)]
    public class FinalizationTests
    {
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void MakeCalculators(int count, int n, bool dispose)
        {
            var samples = new short[n];
            var spectrum = new double[n / 2 + 1];
            for (int i = 0; i < count; i++)
            {
                var calculator = new FFTCalculator(n, samples, spectrum);
                if (dispose)
                {
                    calculator.Dispose();
                }
            }
        }

        private static void CollectFully()
        {
            for (int i = 0; i < 2; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            GC.Collect();
        }

        [Theory]
        [InlineData(false)]
        [InlineData(true)]
        public void FiveThousandCalculatorsKeepNothingAfterCollection(bool dispose)
        {
            const int count = 5000, n = 4096;
            MakeCalculators(1, n, dispose: true);  // plans N once, so the count below measures calculators only
            CollectFully();
            long live = Diagnostics.LiveCalculators;

            MakeCalculators(count, n, dispose);
            CollectFully();

            // The native count, not the process's memory: the allocator keeps freed pages, and a
            // plan made from wisdom never touches its arrays, so neither RSS nor size tells.
            Assert.Equal(live, Diagnostics.LiveCalculators);
        }

        [Fact]
        public void AFailedConstructionHoldsNothing()
        {
            long live = Diagnostics.LiveCalculators;
            Assert.Throws<ArgumentOutOfRangeException>(() => new FFTCalculator(0, new short[1], new double[1]));
            Assert.Equal(live, Diagnostics.LiveCalculators);
        }
    }

    [Collection(NativeCountCollection.Name)]
    public class DisposeRaceTests
    {
        private const int Iterations = 2000;

        [Fact]
        public void DisposeRacingDisposeReleasesOnce()
        {
            long live = Diagnostics.LiveCalculators;
            using var start = new Barrier(2);
            for (int i = 0; i < Iterations; i++)
            {
                var calculator = new FFTCalculator(64, new short[64], new double[33]);
                var other = new Worker(() =>
                {
                    start.SignalAndWait();
                    calculator.Dispose();
                });
                start.SignalAndWait();
                calculator.Dispose();
                other.Join();
                Assert.Throws<ObjectDisposedException>(calculator.Calculate);
            }
            Assert.Equal(live, Diagnostics.LiveCalculators);
        }

        [Fact]
        public void DisposeRacingCalculateEndsInSuccessOrObjectDisposed()
        {
            long live = Diagnostics.LiveCalculators;
            short[] samples = RandomSamples(64, seed: 3);
            double[] expected = new double[33];
            using (var reference = new FFTCalculator(64, samples, expected))
            {
                reference.Calculate();
            }

            int succeeded = 0, disposed = 0;
            using var start = new Barrier(2);
            for (int i = 0; i < Iterations; i++)
            {
                double[] spectrum = new double[33];
                var calculator = new FFTCalculator(64, samples, spectrum);
                int callsThisRound = 0;
                var worker = new Worker(() =>
                {
                    start.SignalAndWait();
                    while (true)  // until a call meets the disposed calculator
                    {
                        try
                        {
                            calculator.Calculate();
                            Interlocked.Increment(ref succeeded);
                            Interlocked.Increment(ref callsThisRound);
                        }
                        catch (ObjectDisposedException)
                        {
                            Interlocked.Increment(ref disposed);
                            return;
                        }
                    }
                });
                start.SignalAndWait();
                // Every other round disposes once a call has completed, so that both outcomes occur
                // however the threads are scheduled; the others dispose at once or after a short spin.
                if (i % 2 == 1)
                {
                    SpinWait.SpinUntil(() => Volatile.Read(ref callsThisRound) > 0);
                }
                else if (i % 4 == 0)
                {
                    Thread.SpinWait(i % 200);
                }
                calculator.Dispose();
                worker.Join();  // rethrows anything but ObjectDisposedException
                if (spectrum[0] != 0 || spectrum[1] != 0)
                {
                    Assert.Equal(expected, spectrum);  // a call that ran, ran on live resources
                }
            }
            Assert.Equal(Iterations, disposed);  // every round ended in ObjectDisposedException
            Assert.True(succeeded > 0, "no Calculate ever ran before Dispose");
            Assert.Equal(live, Diagnostics.LiveCalculators);
        }
    }

    public class GarbageCollectionTests
    {
        [Fact]
        public void ResultsStayRightWhileTheCollectorMovesTheArrays()
        {
            const int n = 256;
            using var stop = new CancellationTokenSource();
            var churn = new Worker(() =>
            {
                var keep = new object[64];
                int i = 0;
                while (!stop.IsCancellationRequested)
                {
                    keep[i++ % keep.Length] = new byte[1 + i % 4096];
                    if (i % 5000 == 0)
                    {
                        GC.Collect(2, GCCollectionMode.Forced, blocking: true, compacting: true);
                    }
                }
            });

            try
            {
                for (int round = 0; round < 200; round++)
                {
                    // Fresh arrays each round, amid garbage, so that compaction moves them between calls.
                    _ = new byte[10_000];
                    short[] samples = RandomSamples(n, seed: round);
                    double[] expected = ReferenceSpectrum(samples, n);
                    double[] spectrum = new double[n / 2 + 1];
                    using var calculator = new FFTCalculator(n, samples, spectrum);
                    for (int call = 0; call < 5; call++)
                    {
                        _ = new byte[1000];
                        calculator.Calculate();
                        SpectrumTests.AssertClose(expected, spectrum, n);
                    }
                }
            }
            finally
            {
                stop.Cancel();
                churn.Join();
            }
        }
    }
}
