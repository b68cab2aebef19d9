// Each way of getting |X[k]| / N, k = 0 .. N/2, from the same block of 16-bit samples: this
// library, and what a .NET developer would use instead. Compute() is what the benchmarks time;
// Result() is for checking, outside the timed code.
using System;
using System.Numerics;
using System.Runtime.InteropServices;
using MathNet.Numerics.IntegralTransforms;

namespace Quorvane.Benchmarks
{
    internal abstract class Spectrum : IDisposable
    {
        protected const double Scale = 1.0 / 32768;

        protected Spectrum(short[] samples)
        {
            Samples = samples;
            N = samples.Length;
            Bins = N / 2 + 1;
        }

        protected short[] Samples { get; }
        protected int N { get; }
        protected int Bins { get; }

        /// <summary>The largest difference from this library's result that still counts as agreement.</summary>
        public virtual double Tolerance => 1e-12;

        public abstract void Compute();

        public abstract double[] Result();

        public virtual void Dispose()
        {
        }

        public static bool IsPowerOfTwo(int n) => n > 0 && (n & (n - 1)) == 0;

        /// <summary>
        /// For single-precision peers: 8 float roundings (2^-24 each) per level of the transform,
        /// in units of full scale, which bounds every bin.
        /// </summary>
        protected static double FloatTolerance(int n) => 8 * Math.Pow(2, -24) * Math.Max(1, Math.Log2(n));
    }

    internal sealed class QuorvaneSpectrum : Spectrum
    {
        private readonly double[] mSpectrum;
        private readonly FFTCalculator mCalculator;

        public QuorvaneSpectrum(short[] samples) : base(samples)
        {
            mSpectrum = new double[Bins];
            mCalculator = new FFTCalculator(N, samples, mSpectrum);
        }

        public override void Compute() => mCalculator.Calculate();

        public override double[] Result() => (double[])mSpectrum.Clone();

        public override void Dispose() => mCalculator.Dispose();
    }

    /// <summary>
    /// The native calculate of a calculator bound to arrays pinned for its life: one P/Invoke
    /// and nothing else, the floor under <see cref="FFTCalculator.Calculate"/>.
    /// </summary>
    internal sealed unsafe class BoundNativeSpectrum : Spectrum
    {
        private readonly double[] mSpectrum;
        private GCHandle mPinnedSamples;
        private GCHandle mPinnedSpectrum;
        private readonly IntPtr mCalculator;

        [DllImport("quorvane", ExactSpelling = true)]
        private static extern int quorvane_calculator_create(int n, short* samples, int samplesLength, double* spectrum,
                                                             int spectrumLength, IntPtr* calculator);

        [DllImport("quorvane", ExactSpelling = true)]
        private static extern int quorvane_calculator_calculate(IntPtr calculator);

        [DllImport("quorvane", ExactSpelling = true)]
        private static extern void quorvane_calculator_destroy(IntPtr calculator);

        public BoundNativeSpectrum(short[] samples) : base(samples)
        {
            mSpectrum = new double[Bins];
            mPinnedSamples = GCHandle.Alloc(samples, GCHandleType.Pinned);
            mPinnedSpectrum = GCHandle.Alloc(mSpectrum, GCHandleType.Pinned);
            IntPtr calculator;
            int status = quorvane_calculator_create(N, (short*)mPinnedSamples.AddrOfPinnedObject(), N,
                                                    (double*)mPinnedSpectrum.AddrOfPinnedObject(), Bins, &calculator);
            if (status != 0)
            {
                throw new InvalidOperationException($"quorvane_calculator_create failed with status {status}");
            }
            mCalculator = calculator;
        }

        public override void Compute()
        {
            if (quorvane_calculator_calculate(mCalculator) != 0)
            {
                throw new InvalidOperationException("quorvane_calculator_calculate failed");
            }
        }

        public override double[] Result() => (double[])mSpectrum.Clone();

        public override void Dispose()
        {
            quorvane_calculator_destroy(mCalculator);
            mPinnedSamples.Free();
            mPinnedSpectrum.Free();
        }
    }

    /// <summary>MathNet.Numerics: Fourier.Forward on a complex copy (any N; Bluestein when not a power of two).</summary>
    internal sealed class MathNetComplexSpectrum : Spectrum
    {
        private readonly Complex[] mBuffer;
        private readonly double[] mSpectrum;

        public MathNetComplexSpectrum(short[] samples) : base(samples)
        {
            mBuffer = new Complex[N];
            mSpectrum = new double[Bins];
        }

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mBuffer[j] = new Complex(Samples[j] * Scale, 0);
            }
            Fourier.Forward(mBuffer, FourierOptions.NoScaling);
            for (int k = 0; k < Bins; k++)
            {
                mSpectrum[k] = mBuffer[k].Magnitude / N;
            }
        }

        public override double[] Result() => (double[])mSpectrum.Clone();
    }

    /// <summary>MathNet.Numerics: Fourier.ForwardReal, the real-input transform (any N).</summary>
    internal sealed class MathNetRealSpectrum : Spectrum
    {
        private readonly double[] mData;
        private readonly double[] mSpectrum;

        public MathNetRealSpectrum(short[] samples) : base(samples)
        {
            mData = new double[N % 2 == 0 ? N + 2 : N + 1];
            mSpectrum = new double[Bins];
        }

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mData[j] = Samples[j] * Scale;
            }
            Fourier.ForwardReal(mData, N, FourierOptions.NoScaling);
            for (int k = 0; k < Bins; k++)
            {
                double re = mData[2 * k], im = mData[2 * k + 1];
                mSpectrum[k] = Math.Sqrt(re * re + im * im) / N;
            }
        }

        public override double[] Result() => (double[])mSpectrum.Clone();
    }

    /// <summary>FftSharp: FFT.Forward in place for powers of two, Bluestein otherwise.</summary>
    internal sealed class FftSharpSpectrum : Spectrum
    {
        private readonly Complex[] mBuffer;
        private readonly double[] mSpectrum;

        public FftSharpSpectrum(short[] samples) : base(samples)
        {
            mBuffer = new Complex[N];
            mSpectrum = new double[Bins];
        }

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mBuffer[j] = new Complex(Samples[j] * Scale, 0);
            }
            if (IsPowerOfTwo(N))
            {
                FftSharp.FFT.Forward(mBuffer.AsSpan());
            }
            else
            {
                FftSharp.Bluestein.Forward(mBuffer);
            }
            for (int k = 0; k < Bins; k++)
            {
                mSpectrum[k] = mBuffer[k].Magnitude / N;
            }
        }

        public override double[] Result() => (double[])mSpectrum.Clone();
    }

    /// <summary>NWaves: RealFft (float) and its MagnitudeSpectrum; powers of two only.</summary>
    internal sealed class NWavesRealSpectrum : Spectrum
    {
        private readonly NWaves.Transforms.RealFft mFft;
        private readonly float[] mInput;
        private readonly float[] mSpectrum;

        public NWavesRealSpectrum(short[] samples) : base(samples)
        {
            mFft = new NWaves.Transforms.RealFft(N);
            mInput = new float[N];
            mSpectrum = new float[Bins];
        }

        public override double Tolerance => FloatTolerance(N);

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mInput[j] = (float)(Samples[j] * Scale);
            }
            mFft.MagnitudeSpectrum(mInput, mSpectrum, normalize: false);
            float inverseN = 1f / N;
            for (int k = 0; k < Bins; k++)
            {
                mSpectrum[k] *= inverseN;
            }
        }

        public override double[] Result() => Array.ConvertAll(mSpectrum, v => (double)v);
    }

    /// <summary>NWaves: RealFft64 (double); powers of two only.</summary>
    internal sealed class NWavesReal64Spectrum : Spectrum
    {
        private readonly NWaves.Transforms.RealFft64 mFft;
        private readonly double[] mInput;
        private readonly double[] mRe;
        private readonly double[] mIm;
        private readonly double[] mSpectrum;

        public NWavesReal64Spectrum(short[] samples) : base(samples)
        {
            mFft = new NWaves.Transforms.RealFft64(N);
            mInput = new double[N];
            mRe = new double[N];
            mIm = new double[N];
            mSpectrum = new double[Bins];
        }

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mInput[j] = Samples[j] * Scale;
            }
            mFft.Direct(mInput, mRe, mIm);
            for (int k = 0; k < Bins; k++)
            {
                mSpectrum[k] = Math.Sqrt(mRe[k] * mRe[k] + mIm[k] * mIm[k]) / N;
            }
        }

        public override double[] Result() => (double[])mSpectrum.Clone();
    }

    /// <summary>NAudio: FastFourierTransform.FFT (float, powers of two); its forward transform divides by N.</summary>
    internal sealed class NAudioSpectrum : Spectrum
    {
        private readonly NAudio.Dsp.Complex[] mBuffer;
        private readonly float[] mSpectrum;
        private readonly int mLog2N;

        public NAudioSpectrum(short[] samples) : base(samples)
        {
            mBuffer = new NAudio.Dsp.Complex[N];
            mSpectrum = new float[Bins];
            mLog2N = BitOperations.Log2((uint)N);
        }

        public override double Tolerance => FloatTolerance(N);

        public override void Compute()
        {
            for (int j = 0; j < N; j++)
            {
                mBuffer[j].X = (float)(Samples[j] * Scale);
                mBuffer[j].Y = 0;
            }
            NAudio.Dsp.FastFourierTransform.FFT(true, mLog2N, mBuffer);
            for (int k = 0; k < Bins; k++)
            {
                float re = mBuffer[k].X, im = mBuffer[k].Y;
                mSpectrum[k] = MathF.Sqrt(re * re + im * im);
            }
        }

        public override double[] Result() => Array.ConvertAll(mSpectrum, v => (double)v);
    }
}
