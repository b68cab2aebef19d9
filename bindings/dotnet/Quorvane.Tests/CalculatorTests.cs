using System;
using System.Collections.Generic;
using Xunit;
using static Quorvane.Tests.Helpers;

namespace Quorvane.Tests
{
    public class SpectrumTests
    {
        public static IEnumerable<object[]> KnownSpectra => new[]
        {
            new object[] { "N = 1, most negative sample is full scale", new short[] { -32768 }, new[] { 1.0 } },
            new object[] { "cosine of amplitude 0.5 on bin 1", new short[] { 16384, 0, -16384, 0 }, new[] { 0.0, 0.25, 0.0 } },
            new object[] { "0.25 alternating: the Nyquist bin shows the full amplitude", new short[] { 8192, -8192, 8192, -8192 }, new[] { 0.0, 0.0, 0.25 } },
            new object[] { "N = 2 impulse", new short[] { 16384, 0 }, new[] { 0.25, 0.25 } },
            new object[] { "N = 8 constant 0.5", new short[] { 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384 }, new[] { 0.5, 0, 0, 0, 0 } },
            new object[] { "all zero", new short[16], new double[9] },
        };

        [Theory]
        [MemberData(nameof(KnownSpectra))]
        public void KnownInputsGiveTheirSpectra(string what, short[] samples, double[] expected)
        {
            int n = samples.Length;
            double[] spectrum = Filled(expected.Length + 2);
            using (var calculator = new FFTCalculator(n, samples, spectrum))
            {
                calculator.Calculate();
            }
            for (int k = 0; k < expected.Length; k++)
            {
                Assert.True(Math.Abs(spectrum[k] - expected[k]) < 1e-15, $"{what}: bin {k} is {spectrum[k]}, expected {expected[k]}");
            }
            Assert.Equal(Sentinel, spectrum[expected.Length]);
            Assert.Equal(Sentinel, spectrum[expected.Length + 1]);
        }

        [Theory]
        [InlineData(1)]
        [InlineData(3)]
        [InlineData(5)]
        [InlineData(16)]
        [InlineData(30)]
        [InlineData(97)]
        [InlineData(128)]
        [InlineData(1000)]
        public void MatchesTheReferenceDft(int n)
        {
            // Samples beyond N must have no effect, and a second block replaces the first.
            short[] samples = RandomSamples(n + 3, seed: n);
            double[] spectrum = Filled(n / 2 + 1);
            using var calculator = new FFTCalculator(n, samples, spectrum);
            calculator.Calculate();
            AssertClose(ReferenceSpectrum(samples, n), spectrum, n);

            short[] next = RandomSamples(n + 3, seed: n + 1);
            next.CopyTo(samples, 0);
            calculator.Calculate();
            AssertClose(ReferenceSpectrum(next, n), spectrum, n);
        }

        internal static void AssertClose(double[] expected, double[] actual, int n)
        {
            for (int k = 0; k < expected.Length; k++)
            {
                Assert.True(Math.Abs(actual[k] - expected[k]) < 1e-13,
                    $"N = {n}, bin {k}: {actual[k]:R}, reference {expected[k]:R}");
            }
        }
    }

    public class FailureTests
    {
        private const int N = 16;
        private const int Bins = N / 2 + 1;

        // Lengths: -1 stands for a null array.
        [Theory]
        [InlineData("short sample array", 10, Bins, typeof(IndexOutOfRangeException), 0)]
        [InlineData("empty sample array", 0, Bins, typeof(IndexOutOfRangeException), 0)]
        [InlineData("null sample array", -1, Bins, typeof(NullReferenceException), 0)]
        [InlineData("null sample array beats a short spectrum", -1, 3, typeof(NullReferenceException), 0)]
        [InlineData("short sample array beats a null spectrum", 15, -1, typeof(IndexOutOfRangeException), 0)]
        [InlineData("short spectrum array", N, 5, typeof(IndexOutOfRangeException), 5)]
        [InlineData("spectrum one short", N, Bins - 1, typeof(IndexOutOfRangeException), Bins - 1)]
        [InlineData("empty spectrum array is short, not null", N, 0, typeof(IndexOutOfRangeException), 0)]
        [InlineData("null spectrum array", N, -1, typeof(NullReferenceException), 0)]
        public void FailsAtTheSamePointEveryCall(string what, int samplesLength, int spectrumLength, Type expected, int written)
        {
            short[] block = RandomSamples(N, seed: 7);
            double[] good = ReferenceSpectrum(block, N);
            short[]? samples = samplesLength < 0 ? null : block[..samplesLength];
            double[]? spectrum = spectrumLength < 0 ? null : Filled(spectrumLength);

            using var calculator = new FFTCalculator(N, samples, spectrum);
            for (int call = 0; call < 2; call++)
            {
                Exception e = Assert.Throws(expected, calculator.Calculate);
                Assert.False(string.IsNullOrEmpty(e.Message), what);
                if (spectrum == null)
                {
                    continue;
                }
                for (int k = 0; k < spectrum.Length; k++)
                {
                    if (k < written)
                    {
                        Assert.True(Math.Abs(spectrum[k] - good[k]) < 1e-13, $"{what}: bin {k} holds no new value");
                    }
                    else
                    {
                        Assert.True(spectrum[k] == Sentinel, $"{what}: bin {k} was written");
                    }
                }
            }
        }

        [Theory]
        [InlineData(10, Bins, "The sample array has 10 elements; N = 16 needs 16.")]
        [InlineData(N, 5, "The spectrum array has 5 elements; N = 16 needs N/2 + 1 = 9.")]
        public void ShortArrayMessagesNameTheNumbers(int samplesLength, int spectrumLength, string message)
        {
            using var calculator = new FFTCalculator(N, new short[samplesLength], new double[spectrumLength]);
            Assert.Equal(message, Assert.Throws<IndexOutOfRangeException>(calculator.Calculate).Message);
        }

        [Theory]
        [InlineData(0)]
        [InlineData(-1)]
        [InlineData(int.MinValue)]
        public void BlockLengthBelowOneIsRejected(int n)
        {
            var e = Assert.Throws<ArgumentOutOfRangeException>(() => new FFTCalculator(n, new short[4], new double[3]));
            Assert.Equal("NumeroDeMuestras", e.ParamName);
            Assert.Equal(n, e.ActualValue);
            Assert.Contains($"got {n}", e.Message);
        }

        [Fact]
        public void ConstructionNeitherReadsNorChecksTheArrays()
        {
            double[] spectrum = Filled(2);
            using var calculator = new FFTCalculator(64, null, spectrum);
            Assert.Equal(new[] { Sentinel, Sentinel }, spectrum);
        }
    }
}
