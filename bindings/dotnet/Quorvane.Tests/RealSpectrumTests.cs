using System;
using System.Linq;
using Xunit;

namespace Quorvane.Tests
{
    public class RealSpectrumTests
    {
        private static readonly double[][] Coefficients =
        {
            new[] { 1.0 },
            new[] { 0.5, 0.5 },
            new[] { 0.54, 0.46 },
            new[] { 0.35875, 0.48829, 0.14128, 0.01168 },
            new[] { 0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368 },
        };

        /// <summary>|X_w[k]| / sum(w) by the plain DFT, with the periodic window.</summary>
        internal static double[] Reference(double[] x, Window window)
        {
            int n = x.Length;
            if (n == 1)
            {
                return new[] { Math.Abs(x[0]) };  // w[0] / sum(w) is 1 for every window, Hann's 0/0 included
            }
            double[] a = Coefficients[(int)window];
            var w = new double[n];
            for (int j = 0; j < n; j++)
            {
                for (int t = 0; t < a.Length; t++)
                {
                    w[j] += (t % 2 == 0 ? 1 : -1) * a[t] * Math.Cos(2 * Math.PI * t * j / n);
                }
            }
            double sum = w.Sum();
            var spectrum = new double[n / 2 + 1];
            for (int k = 0; k < spectrum.Length; k++)
            {
                double re = 0, im = 0;
                for (int j = 0; j < n; j++)
                {
                    double angle = -2 * Math.PI * (((long)j * k) % n) / n;
                    re += w[j] * x[j] * Math.Cos(angle);
                    im += w[j] * x[j] * Math.Sin(angle);
                }
                spectrum[k] = Math.Sqrt(re * re + im * im) / sum;
            }
            return spectrum;
        }

        public static TheoryData<Window, int> WindowsAndLengths()
        {
            var data = new TheoryData<Window, int>();
            foreach (Window window in Enum.GetValues(typeof(Window)))
            {
                data.Add(window, 1);
                data.Add(window, 15);
                data.Add(window, 64);
            }
            return data;
        }

        [Theory]
        [MemberData(nameof(WindowsAndLengths))]
        public void EveryInputTypeMatchesTheReference(Window window, int n)
        {
            short[] samples = Helpers.RandomSamples(n, seed: n + (int)window);
            double[] asDouble = samples.Select(s => s / 32768.0).ToArray();
            float[] asFloat = asDouble.Select(v => (float)v).ToArray();
            double[] expected = Reference(asDouble, window);

            using var engine = new RealSpectrum(n, window);
            Assert.Equal((n, n / 2 + 1, window), (engine.Length, engine.Bins, engine.Window));
            var fromShort = new double[engine.Bins];
            var fromFloat = new double[engine.Bins];
            var fromDouble = new double[engine.Bins];
            engine.Compute(samples, fromShort);
            engine.Compute(asFloat, fromFloat);  // the same values: s / 32768 is exact in float
            engine.Compute(asDouble, fromDouble);
            SpectrumTests.AssertClose(expected, fromShort, n);
            SpectrumTests.AssertClose(expected, fromFloat, n);
            SpectrumTests.AssertClose(expected, fromDouble, n);

            var fromSpan = Helpers.Filled(engine.Bins + 1);
            engine.Compute(samples.AsSpan(), fromSpan.AsSpan());
            Assert.Equal(fromShort, fromSpan[..engine.Bins]);
            Assert.Equal(Helpers.Sentinel, fromSpan[engine.Bins]);
            engine.Compute((ReadOnlySpan<float>)asFloat, fromSpan);
            Assert.Equal(fromFloat, fromSpan[..engine.Bins]);
            engine.Compute((ReadOnlySpan<double>)asDouble, fromSpan);
            Assert.Equal(fromDouble, fromSpan[..engine.Bins]);
        }

        [Theory]
        [InlineData(Window.Rectangular)]
        [InlineData(Window.Hann)]
        [InlineData(Window.Hamming)]
        [InlineData(Window.BlackmanHarris)]
        [InlineData(Window.FlatTop)]
        public void ASineReadsHalfItsAmplitudeOnItsBin(Window window)
        {
            const int n = 64, bin = 5;
            double[] x = Enumerable.Range(0, n).Select(j => 0.5 * Math.Sin(2 * Math.PI * bin * j / n)).ToArray();
            using var engine = new RealSpectrum(n, window);
            var spectrum = new double[engine.Bins];
            engine.Compute(x, spectrum);
            Assert.Equal(0.25, spectrum[bin], 12);
        }

        // Lengths: -1 stands for a null array.
        // The input is read in full before the spectrum is written: spans over one buffer, in
        // place and with the spectrum starting in the input's middle, give the separate result.
        [Theory]
        [InlineData(0)]
        [InlineData(40)]
        public void InputAndSpectrumMayOverlap(int spectrumAt)
        {
            const int n = 64;
            using var engine = new RealSpectrum(n, Window.Hann);
            double[] x = Enumerable.Range(0, n).Select(j => Math.Sin(0.37 * (j * j % 101))).ToArray();
            var separate = new double[engine.Bins];
            engine.Compute(x, separate);
            var buffer = new double[spectrumAt + n];
            x.CopyTo(buffer, 0);
            engine.Compute(buffer.AsSpan(0, n), buffer.AsSpan(spectrumAt, engine.Bins));
            Assert.Equal(separate, buffer.Skip(spectrumAt).Take(engine.Bins).ToArray());
        }

        [Theory]
        [InlineData(-1, 9, typeof(ArgumentNullException), "input")]
        [InlineData(16, -1, typeof(ArgumentNullException), "spectrum")]
        [InlineData(15, 9, typeof(ArgumentException), "input")]
        [InlineData(0, 9, typeof(ArgumentException), "input")]
        [InlineData(16, 8, typeof(ArgumentException), "spectrum")]
        [InlineData(16, 0, typeof(ArgumentException), "spectrum")]
        public void BadArraysThrowAndLeaveTheSpectrumUntouched(int inputLength, int spectrumLength, Type expected, string parameter)
        {
            using var engine = new RealSpectrum(16, Window.Hann);
            double[]? spectrum = spectrumLength < 0 ? null : Helpers.Filled(spectrumLength);
            void Check(Action compute)
            {
                var e = (ArgumentException)Assert.Throws(expected, compute);
                Assert.Equal(parameter, e.ParamName);
                if (spectrum != null)
                {
                    Assert.All(spectrum, v => Assert.Equal(Helpers.Sentinel, v));
                }
            }
            // Every input type, as an array and as a span: each overload checks the lengths itself.
            Check(() => engine.Compute(inputLength < 0 ? null! : new short[inputLength], spectrum!));
            Check(() => engine.Compute(inputLength < 0 ? null! : new float[inputLength], spectrum!));
            Check(() => engine.Compute(inputLength < 0 ? null! : new double[inputLength], spectrum!));
            if (inputLength >= 0 && spectrum != null)
            {
                Check(() => engine.Compute(new ReadOnlySpan<short>(new short[inputLength]), spectrum.AsSpan()));
                Check(() => engine.Compute(new ReadOnlySpan<float>(new float[inputLength]), spectrum.AsSpan()));
                Check(() => engine.Compute(new ReadOnlySpan<double>(new double[inputLength]), spectrum.AsSpan()));
            }
        }

        [Theory]
        [InlineData(0, Window.Hann, "n")]
        [InlineData(-3, Window.Hann, "n")]
        [InlineData(8, (Window)5, "window")]
        [InlineData(8, (Window)(-1), "window")]
        public void BadConstructorArgumentsAreRejected(int n, Window window, string parameter)
        {
            var e = Assert.Throws<ArgumentOutOfRangeException>(() => new RealSpectrum(n, window));
            Assert.Equal(parameter, e.ParamName);
        }

        [Fact]
        public void ComputeAfterDisposeThrowsObjectDisposed()
        {
            var engine = new RealSpectrum(8, Window.Rectangular);
            engine.Dispose();
            engine.Dispose();
            double[] spectrum = Helpers.Filled(5);
            Assert.Throws<ObjectDisposedException>(() => engine.Compute(new short[8], spectrum));
            Assert.Throws<ObjectDisposedException>(() => engine.Compute(new double[8].AsSpan(), spectrum.AsSpan()));
            Assert.All(spectrum, v => Assert.Equal(Helpers.Sentinel, v));
        }

        [Fact]
        public void DisposeRacingComputeEndsInSuccessOrObjectDisposed()
        {
            int disposed = 0;
            for (int i = 0; i < 1000; i++)
            {
                var engine = new RealSpectrum(64, Window.Hann);
                var worker = new Worker(() =>
                {
                    var input = new float[64];
                    var spectrum = new double[33];
                    while (true)  // until a call meets the disposed engine
                    {
                        try
                        {
                            engine.Compute(input, spectrum);
                        }
                        catch (ObjectDisposedException)
                        {
                            System.Threading.Interlocked.Increment(ref disposed);
                            return;
                        }
                    }
                });
                if (i % 2 == 0)
                {
                    System.Threading.Thread.SpinWait(i % 300);
                }
                engine.Dispose();
                worker.Join();
            }
            Assert.Equal(1000, disposed);  // every round ended in ObjectDisposedException
        }
    }
}
