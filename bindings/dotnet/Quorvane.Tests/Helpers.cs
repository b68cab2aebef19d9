using System;

namespace Quorvane.Tests
{
    internal static class Helpers
    {
        /// <summary>What the tests put in spectrum elements that must not be written.</summary>
        public const double Sentinel = -12345.5;

        public static double[] Filled(int length)
        {
            var values = new double[length];
            Array.Fill(values, Sentinel);
            return values;
        }

        /// <summary>Deterministic samples over the whole int16 range.</summary>
        public static short[] RandomSamples(int length, int seed)
        {
            var random = new Random(seed);
            var samples = new short[length];
            for (int i = 0; i < length; i++)
            {
                samples[i] = (short)random.Next(short.MinValue, short.MaxValue + 1);
            }
            return samples;
        }

        /// <summary>|X[k]| / N for k = 0 .. N/2 by the plain O(N²) DFT of sample × 2^-15.</summary>
        public static double[] ReferenceSpectrum(short[] samples, int n)
        {
            var spectrum = new double[n / 2 + 1];
            for (int k = 0; k < spectrum.Length; k++)
            {
                double re = 0, im = 0;
                for (int j = 0; j < n; j++)
                {
                    // The angle reduced modulo N first keeps it small and exact.
                    double angle = -2 * Math.PI * (((long)j * k) % n) / n;
                    double x = samples[j] / 32768.0;
                    re += x * Math.Cos(angle);
                    im += x * Math.Sin(angle);
                }
                spectrum[k] = Math.Sqrt(re * re + im * im) / n;
            }
            return spectrum;
        }
    }
}
